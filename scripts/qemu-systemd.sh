#!/usr/bin/env bash
# The Debian package under a real systemd: a Debian 12 guest booted with systemd as PID 1
# (qemu_debian_image in scripts/qemu/lib.sh: mmdebstrap from this machine's apt mirror, the
# distribution kernel and its initrd, cached in ~/.cache/vantora-vdu), the maker's drives
# played by tcmu-drive behind the guest kernel's SCSI target and by usb-drive on USB, QEMU's
# emulated drive (another maker's) beside them, and dist/vdu_VERSION_amd64.deb installed with
# dpkg -i. The cases and their checks: scripts/qemu/systemd_stage.py (the drive's trace, PID 1's
# journal, vdu's).
#
#   scripts/qemu-systemd.sh
#
# Builds vdu, tcmu-drive and usb-drive (linux preset) and the release files (scripts/package.sh
# --no-check) unless VDU_QEMU_NO_BUILD=1, which takes build/linux and dist/ as they are
# (VDU_BUILD_PREFIX as in scripts/test.sh).
# VDU_SYSTEMD_HOOK: a command (bash) run on this machine against the guest while it is up, with
# VDU_GUEST_SSH_CONFIG, VDU_GUEST_HOST, VDU_GUEST_INVENTORY (Ansible), VDU_GUEST_DEB and more
# in its environment, e.g.
#   VDU_SYSTEMD_HOOK='ansible-playbook -i "$VDU_GUEST_INVENTORY" play.yml' scripts/qemu-systemd.sh
# (scripts/qemu/systemd_stage.py says in what state the guest is then).
# VDU_SYSTEMD_KEEP=1 keeps the guest up at the end until Enter is pressed.
# Results: build/qemu/systemd-stage/ (guest/console-boot*.log, the drives' traces and the
# journal of each boot).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=qemu/lib.sh
source "$ROOT/scripts/qemu/lib.sh"
# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"

WORK=$QEMU_BUILD/systemd-stage
VERSION=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
DEB=$ROOT/dist/vdu_${VERSION}_amd64.deb
linux=$(build_dir linux)

started=$(qemu_now)
if [[ ${VDU_QEMU_NO_BUILD:-0} != 1 ]]; then
  cmake --preset linux -B "$linux" >/dev/null
  cmake --build "$linux" -j2 --target vdu tcmu-drive usb-drive
  bash "$ROOT/scripts/package.sh" --no-check
fi
for file in "$DEB" "$linux/tcmu-drive" "$linux/usb-drive"; do
  [[ -f $file ]] || { echo "qemu-systemd: missing $file (run scripts/package.sh)" >&2; exit 2; }
done
qemu_install_deps
image_start=$(qemu_now)
qemu_debian_image
image_seconds=$(qemu_elapsed "$image_start")

rm -rf "$WORK"
mkdir -p "$WORK"
# Copies: another build may replace the originals while the guest runs.
cp "$DEB" "$linux/tcmu-drive" "$linux/usb-drive" "$WORK/"
status=0
python3 "$ROOT/scripts/qemu/systemd_stage.py" --work "$WORK" --deb "$WORK/$(basename "$DEB")" \
  --tcmu-drive "$WORK/tcmu-drive" --usb-drive "$WORK/usb-drive" --image "$QEMU_DEBIAN_IMAGE" --kernel "$QEMU_DEBIAN_KERNEL" \
  --initrd "$QEMU_DEBIAN_INITRD" || status=$?
echo "timing: image ${image_seconds}s (made once per machine), total $(qemu_elapsed "$started")s"
exit "$status"
