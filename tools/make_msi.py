#!/usr/bin/env python3
"""Builds the Windows Installer package from packaging/windows/vdu.wxs with wixl.

Usage:
  make_msi.py build ARCH VERSION BINDIR OUT.msi
      ARCH x64 or x86; VERSION a.b.c.d, the package's ProductVersion; BINDIR holds
      VantoraDriveUtility.exe and vdu.exe of that architecture
  make_msi.py product-code ARCH VERSION
  make_msi.py upgrade-code
      the codes, upper-case without braces

wixl 0.101 leaves out what msibuild then writes into the package: the RemoveFile
row that takes the task definition vdu.exe wrote away with the last uninstall,
VDU_SET among the SecureCustomProperties (wixl ignores Property/@Secure), the upgrade
row that also replaces the same version (the other architecture's package), and the
programs' file versions in the File table (wixl leaves them empty, which would make
them unversioned files to Windows Installer).

The ProductCode is derived from the UpgradeCode, the version and the architecture:
new for every version, the same for every build of one.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WXS = os.path.join(ROOT, "packaging", "windows", "vdu.wxs")
PROGRAMS = ("VantoraDriveUtility.exe", "vdu.exe")
# The Upgrade table's attributes: migrate the features, the maximum version included.
UPGRADE_MIGRATE = 0x1
UPGRADE_MAX_INCLUSIVE = 0x200


def upgrade_code():
    found = re.search(r'UpgradeCode="([0-9A-Fa-f-]{36})"', open(WXS, encoding="utf-8").read())
    if not found:
        sys.exit(f"make_msi.py: no UpgradeCode in {WXS}")
    return found.group(1)


def product_code(version, arch):
    return str(uuid.uuid5(uuid.UUID(upgrade_code()), f"{version} {arch}")).upper()


def file_version(path):
    """The FILEVERSION of a program's version record, a.b.c.d."""
    data = open(path, "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        sys.exit(f"make_msi.py: {path} has no version record")
    ms, ls = struct.unpack_from("<2I", data, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def run(command, cwd=None):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    # wixl reports what it ignores as GLib warnings and still succeeds: keep them out of
    # the log unless it fails.
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        sys.exit(f"make_msi.py: {command[0]} failed ({result.returncode})")


def build(arch, version, bindir, out):
    if arch not in ("x64", "x86"):
        sys.exit("make_msi.py: ARCH is x64 or x86")
    if not re.fullmatch(r"\d+\.\d+\.\d+\.\d+", version):
        sys.exit("make_msi.py: VERSION is a.b.c.d")
    out = os.path.abspath(out)
    with tempfile.TemporaryDirectory(dir=os.path.dirname(out)) as stage:
        # wixl finds sources by name under its working folder only.
        for name in PROGRAMS:
            shutil.copy(os.path.join(bindir, name), stage)
        shutil.copy(os.path.join(ROOT, "res", "app.ico"), stage)
        if os.path.exists(out):
            os.remove(out)
        run(["wixl", "-a", arch, "-D", f"Arch={arch}", "-D", f"Version={version}",
             "-D", f"ProductCode={product_code(version, arch)}", "-o", out, WXS], cwd=stage)
        queries = [
            "INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) "
            "VALUES ('TaskDefinition', 'Programs', 'vdu-task.xml', 'INSTALLDIR', 2)",
            "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;VDU_SET' "
            "WHERE Property = 'SecureCustomProperties'",
            # The same version of the other architecture is replaced too (wixl has no
            # AllowSameVersionUpgrades): one entry in Programs and Features. Its own product is
            # a reinstall, for which FindRelatedProducts does not run.
            # (Attributes is a key column: the row is written anew.)
            "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'",
            "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) "
            f"VALUES ('{{{upgrade_code().upper()}}}', '{version}', "
            f"{UPGRADE_MIGRATE | UPGRADE_MAX_INCLUSIVE}, 'WIX_UPGRADE_DETECTED')",
        ]
        for name in PROGRAMS:
            queries.append(f"UPDATE File SET Version = "
                           f"'{file_version(os.path.join(stage, name))}', "
                           f"Language = '1033' WHERE File = '{name}'")
        command = ["msibuild", out]
        for query in queries:
            command += ["-q", query]
        run(command)


def main(argv):
    if len(argv) == 6 and argv[1] == "build":
        build(*argv[2:])
    elif len(argv) == 4 and argv[1] == "product-code":
        print(product_code(argv[3], argv[2]))
    elif len(argv) == 2 and argv[1] == "upgrade-code":
        print(upgrade_code().upper())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
