#!/usr/bin/env bash
# The release Windows programs (x86_64 and i686) on a SCSI/MMC implementation nobody on this
# team wrote: QEMU's emulated SCSI CD drive, reached through a Linux guest's sr driver and
# Wine's pass-through, as E:. Boots two guests (no disc, and a disc), each running vdu.exe and
# the dialog of both architectures, and checks what they do with a drive that is not one of
# the maker's: scan lists it with QEMU's INQUIRY texts and the disc state; show and set end
# with exit code 2 and send no WRITE BUFFER (3B) nor SET CD SPEED (BB); the dialog says
# "Target is not found" after two discoveries of one identity read each, and closes with 0.
#
#   scripts/qemu-wine.sh
#
# Builds VantoraDriveUtility, vdu and uidriver of the win64 and win32 presets unless
# VDU_QEMU_NO_BUILD=1 (VDU_BUILD_PREFIX as in scripts/test.sh). VDU_QEMU_PARALLEL=0 boots one
# guest after the other; VDU_QEMU_WINE_TIMEOUT (default 720) limits each guest, in seconds.
# Downloads stay in ~/.cache/vantora-vdu, the win32 prefix in build/qemu/prefix32 (see
# scripts/qemu/wine-guest.sh). The CDBs each program sent: build/qemu/wine-stage/wirelog.txt.
# The guest without a disc also installs the x86 Windows Installer package (made here from the
# win32 programs by tools/make_msi.py) with 32-bit Wine's msiexec, runs the installed vdu.exe
# and uninstalls it (tests/qemu/msi-job.sh; judged by tests/msi/msi_test.py guest).
# Cost on 2 cores: 2-3 min warm, 5 min without build/qemu/prefix32, 8 min from nothing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=qemu/wine-guest.sh
source "$ROOT/scripts/qemu/wine-guest.sh"

WORK=$QEMU_BUILD/wine-stage
WIRELOG=$WORK/wirelog.txt
VENDOR=QEMUVEN
PRODUCT="SCSI CD PROBE"
REVISION=7.2A
ARCHS="64 32"
GUEST_TIMEOUT=${VDU_QEMU_WINE_TIMEOUT:-720}
# Marker offsets of the job (tests/qemu/release-job.sh), after 10 (64-bit) or 20 (32-bit).
PROGRAMS=(scan show setquiet setpeak dialog)
# Commands Wine and the guest kernel send on their own: TEST UNIT READY, PREVENT ALLOW,
# READ CAPACITY, READ(10), READ TOC, GET CONFIGURATION, GET EVENT STATUS NOTIFICATION.
OWN_OPCODES='^(00|1E|25|28|43|46|4A)'
IDENTITY_READ=3C02F100000000003000
NOT_MAKERS="vdu: E: this drive is not one of the maker's drives; its settings cannot be changed here."

# shellcheck source=qemu/checks.sh
source "$ROOT/scripts/qemu/checks.sh"

# result DIR NAME EXT: what the guest kept of one program run (rc, out, err, time).
result() { tr -d '\r' <"$1/results/$2.$3" 2>/dev/null || true; }

# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"

started=$(qemu_now)
if [[ ${VDU_QEMU_NO_BUILD:-0} != 1 ]]; then
  for preset in win64 win32; do
    step=$(qemu_now)
    timeout -k 10 300 cmake --preset "$preset" -B "$(build_dir "$preset")" >/dev/null
    timeout -k 10 1200 cmake --build "$(build_dir "$preset")" -j2 \
      --target VantoraDriveUtility vdu uidriver
    TIMINGS+=("build $preset $(qemu_elapsed "$step")s")
  done
fi

rm -rf "$WORK"
mkdir -p "$WORK/bin/64" "$WORK/bin/32"
# Copies: another build may replace the originals while the guests run; and the guests see
# no host path under /tmp.
for arch in $ARCHS; do
  if [[ $arch == 64 ]]; then src=$(build_dir win64); else src=$(build_dir win32); fi
  for exe in VantoraDriveUtility.exe vdu.exe uidriver.exe; do
    [[ -f $src/$exe ]] || { echo "qemu-wine: missing $src/$exe" >&2; exit 2; }
    cp "$src/$exe" "$WORK/bin/$arch/$exe"
  done
