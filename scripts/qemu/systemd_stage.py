#!/usr/bin/env python3
"""The Debian package under a real systemd (scripts/qemu-systemd.sh runs this).

A Debian 12 guest with systemd as PID 1 (debian_guest.py), QEMU's emulated CD drive (another
maker's) present from boot, and the maker's drives played by tcmu-drive behind the guest
kernel's SCSI target (tests/qemu/systemd/test-drive: drive A, and drive B for a disc). The
package is installed with dpkg -i; udev, systemd and the units do the rest. Each check reads
the drive's own trace of what it received and what systemd and vdu put in the journal (PID 1's
word on a unit, not `systemctl show`, which can say "success" of a unit already unloaded).

Boot 1: the package installed (its vdu plays the demo drive) with VDU_SET empty (the drive that
arrives receives nothing from
vdu), the rule on the maker's drive and not on the other one; then VDU_SET set: drive B arrives
with a disc that stays more than a minute (a change event on its node meanwhile) while drive A
is unplugged, arrives (written), is triggered again (--if-needed: no write), never confirms (the
unit fails), is unplugged while its unit waits for a disc, arrives once more, the drive on USB
arrives (written) and is pulled out, and the resume unit is started by hand; the disc leaves
(B written within 5 s, once for both triggers);
suspend to S3 and wake through QMP with both drives having forgotten the read-error mode
(vdu-resume.service writes it again); the package installed again over the edited
/etc/vdu.conf. Boot 2 (a second QEMU process on the same disk): drive A present at boot
(written with no action of the test), drive B at boot with a disc (the boot still finishes; the
disc leaves, B is written), then dpkg --purge. Then the hooks run against the guest (below).

    systemd_stage.py --work DIR --deb FILE --tcmu-drive FILE --usb-drive FILE --image F
                     --kernel F --initrd F

Hooks: with the guest up at the end of boot 2 (package purged, drive A present, its control
through `ssh ... vdu-test-drive ctl A LINE`), this runs `ssh -F "$VDU_GUEST_SSH_CONFIG"
"$VDU_GUEST_HOST" true` and then VDU_SYSTEMD_HOOK, if set, with bash and the environment of
debian_guest.Guest.hook_env() plus VDU_GUEST_DEB (the package); each is a check that passes on
exit code 0. VDU_SYSTEMD_KEEP=1 leaves the guest up at the end until Enter is pressed.
"""
import argparse
import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debian_guest import Guest, GuestError  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GUEST_FILES = os.path.join(ROOT, "tests", "qemu", "systemd")
DEB = "/var/lib/vdu-test/vdu.deb"
# The maker's drive on USB (usb-drive on dummy_hcd), brought up as in the stack stage.
USB_UP = "/usr/local/lib/vdu-test/usb-up.sh"
USB_ENV = "/run/vdu-test/usb.env"
SETTING = "--read-error perfect"
# What the drive receives for it: WRITE BUFFER to 0xFA, form 01 80, Perfect Mode (01 FE).
READ_ERROR_WRITE = ("3B01FA", "018001FE01")
# The package's files, and what systemd and dpkg keep of them.
PACKAGE_PATHS = ["/lib/systemd/system/vdu-apply@.service", "/lib/systemd/system/vdu-resume.service",
                 "/lib/udev/rules.d/60-vdu.rules", "/etc/vdu.conf", "/usr/bin/vdu"]
# Paths named vdu before the package came, the test's own: the same after the purge.
VDU_PATHS = ("find / -xdev \\( -path /proc -o -path /sys -o -path /dev -o -path /run -o "
             "-path /tmp \\) -prune -o -iname '*vdu*' -print | grep -v vdu-test | sort")
# Systemd's own message ids (sd-messages.h) for the end of a unit's run.
UNIT_SUCCESS = "7ad2d189f7e94e70a38c781354912448"
UNIT_FAILURE_RESULT = "d9b373ed55a64feb8242e02dbe79a49c"


