#!/usr/bin/env python3
"""The checks of the USB cases of scripts/qemu-stack.sh: the maker's drive as a USB
mass-storage device (usb-drive on dummy_hcd), read from what the guest printed (its console,
copied without carriage returns) and the device's trace (tests/usb/README.md). Prints one
PASS or FAIL line per check, as scripts/qemu/checks.sh does, and the answers of each case to
ANSWERS.

  usb_checks.py CONSOLE TRACE RESULTS ANSWERS
"""
import json
import re
import sys

IDENTITY = "3C02F1000000000030000000"
INQUIRY = "12000000FE00000000000000"
SETTINGS = "3C01F4000000000100000000"
FA = "3B01FA000000000100000000"
ED = "3B01ED000166000002000000"
REQUEST_SENSE = "030000001200"


def quiet(byte1, byte10):
    return f"BB{byte1}0000000000000000{byte10}00"


SETTINGS_OFF_QUIET_STANDARD = ("Current drive setting\nPeak Power Reducer : OFF\n"
                               "Quiet drive function : Quiet Mode\nSONVERA : Standard Mode")


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"PASS {name}")
        else:
            self.failed += 1
            print(f"FAIL {name}: {detail}")

    def expect(self, name, got, want):
        self.check(name, got == want, f"got {got!r}, want {want!r}")


class Console:
    """What the guest printed: sections @@BEGIN/@@END NAME rc=N and @@TIME NAME S lines."""

    def __init__(self, text):
        self.lines = text.splitlines()
        self.sections = {}
        self.rcs = {}
        self.times = {}
        current = None
        body = []
        for line in self.lines:
            words = line.split()
            if len(words) >= 2 and words[0] == "@@BEGIN":
                current, body = words[1], []
            elif len(words) >= 2 and words[0] == "@@END" and words[1] == current:
                self.sections[current] = "\n".join(body)
                self.rcs[current] = line.rsplit("rc=", 1)[-1]
                current = None
            elif len(words) >= 3 and words[0] == "@@TIME":
                self.times[words[1]] = words[2]
            elif current is not None:
                body.append(line)

    def section(self, name):
        return self.sections.get(name, "")

    def rc(self, name):
        return self.rcs.get(name, "")

    def value(self, prefix, key):
        for line in self.lines:
            if line.startswith(prefix):
                match = re.search(rf"\b{key}=(\S*)", line)
                if match:
                    return match.group(1)
        return ""


class Trace:
    """The device's trace: per case, its cmd lines as dicts and its other lines."""

    def __init__(self, text):
        self.cases = {}
        self.other = {}
        self.lines = {}
        name = None
        for line in text.splitlines():
            if line.startswith("case "):
                name = line.split()[1]
                self.cases.setdefault(name, [])
                self.other.setdefault(name, [])
                self.lines.setdefault(name, [])
                continue
            if name is None:
                continue
            self.lines[name].append(line)
            if line.startswith("cmd "):
                fields = {}
                for word in line.split()[1:]:
                    key, _, value = word.partition("=")
                    fields[key] = value
                self.cases[name].append(fields)
            else:
                self.other[name].append(line)

    def commands(self, name):
        return self.cases.get(name, [])

    def vendor(self, name):
        """READ BUFFER, WRITE BUFFER and SET CD SPEED: "CDB OUT", OUT without its trailing
        zero bytes."""
        return [f"{c['cdb']} {trim(c['out'])}" for c in self.commands(name)
                if c["cdb"][:2] in ("3B", "3C", "BB")]

    def writes(self, name):
        return [f"{c['cdb']} {trim(c['out'])}" for c in self.commands(name)
                if c["cdb"][:2] in ("3B", "BB")]


def trim(out):
    while out.endswith("00"):
        out = out[:-2]
    return out or "-"


def result(results, name, ext):
    try:
        with open(f"{results}/{name}.{ext}", encoding="utf-8", errors="replace") as f:
            return f.read().replace("\r", "").rstrip("\n")
    except OSError:
        return ""


def sense_after(commands, cdb_prefix):
    """The sense that REQUEST SENSE gave right after the first failed command whose CDB starts
    with cdb_prefix, or None."""
    for i, c in enumerate(commands):
        if c["cdb"].startswith(cdb_prefix) and c.get("csw") == "1":
            if i + 1 < len(commands) and commands[i + 1]["cdb"] == REQUEST_SENSE:
                return commands[i + 1].get("gave")
            return None
    return None


