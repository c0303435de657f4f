#!/usr/bin/env bash
# The maker's drive behind a real kernel SCSI stack: the drive model (tests/model) plays it as
# a TCMU user-space device of the Linux SCSI target, on the loopback fabric, inside the QEMU
# guest of the other stages, beside QEMU's emulated drive (another maker's). One boot runs
# every case of tests/qemu/stack-guest.sh with build/linux/vdu; the checks read the model's
# trace (each CDB as the kernel passed it, direction, data-out payload, status, sense and
# data-in length) and what vdu printed.
#
#   scripts/qemu-stack.sh
#
# Builds vdu and tcmu-drive of the linux preset unless VDU_QEMU_NO_BUILD=1 (VDU_BUILD_PREFIX
# as in scripts/test.sh). Downloads stay in ~/.cache/vantora-vdu (see scripts/qemu/lib.sh).
# VDU_STACK_XFAIL: cases expected to fail for now (blank-separated names, default below);
# such a case that passes is reported, and fails the stage, so the list is kept honest.
# Results: build/qemu/stack-stage/ (console.log, results/trace.log, answers.txt).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=qemu/lib.sh
source "$ROOT/scripts/qemu/lib.sh"
# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"
# shellcheck source=qemu/checks.sh
source "$ROOT/scripts/qemu/checks.sh"

WORK=$QEMU_BUILD/stack-stage
DIR=$WORK/guest
# A unit attention on a read is retried, and a short settings read is a failed read: both
# come with the correctness fixes; until they land here these cases are expected to fail.
XFAIL=${VDU_STACK_XFAIL-ua-identity ua-settings short-settings}

started=$(qemu_now)
build=$(build_dir linux)
if [[ ${VDU_QEMU_NO_BUILD:-0} != 1 ]]; then
  cmake --preset linux -B "$build" >/dev/null
  cmake --build "$build" -j2 --target vdu tcmu-drive
fi
for program in vdu tcmu-drive; do
  [[ -x $build/$program ]] || { echo "qemu-stack: missing $build/$program" >&2; exit 2; }
done

qemu_install_deps
timed kernel qemu_kernel_prepare
rm -rf "$WORK"
mkdir -p "$WORK/payload/bin"
cp "$build/vdu" "$build/tcmu-drive" "$WORK/payload/bin/"
cp "$ROOT/tests/qemu/stack-guest.sh" "$WORK/payload/test.sh"
timed initramfs qemu_build_initramfs "$WORK/stack.cpio.gz" "$WORK/payload" \
  "${QEMU_SCSI_MODULES[@]}" "${QEMU_9P_MODULES[@]}" "${QEMU_TARGET_MODULES[@]}"

trap 'qemu_stop "$DIR"' EXIT
status=0
boot_start=$(qemu_now)
qemu_boot --initrd "$WORK/stack.cpio.gz" --dir "$DIR" --results "$DIR/results" --timeout 300 \
  --vendor QEMUVEN --product "SCSI CD PROBE" --revision 7.2A || status=$?
TIMINGS+=("boot and cases $(qemu_elapsed "$boot_start")s")
expect "the guest ran to the end" "$status" 0
TRACE=$DIR/results/trace.log

# section NAME: what a case printed; rc NAME: its exit code; took NAME: its seconds.
section() { qemu_console_section "$DIR" "$1" | sed '$d'; }
rc() { qemu_console_section "$DIR" "$1" | tail -n 1 | sed -n 's/.* rc=//p'; }
took() { tr -d '\r' <"$DIR/console.log" | awk -v n="$1" '$1 == "@@TIME" && $2 == n { print $3 }'; }
# commands NAME: what the drive received in a case, one line each:
# "CDB DIR LEN OUT STATUS SENSE IN", OUT without its trailing zero bytes.
commands() {
  awk -v n="$1" '
    $1 == "case" { on = ($2 == n); next }
    on && $1 == "cmd" {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      out = f["out"]; while (out ~ /00$/ && length(out) > 0) out = substr(out, 1, length(out) - 2)
      if (out == "") out = "-"
      print f["cdb"], f["dir"], f["len"], out, f["status"], f["sense"], f["in"]
    }' "$TRACE"
}
# vendor NAME: the READ BUFFER, WRITE BUFFER and SET CD SPEED commands of a case, "CDB OUT".
vendor() { commands "$1" | awk '$1 ~ /^(3B|3C|BB)/ { print $1, $4 }'; }
writes() { commands "$1" | awk '$1 ~ /^(3B|BB)/ { print $1, $4 }'; }
line() { tr '\n' ' ' <<<"$1" | sed 's/ *$//'; }

{
  for name in $(tr -d '\r' <"$DIR/console.log" | awk '$1 == "@@BEGIN" { print $2 }'); do
    echo "== $name: exit code $(rc "$name"), $(took "$name")s"
    section "$name"
    echo "-- the drive received:"
    commands "$name" | sed 's/^/   /'
  done
} >"$WORK/answers.txt"

echo "qemu-stack: answers and the drive's trace in $WORK/answers.txt"
TIMINGS+=("total $(qemu_elapsed "$started")s")
printf 'timing: %s\n' "${TIMINGS[@]}"
echo "qemu-stack: $PASSED passed, $FAILED failed"
((FAILED == 0))
