#!/usr/bin/env python3
"""Checks of the release files that need more than a shell line.

Usage:
  release_checks.py pe-version FILE.exe VERSION MACHINE
      the fixed and text version records and the manifest inside a Windows
      program all carry VERSION (a.b.c.d); MACHINE is x64 or x86
  release_checks.py task-xml FILE.xml
      a Task Scheduler definition as `schtasks /create /xml` takes it: UTF-16
      with a byte-order mark, well-formed, the task namespace, and what this
      task needs (SYSTEM, hidden, the four kinds of trigger, vdu.exe set --all
      ... --if-needed --wait 86400, Parallel runs, a time limit past the wait)
  release_checks.py msi FILE.msi VERSION ARCH
      a Windows Installer package as packaging/windows/vdu.wxs makes it (read with
      msitools' msiinfo): its architecture, ProductVersion, the UpgradeCode of every
      version, the ProductCode of this one, the programs and their file versions, the
      install folder, the shortcut, the icon, upgrades and the refused downgrade, and the
      custom actions of the task: deferred, as SYSTEM, in order between InstallInitialize
      and InstallFinalize, and no command interpreter or script among them
  release_checks.py winget DIR VERSION X64.msi X86.msi
      the winget manifests (version, installer, default locale) name VERSION, and the
      installers' SHA-256 and product codes are those of the packages
  release_checks.py udev-rule FILE.rules UNIT
      every line of a udev rules file parses as key, operator and quoted value
      with keys udev knows, and the rule matches an MMC device of the maker on
      every event but its removal and asks systemd for UNIT (e.g.
      vdu-apply@.service)
  release_checks.py collection FILE.tar.gz VERSION
      an Ansible collection as ansible-galaxy builds it: MANIFEST.json names
      vantora.bd at VERSION (SemVer), FILES.json lists every file with the
      checksum it has, and the modules, their shared code and the role are in it

Prints what it checked; exits 1 with the reasons on any failure.
"""
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ET

import make_msi

MACHINES = {"x64": 0x8664, "x86": 0x14C}
TASK_NS = "{http://schemas.microsoft.com/windows/2004/02/mit/task}"
SYSTEM_SID = "S-1-5-18"

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def utf16_value_after(data, key):
    """The text value that follows KEY in a version record's String entries."""
    needle = (key + "\0").encode("utf-16-le")
    at = data.find(needle)
    if at < 0:
        return None
    at += len(needle)
    at += (-at) % 4  # values start on a 32-bit boundary
    end = at
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def pe_version(path, version, machine):
    data = open(path, "rb").read()
    check(data[:2] == b"MZ", f"{path}: a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0" and
          struct.unpack_from("<H", data, pe + 4)[0] == MACHINES[machine],
          f"{path}: machine {machine}")
    fields = [int(f) for f in version.split(".")]
    wanted = ((fields[0] << 16) | fields[1], (fields[2] << 16) | fields[3])
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0, f"{path}: has a version record")
    if at >= 0:
        file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<4I", data, at + 8)
        check((file_ms, file_ls) == wanted, f"{path}: FILEVERSION {version}")
        check((prod_ms, prod_ls) == wanted, f"{path}: PRODUCTVERSION {version}")
    for key in ("FileVersion", "ProductVersion"):
        value = utf16_value_after(data, key)
        check(value == version, f"{path}: {key} text {value!r} is {version!r}")
    manifest = re.search(rb"<assemblyIdentity[^>]*\sversion=\"([^\"]+)\"", data)
    check(manifest is not None and manifest.group(1).decode() == version,
          f"{path}: manifest assemblyIdentity version {version}")


def text(element, path):
    found = element.find(path)
    return found.text.strip() if found is not None and found.text else None


