#!/usr/bin/env bash
# The whole test run: native tests (plain, AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer), the optimised native build of the benchmarks, the Windows and Linux builds,
# the release files made and checked, the MSI installed by Wine's msiexec, the Ansible
# collection, the end-to-end scenarios under Wine, the
# programs in QEMU guests against an emulated SCSI CD drive, and a bounded fuzzing run.
#
#   scripts/test.sh            everything (what CI runs)
#   scripts/test.sh --quick    the native build and its tests only
#   scripts/test.sh STAGE...   those stages and the stages they need (--no-needs: only those,
#                              on the builds there are)
#   scripts/test.sh --list     the stages in order, with what they need (--commands: and how)
#
# VDU_BUILD_PREFIX (optional) puts the build directories at ${VDU_BUILD_PREFIX}<preset>
# instead of the presets' build/<preset>, e.g. VDU_BUILD_PREFIX=build/mine- .
# Logs of every stage: build/test-logs/. The stages and their order: tests/rig/stages.py.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

case ${1:-} in
  -h | --help)
    awk 'NR > 1 { if (!/^#/) exit; print }' "$0" # the opening comment: no line count to keep in step
    exit 0
    ;;
esac
# The stages get this environment, not the one a python3 wrapper on PATH would make.
VDU_RIG_ENV_FD=3 exec python3 "$ROOT/tests/rig/run.py" "$@" 3< <(env -0)
