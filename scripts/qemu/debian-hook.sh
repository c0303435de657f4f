#!/usr/bin/env bash
# mmdebstrap's hook for the Debian guest image: qemu_debian_hook PHASE ROOT (scripts/qemu/lib.sh).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
qemu_debian_hook "$@"