def task_xml(path):
    raw = open(path, "rb").read()
    check(raw[:2] in (b"\xff\xfe", b"\xfe\xff"), f"{path}: UTF-16 with a byte-order mark")
    try:
        decoded = raw.decode("utf-16")
    except UnicodeDecodeError as e:
        check(False, f"{path}: decodes as UTF-16 ({e})")
        return
    check(re.match(r'<\?xml version="1\.0" encoding="UTF-16"\?>', decoded) is not None,
          f"{path}: XML declaration names UTF-16")
    try:
        root = ET.fromstring(decoded.encode("utf-8").replace(b'encoding="UTF-16"',
                                                             b'encoding="UTF-8"', 1))
    except ET.ParseError as e:
        check(False, f"{path}: well-formed ({e})")
        return
    check(True, f"{path}: well-formed")
    check(root.tag == TASK_NS + "Task", f"{path}: root is Task in the task namespace")
    check(root.get("version") in ("1.2", "1.3", "1.4"), f"{path}: task version 1.2 or later")
    known = {"RegistrationInfo", "Triggers", "Settings", "Data", "Principals", "Actions"}
    names = [child.tag.replace(TASK_NS, "") for child in root]
    check(set(names) <= known and len(names) == len(set(names)),
          f"{path}: top-level elements {names} are the schema's, each once")
    for required in ("Settings", "Actions"):
        check(required in names, f"{path}: has {required}")

    ns = TASK_NS
    principals = root.findall(f"{ns}Principals/{ns}Principal")
    check(len(principals) == 1, f"{path}: one principal")
    if principals:
        check(text(principals[0], f"{ns}UserId") == SYSTEM_SID, f"{path}: runs as SYSTEM")
    check(text(root, f"{ns}Settings/{ns}Hidden") == "true", f"{path}: hidden")
    check(text(root, f"{ns}Settings/{ns}Enabled") == "true", f"{path}: enabled")
    limit = text(root, f"{ns}Settings/{ns}ExecutionTimeLimit")
    check(limit is not None and re.fullmatch(r"P(T\d+[HMS])+", limit) is not None,
          f"{path}: an ExecutionTimeLimit in ISO 8601 ({limit})")

    triggers = root.find(f"{ns}Triggers")
    kinds = [t.tag.replace(ns, "") for t in triggers] if triggers is not None else []
    check("BootTrigger" in kinds, f"{path}: at startup")
    check("LogonTrigger" in kinds, f"{path}: at logon")
    queries = []
    for trigger in (triggers.findall(f"{ns}EventTrigger") if triggers is not None else []):
        subscription = text(trigger, f"{ns}Subscription")
        try:
            query = ET.fromstring(subscription or "")
        except ET.ParseError as e:
            check(False, f"{path}: event subscription is a well-formed QueryList ({e})")
            continue
        check(query.tag == "QueryList" and query.find("Query/Select") is not None,
              f"{path}: event subscription is a QueryList with a Select")
        queries.append(ET.tostring(query, encoding="unicode"))
    check(any("Power-Troubleshooter" in q and "EventID=1" in q for q in queries),
          f"{path}: on resume from sleep (Power-Troubleshooter event 1)")
    check(any("Kernel-PnP" in q and "4d36e965-e325-11ce-bfc1-08002be10318" in q for q in queries),
          f"{path}: on the arrival of a CD-ROM class device (Kernel-PnP)")

    actions = root.find(f"{ns}Actions")
    if principals and actions is not None:
        check(actions.get("Context") == principals[0].get("id"),
              f"{path}: the actions run in the principal's context")
    execs = root.findall(f"{ns}Actions/{ns}Exec")
    check(len(execs) == 1, f"{path}: one Exec action")
    if execs:
        command = text(execs[0], f"{ns}Command") or ""
        arguments = text(execs[0], f"{ns}Arguments") or ""
        check(command.lower().endswith("\\vdu.exe"), f"{path}: runs vdu.exe ({command})")
        check(re.match(r"set --all( |$)", arguments) is not None and
              re.search(r"(^| )--if-needed( |$)", arguments) is not None and
              re.search(r"(^| )--wait 86400( |$)", arguments) is not None,
              f"{path}: arguments are set --all ... --if-needed --wait 86400 ({arguments})")
    # A run may wait a day for a disc to come out: the limit lets it, and a later
    # trigger (a resume, another drive) still runs beside it.
    check(text(root, f"{ns}Settings/{ns}MultipleInstancesPolicy") == "Parallel",
          f"{path}: each trigger runs beside one that still waits (Parallel)")
    check(text(root, f"{ns}Settings/{ns}ExecutionTimeLimit") == "PT25H",
          f"{path}: the time limit outlasts the day vdu may wait (PT25H)")


