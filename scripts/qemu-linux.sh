#!/usr/bin/env bash
# vdu on Linux against a SCSI/MMC implementation nobody on this team wrote: QEMU's emulated
# SCSI CD drive, reached through the guest kernel's sg and sr drivers. Boots two guests (no
# disc, and a disc) with build/linux/vdu in the initramfs and checks what vdu reports about
# that drive, which is not one of the maker's: scan lists /dev/sg0 with the INQUIRY texts
# QEMU was given and the disc state; show and set end with exit code 2 and write nothing;
# /dev/sr0 names the same drive; a user without rights gets exit code 3 and the fix.
#
#   scripts/qemu-linux.sh
#
# Builds the linux preset unless VDU_QEMU_NO_BUILD=1 (VDU_BUILD_PREFIX as in scripts/test.sh).
# Downloads (the kernel) stay in ~/.cache/vantora-vdu and build/qemu (see scripts/qemu/lib.sh).
# What vdu answered in each state: build/qemu/linux-stage/answers.txt.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=qemu/lib.sh
source "$ROOT/scripts/qemu/lib.sh"
# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"

WORK=$QEMU_BUILD/linux-stage
VENDOR=QEMUVEN
PRODUCT="SCSI CD PROBE"
REVISION=7.2A

# shellcheck source=qemu/checks.sh
source "$ROOT/scripts/qemu/checks.sh"

# section DIR NAME: what a command printed; rc NAME: its exit code.
section() { qemu_console_section "$1" "$2" | sed '$d'; }
rc() { qemu_console_section "$1" "$2" | tail -n 1 | sed -n 's/.* rc=//p'; }

started=$(qemu_now)
build=$(build_dir linux)
if [[ ${VDU_QEMU_NO_BUILD:-0} != 1 ]]; then
  cmake --preset linux -B "$build" >/dev/null
  cmake --build "$build" -j2 --target vdu
fi
VDU=$build/vdu
[[ -x $VDU ]] || { echo "qemu-linux: missing $VDU" >&2; exit 2; }

qemu_install_deps
qemu_kernel_prepare
qemu_build_sgprobe
rm -rf "$WORK"
mkdir -p "$WORK/payload/bin"
cp "$VDU" "$WORK/payload/bin/vdu"
cp "$ROOT/tests/qemu/vdu-linux-guest.sh" "$WORK/payload/test.sh"
qemu_build_initramfs "$WORK/vdu.cpio.gz" "$WORK/payload"
qemu_make_iso "$WORK/disc.iso"

# boot NAME|DISC
boot() {
  local name=${1%%|*} disc=${1#*|} rc=0
  local args=(--initrd "$WORK/vdu.cpio.gz" --dir "$WORK/$name" --trace --timeout 120
    --vendor "$VENDOR" --product "$PRODUCT" --revision "$REVISION")
  [[ -n $disc ]] && args+=(--disc "$disc")
  qemu_boot "${args[@]}" || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}

trap 'qemu_stop "$WORK/no-disc" "$WORK/disc"' EXIT
boot_each boot "no-disc|" "disc|$WORK/disc.iso"

: >"$WORK/answers.txt"
for name in no-disc disc; do
  dir=$WORK/$name
  status=$(cat "$WORK/$name.rc")
  expect "$name: the guest ran to the end" "$status" 0
  ((status == 0)) || continue
  disc=none
  label="no disc"
  if [[ $name == disc ]]; then
    disc=present
    label="disc in drive"
  fi
  {
    echo "== $name"
    for s in scan scan-json show set show-default restore-sr user-scan user-show cdrom-show; do
      echo "-- vdu $s: exit code $(rc "$dir" "$s")"
      section "$dir" "$s"
    done
  } >>"$WORK/answers.txt"

  expect "$name: scan exit code" "$(rc "$dir" scan)" 0
  expect "$name: scan lists /dev/sg0, another maker's drive" "$(section "$dir" scan)" \
    "$(printf '/dev/sg0  %-8s  %-16s  %-4s  other drive  %s' "$VENDOR" "$PRODUCT" "$REVISION" "$label")"
  got=$(section "$dir" scan-json | python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["drives"], sort_keys=True))')
  want=$(python3 -c 'import json, sys; print(json.dumps([{"device": "/dev/sg0", "vendor": sys.argv[1], "product": sys.argv[2], "revision": sys.argv[3], "family": False, "disc": sys.argv[4]}], sort_keys=True))' \
    "$VENDOR" "$PRODUCT" "$REVISION" "$disc")
  expect "$name: scan --json" "$got" "$want"

  not_makers="vdu: /dev/sg0: this drive is not one of the maker's drives; its settings cannot be changed here."
  expect "$name: show /dev/sg0 exit code" "$(rc "$dir" show)" 2
  expect "$name: show /dev/sg0 says why" "$(section "$dir" show)" "$not_makers"
  expect "$name: set /dev/sg0 exit code" "$(rc "$dir" set)" 2
  expect "$name: set /dev/sg0 says why" "$(section "$dir" set)" "$not_makers"
  expect "$name: show without a drive exit code" "$(rc "$dir" show-default)" 2
  expect "$name: /dev/sr0 names the same drive" "$(rc "$dir" restore-sr) $(section "$dir" restore-sr)" \
    "2 $not_makers"
  for s in user-scan user-show; do
    expect "$name: $s without rights: exit code" "$(rc "$dir" "$s")" 3
    expect "$name: $s without rights: the owner, the group and the fix" "$(section "$dir" "$s")" \
      "vdu: /dev/sg0: the drive could not be opened because vdu lacks the rights to do so: the device belongs to user root and group cdrom. Run vdu as root, add your user to group cdrom, or give the group access with a udev rule."
  done
  expect "$name: a member of cdrom reaches the drive" "$(rc "$dir" cdrom-show)" 2

  trace=$dir/trace.log
  writes=$(qemu_trace_cdbs "$trace" | grep -E '^(3B|BB)' || true)
  expect "$name: no WRITE BUFFER nor SET CD SPEED reached the drive" "$writes" ""
  # What vdu itself sends, between the markers around set: the identity read and INQUIRY.
  set_wire=$(qemu_trace_cdbs "$trace" 4 5 | tr '\n' ' ')
  if [[ $set_wire == *3C02F100000000003000* && $set_wire == *12000000FE00* ]]; then
    pass "$name: set read the drive's identity and INQUIRY, and wrote nothing ($set_wire)"
  else
    fail "$name: set sent $set_wire"
  fi
  {
    echo "-- the drive's trace, marker by marker"
    for m in 1 2 3 4 5 6 7 8; do
      echo "after marker $m: $(qemu_trace_cdbs "$trace" "$m" $((m + 1)) | tr '\n' ' ')"
    done
  } >>"$WORK/answers.txt"
done

echo "qemu-linux: answers and wire log in $WORK/answers.txt"
echo "qemu-linux: $(qemu_elapsed "$started") s"
echo "qemu-linux: $PASSED passed, $FAILED failed"
((FAILED == 0))
