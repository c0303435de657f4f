#!/usr/bin/env bash
# The ansible stage: the collection vantora.bd (ansible/ansible_collections/vantora/bd) under
# Debian's ansible-core: ansible-test sanity offline, the modules' unit tests, and plays against
# the native build's vdu talking to the drive model (tests/ansible/stage.py says which).
#
#   scripts/ansible.sh [sanity] [units] [plays]     default: all three
#
# Needs the native build (vdu and tests/drive-model; VDU_BUILD_PREFIX as in scripts/test.sh)
# and the packages of scripts/install-deps.sh. Work files: build/ansible/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"

native=$(build_dir native)
for file in "$native/vdu" "$native/tests/drive-model"; do
  [[ -x $file ]] || {
    echo "ansible.sh: no $file: build the native preset first" >&2
    exit 2
  }
done
exec /usr/bin/python3 tests/ansible/stage.py --vdu "$native/vdu" --model "$native/tests/drive-model" \
  --work "$ROOT/build/ansible" "$@"
