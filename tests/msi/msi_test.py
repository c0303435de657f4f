#!/usr/bin/env python3
"""The Windows Installer packages installed by Wine's own msiexec, and the zip's task
scripts run by Wine's cmd, judged from what they leave in the prefix (files, registry)
and from what reached the Task Scheduler: the schtasks.exe calls (Wine's process trace)
and the task definition they named. Wine's own `schtasks /Query` prints nothing.

Usage:
  msi_test.py host DIST VERSION WORK
      the x64 package in a fresh 64-bit prefix under WORK: installed with a task, an
      upgrade to a newer package (made here, from the same programs) that keeps it, other
      settings through a reinstall, the refused downgrade, uninstall; then without VDU_SET
      (no task), an upgrade with VDU_SET="" (task removed), uninstall, the zip's
      install-task.cmd and
      uninstall-task.cmd, and a VDU_SET vdu refuses
  msi_test.py guest RESULTS MSI VERSION
      judges what the QEMU Wine guest's job (tests/qemu/msi-job.sh) kept of the x86
      package MSI: installed with a task, the installed vdu.exe run, uninstalled
  msi_test.py cross RESULTS MSI64 MSI86 VERSION
      judges what the same job kept of the x64 and x86 packages of VERSION over each other
      in the 64-bit prefix: VDU_SET kept, one entry, the task for the vdu.exe installed

Each step's evidence sits in a folder of its own: rc, out, err (with the process trace),
files.txt ("SHA256 PATH" under the folders an installation touches, "dir PATH" for
folders), *.reg (the keys it touches) and copies of the task definitions. Prints one line
per check and ends with "msi: N passed, N failed".
"""
import contextlib
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_msi  # noqa: E402
import release_checks  # noqa: E402

TASK = "Vantora drive settings"
FOLDER = "Program Files/Vantora BD Drive Utility"
# The x86 package's on a 64-bit Windows.
FOLDER_X86 = "Program Files (x86)/Vantora BD Drive Utility"
INSTALLED_VDU = "C:\\Program Files\\Vantora BD Drive Utility\\vdu.exe"
INSTALLED_VDU_X86 = "C:\\Program Files (x86)\\Vantora BD Drive Utility\\vdu.exe"
# Under drive_c: what an installation of ours may touch.
ROOTS = ("Program Files", "Program Files (x86)", "ProgramData/Microsoft/Windows/Start Menu",
         "users", "windows/system32/tasks", "windows/Installer")