done

MSI=""
MSI64=""
if [[ " $ARCHS " == *" 32 "* ]]; then
  VERSION=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
  MSI=$WORK/msi/vantora-bd-utility-$VERSION-x86.msi
  mkdir -p "$WORK/msi"
  python3 "$ROOT/tools/make_msi.py" build x86 "$VERSION" "$WORK/bin/32" "$MSI"
  # For one architecture over the other in the 64-bit prefix.
  if [[ " $ARCHS " == *" 64 "* ]]; then
    MSI64=$WORK/msi/vantora-bd-utility-$VERSION-x64.msi
    python3 "$ROOT/tools/make_msi.py" build x64 "$VERSION" "$WORK/bin/64" "$MSI64"
  fi
fi

wine_guest_prepare "$ARCHS"
TIMINGS+=("${WINE_GUEST_TIMINGS[@]}")
qemu_make_iso "$WORK/disc.iso"

# boot NAME|DISC
boot() {
  local name=${1%%|*} disc=${1#*|} rc=0
  local args=(--dir "$WORK/$name" --results "$WORK/$name/results" --trace
    --timeout "$GUEST_TIMEOUT" --job "$ROOT/tests/qemu/release-job.sh" --archs "$ARCHS"
    --env "VDU_STAGE_BIN=$WORK/bin" --vendor "$VENDOR" --product "$PRODUCT" --revision "$REVISION")
  [[ -n $disc ]] && args+=(--disc "$disc")
  # One guest is enough for the package: the one that would otherwise end first.
  [[ -z $disc && -n $MSI ]] && args+=(--env "VDU_STAGE_MSI=$MSI")
  # It also makes a 64-bit prefix with its 32-bit half in its memory (about 1.2 GB), beside
  # the 32-bit one a fresh run makes there.
  [[ -z $disc && -n $MSI64 ]] && args+=(--env "VDU_STAGE_MSI64=$MSI64" --memory 4096)
  wine_guest_boot "${args[@]}" || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}

trap 'qemu_stop "$WORK/no-disc" "$WORK/disc"' EXIT
# So that the EXIT trap also runs when the stage is interrupted.
trap 'exit 130' INT
trap 'exit 143' TERM
boots=$(qemu_now)
boot_each boot "no-disc|" "disc|$WORK/disc.iso"
TIMINGS+=("boots $(qemu_elapsed "$boots")s")

# wire TRACE BASE INDEX: the CDBs between the markers around program INDEX.
wire() { qemu_trace_cdbs "$1" $(($2 + $3)) $(($2 + $3 + 1)); }
# line LIST: a CDB list on one line.
line() { tr '\n' ' ' <<<"$1" | sed 's/ *$//'; }

{
  echo "# The CDBs QEMU's emulated drive ($VENDOR / $PRODUCT / $REVISION) received from each program,"
  echo "# between its trace markers, in upper-case hex (12-byte READ BUFFER as its 10 first bytes)."
  echo "# all: everything; own: without what Wine and the guest kernel send on their own"
  echo "# (00 1E 25 28 43 46 4A; the 43, 00 and 4A of scan's probe of a disc go with them)."
  echo "# scan/show: vdu scan --json, vdu show E; setquiet/setpeak:"
  echo "# vdu set E --quiet quiet / --peak-power on; dialog: VantoraDriveUtility.exe, up to Close."
} >"$WIRELOG"
for name in no-disc disc; do
  dir=$WORK/$name
  status=$(cat "$WORK/$name.rc" 2>/dev/null || echo "?")
  expect "$name: the guest ran to the end" "$status" 0
  [[ -f $dir/trace.log ]] || continue
  disc=none
  [[ $name == disc ]] && disc=present
  trace=$dir/trace.log
  prefix32=$(console_value "$dir" '@@VDU-PREFIX32 made' seconds)
  TIMINGS+=("$name: session ready at $(console_value "$dir" '@@VDU-SESSION ready' uptime)s guest time${prefix32:+ (win32 prefix made in the guest in ${prefix32}s)}, done at $(console_value "$dir" '@@VDU-EXIT' uptime)s, $(wall "$dir")s wall")

  writes=$(qemu_trace_cdbs "$trace" | grep -E '^(3B|BB)' || true)
  expect "$name: no WRITE BUFFER nor SET CD SPEED in the whole trace" "$(line "$writes")" ""

  for arch in $ARCHS; do
    base=$((arch == 64 ? 10 : 20))
    bits=i686
    [[ $arch == 64 ]] && bits=x86_64
    TIMINGS+=("$name $bits: Wine cold start (wineserver, services) $(console_value "$dir" "@@VDU-WARM $arch " seconds)s; then, warm: scan $(result "$dir" "scan$arch" time)s, show $(result "$dir" "show$arch" time)s, set --quiet $(result "$dir" "setquiet$arch" time)s, set --peak-power $(result "$dir" "setpeak$arch" time)s, dialog up with its text $(result "$dir" "look$arch" time)s after its start (uidriver tries: $(result "$dir" "look$arch" tries)), closed by uidriver in $(result "$dir" "close$arch" time)s, $(result "$dir" "dialog$arch" time)s in all")
    {
      echo "== $name, $bits (markers $base-$((base + ${#PROGRAMS[@]})))"
      for i in "${!PROGRAMS[@]}"; do
        all=$(wire "$trace" "$base" "$i")
        printf '%-9s all: %s\n' "${PROGRAMS[$i]}" "$(line "$all")"
        printf '%-9s own: %s\n' "" "$(line "$(grep -vE "$OWN_OPCODES" <<<"$all" || true)")"
      done
    } >>"$WIRELOG"

    # scan
    expect "$name $bits: scan exit code" "$(result "$dir" "scan$arch" rc)" 0
    got=$(result "$dir" "scan$arch" out | python3 -c '
import json, sys
j = json.load(sys.stdin)
print(json.dumps({k: j.get(k) for k in ("json_format_version", "command", "exit_code", "drives")}, sort_keys=True))' 2>&1 || true)
    want=$(python3 -c '
import json, sys
print(json.dumps({"json_format_version": 1, "command": "scan", "exit_code": 0, "drives": [{"device": "E:",
  "vendor": sys.argv[1], "product": sys.argv[2], "revision": sys.argv[3], "family": False,
  "disc": sys.argv[4]}]}, sort_keys=True))' "$VENDOR" "$PRODUCT" "$REVISION" "$disc")
    expect "$name $bits: scan --json lists E:, not the maker's, disc $disc" "$got" "$want"
    scan_wire=$(wire "$trace" "$base" 0)
    grep -qx "$IDENTITY_READ" <<<"$scan_wire" && grep -qx 12000000FE00 <<<"$scan_wire" &&
      grep -q '^51' <<<"$scan_wire" && ok=0 || ok=1
    check "$name $bits: scan sent the identity read, INQUIRY and READ DISC INFORMATION" "$ok" \
      "$(line "$scan_wire")"

    # show, set
    for i in 1 2 3; do
      program=${PROGRAMS[$i]}
      case $program in
        show) what="show E" ;;
        setquiet) what="set E --quiet quiet" ;;
        setpeak) what="set E --peak-power on" ;;
      esac
      expect "$name $bits: $what exit code" "$(result "$dir" "$program$arch" rc)" 2
      expect "$name $bits: $what says why" "$(result "$dir" "$program$arch" err)" "$NOT_MAKERS"
      program_wire=$(wire "$trace" "$base" "$i")
      ! grep -qE '^(3B|BB)' <<<"$program_wire" && grep -qx "$IDENTITY_READ" <<<"$program_wire" &&
        ok=0 || ok=1
      check "$name $bits: $what read the drive's identity and sent no 3B nor BB" "$ok" \
        "$(line "$program_wire")"
    done

    # the dialog
    look=$(result "$dir" "look$arch" out)
    tries=$(result "$dir" "look$arch" tries)
    [[ $(result "$dir" "look$arch" rc) == 0 && $look == *"Target is not found"* ]] && ok=0 || ok=1
    check "$name $bits: the dialog comes up and shows \"Target is not found\" (uidriver tries: $tries)" \
      "$ok" "uidriver rc $(result "$dir" "look$arch" rc): $(line "$look") $(line "$(result "$dir" "look$arch" err)")"
    closing=$(result "$dir" "close$arch" out)
    [[ $(head -n 1 <<<"$closing") == found ]] && ok=0 || ok=1
    check "$name $bits: the dialog's caption is \"Vantora BD Drive Utility\"" "$ok" \
      "$(line "$closing") $(line "$(result "$dir" "close$arch" err)")"
    [[ $(result "$dir" "close$arch" rc) == 0 && $(result "$dir" "dialog$arch" rc) == 0 ]] && ok=0 || ok=1
    check "$name $bits: Close ends the dialog with exit code 0" "$ok" \
      "uidriver rc $(result "$dir" "close$arch" rc), dialog rc $(result "$dir" "dialog$arch" rc)"
    # The demo drive of the release vdu.exe, as users get it.
    expect "$name $bits: vdu --demo scan" \
      "$(result "$dir" "demo$arch" rc)/$(result "$dir" "demo$arch" out)" \
      "0/E:  VANTORA   BD-RE  VBR-1200   1.05  Vantora drive  no disc"
    dialog_wire=$(wire "$trace" "$base" 4)
    reads=$(grep -cx "$IDENTITY_READ" <<<"$dialog_wire" || true)
    others=$(grep -vx "$IDENTITY_READ" <<<"$dialog_wire" | grep -vE "$OWN_OPCODES" | grep -v '^$' || true)
    [[ $reads == 2 && -z $others ]] && ok=0 || ok=1
    check "$name $bits: the dialog sent the identity read twice and nothing else" "$ok" \
      "$reads identity reads; others: $(line "$others")"
  done