class Stage:
    def __init__(self, args):
        self.args = args
        self.passed = 0
        self.failed = 0
        self.timings = []
        self.measured = []
        self.work = os.path.abspath(args.work)
        self.guest = None

    # --- verdicts ------------------------------------------------------------------------
    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"PASS {name}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL {name}: {detail}", flush=True)
        return ok

    def timing(self, text):
        self.timings.append(text)

    def note(self, text):
        print(f"note: {text}", flush=True)

    # --- the guest -----------------------------------------------------------------------
    def sh(self, command, check=True, timeout=300):
        return self.guest.ssh(command, check=check, timeout=timeout)

    def wait(self, probe, timeout, every=1.0):
        """PROBE's first true value within TIMEOUT seconds, else None."""
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if self.guest.ended():
                raise GuestError("the guest ended while a case waited" + self.guest.ended())
            if time.monotonic() > deadline:
                return None
            time.sleep(every)

    def cursor(self):
        out = self.sh("journalctl -n 0 --show-cursor --no-pager").stdout
        return out.strip().rsplit("cursor: ", 1)[-1]

    def journal(self, cursor, *match):
        """This boot's journal entries that match MATCH, after CURSOR (None: all)."""
        # Not journalctl --after-cursor: with a match, systemd 252 leaves out the first entry
        # after the cursor when the cursor's own entry does not match. The cursor's
        # monotonic time does the same job within one boot.
        after = int(re.search(r"\bm=([0-9a-f]+)", cursor).group(1), 16) if cursor else -1
        quoted = " ".join(f"'{m}'" for m in match)
        out = self.sh(f"journalctl -b -o json --no-pager {quoted}", check=False).stdout
        entries = []
        for line in out.splitlines():
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if int(entry.get("__MONOTONIC_TIMESTAMP", "0")) > after:
                entries.append(entry)
        return entries

    def unit_log(self, unit, cursor):
        """PID 1's messages about UNIT since CURSOR."""
        return self.journal(cursor, "_PID=1", f"UNIT={unit}")

    def outcome(self, unit, cursor):
        """How UNIT's run since CURSOR ended by PID 1's journal: success, skipped,
        failed (RESULT), or None while it has not ended."""
        found = []
        for entry in self.unit_log(unit, cursor):
            message = str(entry.get("MESSAGE", ""))
            if "Skipped due to" in message:
                found.append((0, "skipped"))
            elif entry.get("MESSAGE_ID") == UNIT_FAILURE_RESULT:
                found.append((1, f"failed ({entry.get('UNIT_RESULT', '?')})"))
            elif entry.get("MESSAGE_ID") == UNIT_SUCCESS:
                found.append((2, "success"))
        return min(found)[1] if found else None

    def started(self, unit, cursor):
        return any("Start" in str(e.get("MESSAGE", "")) for e in self.unit_log(unit, cursor))

    def vdu_said(self, unit, cursor):
        return [str(e.get("MESSAGE", "")) for e in self.journal(cursor, "SYSLOG_IDENTIFIER=vdu")
                if e.get("_SYSTEMD_UNIT") == unit]

    def drive(self, command):
        """vdu-test-drive COMMAND in the guest (tests/qemu/systemd/test-drive)."""
        return self.sh(f"vdu-test-drive {command}", check=False)

    def ctl(self, name, line):
        result = self.drive(f"ctl {name} '{line}'")
        if result.returncode != 0:
            raise GuestError(f"drive {name}: '{line}': {result.stdout.strip()}")

    def node(self, name, timeout=120):
        def probe():
            r = self.drive(f"node {name}")
            return r.stdout.strip() if r.returncode == 0 else None
        return self.wait(probe, timeout)

    def trace(self, name):
        """The drive's trace: (kind, fields, t) per line; kind cmd, case or ctl."""
        text = self.sh(f"cat /run/vdu-test/{name}.trace", check=False).stdout
        records = []
        for line in text.splitlines():
            words = line.split()
            if not words:
                continue
            fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
            fields["words"] = " ".join(w for w in words[1:] if not w.startswith("t="))
            try:
                t = float(fields.get("t", "nan"))
            except ValueError:
                t = float("nan")
            records.append((words[0], fields, t))
        return records

    def mark_time(self, records, kind, words, after=-1.0):
        """The time of the first KIND line whose words are WORDS, after AFTER."""
        for k, fields, t in records:
            if k == kind and fields["words"] == words and t > after:
                return t
        return None

    @staticmethod
    def commands(records, after, before=float("inf")):
        return [f for k, f, t in records if k == "cmd" and after < t < before]

    @staticmethod
    def vendor(commands):
        # The maker's commands: READ BUFFER (identity and settings), WRITE BUFFER, SET CD SPEED.
        return [c for c in commands if c["cdb"][:2] in ("3C", "3B", "BB")]

    @staticmethod
    def writes(commands):
        return [c for c in commands if c["cdb"][:2] in ("3B", "BB")]

    def written(self, records, after, before=float("inf")):
        """The read-error writes after AFTER, and whether each carried Perfect Mode and was
        read back (the settings read right after it)."""
        cmds = self.commands(records, after, before)
        found = []
        for i, c in enumerate(cmds):
            if c["cdb"].startswith(READ_ERROR_WRITE[0]) and c["out"].startswith("0180"):
                read_back = any(n["cdb"].startswith("3C01F4") for n in cmds[i + 1:i + 3])
                found.append((float(c["t"]), c["out"].startswith(READ_ERROR_WRITE[1]) and
                              c["status"] == "00" and read_back))
        return found

    # --- the cases -----------------------------------------------------------------------
    def setup(self):
        self.guest.put([
            (self.args.deb, DEB, 0o644),
            (self.args.tcmu_drive, "/usr/local/sbin/tcmu-drive", 0o755),
            (os.path.join(GUEST_FILES, "test-drive"), "/usr/local/sbin/vdu-test-drive", 0o755),
            (os.path.join(GUEST_FILES, "vdu-test-drive@.service"),
             "/etc/systemd/system/vdu-test-drive@.service", 0o644),
            (os.path.join(GUEST_FILES, "sleep-hook"), "/usr/lib/systemd/system-sleep/vdu-test",
             0o755),
            (self.args.usb_drive, "/usr/local/sbin/usb-drive", 0o755),
            (os.path.join(ROOT, "tests", "qemu", "usb-up.sh"), USB_UP, 0o755)])
        self.sh("systemctl daemon-reload && systemctl start vdu-test-drive@A.service "
                "vdu-test-drive@B.service")

    def other_drive(self):
        """QEMU's drive, another maker's: its sg node."""
        out = self.sh("for d in /sys/class/scsi_generic/*; do "
                      "echo ${d##*/} $(cat $d/device/vendor); done").stdout
        for line in out.splitlines():
            words = line.split()
            if len(words) == 2 and words[1] == "QEMUVEN":
                return words[0]
        return None

    def install(self):
        before = self.sh(VDU_PATHS).stdout
        r = self.sh(f"dpkg -i {DEB}", check=False)
        self.check("dpkg -i: the package installs under a running systemd", r.returncode == 0,
                   r.stdout + r.stderr)
        enabled = self.sh("systemctl is-enabled vdu-resume.service", check=False).stdout.strip()
        self.check("the resume unit is enabled", enabled == "enabled", enabled)
        states = self.sh("systemctl show -p LoadState --value vdu-apply@sg99.service "
                         "vdu-resume.service").stdout.split()
        self.check("systemd knows both units right after the install (no reload by hand)",
                   states == ["loaded", "loaded"], " ".join(states))
        self.demo()
        return before

    def demo(self):
        """The package's vdu plays its demo drive, as README's examples show it, and keeps
        what a run set for the next (its state under /tmp: the purge finds nothing left)."""
        state = "env XDG_STATE_HOME=/tmp/vdu-test-demo"
        r = self.sh(f"{state} /usr/bin/vdu --demo scan", check=False)
        self.check("the package's vdu --demo scan: the demo drive on E:",
                   r.returncode == 0 and r.stdout ==
                   "E:  VANTORA   BD-RE  VBR-1200   1.05  Vantora drive  no disc\n",
                   f"exit code {r.returncode}: {r.stdout!r} {r.stderr!r}")
        r = self.sh(f"{state} /usr/bin/vdu --demo set --read-error perfect && "
                    f"{state} VDU_DEMO=1 /usr/bin/vdu show", check=False)
        self.check("the package's vdu --demo set, then VDU_DEMO=1 vdu show: what the run set",
                   r.returncode == 0 and "complete\n" in r.stdout and
                   "SONVERA : Perfect Mode\n" in r.stdout,
                   f"exit code {r.returncode}: {r.stdout!r} {r.stderr!r}")

    def case_empty(self):
        """VDU_SET empty, as installed: the drive that arrives receives nothing from vdu."""
        cursor = self.cursor()
        self.drive("link A")
        sg = self.node("A")
        if not self.check("drive A arrives: its sg node", sg is not None, "no node"):
            return None
        unit = f"vdu-apply@{sg[5:]}.service"
        result = self.wait(lambda: self.outcome(unit, cursor), 180)
        self.check(f"VDU_SET empty: systemd started {unit} for the arrival, its condition "
                   f"skipped it", result == "skipped" and self.started(unit, cursor),
                   f"outcome {result}")
        said = self.vdu_said(unit, cursor)
        self.check("VDU_SET empty: vdu said nothing", not said, " | ".join(said))
        records = self.trace("A")
        arrival = self.mark_time(records, "case", "arrival")
        got = self.vendor(self.commands(records, arrival if arrival is not None else 0.0))
        self.check("VDU_SET empty: the drive received nothing from vdu (no identity read, no "
                   "vendor command)", arrival is not None and not got,
                   " ".join(c["cdb"] for c in got))
        # udev: the rule names the unit on the maker's drive, and not on another maker's.
        self.check_wants_unit("udev: the maker's drive is tagged for systemd and wants the unit",
                              sg, unit)
        other = self.other_drive()
        if self.check("QEMU's drive (another maker's) is there since boot", other is not None,
                      "no sg node with vendor QEMUVEN"):
            info = self.sh(f"udevadm info --query=property --name=/dev/{other}").stdout
            runs = self.sh(f"journalctl -b _PID=1 UNIT=vdu-apply@{other}.service -o cat "
                           "--no-pager", check=False).stdout.strip()
            self.check("udev: another maker's drive wants no unit, none ran for it",
                       "vdu-apply" not in info and not runs,
                       f"{info.strip()} / {runs}")
        return sg

    def arrive(self, name, label, cursor=None):
        """Links drive NAME with VDU_SET set; checks the unit wrote, once, and returns the
        seconds from the arrival to the write."""
        cursor = cursor or self.cursor()
        self.drive(f"link {name}")
        sg = self.node(name)
        if not self.check(f"{label}: drive {name} arrives", sg is not None, "no node"):
            return None, None
        unit = f"vdu-apply@{sg[5:]}.service"
        result = self.wait(lambda: self.outcome(unit, cursor), 240)
        said = self.vdu_said(unit, cursor)
        self.check(f"{label}: systemd ran {unit}, which ended well", result == "success" and
                   self.started(unit, cursor), f"outcome {result}; vdu: {' | '.join(said)}")
        records = self.trace(name)
        arrival = self.mark_time(records, "case", "arrival",
                                 after=self.last_mark(records, "arrival"))
        found = self.written(records, arrival if arrival is not None else float("inf"))
        self.check(f"{label}: the drive received one read-error write of Perfect Mode, read "
                   f"back", len(found) == 1 and found[0][1], f"{found}")
        self.check(f"{label}: vdu's word in the journal: complete", "complete" in said,
                   " | ".join(said))
        seconds = found[0][0] - arrival if found and arrival is not None else None
        return sg, seconds

    @staticmethod
    def last_mark(records, words):
        """The time just before the last mark WORDS (to find that mark)."""
        times = [t for k, f, t in records if k == "case" and f["words"] == words]
        return times[-1] - 0.0005 if times else -1.0

    def run(self):
        a = self.args
        extra = ["-device", "virtio-scsi-pci,id=scsi0",
                 "-device", "scsi-cd,bus=scsi0.0,drive=cd0,vendor=QEMUVEN,product=SCSI CD PROBE,"
                 "ver=7.2A", "-drive", "if=none,id=cd0,media=cdrom"]
        self.guest = Guest(os.path.join(self.work, "guest"), a.image, a.kernel, a.initrd,
                           qemu_args=extra, log=lambda text: print(f"qemu-systemd: {text}",
                                                                   flush=True))
        try:
            self.boot1()
            self.boot2()
        except GuestError as e:
            detail = str(e)
            if "QEMU ended" not in detail:
                detail += self.guest.ended()
            self.check("the guest ran every case", False, detail)
        finally:
            self.save_logs()
            self.guest.stop()
        for line in self.measured:
            print(f"measured: {line}")
        for line in self.timings:
            print(f"timing: {line}")
        print(f"qemu-systemd: {self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1

    def save_logs(self):
        g = self.guest
        if not g.process or g.process.poll() is not None:
            return
        for name in ("A", "B", "U"):
            r = g.ssh(f"cat /run/vdu-test/{name}.trace", check=False, timeout=60)
            with open(os.path.join(self.work, f"{g.boot_name}-{name}.trace"), "w") as f:
                f.write(r.stdout)
        r = g.ssh("journalctl -b -o short-monotonic --no-pager", check=False, timeout=120)
        with open(os.path.join(self.work, f"{g.boot_name}-journal.txt"), "w") as f:
            f.write(r.stdout)

    def boot1(self):
        g = self.guest
        t0 = time.monotonic()
        seconds = g.boot("boot1")
        self.timing(f"boot 1: ssh after {seconds:.1f} s")
        phase = time.monotonic()
        self.setup()
        before = self.install()
        self.timing(f"files, drives and dpkg -i {time.monotonic() - phase:.1f} s")

        phase = time.monotonic()
        sg_a = self.case_empty()
        self.timing(f"VDU_SET empty {time.monotonic() - phase:.1f} s")
        self.sh(f"sed -i 's/^VDU_SET=.*/VDU_SET=\"{SETTING}\"/' /etc/vdu.conf")

        # Drive B arrives with a disc, which stays more than a minute; the cases of drive A
        # run meanwhile.
        phase = time.monotonic()
        cursor_b = self.cursor()
        self.ctl("B", "disc E present")
        self.drive("link B")
        disc_in = time.monotonic()
        sg_b = self.node("B")
        unit_b = f"vdu-apply@{sg_b[5:]}.service" if sg_b else None
        self.check("drive B arrives with a disc: systemd starts its unit",
                   sg_b is not None and self.wait(lambda: self.started(unit_b, cursor_b), 120),
                   f"node {sg_b}")
        if sg_b:
            self.change_event(sg_b, unit_b, cursor_b)

        if sg_a:
            cursor = self.cursor()
            self.drive("unlink A")
            gone = self.wait(lambda: self.drive("node A").returncode != 0, 60)
            failed = self.sh("systemctl --failed --plain --no-legend", check=False).stdout
            self.check("drive A unplugged: its node is gone and no unit failed",
                       gone and "vdu-" not in failed, failed.strip())
            sg_a, seconds = self.arrive("A", "drive added after boot", cursor)
            if seconds is not None:
                self.measured.append(f"drive added after boot: written {seconds:.2f} s after "
                                     f"its arrival")
        if sg_a:
            self.second_trigger(sg_a)
            self.never_confirms(sg_a)
            self.unplug_while_waiting()
        self.usb_arrival()
        cursor_r = self.cursor()
        self.ctl("A", "mark resume-unit")
        self.sh("systemctl start --no-block vdu-resume.service")
        self.timing(f"drive A's cases while B's disc is in {time.monotonic() - phase:.1f} s")

        left = disc_in + 65 - time.monotonic()
        if left > 0:
            time.sleep(left)
        self.disc_leaves(unit_b, cursor_b, cursor_r)
        self.timing(f"the disc case, drive A's cases inside it, {time.monotonic() - phase:.1f} s")

        phase = time.monotonic()
        self.suspend_resume()
        self.timing(f"suspend and resume {time.monotonic() - phase:.1f} s")

        r = self.sh(f"dpkg -i {DEB}", check=False)
        conf = self.sh("grep '^VDU_SET=' /etc/vdu.conf; ls /etc/vdu.conf.* 2>/dev/null",
                       check=False).stdout.strip()
        self.check("installed again over the edited /etc/vdu.conf: the edit is kept",
                   r.returncode == 0 and conf == f'VDU_SET="{SETTING}"',
                   f"dpkg exit {r.returncode}: {conf}")
        self.before_install = before
        # Boot 2: A present at boot, B at boot with a disc.
        self.sh("mkdir -p /var/lib/vdu-test && touch /var/lib/vdu-test/A.at-boot "
                "/var/lib/vdu-test/B.at-boot && echo 'OPTIONS=--drive E:maker --disc E:present' "
                ">/var/lib/vdu-test/B.options && systemctl enable vdu-test-drive@A.service "
                "vdu-test-drive@B.service")
        self.save_logs()
        seconds = g.poweroff()
        self.timing(f"boot 1 ran {time.monotonic() - t0:.1f} s, its power-off {seconds:.1f} s; "
                    f"QEMU used {g.cpu_seconds:.0f} s of CPU")

    def change_event(self, sg, unit, cursor):
        """A "change" event on the node of a drive whose unit waits (what `udevadm trigger`
        sends by default) leaves the drive's device unit and the waiting unit as they were."""
        node = sg[5:]
        self.sh(f"udevadm trigger --action=change --settle /sys/class/scsi_generic/{node}")
        time.sleep(2)
        device = self.sh(f"systemctl show -p ActiveState --value dev-{node}.device").stdout.strip()
        state = self.sh(f"systemctl show -p ActiveState --value {unit}").stdout.strip()
        self.check(f"a change event on {sg} (udevadm trigger): dev-{node}.device stays up and "
                   f"{unit} keeps waiting", device == "active" and
                   state in ("active", "activating") and self.outcome(unit, cursor) is None,
                   f"device {device}, unit {state}, outcome {self.outcome(unit, cursor)}")

    def second_trigger(self, sg):
        unit = f"vdu-apply@{sg[5:]}.service"
        cursor = self.cursor()
        self.ctl("A", "mark second-trigger")
        self.sh(f"systemctl start --no-block {unit}")
        result = self.wait(lambda: self.outcome(unit, cursor), 120)
        records = self.trace("A")
        mark = self.mark_time(records, "case", "second-trigger")
        got = self.writes(self.commands(records, mark if mark is not None else float("inf")))
        said = self.vdu_said(unit, cursor)
        self.check(f"--if-needed: {unit} started again with the drive set: it ends well and "
                   f"writes nothing", result == "success" and not got and mark is not None,
                   f"outcome {result}, writes {[c['cdb'] for c in got]}, vdu: {' | '.join(said)}")

    def never_confirms(self, sg):
        cursor = self.cursor()
        self.drive("unlink A")
        self.wait(lambda: self.drive("node A").returncode != 0, 60)
        self.ctl("A", "case never-confirms")
        self.ctl("A", "ignore-writes E read-error 1000")
        self.drive("link A")
        sg = self.node("A")
        unit = f"vdu-apply@{sg[5:]}.service" if sg else "vdu-apply@?.service"
        result = self.wait(lambda: self.outcome(unit, cursor), 240)
        failed = self.sh("systemctl --failed --plain --no-legend", check=False).stdout
        said = self.vdu_said(unit, cursor)
        self.check(f"a drive that never confirms: {unit} ends failed", result == "failed "
                   "(exit-code)", f"outcome {result}")
        self.check("a drive that never confirms: systemctl --failed lists it",
                   unit in failed, failed.strip())
        self.check("a drive that never confirms: the journal has vdu's message",
                   any("did not confirm" in line and sg in line for line in said),
                   " | ".join(said))
        shown = self.sh(f"systemctl show -p Result --value {unit}").stdout.strip()
        self.sh(f"systemctl reset-failed {unit}")
        unloaded = self.sh(f"systemctl show -p LoadState,Result {unit}").stdout.split()
        self.note(f"systemctl show Result of the failed unit: {shown}; after reset-failed "
                  f"unloaded it: {' '.join(unloaded)}")

    def unplug_while_waiting(self):
        """Drive A arrives with a disc, and is unplugged while its unit waits for the disc."""
        self.drive("unlink A")
        self.wait(lambda: self.drive("node A").returncode != 0, 60)
        # As it came (Standard Mode): a drive that holds the setting has no write to wait for.
        self.ctl("A", "case unplug-while-waiting")
        self.ctl("A", "disc E present")
        cursor = self.cursor()
        self.drive("link A")
        sg = self.node("A")
        unit = f"vdu-apply@{sg[5:]}.service" if sg else "vdu-apply@?.service"
        waiting = self.wait(lambda: self.started(unit, cursor), 120)
        time.sleep(3)
        waiting = waiting and self.outcome(unit, cursor) is None
        unplugged = time.monotonic()
        self.drive("unlink A")
        result = self.wait(lambda: self.outcome(unit, cursor), 60, every=0.5)
        seconds = time.monotonic() - unplugged
        failed = self.sh("systemctl --failed --plain --no-legend", check=False).stdout
        said = self.vdu_said(unit, cursor)
        self.check(f"drive A with a disc unplugged while {unit} waits: the unit ends "
                   f"({seconds:.0f} s) and is not failed",
                   waiting and result is not None and not result.startswith("failed") and
                   unit not in failed,
                   f"waiting {waiting}, outcome {result}; failed: {failed.strip()}; "
                   f"vdu: {' | '.join(said)}")
        if result is not None:
            self.measured.append(f"unplugged while waiting: the unit ended {seconds:.1f} s "
                                 f"after the unplug (seen by polling the journal)")
        cursor = self.cursor()
        self.ctl("A", "case after-unplug")
        _sg, seconds = self.arrive("A", "plugged in again after the unplug", cursor)
        if seconds is not None:
            self.measured.append(f"plugged in again: written {seconds:.2f} s after its arrival")

    def usb_arrival(self):
        """The maker's drive arrives on USB (usb-storage over dummy_hcd), then is pulled out."""
        cursor = self.cursor()
        up = self.sh(f"sh {USB_UP} up /usr/local/sbin/usb-drive {USB_ENV} /run/vdu-test/U.trace",
                     check=False)
        sg = re.search(r"@@USB-NODES sg=(\S+)", up.stdout)
        if not self.check("the drive on USB arrives through usb-storage with an sg node",
                          up.returncode == 0 and sg is not None, (up.stdout + up.stderr)[-1500:]):
            return
        sg = sg.group(1)
        unit = f"vdu-apply@{sg[5:]}.service"
        self.check_wants_unit("udev: the drive on USB is tagged for systemd and wants the unit",
                              sg, unit)
        result = self.wait(lambda: self.outcome(unit, cursor), 240)
        said = self.vdu_said(unit, cursor)
        records = self.trace("U")
        # Its arrival on its own clock: the first command usb-storage sent it.
        first = next((t for k, _f, t in records if k == "cmd"), None)
        found = self.written(records, first - 0.001) if first is not None else []
        self.check(f"the drive on USB: systemd ran {unit}, which wrote the read-error mode once, "
                   f"read back", result == "success" and len(found) == 1 and found[0][1] and
                   "complete" in said, f"outcome {result}, writes {found}, vdu: {' | '.join(said)}")
        if found:
            self.measured.append(f"the drive on USB: written {found[0][0] - first:.2f} s after "
                                 f"its first command from usb-storage")
        cursor = self.cursor()
        self.sh(f"sh {USB_UP} unplug {USB_ENV}")
        gone = self.wait(lambda: self.sh(f"test -e {sg}", check=False).returncode != 0, 60)
        # usb-drive goes too: nothing of USB is left running into the sleep below.
        self.sh(f". {USB_ENV} && kill $USB_PID", check=False)
        failed = self.sh("systemctl --failed --plain --no-legend", check=False).stdout
        self.check("the drive on USB pulled out: its node is gone and no unit failed",
                   gone and unit not in failed, failed.strip())

    def disc_leaves(self, unit_b, cursor_b, cursor_r):
        """B's disc leaves more than a minute after B arrived with it."""
        self.ctl("B", "disc E closed")
        result_b = self.wait(lambda: self.outcome(unit_b, cursor_b), 120) if unit_b else None
        result_r = self.wait(lambda: self.outcome("vdu-resume.service", cursor_r), 120)
        records = self.trace("B")
        arrival = self.mark_time(records, "case", "arrival")
        out = self.mark_time(records, "ctl", "disc E closed")
        if arrival is None or out is None:
            self.check("the disc case: arrival and disc-out in the drive's trace", False,
                       f"arrival {arrival}, out {out}")
            return
        early = self.writes(self.commands(records, arrival, out))
        found = self.written(records, out)
        self.check(f"a disc in drive B for {out - arrival:.0f} s: nothing written meanwhile",
                   out - arrival > 60 and not early, f"writes {[c['cdb'] for c in early]}")
        self.check(f"{unit_b} waited for the disc to leave and ended well", result_b == "success",
                   f"outcome {result_b}; vdu: {' | '.join(self.vdu_said(unit_b, cursor_b))}")
        self.check("vdu-resume.service, started by hand while the disc was in, ended well",
                   result_r == "success", f"outcome {result_r}; vdu: "
                   f"{' | '.join(self.vdu_said('vdu-resume.service', cursor_r))}")
        seconds = found[0][0] - out if found else None
        self.check("the disc left: drive B written within 5 s, once for both units waiting",
                   len(found) == 1 and found[0][1] and seconds <= 5, f"{found}")
        if seconds is not None:
            self.measured.append(f"disc leaving to the write: {seconds:.2f} s")
        waited = self.commands(records, arrival + 10, out)
        if out - arrival > 10:
            kinds = {}
            for c in waited:
                kinds[c["cdb"][:2]] = kinds.get(c["cdb"][:2], 0) + 1
            self.note(f"while the disc was in, drive B received {len(waited)} commands in "
                      f"{out - arrival - 10:.0f} s (the kernel's media polling and vdu's watch), "
                      f"by operation code: {json.dumps(kinds, sort_keys=True)}")
        records = self.trace("A")
        mark = self.mark_time(records, "case", "resume-unit")
        got = self.writes(self.commands(records, mark if mark is not None else float("inf")))
        self.check("vdu-resume.service by hand: drive A, already set, received no write",
                   mark is not None and not got, f"{[c['cdb'] for c in got]}")

    def suspend_resume(self):
        g = self.guest
        cursor = self.cursor()
        index = g.events_seen()
        self.sh("systemctl suspend --no-block")
        suspended = g.wait_event("SUSPEND", 180, index)
        if not self.check("the guest sleeps in S3 (QMP event SUSPEND)", suspended is not None,
                          "no SUSPEND event"):
            return
        g.qmp("system_wakeup")
        woke = g.wait_event("WAKEUP", 60, index)
        self.check("system_wakeup on QMP wakes it (event WAKEUP)", woke is not None, "no WAKEUP")
        result = self.wait(lambda: self.outcome("vdu-resume.service", cursor), 240)
        said = self.vdu_said("vdu-resume.service", cursor)
        self.check("after the resume systemd ran vdu-resume.service, which ended well",
                   result == "success", f"outcome {result}; vdu: {' | '.join(said)}")
        for name in ("A", "B"):
            records = self.trace(name)
            forgot = self.mark_time(records, "ctl", "image E 4=0 5=0",
                                    after=self.last_mark(records, "resume-unit"))
            resumed = self.mark_time(records, "case", "resumed")
            found = self.written(records, resumed) if resumed is not None else []
            self.check(f"drive {name} forgot the read-error mode in sleep; after the resume it "
                       f"received one write of it, read back",
                       forgot is not None and len(found) == 1 and found[0][1],
                       f"forgot at {forgot}, resumed at {resumed}, writes {found}")
            if found and resumed is not None:
                self.measured.append(f"resume to the write, drive {name}: "
                                     f"{found[0][0] - resumed:.2f} s")

    def boot2(self):
        g = self.guest
        t0 = time.monotonic()
        seconds = g.boot("boot2")
        self.timing(f"boot 2: ssh after {seconds:.1f} s")
        # Drive A was there at boot: the test does nothing but look.
        sg = self.node("A", 180)
        unit = f"vdu-apply@{sg[5:]}.service" if sg else None
        cursor = None  # the whole boot
        result = self.wait(lambda: self.outcome(unit, cursor), 240) if unit else None
        said = self.vdu_said(unit, cursor) if unit else []
        self.check("drive A present at boot: systemd ran its unit with no action of the test, "
                   "it ended well", result == "success", f"node {sg}, outcome {result}")
        records = self.trace("A")
        arrival = self.mark_time(records, "case", "arrival")
        found = self.written(records, arrival if arrival is not None else float("inf"))
        self.check("drive A present at boot: one read-error write, read back",
                   len(found) == 1 and found[0][1] and "complete" in said,
                   f"{found}; vdu: {' | '.join(said)}")
        if found and arrival is not None:
            self.measured.append(f"present at boot: written {found[0][0] - arrival:.2f} s after "
                                 f"the drive appeared (before udevd started)")
        self.disc_at_boot(cursor)

        r = self.sh("dpkg --purge vdu", check=False)
        left = self.sh("ls -d " + " ".join(PACKAGE_PATHS) + " /etc/systemd/system/*/vdu-apply* "
                       "/etc/systemd/system/*/vdu-resume* 2>/dev/null", check=False).stdout.split()
        files = self.sh("systemctl list-unit-files --no-legend --plain 'vdu-apply@*' "
                        "'vdu-resume*'", check=False).stdout.strip()
        after = self.sh(VDU_PATHS).stdout
        self.check("dpkg --purge: it ends well and leaves no unit, rule, conf or link behind",
                   r.returncode == 0 and not left and not files and after == self.before_install,
                   f"exit {r.returncode}; left {left}; unit files {files!r}; paths before "
                   f"{self.before_install.split()} after {after.split()}")
        self.hooks()
        self.save_logs()
        if os.environ.get("VDU_SYSTEMD_KEEP") == "1":
            print(f"qemu-systemd: the guest is up: ssh -F {g.config} vdu-guest; Enter ends it",
                  flush=True)
            sys.stdin.readline()
        seconds = g.poweroff()
        self.timing(f"boot 2 ran {time.monotonic() - t0:.1f} s, its power-off {seconds:.1f} s; "
                    f"QEMU used {g.cpu_seconds:.0f} s of CPU")

    def disc_at_boot(self, cursor):
        """Drive B was there at boot with a disc: the boot still finishes, and once the disc
        leaves B is written."""
        sg = self.node("B", 120)
        unit = f"vdu-apply@{sg[5:]}.service" if sg else None
        state = self.wait(lambda: (lambda s: s if s != "starting" else None)(
            self.sh("systemctl is-system-running", check=False).stdout.strip()), 120)
        waiting = unit and self.started(unit, cursor) and self.outcome(unit, cursor) is None
        self.check("a drive with a disc at boot: its unit waits, and the boot finishes "
                   "(systemctl is-system-running no longer says starting)",
                   waiting and state in ("running", "degraded"),
                   f"unit {unit} waiting {waiting}, state {state}; jobs: "
                   f"{self.sh('systemctl list-jobs --no-legend', check=False).stdout.strip()}")
        self.ctl("B", "disc E closed")
        result = self.wait(lambda: self.outcome(unit, cursor), 120) if unit else None
        records = self.trace("B")
        out = self.mark_time(records, "ctl", "disc E closed")
        found = self.written(records, out) if out is not None else []
        seconds = found[0][0] - out if found else None
        self.check("the disc taken out after boot: drive B written within 5 s, the unit ended well",
                   result == "success" and len(found) == 1 and found[0][1] and seconds <= 5,
                   f"outcome {result}, writes {found}")
        if seconds is not None:
            self.measured.append(f"disc present at boot, taken out: written {seconds:.2f} s "
                                 f"after it left")

    def check_wants_unit(self, what, sg, unit):
        """udev's view of the node: tagged for systemd and wanting `unit`."""
        info = self.sh(f"udevadm info --query=property --name={sg}").stdout
        props = dict(line.split("=", 1) for line in info.splitlines() if "=" in line)
        self.check(what, ":systemd:" in props.get("CURRENT_TAGS", "") and
                   props.get("SYSTEMD_WANTS") == unit,
                   f"CURRENT_TAGS={props.get('CURRENT_TAGS')} "
                   f"SYSTEMD_WANTS={props.get('SYSTEMD_WANTS')}")

    def hooks(self):
        g = self.guest
        hooks = [("ssh from this machine with the run's key", 'ssh -F "$VDU_GUEST_SSH_CONFIG" '
                  '"$VDU_GUEST_HOST" true')]
        if os.environ.get("VDU_SYSTEMD_HOOK"):
            hooks.append(("VDU_SYSTEMD_HOOK", os.environ["VDU_SYSTEMD_HOOK"]))
        os.environ["VDU_GUEST_DEB"] = os.path.abspath(self.args.deb)
        for name, command in hooks:
            started = time.monotonic()
            rc, output = g.run_hook(command)
            self.check(f"hook: {name} (exit {rc})", rc == 0, output[-2000:])
            # What a hook checked itself, so that a passing run shows it too.
            for line in output.splitlines():
                if line.startswith(("PASS ", "FAIL ")) or re.match(r"\w+: \d+ passed", line):
                    print(f"  {name}: {line}", flush=True)
            self.timing(f"hook {name} {time.monotonic() - started:.1f} s")


def main():
    # Ended from outside (the test run stops a stage beside a failed one): the guest goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--work", "--deb", "--tcmu-drive", "--usb-drive", "--image", "--kernel",
                   "--initrd"):
        parser.add_argument(option, required=True)
    return Stage(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