# The keys exported after each step (name of the .reg file, key).
KEYS = (("vantora", "HKLM\\Software\\Vantora"),
        ("uninstall", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        ("products", "HKLM\\Software\\Classes\\Installer\\Products"),
        # The 32-bit view of a 64-bit Windows, where the x86 package writes (reg export of a key
        # that is not there writes no file).
        ("vantora32", "HKLM\\Software\\Wow6432Node\\Vantora"),
        ("uninstall32",
         "HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"))
SETTING_OPTIONS = {"--peak-power": True, "--quiet": True, "--read-error": True, "--save": False}

passed = 0
failed = 0


def check(ok, what, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"PASS {what}")
    else:
        failed += 1
        print(f"FAIL {what}")
        if detail:
            for line in str(detail).splitlines()[:30]:
                print(f"     {line}")


def split_command_line(line):
    """A Windows program's argv from its command line (the C runtime's rules)."""
    words, i = [], 0
    while True:
        while i < len(line) and line[i] in " \t":
            i += 1
        if i >= len(line):
            return words
        word, quoted = "", False
        while i < len(line) and (quoted or line[i] not in " \t"):
            slashes = 0
            while i < len(line) and line[i] == "\\":
                slashes += 1
                i += 1
            if i < len(line) and line[i] == '"':
                word += "\\" * (slashes // 2)
                if slashes % 2:
                    word += '"'
                else:
                    quoted = not quoted
                i += 1
            else:
                word += "\\" * slashes
                if i < len(line) and (quoted or line[i] not in " \t"):
                    word += line[i]
                    i += 1
        words.append(word)


# --- evidence -------------------------------------------------------------------------------

class Step:
    """What one step left: see the module's doc."""

    def __init__(self, folder):
        self.folder = folder
        self.name = os.path.basename(folder)

    def text(self, name):
        try:
            return open(os.path.join(self.folder, name), encoding="utf-8", errors="replace").read()
        except FileNotFoundError:
            return ""

    @property
    def rc(self):
        text = self.text("rc").strip()
        return int(text) if text.lstrip("-").isdigit() else None

    def files(self):
        out = {}
        for line in self.text("files.txt").splitlines():
            digest, _, path = line.partition(" ")
            if path:
                out[path] = digest
        return out

    def processes(self):
        """The command lines of the programs started (Wine's +process trace)."""
        lines = []
        for found in re.finditer(r'CreateProcessInternalW app .*? cmdline L"((?:[^"\\]|\\.)*)"',
                                 self.text("err")):
            lines.append(re.sub(r"\\(.)", r"\1", found.group(1)))
        return lines

    def calls(self, program):
        """argv of every start of PROGRAM (schtasks.exe: also "schtasks", as cmd starts it)."""
        stem = re.escape(re.sub(r"\.exe$", "", program, flags=re.I))
        out = []
        for line in self.processes():
            argv = split_command_line(line)
            if argv and re.search(r"(^|[\\/])" + stem + r"(\.exe)?$", argv[0], re.I):
                out.append(argv)
        return out

    def registry(self, name):
        """KEY -> {value name: value} from a .reg export (strings and dwords)."""
        path = os.path.join(self.folder, name + ".reg")
        if not os.path.exists(path):
            return {}
        raw = open(path, "rb").read()
        text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode()
        keys, key = {}, None
        for line in text.splitlines():
            if line.startswith("[") and line.endswith("]"):
                key = line[1:-1]
                keys[key] = {}
            elif key and line.startswith('"'):
                found = re.match(r'"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))',
                                 line)
                if found:
                    value = found.group(2)
                    keys[key][re.sub(r"\\(.)", r"\1", found.group(1))] = (
                        re.sub(r"\\(.)", r"\1", value) if value is not None
                        else int(found.group(3), 16))
        return keys

    def copy(self, name):
        path = os.path.join(self.folder, "copies", name)
        return path if os.path.exists(path) else None


# --- judging --------------------------------------------------------------------------------

def product_code(version, arch):
    return "{" + make_msi.product_code(version, arch) + "}"


def packed(code):
    """A product code as Windows Installer keys it under Installer\\Products."""
    g = code.strip("{}").replace("-", "")
    return "".join([g[0:8][::-1], g[8:12][::-1], g[12:16][::-1]] +
                   [g[i:i + 2][::-1] for i in range(16, 32, 2)])


def uninstall_entries(step):
    keys = {**step.registry("uninstall32"), **step.registry("uninstall")}
    return {key.rsplit("\\", 1)[-1]: values for key, values in keys.items()
            if values.get("DisplayName") == "Vantora BD Drive Utility"}


def ours(files):
    """The paths an installation of ours leaves: its own, the tasks and Windows Installer's
    store (the cached package, the icon); another program's are not compared."""
    return {p for p in files
            if "Vantora" in p or p.startswith(("windows/system32/tasks/", "windows/Installer/"))}


def judge_installed(step, version, arch, programs, icon, folder=FOLDER):
    check(step.rc == 0, f"{step.name}: msiexec ends with 0", f"rc {step.rc}\n{step.text('out')}")
    files = step.files()
    for name, digest in programs.items():
        if name.endswith(":version"):
            continue
        check(files.get(f"{folder}/{name}") == digest,
              f"{step.name}: {folder}/{name} is the package's "
              f"(version {version_of(programs, name)})")
    shortcuts = [p for p in files if p.endswith("Start Menu/Programs/Vantora BD Drive Utility.lnk")]
    lnk = step.copy("shortcut.lnk")
    target = "Vantora BD Drive Utility\\VantoraDriveUtility.exe"
    check(len(shortcuts) == 1 and lnk is not None and
          any(target.encode(e) in open(lnk, "rb").read() for e in ("ascii", "utf-16-le")),
          f"{step.name}: a Start-menu shortcut to the installed dialog ({', '.join(shortcuts)})")
    entries = uninstall_entries(step)
    entry = entries.get(product_code(version, arch), {})
    check(list(entries) == [product_code(version, arch)] and entry.get("DisplayVersion") == version
          and entry.get("Publisher") == "Vantora",
          f"{step.name}: one entry in Programs and Features: {version}, Vantora",
          json.dumps(entries, indent=1))
    icon_key = [v for k, v in step.registry("products").items()
                if k.endswith(packed(product_code(version, arch)))]
    icon_path = (icon_key[0].get("ProductIcon", "") if icon_key else "")
    relative = icon_path.replace("C:\\", "").replace("\\", "/")
    check(icon_path != "" and files.get(relative) == icon, f"{step.name}: its icon ({icon_path})")


def version_of(programs, name):
    return programs.get(name + ":version", "")


def remembered(step):
    """The VDU_SET remembered, from whichever registry view holds it."""
    for name, key in (("vantora", "Software\\Vantora"),
                      ("vantora32", "Software\\Wow6432Node\\Vantora")):
        value = step.registry(name).get(f"HKEY_LOCAL_MACHINE\\{key}\\BD Drive Utility",
                                        {}).get("VDU_SET")
        if value is not None:
            return value
    return None


def judge_task(step, vdu_set, arch, template_words, upgrade=False, installed=INSTALLED_VDU):
    """The installer registered the task with VDU_SET, running the installed vdu.exe
    (INSTALLED: the x86 package's on a 64-bit Windows is in the 32-bit Program Files)."""
    options = split_command_line(vdu_set)
    writes = step.calls("vdu.exe")
    definition_path = installed.rsplit("\\", 1)[0] + "\\vdu-task.xml"
    check(len(writes) == 1 and writes[0][1:] == ["task-definition", definition_path] + options and
          writes[0][0].lower() == installed.lower(),
          f"{step.name}: the installed vdu.exe wrote the definition with {vdu_set!r}", writes)
    calls = [c[1:] for c in step.calls("schtasks.exe")]
    create = ["/Create", "/F", "/TN", TASK, "/XML", definition_path]
    # Wine removes the older version of an upgrade with a separate "msiexec /i {code}
    # REMOVE=ALL", not telling it that an upgrade removes it: its uninstall deletes the task
    # before the newer version registers it again. Windows skips that delete.
    deletes = [["/Delete", "/F", "/TN", TASK]] if upgrade and len(calls) == 2 else []
    check(calls == deletes + [create],
          f"{step.name}: schtasks.exe /Create /F /TN \"{TASK}\" /XML <that definition>"
          + (" (after the older version's removal deleted it)" if deletes else ""), calls)
    definition = step.copy("vdu-task.xml")
    check(definition is not None, f"{step.name}: the definition given to schtasks is there")
    if definition is None:
        return
    before = len(release_checks.failures)
    with contextlib.redirect_stdout(io.StringIO()):
        release_checks.task_xml(definition)
    check(len(release_checks.failures) == before,
          f"{step.name}: the definition is a task as the release checks want it "
          "(SYSTEM, hidden, triggers)",
          release_checks.failures[before:])
    ns = release_checks.TASK_NS
    root = ET.fromstring(open(definition, "rb").read().decode("utf-16").encode("utf-8")
                         .replace(b'encoding="UTF-16"', b'encoding="UTF-8"', 1))
    command = root.findtext(f"{ns}Actions/{ns}Exec/{ns}Command")
    argv = split_command_line(root.findtext(f"{ns}Actions/{ns}Exec/{ns}Arguments") or "")
    check(command == installed, f"{step.name}: the task runs the installed vdu.exe ({command})")
    # set --all, the options given, and the template's words but its sample settings.
    expected = template_words[:2] + options + without_settings(template_words[2:])
    check(template_words[:2] == ["set", "--all"] and argv == expected,
          f"{step.name}: the task runs vdu.exe {' '.join(argv)}", f"expected {expected}")
    stored = step.copy("scheduler-task")
    check(stored is not None
          and f"<URI>\\{TASK}</URI>" in open(stored, encoding="utf-8-sig").read(),
          f"{step.name}: Wine's Task Scheduler holds \"{TASK}\"")


def without_settings(words):
    out, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        name = word.split("=", 1)[0]
        if name in SETTING_OPTIONS:
            skip = SETTING_OPTIONS[name] and "=" not in word
            continue
        out.append(word)
    return out


def judge_no_schtasks(step, what):
    check(step.calls("schtasks.exe") == [] and step.calls("vdu.exe") == [],
          f"{step.name}: {what}: neither vdu.exe nor schtasks.exe ran", step.processes())


def judge_task_deleted(step, what, upgrade=False):
    deletes = [c[1:] for c in step.calls("schtasks.exe")]
    delete = ["/Delete", "/F", "/TN", TASK]
    # Wine's separate removal of an upgrade's older version (see judge_task) deletes it first.
    wanted = [[delete], [delete, delete]] if upgrade else [[delete]]
    check(deletes in wanted and step.calls("vdu.exe") == [],
          f"{step.name}: {what}: schtasks.exe /Delete /F /TN \"{TASK}\" and nothing else", deletes)
    check(step.copy("scheduler-task") is None, f"{step.name}: Wine's Task Scheduler holds no task")


def judge_nothing_left(step, baseline):
    check(step.rc == 0, f"{step.name}: msiexec /x ends with 0", f"rc {step.rc}\n{step.text('out')}")
    left = sorted(ours(step.files()) - ours(baseline.files()))
    check(left == [], f"{step.name}: no file, folder, shortcut or task left", left)
    check(uninstall_entries(step) == {}, f"{step.name}: no entry in Programs and Features")
    check(step.registry("vantora") == {} and step.registry("vantora32") == {},
          f"{step.name}: no HKLM\\Software\\Vantora in either registry view",
          [step.registry("vantora"), step.registry("vantora32")])


def judge_vdu_runs(step_dir, version, arch):
    version_out = open(os.path.join(step_dir, "version.out"), encoding="utf-8",
                       errors="replace").read()
    check(re.match(rf"vdu {re.escape(version)} \(Vantora BD Drive Utility [0-9.]+\)\r?\n"
                   rf"build: windows-{arch}, commit ", version_out) is not None,
          f"{arch}: the installed vdu.exe --version names {version} and windows-{arch}",
          version_out)
    scan = open(os.path.join(step_dir, "scan.out"), encoding="utf-8", errors="replace").read()
    rc = open(os.path.join(step_dir, "scan.rc")).read().strip()
    try:
        doc = json.loads(scan)
    except ValueError as e:
        doc = {"error": str(e)}
    check(doc.get("json_format_version") == 1 and doc.get("command") == "scan" and
          str(doc.get("exit_code")) == rc and isinstance(doc.get("drives"), list),
          f"{arch}: the installed vdu.exe scan --json answers (exit code {rc}, "
          f"{len(doc.get('drives') or [])} drives)", scan)


def package_programs(msi, work):
    """The programs inside a package, by SHA-256, and their file versions."""
    out = os.path.join(work, "extracted-" + os.path.basename(msi))
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run(["msiextract", "-C", out, msi], check=True, capture_output=True)
    programs = {}
    # msiextract resolves the folder: "Program Files/..." for the x86 package only.
    folder = [base for base, _, names in os.walk(out) if "vdu.exe" in names][0]
    for name in ("VantoraDriveUtility.exe", "vdu.exe"):
        path = os.path.join(folder, name)
        programs[name] = hashlib.sha256(open(path, "rb").read()).hexdigest()
        programs[name + ":version"] = make_msi.file_version(path)
    return programs


def template_words():
    text = open(os.path.join(ROOT, "packaging", "windows", "vdu-task.xml.in"),
                encoding="utf-8").read()
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    return split_command_line(re.search(r"<Arguments>(.*?)</Arguments>", text, re.S).group(1))


def icon_digest():
    return hashlib.sha256(open(os.path.join(ROOT, "res", "app.ico"), "rb").read()).hexdigest()


# --- the host run ---------------------------------------------------------------------------

class Prefix:
    def __init__(self, path, log):
        self.path = path
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d")
        self.env.pop("DISPLAY", None)
        self.log = log

    def wine(self, args, out=None, err=None, timeout=180, trace=False, cwd=None):
        """Runs a Windows program; its output goes to the files OUT and ERR. Never pipes:
        the services Wine starts on the way inherit them and would hold them open."""
        env = dict(self.env, WINEDEBUG="+process") if trace else self.env
        with open(out or os.devnull, "wb") as stdout, open(err or os.devnull, "wb") as stderr:
            try:
                return subprocess.run(["wine"] + args, env=env, timeout=timeout, cwd=cwd,
                                      stdin=subprocess.DEVNULL, stdout=stdout,
                                      stderr=stderr).returncode
            except subprocess.TimeoutExpired:
                return 124

    def z(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def snapshot(self, folder):
        drive_c = os.path.join(self.path, "drive_c")
        with open(os.path.join(folder, "files.txt"), "w", encoding="utf-8") as out:
            for top in ROOTS:
                for base, dirs, names in os.walk(os.path.join(drive_c, top)):
                    rel = os.path.relpath(base, drive_c)
                    out.write(f"dir {rel}\n")
                    for name in names:
                        full = os.path.join(base, name)
                        if os.path.isfile(full):
                            digest = hashlib.sha256(open(full, "rb").read()).hexdigest()
                            out.write(f"{digest} {os.path.join(rel, name)}\n")
        # One cmd for the three exports: a program start costs more than an export. (Wine's cmd
        # hands quotes on to reg, which then takes them for part of the name: none here.)
        if " " in folder:
            sys.exit(f"msi_test.py: {folder}: the work folder's path must hold no blank")
        line = " & ".join(f'reg export {key} {self.z(os.path.join(folder, name + ".reg"))} /y'
                          for name, key in KEYS)
        self.wine(["cmd", "/c", line])
        copies = os.path.join(folder, "copies")
        os.makedirs(copies, exist_ok=True)
        for source, name in ((os.path.join(drive_c, FOLDER, "vdu-task.xml"), "vdu-task.xml"),
                             (os.path.join(drive_c, "windows/system32/tasks", TASK),
                              "scheduler-task")):
            if os.path.exists(source):
                shutil.copy(source, os.path.join(copies, name))
        for base, _, names in os.walk(drive_c):
            if "Vantora BD Drive Utility.lnk" in names and "Start Menu" in base:
                shutil.copy(os.path.join(base, "Vantora BD Drive Utility.lnk"),
                            os.path.join(copies, "shortcut.lnk"))

    def step(self, work, name, args, cwd=None):
        folder = os.path.join(work, "steps", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        started = time.monotonic()
        if args[0] == "msiexec":
            args = args + ["/l*v", self.z(os.path.join(folder, "msi.log"))]
        rc = self.wine(args, os.path.join(folder, "out"), os.path.join(folder, "err"),
                       timeout=600, trace=True, cwd=cwd)
        open(os.path.join(folder, "rc"), "w").write(f"{rc}\n")
        self.snapshot(folder)
        self.log(f"step {name}: rc {rc}, {time.monotonic() - started:.1f} s")
        return Step(folder)


def msiexec(*args):
    """msiexec ARGS /qn; step() adds the log. Its exit codes reach Linux modulo 256: 1603,
    a failed installation, as 67."""
    return ["msiexec"] + list(args) + ["/qn"]


def higher(version, step):
    """VERSION with its third field raised by STEP: Windows Installer compares three fields."""
    fields = [int(f) for f in version.split(".")]
    fields[2] += step
    return ".".join(str(f) for f in fields)


def host(dist, version, work):
    started = time.monotonic()
    timings = []

    def log(line):
        timings.append(line)
        print(f"msi: {line}", flush=True)

    name = f"vantora-bd-utility-{version}"
    dist, work = os.path.abspath(dist), os.path.abspath(work)
    msi = os.path.join(dist, f"{name}-x64.msi")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The newer packages of the test: the same programs, a higher version.
    bindir = os.path.join(work, "programs")
    programs = package_programs(msi, work)
    extracted = os.path.join(work, "extracted-" + os.path.basename(msi))
    shutil.copytree([base for base, _, names in os.walk(extracted) if "vdu.exe" in names][0],
                    bindir)
    newer = {}
    for n in (1, 2):
        newer[n] = higher(version, n)
        make_msi.build("x64", newer[n], bindir, os.path.join(work, f"newer{n}.msi"))
    log(f"packages ready at {time.monotonic() - started:.1f} s")

    prefix = Prefix(os.path.join(work, "prefix"), log)
    made = time.monotonic()
    boot_log = os.path.join(work, "wineboot.log")
    if prefix.wine(["wineboot", "-i"], boot_log, boot_log, timeout=300) != 0:
        check(False, "a fresh 64-bit prefix", open(boot_log, errors="replace").read())
        return
    # Keep one wineserver and its services for the whole run, started once wineboot's have
    # ended: started while they end, Wine's Task Scheduler service fails to come up for a
    # minute.
    subprocess.run(["wineserver", "-w"], env=prefix.env, check=False, timeout=120)
    subprocess.run(["wineserver", "-p"], env=prefix.env, check=False)
    # Then the Task Scheduler answers the first call; should it not, try again a few times.
    probe = os.path.join(work, "probe-task.xml")
    with open(probe, "wb") as out:
        text = open(os.path.join(ROOT, "packaging", "windows", "vdu-task.xml.in"),
                    encoding="utf-8").read()
        out.write(text.replace("\n", "\r\n").encode("utf-16"))
    for attempt in range(1, 6):
        if prefix.wine(["schtasks", "/Create", "/F", "/TN", "vdu-probe", "/XML",
                        prefix.z(probe)]) == 0:
            break
        time.sleep(2)
    prefix.wine(["schtasks", "/Delete", "/F", "/TN", "vdu-probe"])
    log(f"prefix made in {time.monotonic() - made:.1f} s "
        f"(Task Scheduler answered at try {attempt})")
    try:
        run_host_steps(prefix, work, dist, name, version, newer, programs)
    finally:
        subprocess.run(["wineserver", "-k"], env=prefix.env, check=False)
    log(f"total {time.monotonic() - started:.1f} s")


def run_host_steps(prefix, work, dist, name, version, newer, programs):
    msi = prefix.z(os.path.join(dist, f"{name}-x64.msi"))
    newer_msi = {n: prefix.z(os.path.join(work, f"newer{n}.msi")) for n in newer}
    words = template_words()
    icon = icon_digest()
    vdu_set = "--read-error perfect --quiet quiet --save"

    baseline = Step(os.path.join(work, "steps", "00-fresh"))
    os.makedirs(baseline.folder)
    prefix.snapshot(baseline.folder)

    step = prefix.step(work, "01-install", msiexec("/i", msi, f"VDU_SET={vdu_set}"))
    judge_installed(step, version, "x64", programs, icon)
    judge_task(step, vdu_set, "x64", words)
    check(remembered(step) == vdu_set, f"{step.name}: VDU_SET remembered for upgrades")
    runs = os.path.join(work, "steps", "01-install")
    for what, args in (("version", ["--version"]), ("scan", ["scan", "--json"])):
        rc = prefix.wine([INSTALLED_VDU] + args, os.path.join(runs, f"{what}.out"), timeout=120)
        open(os.path.join(runs, f"{what}.rc"), "w").write(f"{rc}\n")
    judge_vdu_runs(runs, version, "x64")

    step = prefix.step(work, "02-upgrade", msiexec("/i", newer_msi[1]))
    judge_installed(step, newer[1], "x64", programs, icon)
    judge_task(step, vdu_set, "x64", words, upgrade=True)
    check(remembered(step) == vdu_set,
          f"{step.name}: the upgrade kept VDU_SET without being given it")

    # Other settings for the version installed: the same package again, reinstalled.
    changed = "--read-error master"
    step = prefix.step(work, "03-change",
                       msiexec("/i", newer_msi[1], "REINSTALL=ALL", f"VDU_SET={changed}"))
    judge_installed(step, newer[1], "x64", programs, icon)
    judge_task(step, changed, "x64", words)
    check(remembered(step) == changed, f"{step.name}: the new VDU_SET remembered")

    step = prefix.step(work, "04-downgrade", msiexec("/i", msi))
    # Wine logs no launch condition's message under /qn: the package's own is checked instead.
    log = step.text("msi.log")
    message = [r["Description"]
               for r in release_checks.msi_table(os.path.join(dist, f"{name}-x64.msi"),
                                                 "LaunchCondition")
               if r["Condition"] == "NOT WIX_DOWNGRADE_DETECTED"]
    check(step.rc not in (0, None) and
          f"WIX_DOWNGRADE_DETECTED = {product_code(newer[1], 'x64')}" in log and
          re.search(r"LaunchConditions. Return value [^1]", log) is not None and
          message and message[0].startswith(
              "A newer version of Vantora BD Drive Utility is already installed"),
          f"{step.name}: {version} over {newer[1]} is refused by its launch condition (exit code "
          f"{step.rc}, Windows' code modulo 256): {message[0] if message else ''}")
    check(list(uninstall_entries(step)) == [product_code(newer[1], "x64")] and
          step.calls("schtasks.exe") == [],
          f"{step.name}: {newer[1]} and its task stay as they were")

    step = prefix.step(work, "05-uninstall", msiexec("/x", newer_msi[1]))
    judge_task_deleted(step, "the uninstall removes the task")
    judge_nothing_left(step, baseline)

    step = prefix.step(work, "06-no-task", msiexec("/i", msi))
    judge_installed(step, version, "x64", programs, icon)
    judge_no_schtasks(step, "without VDU_SET")
    check(step.copy("scheduler-task") is None and step.copy("vdu-task.xml") is None,
          f"{step.name}: no task and no definition")

    step = prefix.step(work, "07-task-removed", msiexec("/i", newer_msi[2], "VDU_SET="))
    judge_installed(step, newer[2], "x64", programs, icon)
    judge_task_deleted(step, 'VDU_SET="" removes the task', upgrade=True)

    # A task in the folder the package removes goes with it, whoever registered it (the zip's
    # install-task.cmd registers the same one): none here, and a delete of none is no failure.
    step = prefix.step(work, "08-uninstall", msiexec("/x", newer_msi[2]))
    judge_task_deleted(step, "the last uninstall deletes any task of its folder")
    judge_nothing_left(step, baseline)

    # The zip's scripts, as an administrator runs them from the unpacked zip.
    unpacked = os.path.join(work, "zip")
    subprocess.run(["unzip", "-q", "-o", "-d", unpacked,
                    os.path.join(dist, f"{name}-windows-x64.zip")], check=True)
    folder = os.path.join(unpacked, f"{name}-windows-x64")
    step = prefix.step(work, "09-install-task-cmd",
                       ["cmd", "/c", prefix.z(os.path.join(folder, "install-task.cmd"))])
    check(step.rc == 0, f"{step.name}: install-task.cmd ends with 0", step.text("out"))
    check(step.files().get(f"{FOLDER}/vdu.exe") == programs["vdu.exe"],
          f"{step.name}: vdu.exe copied to {FOLDER}")
    check([c[1:] for c in step.calls("schtasks.exe")] ==
          [["/Create", "/F", "/TN", TASK, "/XML", prefix.z(os.path.join(folder, "vdu-task.xml"))]],
          f"{step.name}: schtasks.exe /Create with the zip's vdu-task.xml",
          step.calls("schtasks.exe"))
    check(step.copy("scheduler-task") is not None,
          f"{step.name}: Wine's Task Scheduler holds \"{TASK}\"")
    step = prefix.step(work, "10-uninstall-task-cmd",
                       ["cmd", "/c", prefix.z(os.path.join(folder, "uninstall-task.cmd"))])
    check(step.rc == 0, f"{step.name}: uninstall-task.cmd ends with 0", step.text("out"))
    judge_task_deleted(step, "uninstall-task.cmd")
    check(sorted(ours(step.files()) - ours(baseline.files())) == [], f"{step.name}: nothing left")

    run_zip_then_msi_steps(prefix, work, msi, folder, programs, icon, version, baseline)
    run_cross_architecture_steps(prefix, work, dist, name, version, programs, icon, baseline)

    # Last: Wine's msiexec has no rollback, so what a failed installation leaves stays.
    step = prefix.step(work, "18-refused", msiexec("/i", msi, "VDU_SET=--read-error perfekt"))
    creates = [c for c in step.calls("schtasks.exe") if "/Create" in c]
    check(step.rc not in (0, None) and creates == [] and step.copy("scheduler-task") is None,
          f"{step.name}: a VDU_SET vdu refuses fails the installation (exit code {step.rc}) and "
          "registers no task", step.text("out"))
    check('"perfekt" is not a value of option "--read-error"' in step.text("err"),
          f"{step.name}: vdu's own message says why")


def run_zip_then_msi_steps(prefix, work, msi, folder, programs, icon, version, baseline):
    """The package installed over the zip's task, which runs the vdu.exe of the folder the
    package takes over: the package keeps it running its own vdu.exe, and its uninstall
    (which removes that vdu.exe) deletes it."""
    step = prefix.step(work, "11-zip-task",
                       ["cmd", "/c", prefix.z(os.path.join(folder, "install-task.cmd"))])
    check(step.rc == 0 and step.copy("scheduler-task") is not None,
          f"{step.name}: install-task.cmd registered \"{TASK}\"", step.text("out"))
    step = prefix.step(work, "12-msi-over-zip-task", msiexec("/i", msi))
    judge_installed(step, version, "x64", programs, icon)
    judge_no_schtasks(step, "without VDU_SET, over the zip's task")
    # Wine's Task Scheduler keeps no action in what it stores: the zip's definition says it.
    ns = release_checks.TASK_NS
    zip_definition = ET.fromstring(open(os.path.join(folder, "vdu-task.xml"), "rb").read()
                                   .decode("utf-16").encode("utf-8")
                                   .replace(b'encoding="UTF-16"', b'encoding="UTF-8"', 1))
    command = zip_definition.findtext(f"{ns}Actions/{ns}Exec/{ns}Command") or ""
    check(step.copy("scheduler-task") is not None and
          command.replace("%ProgramFiles%", "C:\\Program Files").lower() == INSTALLED_VDU.lower(),
          f"{step.name}: the zip's task stays, running the installed vdu.exe ({command})")
    step = prefix.step(work, "13-uninstall-over-zip-task", msiexec("/x", msi))
    judge_task_deleted(step, "the uninstall deletes the task that ran the vdu.exe it removes")
    judge_nothing_left(step, baseline)


def run_cross_architecture_steps(prefix, work, dist, name, version, programs, icon, baseline):
    """The same version of the other architecture replaces the installed one: one entry in
    Programs and Features. Without VDU_SET, so that no 32-bit program has to run here (the
    task across architectures is the guest's: tests/qemu/msi-job.sh)."""
    x64 = prefix.z(os.path.join(dist, f"{name}-x64.msi"))
    x86 = prefix.z(os.path.join(dist, f"{name}-x86.msi"))
    x86_programs = package_programs(os.path.join(dist, f"{name}-x86.msi"), work)
    step = prefix.step(work, "14-x64", msiexec("/i", x64))
    judge_installed(step, version, "x64", programs, icon)
    for number, (arch, package, expect) in enumerate(
            (("x86", x86, x86_programs), ("x64", x64, programs)), start=15):
        step = prefix.step(work, f"{number}-{arch}-over-the-other", msiexec("/i", package))
        judge_installed(step, version, arch, expect, icon,
                        folder=FOLDER if arch == "x64" else FOLDER_X86)
        other = FOLDER_X86 if arch == "x64" else FOLDER
        check(not any(p.startswith(other + "/") for p in step.files()),
              f"{step.name}: nothing left of the other architecture in {other}")
    step = prefix.step(work, "17-uninstall", msiexec("/x", x64))
    judge_nothing_left(step, baseline)


def guest(results, msi, version):
    work = os.path.join(results, "judge")
    os.makedirs(work, exist_ok=True)
    programs = package_programs(msi, work)
    words = template_words()
    baseline = Step(os.path.join(results, "msi-fresh"))
    install = Step(os.path.join(results, "msi-install"))
    vdu_set = open(os.path.join(install.folder, "vdu_set"), encoding="utf-8").read().rstrip("\n")
    judge_installed(install, version, "x86", programs, icon_digest())
    judge_task(install, vdu_set, "x86", words)
    check(remembered(install) == vdu_set, f"{install.name}: VDU_SET remembered for upgrades")
    judge_vdu_runs(install.folder, version, "x86")
    uninstall = Step(os.path.join(results, "msi-uninstall"))
    judge_task_deleted(uninstall, "the uninstall removes the task")
    judge_nothing_left(uninstall, baseline)


def cross(results, msi64, msi86, version):
    """What the guest's job kept of x64 and x86 of one version over each other in the 64-bit
    prefix: each replaces the other (one entry), keeps the VDU_SET the first was given and
    registers the task for the vdu.exe it installed; the uninstall leaves nothing."""
    work = os.path.join(results, "judge-cross")
    os.makedirs(work, exist_ok=True)
    programs = {"x64": package_programs(msi64, work), "x86": package_programs(msi86, work)}
    installed = {"x64": INSTALLED_VDU, "x86": INSTALLED_VDU_X86}
    folders = {"x64": FOLDER, "x86": FOLDER_X86}
    words = template_words()
    icon = icon_digest()
    vdu_set = open(os.path.join(results, "msi-cross.vdu_set"), encoding="utf-8").read().rstrip("\n")
    baseline = Step(os.path.join(results, "msi-cross-fresh"))
    for name, arch, upgrade in (("cross-x64", "x64", False), ("cross-x86", "x86", True),
                                ("cross-x64-back", "x64", True)):
        step = Step(os.path.join(results, "msi-" + name))
        judge_installed(step, version, arch, programs[arch], icon, folder=folders[arch])
        judge_task(step, vdu_set, arch, words, upgrade=upgrade, installed=installed[arch])
        check(remembered(step) == vdu_set,
              f"{step.name}: VDU_SET remembered ({remembered(step)!r})")
        other = folders["x86" if arch == "x64" else "x64"]
        check(not any(p.startswith(other + "/") for p in step.files()),
              f"{step.name}: nothing left of the other architecture in {other}")
    step = Step(os.path.join(results, "msi-cross-uninstall"))
    judge_task_deleted(step, "the uninstall removes the task")
    judge_nothing_left(step, baseline)


def main(argv):
    if len(argv) == 5 and argv[1] == "host":
        host(argv[2], argv[3], argv[4])
    elif len(argv) == 5 and argv[1] == "guest":
        guest(argv[2], argv[3], argv[4])
    elif len(argv) == 6 and argv[1] == "cross":
        cross(argv[2], argv[3], argv[4], argv[5])
    else:
        sys.exit(__doc__)
    print(f"msi: {passed} passed, {failed} failed")
    sys.exit(0 if failed == 0 and passed > 0 else 1)


if __name__ == "__main__":
    main(sys.argv)
