#!/usr/bin/env bash
# Proves the QEMU harness with sgprobe in a Linux guest: the drive's INQUIRY carries the
# strings given to QEMU, READ BUFFER fails with the sense of an empty drive or of a drive
# with a disc, a user outside cdrom cannot open the nodes, the drive's trace holds the CDBs
# between markers, and a disc put in through QMP reaches the guest. Three guests (empty
# drive, disc, disc put in later) boot side by side.
#
#   scripts/qemu/selftest-linux.sh
#
# Env: VDU_QEMU_WORK (default build/qemu/selftest-linux), VDU_QEMU_PARALLEL=0 to boot one
# guest after the other, VDU_CACHE_DIR (see lib.sh).
# Prints PASS/FAIL lines, the timings, and "N passed, N failed"; exit 0 only if all passed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=lib.sh
source "$ROOT/scripts/qemu/lib.sh"

WORK=${VDU_QEMU_WORK:-$QEMU_BUILD/selftest-linux}
# shellcheck source=checks.sh
source "$ROOT/scripts/qemu/checks.sh"

total_start=$(qemu_now)
qemu_install_deps
timed kernel qemu_kernel_prepare
timed sgprobe qemu_build_sgprobe
rm -rf "$WORK"
mkdir -p "$WORK/payload"
cp "$ROOT/tests/qemu/linux-guest.sh" "$WORK/payload/test.sh"
timed initramfs qemu_build_initramfs "$WORK/linux.cpio.gz" "$WORK/payload"
timed iso qemu_make_iso "$WORK/disc.iso"

# name vendor product revision disc
GUESTS=(
  "empty|VANTORA|BD-RE PROBE ONE|1.02|"
  "disc|VDU,TEST|DISC DRIVE TWO|2.10|$WORK/disc.iso"
)

boot_one() {
  local name vendor product revision disc rc=0
  IFS='|' read -r name vendor product revision disc <<<"$1"
  local args=(--initrd "$WORK/linux.cpio.gz" --dir "$WORK/$name" --trace --timeout 90
    --vendor "$vendor" --product "$product" --revision "$revision")
  [[ -n $disc ]] && args+=(--disc "$disc")
  qemu_boot "${args[@]}" || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}

# An empty drive that gets a disc through QMP while the guest waits for it.
boot_change() {
  local dir=$WORK/change rc=0 pid
  qemu_boot --initrd "$WORK/linux.cpio.gz" --dir "$dir" --timeout 90 --qmp \
    --env VDU_MODE=change &
  pid=$!
  if qemu_wait_console "$dir" '^@@VDU-HOST insert' 60; then
    qemu_qmp "$dir/qmp.sock" blockdev-change-medium \
      "{\"id\": \"cd\", \"filename\": \"$WORK/disc.iso\", \"format\": \"raw\", \"read-only-mode\": \"read-only\"}" \
      >"$dir/qmp.out" 2>&1 || echo "qmp failed" >>"$dir/qmp.out"
  fi
  wait "$pid" || rc=$?
  echo "$rc" >"$WORK/change.rc"
}

trap 'qemu_stop "$WORK/empty" "$WORK/disc" "$WORK/change"' EXIT
boots_start=$(qemu_now)
boot_any() { if [[ $1 == change ]]; then boot_change; else boot_one "$1"; fi; }
boot_each boot_any "${GUESTS[@]}" change
TIMINGS+=("boots $(qemu_elapsed "$boots_start")s")

