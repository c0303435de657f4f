#!/usr/bin/env python3
"""The collection over SSH on the Debian 12 guest of the systemd stage, run from this machine.

    VDU_SYSTEMD_HOOK="python3 $PWD/tests/ansible/remote.py" scripts/qemu-systemd.sh

Made for that stage's hook, whose environment gives VDU_GUEST_INVENTORY (an Ansible
inventory of the guest, root, key and port of the run), VDU_GUEST_SSH_CONFIG and
VDU_GUEST_HOST (ssh to it), and VDU_GUEST_DEB (the package built in the same run). The guest
has drive A (the drive model behind its SCSI target, vdu-test-drive) and its trace.

Runs tests/ansible/remote/play.yml twice with a mark in the drive's trace before each: the
role installs the package and writes /etc/vdu.conf (the resume unit writes it to the drive),
the module sets the drive's quiet-drive mode. The first run must be changed and the drive's
trace show writes; the second must change nothing and the trace show no write.
Prints one line per check, ends with "remote: N passed, N failed", exits 1 on a failure.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PLAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "remote", "play.yml")
DRIVE = "A"
WRITE_OPCODES = ("3B", "BB")

results = {"passed": 0, "failed": 0}


def check(what, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print(("PASS " if ok else "FAIL ") + what, flush=True)
    if not ok and detail:
        print("\n".join("     " + line for line in str(detail).splitlines()[-40:]), flush=True)


def guest(command, timeout=120):
    return subprocess.run(["ssh", "-F", os.environ["VDU_GUEST_SSH_CONFIG"],
                           os.environ["VDU_GUEST_HOST"], command],
                          capture_output=True, text=True, timeout=timeout)


def writes_after(mark):
    """The writes (CDB) in the drive's trace after the mark (tcmu-drive writes "mark NAME"
    into its trace as "case NAME")."""
    trace = guest(f"cat /run/vdu-test/{DRIVE}.trace").stdout.splitlines()
    start = next((i for i, line in enumerate(trace)
                  if line.split()[:2] == ["case", mark]), None)
    if start is None:
        return None
    cdbs = [re.search(r"\bcdb=([0-9A-Fa-f]+)", line) for line in trace[start + 1:]
            if line.startswith("cmd ")]
    return [m.group(1) for m in cdbs if m and m.group(1)[:2].upper() in WRITE_OPCODES]


def main():
    for name in ("VDU_GUEST_INVENTORY", "VDU_GUEST_SSH_CONFIG", "VDU_GUEST_HOST",
                 "VDU_GUEST_DEB"):
        if not os.environ.get(name):
            sys.exit(f"remote.py: {name} is not set (run it as the systemd stage's hook)")
    node = guest(f"vdu-test-drive node {DRIVE}")
    drive = node.stdout.strip()
    check(f"drive {DRIVE} of the guest is there ({drive or 'no node'})",
          node.returncode == 0 and drive.startswith("/dev/sg"), node.stdout + node.stderr)
    if not drive:
        return 1
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.path.join(ROOT, "ansible"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0",
               ANSIBLE_HOST_KEY_CHECKING="True", LC_ALL="C.UTF-8")
    env["PATH"] = "/usr/bin:/bin:" + env.get("PATH", "")
    for run, first in ((1, True), (2, False)):
        mark = f"ansible-run-{run}"
        marked = guest(f"vdu-test-drive ctl {DRIVE} 'mark {mark}'")
        check(f"run {run}: mark in the drive's trace", marked.returncode == 0,
              marked.stdout + marked.stderr)
        r = subprocess.run(["ansible-playbook", "-i", os.environ["VDU_GUEST_INVENTORY"], PLAY,
                            "-e", f"package={os.environ['VDU_GUEST_DEB']}",
                            "-e", f"drive={drive}", "-e", f"expect_changed={first}"],
                           env=env, capture_output=True, text=True, timeout=900)
        recap = dict((k, int(v)) for k, v in re.findall(
            r"(changed|failed|unreachable)=(\d+)", r.stdout.split("PLAY RECAP")[-1]))
        changed_ok = recap.get("changed", 0) > 0 if first else recap.get("changed") == 0
        check(f"run {run}: the play passes over ssh, changed={recap.get('changed')}",
              r.returncode == 0 and changed_ok, r.stdout + r.stderr)
        written = writes_after(mark)
        check(f"run {run}: the drive's trace shows "
              f"{'the writes' if first else 'no write'} ({written})",
              written is not None and (bool(written) if first else not written))
    print(f"remote: {results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