done

if [[ -n $MSI && -f $WORK/no-disc/results/msi-uninstall/rc ]]; then
  TIMINGS+=("no-disc: the x86 package $(console_value "$WORK/no-disc" '@@VDU-MSI done' seconds)s guest time")
  python3 "$ROOT/tests/msi/msi_test.py" guest "$WORK/no-disc/results" "$MSI" "$VERSION" \
    >"$WORK/msi-judge.txt" 2>&1 && ok=0 || ok=1
  sed 's/^/  /' "$WORK/msi-judge.txt"
  check "no-disc i686: the x86 package installed, run and uninstalled by Wine's msiexec" "$ok" \
    "$(tail -n 1 "$WORK/msi-judge.txt")"
  if [[ -n $MSI64 ]]; then
    TIMINGS+=("no-disc: x64 and x86 over each other $(console_value "$WORK/no-disc" '@@VDU-MSI cross done' seconds)s guest time")
    python3 "$ROOT/tests/msi/msi_test.py" cross "$WORK/no-disc/results" "$MSI64" "$MSI" "$VERSION" \
      >"$WORK/msi-cross-judge.txt" 2>&1 && ok=0 || ok=1
    sed 's/^/  /' "$WORK/msi-cross-judge.txt"
    check "no-disc: x64 and x86 packages over each other in the 64-bit prefix keep VDU_SET and one entry" \
      "$ok" "$(tail -n 1 "$WORK/msi-cross-judge.txt")"
  fi
elif [[ -n $MSI ]]; then
  check "no-disc i686: the guest ran the x86 package's steps" 1 "no results in $WORK/no-disc/results"
fi

TIMINGS+=("total $(qemu_elapsed "$started")s")
printf 'timing: %s\n' "${TIMINGS[@]}" | tee "$WORK/timings.txt"
echo "qemu-wine: wire log in $WIRELOG"
echo "qemu-wine: $PASSED passed, $FAILED failed"
((FAILED == 0))