for g in "${GUESTS[@]}"; do
  IFS='|' read -r name vendor product revision disc <<<"$g"
  dir=$WORK/$name
  rc=$(cat "$WORK/$name.rc")
  check "$name: guest ran to the end" "$rc" "status $rc (console: $dir/console.log)"
  ((rc == 0)) || continue
  TIMINGS+=("$name: userland at $(qemu_guest_seconds "$dir" READY)s, done at $(qemu_guest_seconds "$dir" EXIT)s guest time, $(wall "$dir")s wall")

  if [[ -n $disc ]]; then want=5/20/00; else want=2/3A/00; fi

  out=$(qemu_console_section "$dir" sg-inquiry)
  data=$(field "$out" data)
  got="$(text "$data" 8 8)|$(text "$data" 16 16)|$(text "$data" 32 4)"
  [[ $(field "$out" status) == 0x00 && $got == "$vendor|$product|$revision" ]] && ok=0 || ok=1
  check "$name: INQUIRY through sg0 says $vendor/$product/$revision" "$ok" "got '$got', $(field "$out" status)"

  for node in sg sr; do
    out=$(qemu_console_section "$dir" $node-readbuffer)
    [[ $(field "$out" open) == ok && $(field "$out" ioctl) == 0 &&
      $(field "$out" status) == 0x02 && $(field "$out" driver_status) == 0x0008 &&
      $(field "$out" sense) == "$want" && $(field "$out" sense_length) == 18 ]] && ok=0 || ok=1
    check "$name: READ BUFFER through ${node}0 as root fails with $want" "$ok" "$(tr '\n' ' ' <<<"$out")"

    out=$(qemu_console_section "$dir" user-$node)
    [[ $(field "$out" errno) == 13 ]] && ok=0 || ok=1
    check "$name: a user outside cdrom cannot open ${node}0 (EACCES)" "$ok" "$(tr '\n' ' ' <<<"$out")"
  done

  out=$(qemu_console_section "$dir" cdrom-sg)
  [[ $(field "$out" open) == ok && $(field "$out" sense) == "$want" ]] && ok=0 || ok=1
  check "$name: a user in cdrom reaches the drive through sg0" "$ok" "$(tr '\n' ' ' <<<"$out")"

  out=$(qemu_console_section "$dir" sg-vendor)
  [[ $(field "$out" status) == 0x02 && $(field "$out" sense) == 5/20/00 ]] && ok=0 || ok=1
  check "$name: a vendor opcode is refused with 5/20/00" "$ok" "$(tr '\n' ' ' <<<"$out")"

  trace=$dir/trace.log
  got=$(qemu_trace_cdbs "$trace" 1 2 | tr '\n' ' ')
  [[ $got == "120000006000 " ]] && ok=0 || ok=1
  check "$name: the trace holds just the INQUIRY between markers 1 and 2" "$ok" "got '$got'"
  got=$(qemu_trace_cdbs "$trace" 2 3 | tr '\n' ' ')
  [[ $got == "3C02F100000000003000 " ]] && ok=0 || ok=1
  check "$name: the trace holds just the READ BUFFER between markers 2 and 3" "$ok" "got '$got'"
  got=$(qemu_trace_cdbs "$trace" 3 4)
  grep -qx 3C02F100000000003000 <<<"$got" && ok=0 || ok=1
  check "$name: the trace holds the READ BUFFER sent through sr0 among the kernel's commands" "$ok" \
    "got '$(tr '\n' ' ' <<<"$got")'"
  got=$(qemu_trace_cdbs "$trace" 4 5 | tr '\n' ' ')
  [[ -z $got ]] && ok=0 || ok=1
  check "$name: nothing reaches the drive when the open is refused" "$ok" "got '$got'"
  got=$(qemu_trace_cdbs "$trace" 6 7 | tr '\n' ' ')
  [[ $got == "E0 " ]] && ok=0 || ok=1
  check "$name: the trace names the vendor opcode (opcode only)" "$ok" "got '$got'"
done

dir=$WORK/change
rc=$(cat "$WORK/change.rc")
check "change: guest ran to the end" "$rc" "status $rc (console: $dir/console.log)"
if ((rc == 0)); then
  out=$(qemu_console_section "$dir" tur-before)
  [[ $(field "$out" sense) == 2/3A/00 ]] && ok=0 || ok=1
  check "change: TEST UNIT READY says no medium before" "$ok" "$(tr '\n' ' ' <<<"$out")"
  out=$(qemu_console_section "$dir" attention)
  [[ $(field "$out" status) == 0x02 && $(field "$out" sense) == 6/28/00 ]] && ok=0 || ok=1
  check "change: the disc put in through QMP comes as unit attention 6/28/00" "$ok" \
    "$(tr '\n' ' ' <<<"$out") qmp: $(cat "$dir/qmp.out" 2>/dev/null)"
  out=$(qemu_console_section "$dir" tur-after)
  [[ $(field "$out" status) == 0x00 ]] && ok=0 || ok=1
  check "change: the drive is ready after" "$ok" "$(tr '\n' ' ' <<<"$out")"
  out=$(qemu_console_section "$dir" readbuffer-after)
  [[ $(field "$out" sense) == 5/20/00 ]] && ok=0 || ok=1
  check "change: READ BUFFER then fails as with a disc (5/20/00)" "$ok" "$(tr '\n' ' ' <<<"$out")"
fi

TIMINGS+=("total $(qemu_elapsed "$total_start")s")
printf 'timing: %s\n' "${TIMINGS[@]}"
echo "selftest-linux: $PASSED passed, $FAILED failed"
((FAILED == 0))