# Never changes: what makes a newer package replace an older one.
UPGRADE_CODE = "{146933AD-3130-4704-9DD0-BAC502A6A683}"
MSI_TEMPLATES = {"x64": "x64;1033", "x86": "Intel;1033"}
# CustomAction types, low six bits: 18 an installed file, 50 a program a property names,
# 51 setting a property. Anything else (scripts, DLLs, a program in a directory) is not ours.
CA_EXE_FILE, CA_EXE_PROPERTY, CA_SET_PROPERTY = 18, 50, 51
CA_DEFERRED, CA_NO_IMPERSONATE, CA_IGNORE_RETURN = 0x400, 0x800, 0x40


def msi_table(path, table):
    """The rows of TABLE as dicts (msiinfo export: names, types, key line, then rows)."""
    # msiinfo writes a table's streams (Icon, Binary) as files under the working folder.
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(path), table], cwd=scratch,
                             capture_output=True, text=True)
    if out.returncode != 0:
        return []
    lines = out.stdout.replace("\r\n", "\n").split("\n")
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[3:] if line]


def msi(path, version, arch):
    info = subprocess.run(["msiinfo", "suminfo", path], capture_output=True, text=True).stdout
    check(f"Template: {MSI_TEMPLATES[arch]}" in info, f"{path}: for {arch} ({MSI_TEMPLATES[arch]})")
    props = {row["Property"]: row["Value"] for row in msi_table(path, "Property")}
    check(props.get("ProductVersion") == version, f"{path}: ProductVersion {version}")
    check(props.get("ProductName") == "Vantora BD Drive Utility" and
          props.get("Manufacturer") == "Vantora", f"{path}: name and publisher")
    check(props.get("UpgradeCode") == UPGRADE_CODE, f"{path}: the UpgradeCode of every version")
    code = "{" + make_msi.product_code(version, arch) + "}"
    check(props.get("ProductCode") == code, f"{path}: the ProductCode of {version} {arch}")
    check(props.get("ALLUSERS") == "1", f"{path}: per machine")
    check(props.get("VDU_SET") == "remembered" and
          "VDU_SET" in props.get("SecureCustomProperties", "").split(";"),
          f"{path}: VDU_SET remembered when not given, and passed to the installing service")
    check(props.get("ARPPRODUCTICON") == "app.ico" and
          any(row.get("Name") == "app.ico" for row in msi_table(path, "Icon")),
          f"{path}: the icon of Programs and Features")

    files = {row["File"]: row for row in msi_table(path, "File")}
    check(sorted(files) == ["VantoraDriveUtility.exe", "vdu.exe"],
          f"{path}: the dialog and vdu.exe")
    for name, row in files.items():
        check(row.get("Version") == version, f"{path}: {name} version {version}")
    dirs = {row["Directory"]: row for row in msi_table(path, "Directory")}
    program_files = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"
    install = dirs.get("INSTALLDIR", {})
    check(install.get("Directory_Parent") == program_files and
          install.get("DefaultDir") == "Vantora BD Drive Utility",
          f"{path}: into {program_files}\\Vantora BD Drive Utility")
    components = msi_table(path, "Component")
    check(components and all((int(c["Attributes"]) & 0x100 != 0) == (arch == "x64")
                             for c in components), f"{path}: components of {arch}")
    shortcuts = msi_table(path, "Shortcut")
    check(len(shortcuts) == 1 and shortcuts[0].get("Directory_") == "ProgramMenuFolder",
          f"{path}: one Start-menu shortcut")
    check(any(r.get("FileName") == "vdu-task.xml" and r.get("InstallMode") == "2"
              for r in msi_table(path, "RemoveFile")),
          f"{path}: the task definition goes with the uninstall")
    upgrades = msi_table(path, "Upgrade")
    check(all(r["UpgradeCode"] == UPGRADE_CODE for r in upgrades) and
          any(r["VersionMax"] == version and int(r["Attributes"]) & 0x200
              and r["ActionProperty"] == "WIX_UPGRADE_DETECTED" for r in upgrades) and
          any(r["VersionMin"] == version and int(r["Attributes"]) & 2
              and r["ActionProperty"] == "WIX_DOWNGRADE_DETECTED" for r in upgrades),
          f"{path}: replaces older versions and the same version of the other architecture, "
          "detects newer ones")
    check(any(r["Condition"] == "NOT WIX_DOWNGRADE_DETECTED" and r["Description"]
              for r in msi_table(path, "LaunchCondition")),
          f"{path}: refuses a downgrade with a message")

    actions = {row["Action"]: row for row in msi_table(path, "CustomAction")}
    check(all(int(a["Type"]) & 0x3F in (CA_EXE_FILE, CA_EXE_PROPERTY, CA_SET_PROPERTY)
              for a in actions.values()),
          f"{path}: custom actions run installed programs or set properties, nothing else")
    check(not any(re.search(r"cmd(\.exe)?\b|powershell|wscript|cscript|\.(cmd|bat|vbs|js|ps1)\b",
                            a.get("Target", "") + a.get("Source", ""), re.I)
                  for a in actions.values()),
          f"{path}: no command interpreter or script among them")
    deferred = CA_DEFERRED | CA_NO_IMPERSONATE
    wanted = {
        "VduTaskDefinition": (CA_EXE_FILE | deferred, "vdu.exe",
                              'task-definition "[INSTALLDIR]vdu-task.xml" [VDU_SET]'),
        "VduTaskRegister": (CA_EXE_PROPERTY | deferred, "SCHTASKS_EXE",
                            '/Create /F /TN "Vantora drive settings" '
                            '/XML "[INSTALLDIR]vdu-task.xml"'),
        "VduTaskDelete": (CA_EXE_PROPERTY | deferred | CA_IGNORE_RETURN, "SCHTASKS_EXE",
                          '/Delete /F /TN "Vantora drive settings"'),
    }
    for name, (kind, source, target) in wanted.items():
        row = actions.get(name, {})
        check(row.get("Type") == str(kind) and row.get("Source") == source and
              row.get("Target") == target, f"{path}: {name} runs {source} {target} as SYSTEM")
    schtasks = actions.get("SchtasksPath", {}).get("Target", "")
    system = "System64Folder" if arch == "x64" else "SystemFolder"
    check(schtasks == f"[{system}]schtasks.exe", f"{path}: schtasks.exe of {system}")

    order = {row["Action"]: int(row["Sequence"])
             for row in msi_table(path, "InstallExecuteSequence")}
    start, end = order.get("InstallInitialize", 0), order.get("InstallFinalize", 0)
    check(all(start < order.get(name, -1) < end for name in wanted),
          f"{path}: the task's actions run between InstallInitialize and InstallFinalize")
    check(order.get("InstallFiles", 1 << 30) < order.get("VduTaskDefinition", -1) <
          order.get("VduTaskRegister", -1),
          f"{path}: definition after the files, registration after it")
    check(start < order.get("RemoveExistingProducts", -1) < order.get("ProcessComponents", -1),
          f"{path}: an upgrade removes the older version inside the transaction")
    views = {row["Signature_"]: int(row["Type"]) & 16 != 0 for row in msi_table(path, "RegLocator")}
    searches = {row["Property"]: row["Signature_"] for row in msi_table(path, "AppSearch")}
    check(views.get(searches.get("VDU_SET_REMEMBERED")) == (arch == "x64") and
          views.get(searches.get("VDU_SET_REMEMBERED_OTHER")) == (arch != "x64"),
          f"{path}: the remembered VDU_SET is looked for in the registry view it is written to, "
          "then in the other architecture's")
    check(order.get("AppSearch", 1 << 30) < order.get("VduSetFromRemembered", -1) <
          order.get("CostFinalize", -1), f"{path}: VDU_SET remembered before costing")


