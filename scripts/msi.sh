#!/usr/bin/env bash
# The x64 Windows Installer package of dist/ installed by Wine's own msiexec in a fresh 64-bit
# prefix (build/msi/prefix), with the zip's task scripts run by Wine's cmd: what reached the
# prefix's files and registry and the Task Scheduler (tests/msi/msi_test.py host). The x86
# package runs where 32-bit Wine does, in the guest of scripts/qemu-wine.sh.
#
#   scripts/msi.sh        after scripts/package.sh has made dist/
#
# Each step's evidence stays in build/msi/steps/. About 2 minutes on a shared 2-core machine.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
VERSION=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -f dist/vantora-bd-utility-$VERSION-x64.msi ]] || {
  echo "msi.sh: no dist/vantora-bd-utility-$VERSION-x64.msi: run scripts/package.sh first" >&2
  exit 2
}
exec python3 tests/msi/msi_test.py host "$ROOT/dist" "$VERSION" "$ROOT/build/msi"