def main():
    console_path, trace_path, results, answers_path = sys.argv[1:5]
    with open(console_path, encoding="utf-8", errors="replace") as f:
        console = Console(f.read())
    try:
        with open(trace_path, encoding="utf-8", errors="replace") as f:
            trace = Trace(f.read())
    except OSError:
        trace = Trace("")
    checks = Checks()
    c = checks

    sg = console.value("@@USB-NODES", "sg")
    sr = console.value("@@USB-NODES", "sr")
    driver = console.value("@@USB-NODES", "driver")
    c.expect("usb: the maker's drive came up through dummy_hcd with an sg and an sr node, "
             "bound by usb-storage (uas leaves a Bulk-Only interface alone)",
             (bool(sg), bool(sr), driver), (True, True, "usb-storage"))
    if not sg:
        return finish(checks, console, trace, answers_path)

    def verdict(name, rc, output):
        return console.rc(name) == rc and console.section(name) == output

    def received(name):
        return " ".join(x["cdb"] for x in trace.commands(name))

    # scan, show
    want = ("/dev/sg0  %-8s  %-16s  %-4s  other drive    no disc\n"
            "%s  %-8s  %-16s  %-4s  Vantora drive  no disc"
            % ("QEMUVEN", "SCSI CD PROBE", "7.2A", sg, "VANTORA", "BD-RE  VBR-1200", "1.05"))
    c.check("usb-scan: the USB drive as one of the maker's beside QEMU's drive",
            verdict("usb-scan", "0", want),
            f"exit {console.rc('usb-scan')}: {console.section('usb-scan')!r}")
    c.check("usb-show: the settings read through usb-storage",
            verdict("usb-show", "0", SETTINGS_OFF_QUIET_STANDARD),
            f"exit {console.rc('usb-show')}: {console.section('usb-show')!r}")
    c.expect("usb-show: identity, INQUIRY and settings read reached the drive as 12-byte "
             "CDBs in their CBWs (usb-storage cuts nothing)",
             [(x["cdb"], x["cbw"]) for x in trace.commands("usb-show")],
             [(IDENTITY, "12"), (INQUIRY, "12"), (SETTINGS, "12")])
    inquiry = [x for x in trace.commands("usb-show") if x["cdb"] == INQUIRY]
    c.expect("usb-show: INQUIRY answered with 96 of 254 bytes: a short packet, residue 158 in "
             "the CSW, and vdu went on", [(x["in"], x["residue"], x["halt"]) for x in inquiry],
             [("96", "158", "-")])
    try:
        shown = json.loads(console.section("usb-show-sr"))
        got = (shown["device"], shown["exit_code"], shown["settings"]["quiet_mode"]["value"])
    except (ValueError, KeyError, TypeError) as error:
        got = repr(error)
    c.expect(f"usb-show {sr}: the sr node names the same drive", got, (sg, 0, "quiet"))

    # Every setting with and without --save: NAME, WRITE CDB, PAYLOAD
    for name, cdb, payload in [
            ("peak-on", FA, "0A0001"), ("peak-on-save", FA, "0A000101"), ("peak-off", FA, "0A"),
            ("peak-off-save", FA, "0A000001"), ("quiet-quiet", quiet("00", "82"), "-"),
            ("quiet-quiet-save", quiet("08", "C2"), "-"),
            ("quiet-persistent", quiet("00", "83"), "-"),
            ("quiet-performance-save", quiet("08", "C1"), "-"),
            ("quiet-standard", quiet("00", "80"), "-"),
            ("quiet-standard-save", quiet("08", "C0"), "-"),
            ("read-perfect", FA, "018001FE01"), ("read-master", FA, "0180010840"),
            ("read-standard", FA, "0180")]:
        case = f"usb-set-{name}"
        c.check(f"{case}: complete", verdict(case, "0", "complete"),
                f"exit {console.rc(case)}: {console.section(case)!r}")
        c.expect(f"{case}: identity, settings read, the write, its read-back",
                 trace.vendor(case),
                 [f"{IDENTITY} -", f"{SETTINGS} -", f"{cdb} {payload}", f"{SETTINGS} -"])
    c.expect("usb-set-peak-on: the disc probe's NOT READY, medium not present came through "
             "usb-storage's REQUEST SENSE (2/3A/01) and vdu read it as no disc",
             sense_after(trace.commands("usb-set-peak-on"), "51"), "2/3A/01")
    c.check("usb-set-three: complete", verdict("usb-set-three", "0", "complete"),
            f"exit {console.rc('usb-set-three')}: {console.section('usb-set-three')!r}")
    three = [f"{IDENTITY} -", f"{SETTINGS} -", f"{FA} 0A000001", f"{SETTINGS} -",
             f"{quiet('08', 'C1')} -", f"{SETTINGS} -", f"{FA} 0180010840", f"{SETTINGS} -"]
    c.expect("usb-set-three: Peak Power Reducer, quiet-drive mode, read-error mode, each read "
             "back", trace.vendor("usb-set-three"), three)
    c.check("usb-restore: default setting, then the drive holds the factory settings",
            verdict("usb-restore", "0", "default setting\n" + SETTINGS_OFF_QUIET_STANDARD),
            f"exit {console.rc('usb-restore')}: {console.section('usb-restore')!r}")
    c.expect("usb-restore: OFF saved, Quiet Mode saved, read-error Standard Mode, each read back",
             trace.writes("usb-restore"),
             [f"{FA} 0A000001", f"{quiet('08', 'C2')} -", f"{FA} 0180"])

    # Refusals and the fallback
    refusal = (f"vdu: {sg}: a disc is in the drive or being set up; nothing was written. "
               "Take the disc out and run the command again.")
    c.check("usb-disc: a disc in the drive: refused with exit 4", verdict("usb-disc", "4", refusal),
            f"exit {console.rc('usb-disc')}: {console.section('usb-disc')!r}")
    c.expect("usb-disc: nothing written", trace.writes("usb-disc"), [])
    c.check("usb-tray-open: NOT READY, tray open (2/3A/02) through REQUEST SENSE read as no "
            "disc: complete", verdict("usb-tray-open", "0", "complete")
            and sense_after(trace.commands("usb-tray-open"), "51") == "2/3A/02",
            f"exit {console.rc('usb-tray-open')}, sense "
            f"{sense_after(trace.commands('usb-tray-open'), '51')}")
    c.check("usb-fallback: the quiet-drive mode confirmed through the fallback: exit 0",
            verdict("usb-fallback", "0", "complete"),
            f"exit {console.rc('usb-fallback')}: {console.section('usb-fallback')!r}")
    want = [f"{IDENTITY} -", f"{SETTINGS} -"]
    for _ in range(6):
        want += [f"{quiet('00', '81')} -", f"{SETTINGS} -"]
    want += [f"{ED} FFFE", f"{ED} FFFE", f"{SETTINGS} -"]
    c.expect("usb-fallback: six attempts, then the fallback write twice",
             trace.vendor("usb-fallback"), want)

    # USB's own faults
    settings = [x for x in trace.commands("usb-short") if x["cdb"] == SETTINGS]
    c.expect("usb-short: the settings read answered with 8 of 256 bytes: CSW Passed with "
             "residue 248", [(x["in"], x["residue"], x["csw"]) for x in settings],
             [("8", "248", "0")])
    c.check("usb-short: vdu takes the residue as a failed read: exit 5, nothing written",
            console.rc("usb-short") == "5"
            and "settings could not be read" in console.section("usb-short")
            and not trace.writes("usb-short"),
            f"exit {console.rc('usb-short')}: {console.section('usb-short')!r}; "
            f"writes {trace.writes('usb-short')}")
    for name, prefix in (("usb-ua-identity", "3C02F1"), ("usb-ua-settings", "3C01F4")):
        commands = trace.commands(name)
        tries = [x["csw"] for x in commands if x["cdb"].startswith(prefix)]
        c.check(f"{name}: UNIT ATTENTION (6/29/00) came through REQUEST SENSE, vdu sent the "
                "command again and read the settings: exit 0",
                verdict(name, "0", SETTINGS_OFF_QUIET_STANDARD)
                and sense_after(commands, prefix) == "6/29/00" and tries == ["1", "0"],
                f"exit {console.rc(name)}: {console.section(name)!r}; tries {tries}, sense "
                f"{sense_after(commands, prefix)}")
    stalled = [x for x in trace.commands("usb-stall-in") if "stalled" in x]
    c.expect("usb-stall-in: the settings read's data phase stalled after 8 bytes: bulk-in "
             "halted, CSW Failed with residue 248",
             [(x["cdb"], x["in"], x["halt"], x["residue"], x["csw"]) for x in stalled],
             [(SETTINGS, "8", "in", "248", "1")])
    c.check("usb-stall-in: usb-storage cleared the halt and read the CSW; vdu got ABORTED "
            "COMMAND (B/4B/00) through REQUEST SENSE: exit 5, a clear error, nothing written",
            console.rc("usb-stall-in") == "5"
            and "settings could not be read" in console.section("usb-stall-in")
            and sense_after(trace.commands("usb-stall-in"), "3C01F4") == "B/4B/00"
            and not trace.writes("usb-stall-in"),
            f"exit {console.rc('usb-stall-in')}: {console.section('usb-stall-in')!r}")
    c.expect("usb-stall-out: the first Peak Power Reducer write stalled on bulk-out (the drive "
             "never saw it), vdu read back, wrote again, read back",
             [(x["cdb"], trim(x["out"]), x.get("halt"), "stalled" in x)
              for x in trace.commands("usb-stall-out") if x["cdb"][:2] in ("3B", "3C")],
             [(IDENTITY, "-", "-", False), (SETTINGS, "-", "-", False),
              (FA, "-", "out", True), (SETTINGS, "-", "-", False),
              (FA, "0A0001", "-", False), (SETTINGS, "-", "-", False)])
    c.check("usb-stall-out: the write retried and confirmed: complete",
            verdict("usb-stall-out", "0", "complete"),
            f"exit {console.rc('usb-stall-out')}: {console.section('usb-stall-out')!r}")
    cuts = sorted({(x["cdb"][:2], x["cbw"], x.get("cut", x["cbw"]))
                   for x in trace.commands("usb-cut") if x["cdb"][:2] in ("3B", "3C", "BB")})
    c.expect("usb-cut: a bridge that cuts each CDB to its group's length: READ/WRITE BUFFER "
             "reach the drive as 10 bytes, SET CD SPEED keeps its 12",
             cuts, [("3B", "12", "10"), ("3C", "12", "10"), ("BB", "12", "12")])
    c.check("usb-cut: the three settings written and confirmed as without the cut",
            console.rc("usb-cut") == "0" and console.section("usb-cut") ==
            "complete\nCurrent drive setting\nPeak Power Reducer : OFF\n"
            "Quiet drive function : Performance Mode\nSONVERA : Master Mode"
            and trace.vendor("usb-cut")[:8] == three,
            f"exit {console.rc('usb-cut')}: {console.section('usb-cut')!r}")
    resets = [line for line in trace.other.get("usb-reset", []) if "bulk-only-reset" in line]
    c.check("usb-reset: the SCSI device reset reached the device as a Bulk-Only Mass Storage "
            "Reset (21 FF), after which vdu reads the drive: exit 0",
            len(resets) == 1 and "setup=21 FF 0000 0000 0000" in resets[0]
            and verdict("usb-reset", "0", SETTINGS_OFF_QUIET_STANDARD),
            f"resets {resets}; exit {console.rc('usb-reset')}: {console.section('usb-reset')!r}")

    # vdu.exe and the dialog of x86_64 under Wine, E: on the USB drive's sr node
    for name, want_out, want_vendor in [
            ("usb-w64-show", SETTINGS_OFF_QUIET_STANDARD, [f"{IDENTITY} -", f"{SETTINGS} -"]),
            ("usb-w64-set", "complete",
             [f"{IDENTITY} -", f"{SETTINGS} -", f"{quiet('08', 'C1')} -", f"{SETTINGS} -"]),
            ("usb-w64-restore", "default setting",
             [f"{IDENTITY} -", f"{SETTINGS} -", f"{FA} 0A000001", f"{SETTINGS} -",
              f"{quiet('08', 'C2')} -", f"{SETTINGS} -", f"{FA} 0180", f"{SETTINGS} -"])]:
        c.expect(f"x86_64 vdu.exe {name[8:]} E: on the USB drive: exit 0",
                 (result(results, name, "rc"), result(results, name, "out")), ("0", want_out))
        c.expect(f"x86_64 vdu.exe {name[8:]}: what the USB drive received",
                 trace.vendor(name), want_vendor)
    d = "usb-w64-dialog"
    look = result(results, f"{d}-look", "out")
    row = "%s: %-8.8s%-16.16s%-4.4s%.9s" % ("E", "VANTORA", "BD-RE  VBR-1200", "1.05", "M1 240115")
    report = ("Current drive setting\nPeak Power Reducer : OFF\nQuiet drive function : "
              "Standard Mode\nSONVERA : Perfect Mode")
    c.check("x86_64 dialog on the USB drive: the drive row and the report of what it holds",
            result(results, f"{d}-look", "rc") == "0" and report in look and row in look,
            f"uidriver rc {result(results, f'{d}-look', 'rc')}: {look!r} "
            f"{result(results, f'{d}-look', 'err')!r}")
    steps = result(results, f"{d}-steps", "out")
    c.check("x86_64 dialog on the USB drive: Apply says complete, Restore Factory Default says "
            "default setting", result(results, f"{d}-steps", "rc") == "0"
            and "complete" in steps.splitlines()
            and steps.splitlines()[-1:] == ["default setting"],
            f"uidriver rc {result(results, f'{d}-steps', 'rc')}: {steps!r} "
            f"{result(results, f'{d}-steps', 'err')!r}")
    c.expect("x86_64 dialog on the USB drive: what the drive received from the Apply and the "
             "restore", trace.writes(f"{d}-steps"),
             [f"{FA} 0A", f"{quiet('08', 'C2')} -", f"{FA} 018001FE01", f"{FA} 0A000001",
              f"{quiet('08', 'C2')} -", f"{FA} 0180"])
    c.expect("x86_64 dialog on the USB drive: Close ends it with exit code 0",
             (result(results, f"{d}-close", "rc"), result(results, d, "rc")), ("0", "0"))

    # Pulled out in the middle of an Apply
    seconds = float(console.times.get("usb-removed", "99"))
    c.check(f"usb-removed: the gadget unbound mid-Apply: no hang, exit 5 and a clear error "
            f"({seconds}s)", console.rc("usb-removed") == "5"
            and console.section("usb-removed").startswith(f"vdu: {sg}: ") and seconds < 30,
            f"exit {console.rc('usb-removed')}: {console.section('usb-removed')!r}")
    c.expect("usb-removed: the Peak Power Reducer write, its read-back, the quiet command held "
             "until the unplug (never answered), nothing after",
             [x["cdb"] + " " + trim(x["out"]) for x in trace.commands("usb-removed")
              if x["cdb"][:2] in ("3B", "BB") or x["cdb"] == SETTINGS][-2:]
             + [line.split()[2] for line in trace.other.get("usb-removed", [])
                if line.startswith("usb lost")],
             [f"{FA} 0A", f"{SETTINGS} -", f"cdb={quiet('00', '81')}"])
    lines = trace.lines.get("usb-removed", [])
    late = lines[lines.index("usb unbind"):] if "usb unbind" in lines else []
    c.check("usb-removed: the device saw the unbinding and received no command after it",
            bool(late) and console.value("@@USB-UNPLUG", "rc") == "0"
            and not [line for line in late if line.startswith("cmd ")],
            f"unplug rc {console.value('@@USB-UNPLUG', 'rc')}; after the unbinding: {late}")
    c.check("usb-removed: the node is gone afterwards (exit 2)",
            verdict("usb-removed-after", "2",
                    f'vdu: {sg}: no drive answers there. Run "vdu scan" to list the drives.'),
            f"exit {console.rc('usb-removed-after')}: {console.section('usb-removed-after')!r}")
    return finish(checks, console, trace, answers_path)


def finish(checks, console, trace, answers_path):
    with open(answers_path, "w", encoding="utf-8") as f:
        for name in console.sections:
            if not name.startswith("usb-"):
                continue
            f.write(f"== {name}: exit code {console.rc(name)}, {console.times.get(name, '?')}s\n")
            f.write(console.section(name) + "\n-- the USB drive received:\n")
            for x in trace.commands(name):
                f.write("   " + " ".join(f"{k}={v}" for k, v in x.items()) + "\n")
    print(f"usb-checks: {checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