def winget(folder, version, x64, x86):
    try:
        import yaml
    except ImportError:
        check(False, "python3-yaml is installed")
        return
    manifests = {}
    for name in sorted(os.listdir(folder)):
        try:
            data = yaml.safe_load(open(os.path.join(folder, name), encoding="utf-8"))
        except yaml.YAMLError as e:
            check(False, f"{name}: YAML ({e})")
            continue
        manifests[data.get("ManifestType")] = data
        check(data.get("PackageIdentifier") == "Vantora.BDDriveUtility" and
              str(data.get("PackageVersion")) == version,
              f"{name}: Vantora.BDDriveUtility {version}")
    check(sorted(manifests) == ["defaultLocale", "installer", "version"],
          f"{folder}: the version, installer and default-locale manifests")
    installer = manifests.get("installer", {})
    check(installer.get("InstallerType") == "msi" and installer.get("Scope") == "machine",
          f"{folder}: MSI, per machine")
    entries = {i.get("Architecture"): i for i in installer.get("Installers", [])}
    check(sorted(entries) == ["x64", "x86"], f"{folder}: both architectures")
    for arch, path in (("x64", x64), ("x86", x86)):
        entry = entries.get(arch, {})
        digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
        check(str(entry.get("InstallerSha256", "")).lower() == digest,
              f"{folder}: {arch} SHA-256 is that of {os.path.basename(path)}")
        props = {row["Property"]: row["Value"] for row in msi_table(path, "Property")}
        check(entry.get("ProductCode") == props.get("ProductCode"),
              f"{folder}: {arch} ProductCode is the package's")
        check(str(entry.get("InstallerUrl", "")).endswith("/" + os.path.basename(path)),
              f"{folder}: {arch} URL names {os.path.basename(path)}")


