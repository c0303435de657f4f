#!/usr/bin/env bash
# Proves the Wine guest: sptdprobe (64-bit and 32-bit) opens \\.\E: on the emulated drive and
# gets INQUIRY with the strings given to QEMU and READ BUFFER failing with the sense of an empty
# drive or of a drive with a disc, the drive's trace holds its CDBs between markers, and a GUI
# program comes up under Xvfb, is screenshotted and is found and closed by a second program of
# the same prefix. Two guests (empty drive with the 64-bit GUI checks, disc with the 32-bit
# ones) boot side by side.
#
#   scripts/qemu/selftest-wine.sh
#
# Env: VDU_QEMU_WORK (default build/qemu/selftest-wine), VDU_QEMU_PARALLEL=0 to boot one guest
# after the other, VDU_CACHE_DIR (see lib.sh).
# Prints PASS/FAIL lines, the timings, and "N passed, N failed"; exit 0 only if all passed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=wine-guest.sh
source "$ROOT/scripts/qemu/wine-guest.sh"

WORK=${VDU_QEMU_WORK:-$QEMU_BUILD/selftest-wine}
# shellcheck source=checks.sh
source "$ROOT/scripts/qemu/checks.sh"

# seconds NAME: how long program NAME of the guest took.
seconds() { cat "$1/results/$2.time" 2>/dev/null || echo "?"; }


total_start=$(qemu_now)
wine_guest_prepare "64 32"
TIMINGS+=("${WINE_GUEST_TIMINGS[@]}")
rm -rf "$WORK"
mkdir -p "$WORK"
qemu_make_iso "$WORK/disc.iso"

# name vendor product revision disc gui (the architectures whose GUI checks this guest runs:
# split to even the two guests out)
GUESTS=(
  "empty|VANTORA|BD-RE PROBE ONE|1.02||64"
  "disc|VDU,TEST|DISC DRIVE TWO|2.10|$WORK/disc.iso|32"
)

boot_one() {
  local name vendor product revision disc gui rc=0
  IFS='|' read -r name vendor product revision disc gui <<<"$1"
  local args=(--dir "$WORK/$name" --results "$WORK/$name/results" --trace --timeout 600
    --job "$ROOT/tests/qemu/wine-job.sh" --env "VDU_GUI=$gui"
    --vendor "$vendor" --product "$product" --revision "$revision")
  [[ -n $disc ]] && args+=(--disc "$disc")
  wine_guest_boot "${args[@]}" || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}

trap 'qemu_stop "$WORK/empty" "$WORK/disc"' EXIT
boots_start=$(qemu_now)
boot_each boot_one "${GUESTS[@]}"
TIMINGS+=("boots $(qemu_elapsed "$boots_start")s")

for g in "${GUESTS[@]}"; do
  IFS='|' read -r name vendor product revision disc gui <<<"$g"
  dir=$WORK/$name
  res=$dir/results
  rc=$(cat "$WORK/$name.rc")
  check "$name: guest ran to the end" "$rc" "status $rc (console: $dir/console.log)"
  ((rc == 0)) || continue
  made=$(console_value "$dir" '@@VDU-PREFIX32 made' uptime)
  TIMINGS+=("$name: userland at $(console_value "$dir" '@@VDU-READY' uptime)s, session ready at $(console_value "$dir" '@@VDU-SESSION ready' uptime)s${made:+ (win32 prefix made in the guest, done at ${made}s)}, done at $(console_value "$dir" '@@VDU-EXIT' uptime)s guest time, $(wall "$dir")s wall")

  if [[ -n $disc ]]; then want=5/20/00; else want=2/3A/00; fi
  for arch in 64 32; do
    TIMINGS+=("$name: Wine $arch-bit cold start (wineserver, services) $(console_value "$dir" "@@VDU-WARM $arch " seconds)s; then sptdprobe$arch $(seconds "$dir" "sptd$arch")s and $(seconds "$dir" "sptd$arch-warm")s")
    for run in "sptd$arch" "sptd$arch-warm"; do
      out=$(tr -d '\r' <"$res/$run.out" 2>/dev/null || true)
      inquiry=$(grep '^cdb=12' <<<"$out" || true)
      readbuffer=$(grep '^cdb=3C' <<<"$out" || true)
      [[ $(field "$out" open) == ok ]] && ok=0 || ok=1
      check "$name: $run opens \\\\.\\E:" "$ok" "$(tr '\n' ' ' <<<"$out") $(head -c 300 "$res/$run.err" 2>/dev/null)"
      data=$(field "$inquiry" data)
      got="$(text "$data" 8 8)|$(text "$data" 16 16)|$(text "$data" 32 4)"
      [[ $(field "$inquiry" ioctl) == 1 && $(field "$inquiry" status) == 0x00 &&
        $got == "$vendor|$product|$revision" ]] && ok=0 || ok=1
      check "$name: $run INQUIRY says $vendor/$product/$revision" "$ok" "got '$got': $inquiry"
      [[ $(field "$readbuffer" ioctl) == 1 && $(field "$readbuffer" status) == 0x02 &&
        $(field "$readbuffer" sense) == "$want" ]] && ok=0 || ok=1
      check "$name: $run READ BUFFER fails with $want" "$ok" "$readbuffer"
    done
    base=$((arch == 64 ? 10 : 20))
    for step in 0 1; do
      got=$(qemu_trace_cdbs "$dir/trace.log" $((base + step)) $((base + step + 1)))
      grep -qx 120000006000 <<<"$got" && grep -qx 3C02F100000000003000 <<<"$got" && ok=0 || ok=1
      check "$name: the trace holds sptdprobe$arch's INQUIRY and READ BUFFER (markers $((base + step))-$((base + step + 1)))" \
        "$ok" "got '$(tr '\n' ' ' <<<"$got")'"
    done
  done

  if [[ -n $gui ]]; then
    for arch in ${gui//,/ }; do
      out=$(tr -d '\r' <"$res/find$arch.out" 2>/dev/null || true)
      rect=$(sed -n 's/.* rect=//p' <<<"$out")
      [[ $(field "$out" found) == 1 ]] && grep -q 'text=QEMU guest GUI probe' <<<"$out" && ok=0 || ok=1
      check "$name: findwin$arch finds the window of guiprobe$arch and reads its text" "$ok" "$out"
      read -r _ _ w h <<<"${rect:-0 0 0 0}"
      size=$(identify -format '%wx%h' "$res/gui$arch.png" 2>/dev/null || true)
      spread=$(convert "$res/gui$arch.png" -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0)
      [[ $size == "${w}x${h}" ]] && awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' && ok=0 || ok=1
      check "$name: screenshot of guiprobe$arch's window ($size, spread $spread)" "$ok" \
        "wanted ${w}x${h}: $res/gui$arch.png"
      [[ $(cat "$res/press$arch.rc" 2>/dev/null) == 0 && $(cat "$res/gui$arch.rc" 2>/dev/null) == 1 ]] && ok=0 || ok=1
      check "$name: guiprobe$arch ends with IDOK when findwin$arch presses OK" "$ok" \
        "press rc $(cat "$res/press$arch.rc" 2>/dev/null), gui rc $(cat "$res/gui$arch.rc" 2>/dev/null)"
      TIMINGS+=("$name: guiprobe$arch window found $(seconds "$dir" "find$arch")s after its start, closed by a second findwin in $(seconds "$dir" "press$arch")s")
    done
  fi
done

TIMINGS+=("total $(qemu_elapsed "$total_start")s")
printf 'timing: %s\n' "${TIMINGS[@]}"
echo "selftest-wine: $PASSED passed, $FAILED failed"
((FAILED == 0))