UDEV_KEYS = {
    "ACTION", "DEVPATH", "KERNEL", "NAME", "SYMLINK", "SUBSYSTEM", "DRIVER", "ATTR", "SYSCTL",
    "KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS", "TAGS", "ENV", "CONST", "TAG", "TEST",
    "PROGRAM", "RESULT", "OWNER", "GROUP", "MODE", "SECLABEL", "RUN", "LABEL", "GOTO",
    "IMPORT", "OPTIONS",
}


def udev_rule(path, unit):
    rules = []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pairs = re.findall(r'\s*([A-Z]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$)',
                           line)
        rebuilt = ", ".join(f'{k}{"{" + a + "}" if a else ""}{op}"{v}"' for k, a, op, v, _ in pairs)
        check(re.sub(r"\s+", "", rebuilt) == re.sub(r"\s+", "", line),
              f"{path}:{number}: parses as key-operator-value pairs")
        for key, _, op, _, _ in pairs:
            check(key in UDEV_KEYS, f"{path}:{number}: {key} is a udev key")
        rules.append({(k, a): (op, v) for k, a, op, v, _ in pairs})
    check(len(rules) >= 1, f"{path}: holds a rule")
    template = unit.replace("@.service", "@")
    matching = [r for r in rules
                if r.get(("ENV", "SYSTEMD_WANTS"), ("", ""))[1].startswith(template)]
    check(len(matching) == 1, f"{path}: one rule asks systemd for {unit}")
    if matching:
        rule = matching[0]
        # Every event but the removal: a change without the tag unplugs the drive for systemd.
        check(rule.get(("ACTION", "")) == ("!=", "remove"), f"{path}: tagged on every event but "
              f"the removal (ACTION!=remove)")
        check(rule.get(("SUBSYSTEM", "")) == ("==", "scsi_generic"),
              f"{path}: for the SCSI generic node")
        check(rule.get(("ATTRS", "type")) == ("==", "5"), f"{path}: MMC devices only (type 5)")
        vendor = rule.get(("ATTRS", "vendor"), ("", ""))
        check(vendor[0] == "==" and vendor[1].startswith("VANTORA"),
              f"{path}: the maker's INQUIRY vendor")
        check(rule.get(("TAG", "")) == ("+=", "systemd"), f"{path}: tagged for systemd")
        check(rule[("ENV", "SYSTEMD_WANTS")] == ("+=", f"{template}%k.service"),
              f"{path}: one instance per kernel name (%k)")


COLLECTION_FILES = ["README.md", "meta/runtime.yml", "plugins/modules/drive_info.py",
                    "plugins/modules/drive_settings.py", "plugins/module_utils/vdu.py",
                    "plugins/doc_fragments/vdu.py",
                    "roles/vdu/tasks/main.yml", "roles/vdu/handlers/main.yml",
                    "roles/vdu/meta/argument_specs.yml"]


def collection(path, version):
    with tarfile.open(path, "r:gz") as tar:
        members = {m.name: m for m in tar.getmembers()}

        def read(name):
            member = members.get(name)
            return tar.extractfile(member).read() if member and member.isfile() else None

        manifest = json.loads(read("MANIFEST.json") or b"{}")
        info = manifest.get("collection_info", {})
        check((info.get("namespace"), info.get("name"), info.get("version")) ==
              ("vantora", "bd", version), f"{path}: MANIFEST.json names vantora.bd {version}")
        files_json = manifest.get("file_manifest_file", {})
        listing = read("FILES.json") or b""
        check(hashlib.sha256(listing).hexdigest() == files_json.get("chksum_sha256"),
              f"{path}: FILES.json has the checksum MANIFEST.json gives it")
        files = json.loads(listing or b"{}").get("files", [])
        listed = {f["name"] for f in files if f.get("ftype") == "file"}
        wrong = [f["name"] for f in files if f.get("ftype") == "file" and
                 hashlib.sha256(read(f["name"]) or b"").hexdigest() != f.get("chksum_sha256")]
        check(not wrong, f"{path}: every file has the checksum FILES.json lists{wrong or ''}")
        unlisted = [n for n, m in members.items() if m.isfile() and
                    n not in listed | {"MANIFEST.json", "FILES.json"}]
        check(not unlisted, f"{path}: FILES.json lists every file {unlisted or ''}")
        missing = [n for n in COLLECTION_FILES if n not in listed]
        check(not missing, f"{path}: holds the modules, their code and the role {missing or ''}")
        check(not any(n.startswith("tests/output") for n in members),
              f"{path}: holds no test output")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    if argv[1] == "pe-version" and len(argv) == 5:
        pe_version(argv[2], argv[3], argv[4])
    elif argv[1] == "task-xml" and len(argv) == 3:
        task_xml(argv[2])
    elif argv[1] == "msi" and len(argv) == 5:
        msi(argv[2], argv[3], argv[4])
    elif argv[1] == "winget" and len(argv) == 6:
        winget(argv[2], argv[3], argv[4], argv[5])
    elif argv[1] == "udev-rule" and len(argv) == 4:
        udev_rule(argv[2], argv[3])
    elif argv[1] == "collection" and len(argv) == 4:
        collection(argv[2], argv[3])
    else:
        sys.exit(__doc__)
    if failures:
        sys.exit(f"release_checks.py: {len(failures)} check(s) failed")


if __name__ == "__main__":
    main(sys.argv)
