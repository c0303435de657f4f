#!/usr/bin/env bash
# The maker's drive behind a real kernel SCSI stack: the drive model (tests/model) plays it as
# a TCMU user-space device of the Linux SCSI target, on the loopback fabric, inside the QEMU
# Wine guest of the other stages (tests/qemu/stack-up.sh), beside QEMU's emulated drive
# (another maker's). One boot runs every case: build/linux/vdu on its sg and sr nodes
# (tests/qemu/stack-guest.sh), then vdu.exe and the dialog, x86_64 and i686, with E: on its
# sr node (tests/qemu/stack-job.sh), then the drive removed in the middle of an Apply. The
# drive appears under a running systemd-udevd (Debian's) holding only the packaged udev rule
# (tests/qemu/stack-udev.sh); the unit the rule asks for is then carried out from its
# packaged file by tests/qemu/unit-run.py, the guest having no systemd as PID 1. The
# checks read the model's trace (each CDB as the kernel passed it, direction, data-out payload,
# status, sense, data-in length, times) and what the programs printed.
#
#   scripts/qemu-stack.sh
#
# Builds vdu and tcmu-drive of the linux preset and vdu.exe of win64 and win32 unless
# VDU_QEMU_NO_BUILD=1 (VDU_BUILD_PREFIX as in scripts/test.sh). Downloads and prefixes are those
# of scripts/qemu-wine.sh (~/.cache/vantora-vdu, build/qemu); without the win32 prefix that
# stage leaves, the guest makes it first (5 minutes more). VDU_QEMU_STACK_TIMEOUT (900) limits
# the guest, in seconds.
# VDU_STACK_XFAIL: cases expected to fail for now (blank-separated names, default below). A
# listed case that passes fails the stage with a note to take it out of the list.
# VDU_STACK_DIALOG=0 leaves out the dialog (driven through its controls by uidriver, both
# architectures). VDU_STACK_CHECK_ONLY=1 judges the results of the last run again, without
# building or booting.
# Results: build/qemu/stack-stage/ (guest/console.log, guest/results/trace.log, answers.txt).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=qemu/wine-guest.sh
source "$ROOT/scripts/qemu/wine-guest.sh"
# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"
# shellcheck source=qemu/checks.sh
source "$ROOT/scripts/qemu/checks.sh"

WORK=$QEMU_BUILD/stack-stage
DIR=$WORK/guest
ARCHS="64 32"
# Cases named here are expected to fail (a known fault not yet mended); none is.
XFAIL=${VDU_STACK_XFAIL-}

started=$(qemu_now)
status=0
if [[ ${VDU_STACK_CHECK_ONLY:-0} != 1 ]]; then
  linux=$(build_dir linux)
  if [[ ${VDU_QEMU_NO_BUILD:-0} != 1 ]]; then
    cmake --preset linux -B "$linux" >/dev/null
    cmake --build "$linux" -j2 --target vdu tcmu-drive
    for preset in win64 win32; do
      cmake --preset "$preset" -B "$(build_dir "$preset")" >/dev/null
      cmake --build "$(build_dir "$preset")" -j2 --target vdu VantoraDriveUtility uidriver
    done
  fi
  rm -rf "$WORK"
  mkdir -p "$WORK/bin/64" "$WORK/bin/32"
  # Copies: another build may replace the originals while the guest runs; and the guest sees
  # no host path under /tmp.
  for program in vdu tcmu-drive; do
    [[ -x $linux/$program ]] || { echo "qemu-stack: missing $linux/$program" >&2; exit 2; }
    cp "$linux/$program" "$WORK/bin/"
  done
  for arch in $ARCHS; do
    if [[ $arch == 64 ]]; then src=$(build_dir win64); else src=$(build_dir win32); fi
    for exe in vdu.exe VantoraDriveUtility.exe uidriver.exe; do
      [[ -f $src/$exe ]] || { echo "qemu-stack: missing $src/$exe" >&2; exit 2; }
      cp "$src/$exe" "$WORK/bin/$arch/"
    done
  done

  wine_guest_prepare "$ARCHS"
  TIMINGS+=("${WINE_GUEST_TIMINGS[@]}")
  timed udev qemu_udev_prepare
  # The Wine guest's image, with the SCSI target's modules as well.
  timed initramfs qemu_build_initramfs "$WORK/stack.cpio.gz" "" \
    "${QEMU_SCSI_MODULES[@]}" "${QEMU_9P_MODULES[@]}" "${QEMU_TARGET_MODULES[@]}"

  trap 'qemu_stop "$DIR"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  boot_start=$(qemu_now)
  wine_guest_boot --initrd "$WORK/stack.cpio.gz" --dir "$DIR" --results "$DIR/results" \
    --timeout "${VDU_QEMU_STACK_TIMEOUT:-900}" --job "$ROOT/tests/qemu/stack-job.sh" \
    --archs "$ARCHS" --env "VDU_STAGE_BIN=$WORK/bin" \
    --env "VDU_SESSION_SETUP=$ROOT/tests/qemu/stack-up.sh" --env "VDU_UDEVADM=$QEMU_UDEVADM" \
    ${QEMU_UDEV_LIBS:+--env "VDU_UDEV_LIBS=$QEMU_UDEV_LIBS"} \
    --env "VDU_STACK_DIALOG=${VDU_STACK_DIALOG:-1}" \
    --vendor QEMUVEN --product "SCSI CD PROBE" --revision 7.2A || status=$?
  TIMINGS+=("boot and cases $(qemu_elapsed "$boot_start")s")
fi
expect "the guest ran to the end" "$status" 0
TRACE=$DIR/results/trace.log

# section NAME: what a case printed; rc NAME: its exit code; took NAME: its seconds. (From a
# copy without carriage returns: a pipe into an awk that stops early would end in SIGPIPE.)
CONSOLE=$WORK/console.txt
tr -d '\r' <"$DIR/console.log" >"$CONSOLE" 2>/dev/null || : >"$CONSOLE"
between() {
  awk -v n="$1" '$1 == "@@BEGIN" && $2 == n { on = 1; next }
    $1 == "@@END" && $2 == n { if (on) print; on = 0 } on { print }' "$CONSOLE"
}
section() { between "$1" | sed '$d'; }
rc() { between "$1" | tail -n 1 | sed -n 's/.* rc=//p'; }
took() { awk -v n="$1" '$1 == "@@TIME" && $2 == n { print $3 }' "$CONSOLE"; }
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
# line: standard input on one line.
line() { tr '\n' ' ' | sed 's/ *$//'; }
# result NAME EXT: what the Wine session kept of one program run (rc, out, err, time).
result() { tr -d '\r' <"$DIR/results/$1.$2" 2>/dev/null || true; }

SG=$(sed -n 's/^@@NODES sg=\([^ ]*\) .*/\1/p' "$CONSOLE")
SR=$(sed -n 's/^@@NODES .* sr=\([^ ]*\).*/\1/p' "$CONSOLE")
expect "the maker's drive has an sg and an sr node" "${SG:+sg}${SR:+sr}" "sgsr"

# The drive's commands as the kernel passes them: CDBs cut to their
# group's length (READ/WRITE BUFFER 10 bytes, SET CD SPEED 12), payloads without trailing zeros.
IDENTITY=3C02F100000000003000
INQUIRY=12000000FE00
SETTINGS=3C01F400000000010000
FA=3B01FA00000000010000
ED=3B01ED00016600000200
quiet() { printf 'BB%s0000000000000000%s00' "$1" "$2"; }

# case_ok NAME OK DETAIL: one verdict per case, turned round for the cases in $XFAIL.
case_ok() {
  local name=$1 ok=$2 detail=$3
  if [[ " $XFAIL " == *" $name "* ]]; then
    if ((ok == 0)); then
      fail "$name passes now: take it out of VDU_STACK_XFAIL in scripts/qemu-stack.sh"
    else
      printf 'XFAIL %s (expected until the fix lands): %s\n' "$name" "$detail"
    fi
  else
    check "$name" "$ok" "$detail"
  fi
}
# verdict NAME WANT-RC WANT-OUTPUT: exit code and what the program printed.
verdict() {
  [[ $(rc "$1") == "$2" && $(section "$1") == "$3" ]]
}

SETTINGS_OFF_QUIET_STANDARD=$'Current drive setting\nPeak Power Reducer : OFF\nQuiet drive function : Quiet Mode\nSONVERA : Standard Mode'
NO_DISC_REFUSAL="vdu: $SG: a disc is in the drive or being set up; nothing was written. Take the disc out and run the command again."

if [[ -s $TRACE ]]; then
  # scan, show
  want=$(printf '/dev/sg0  %-8s  %-16s  %-4s  other drive    no disc\n%s  %-8s  %-16s  %-4s  Vantora drive  no disc' \
    QEMUVEN "SCSI CD PROBE" 7.2A "$SG" VANTORA "BD-RE  VBR-1200" 1.05)
  verdict scan 0 "$want" && ok=0 || ok=1
  check "scan: the maker's drive through the kernel beside another maker's (exit $(rc scan))" "$ok" "$(section scan)"
  got=$(commands scan | awk '{ print $1 }' | sort -u | line)
  [[ $(commands scan | head -n 2 | awk '{ print $1 }' | line) == "$IDENTITY $INQUIRY" && -z $(writes scan) ]] && ok=0 || ok=1
  check "scan: identity read, INQUIRY, disc probe, nothing written" "$ok" "$got"
  got=$(section scan-json | python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["drives"][1], sort_keys=True))' 2>&1 || true)
  want=$(python3 -c 'import json, sys; print(json.dumps({"device": sys.argv[1], "vendor": "VANTORA", "product": "BD-RE  VBR-1200", "revision": "1.05", "family": True, "disc": "none"}, sort_keys=True))' "$SG")
  expect "scan --json: the maker's drive" "$got" "$want"
  TIMINGS+=("Linux: drive ready at $(console_value "$DIR" '@@VDU-SETUP done' uptime)s guest time, Wine ready at $(console_value "$DIR" '@@VDU-SESSION ready' uptime)s, done at $(console_value "$DIR" '@@VDU-EXIT' uptime)s")
  for name in show show-default; do
    verdict "$name" 0 "$SETTINGS_OFF_QUIET_STANDARD" && ok=0 || ok=1
    check "$name: the settings read through sg" "$ok" "exit $(rc "$name"): $(section "$name")"
    expect "$name: the drive received identity, INQUIRY, settings read" \
      "$(commands "$name" | awk '{ print $1 }' | line)" "$IDENTITY $INQUIRY $SETTINGS"
  done
  got=$(section show-sr | python3 -c 'import json, sys; j = json.load(sys.stdin); print(j["device"], j["exit_code"], j["settings"]["quiet_mode"]["value"])' 2>&1 || true)
  expect "show $SR: the sr node names the same drive" "$got" "$SG 0 quiet"

  # One setting at a time: NAME|WRITE CDB|PAYLOAD ("-": none)
  for c in "peak-on|$FA|0A0001" "peak-on-save|$FA|0A000101" "peak-off|$FA|0A" \
    "peak-off-save|$FA|0A000001" "quiet-quiet|$(quiet 00 82)|-" "quiet-quiet-save|$(quiet 08 C2)|-" \
    "quiet-persistent|$(quiet 00 83)|-" "quiet-performance-save|$(quiet 08 C1)|-" \
    "quiet-standard|$(quiet 00 80)|-" "quiet-standard-save|$(quiet 08 C0)|-" \
    "read-perfect|$FA|018001FE01" "read-master|$FA|0180010840" "read-standard|$FA|0180"; do
    IFS='|' read -r name cdb payload <<<"$c"
    verdict "set-$name" 0 complete && ok=0 || ok=1
    check "set-$name: complete" "$ok" "exit $(rc "set-$name"): $(section "set-$name")"
    expect "set-$name: identity, settings read, the write, its read-back" \
      "$(vendor "set-$name" | line)" "$IDENTITY - $SETTINGS - $cdb $payload $SETTINGS -"
  done
  verdict set-read-save-refused 1 "vdu: --save keeps Peak Power Reducer and the quiet-drive mode: give --peak-power or --quiet with it (the read-error mode cannot be kept)." && ok=0 || ok=1
  check "set --read-error --save alone: a usage error (exit 1)" "$ok" "exit $(rc set-read-save-refused): $(section set-read-save-refused)"
  expect "set --read-error --save alone: nothing sent" "$(commands set-read-save-refused | line)" ""
  verdict set-three 0 complete && ok=0 || ok=1
  check "set of three settings at once: complete" "$ok" "exit $(rc set-three): $(section set-three)"
  expect "set of three: Peak Power Reducer, quiet-drive mode, read-error mode, each read back" \
    "$(vendor set-three | line)" \
    "$IDENTITY - $SETTINGS - $FA 0A000001 $SETTINGS - $(quiet 08 C1) - $SETTINGS - $FA 0180010840 $SETTINGS -"
  verdict restore 0 "default setting" && ok=0 || ok=1
  check "restore: default setting" "$ok" "exit $(rc restore): $(section restore)"
  expect "restore: OFF saved, Quiet Mode saved, read-error Standard Mode, each read back" \
    "$(vendor restore | line)" \
    "$IDENTITY - $SETTINGS - $FA 0A000001 $SETTINGS - $(quiet 08 C2) - $SETTINGS - $FA 0180 $SETTINGS -"
  verdict restore-show 0 $'default setting\n'"$SETTINGS_OFF_QUIET_STANDARD" && ok=0 || ok=1
  check "restore, then show: the drive holds the factory settings" "$ok" "$(section restore-show)"

  # The packaged udev rule under systemd-udevd, as the drive appeared (udev: real), then the
  # unit it asked for, started from the packaged unit file by unit-run.py (systemd: emulated)
  UNIT=vdu-apply@${SG#/dev/}.service
  expect "udevd read the packaged rule and no other" \
    "$(section udev-rules | sed -n 's/.*Reading rules file: //p' | line)" /usr/lib/udev/rules.d/60-vdu.rules
  # udev-events: one line per event udevd sent out, "DEVNAME ACTION TAGS SYSTEMD_WANTS".
  events=$(section udev-monitor | awk 'BEGIN { RS = "" } /(^|\n)ACTION=/ {
      d = a = t = w = "-"; n = split($0, l, "\n")
      for (i = 1; i <= n; i++) { k = l[i]; sub(/=.*/, "", k); v = substr(l[i], length(k) + 2)
        if (k == "DEVNAME") d = v; else if (k == "ACTION") a = v
        else if (k == "TAGS") t = v; else if (k == "SYSTEMD_WANTS") w = v }
      print d, a, t, w }')
  expect "udev: the maker's drive arrived under udevd, tagged for systemd, wanting $UNIT" \
    "$(head -n 1 <<<"$events")" "$SG add :systemd: $UNIT"
  expect "udev: the add events replayed as at boot: QEMU's drive untouched, the maker's as on arrival" \
    "$(tail -n +2 <<<"$events" | sort | line)" "/dev/sg0 add - - $SG add :systemd: $UNIT"
  got=$(section udev-info-maker | grep -E '^(DEVNAME|TAGS|CURRENT_TAGS|SYSTEMD_WANTS)=' | sort | line)
  expect "udevadm info: the maker's sg node in udev's database" "$got" \
    "CURRENT_TAGS=:systemd: DEVNAME=$SG SYSTEMD_WANTS=$UNIT TAGS=:systemd:"
  # (udevd keeps no database entry for a node it has nothing to note of: the replayed event
  # above is what shows it handled this one.)
  got=$(section udev-info-other | grep -E '^(DEVNAME|TAGS|CURRENT_TAGS|SYSTEMD_WANTS)=' | sort | line)
  expect "udevadm info: QEMU's drive with no tag and no unit" "$got" "DEVNAME=/dev/sg0"
  expect "udevd stopped cleanly before the cases" "$(sed -n 's/^@@UDEVD rc=//p' "$CONSOLE")" 0
  out=$(section unit-default)
  [[ $(rc unit-default) == 0 && $out == *"unit-run: $UNIT from /lib/systemd/system/vdu-apply@.service"* &&
    $out == *'EnvironmentFile /etc/vdu.conf {"VDU_SET": ""}'* && $out == *"ExecCondition exit 1"* &&
    $out == *"condition failed"* && $out != *ExecStart* ]] && ok=0 || ok=1
  check "$UNIT with the packaged /etc/vdu.conf: ExecCondition stops it, vdu does not run" "$ok" \
    "exit $(rc unit-default): $(line <<<"$out")"
  expect "$UNIT with the packaged /etc/vdu.conf: nothing reached the drive" "$(commands unit-default | line)" ""
  out=$(section unit-set)
  [[ $(rc unit-set) == 0 && $out == *'EnvironmentFile /etc/vdu.conf {"VDU_SET": "--read-error perfect"}'* &&
    $out == *"ExecCondition exit 0"* &&
    $out == *"ExecStart [\"/usr/bin/vdu\", \"set\", \"$SG\", \"--read-error\", \"perfect\", \"--if-needed\", \"--wait\", \"86400\"]"* &&
    $out == *$'\ncomplete\n'* && $out == *"ExecStart exit 0"* && $out == *"unit-run: succeeded" ]] && ok=0 || ok=1
  check "$UNIT with VDU_SET=\"--read-error perfect\": vdu set $SG --read-error perfect --if-needed --wait 86400, exit 0" "$ok" \
    "exit $(rc unit-set): $(line <<<"$out")"
  # --if-needed reads before the wait for a disc and again under the writer lock.
  expect "$UNIT with VDU_SET: the read-error write reached the drive, read back" "$(vendor unit-set | line)" \
    "$IDENTITY - $SETTINGS - $SETTINGS - $FA 018001FE01 $SETTINGS -"
  TIMINGS+=("udev: udevd up to down $(took udev)s (the drive's arrival included), unit-default $(took unit-default)s, unit-set $(took unit-set)s")

  # Refusals
  for name in disc loading; do
    verdict "$name" 4 "$NO_DISC_REFUSAL" && ok=0 || ok=1
    check "$name: refused with exit 4" "$ok" "exit $(rc "$name"): $(section "$name")"
    expect "$name: nothing written" "$(writes "$name" | line)" ""
  done
  got=$(commands disc | awk '$1 !~ /^(3C|12)/ { print $1, $5, $6 }' | line)
  [[ $got == *" 00 -"* ]] && ok=0 || ok=1
  check "disc: the probe found the disc (a media command answered GOOD)" "$ok" "$got"
  got=$(commands loading | awk '$1 !~ /^(3C|12)/ { print $6 }' | sort -u | line)
  [[ $got == *2/04/01* ]] && ok=0 || ok=1
  check "loading: the probe saw the drive becoming ready (2/04/01)" "$ok" "$got"
  verdict not-offered 6 "vdu: $SG: the drive does not offer Peak Power Reducer; nothing was written." && ok=0 || ok=1
  check "not offered: exit 6" "$ok" "exit $(rc not-offered): $(section not-offered)"
  expect "not offered: nothing written" "$(writes not-offered | line)" ""
  verdict no-rights 3 "vdu: $SG: the drive could not be opened because vdu lacks the rights to do so: the device belongs to user root and group cdrom. Run vdu as root, add your user to group cdrom, or give the group access with a udev rule." && ok=0 || ok=1
  check "no rights: exit 3 and the fix" "$ok" "exit $(rc no-rights): $(section no-rights)"
  expect "no rights: nothing reached the drive" "$(commands no-rights | line)" ""
  verdict cdrom-group 0 "$SETTINGS_OFF_QUIET_STANDARD" && ok=0 || ok=1
  check "a member of cdrom reads the settings" "$ok" "exit $(rc cdrom-group)"
  verdict other-drive 2 "vdu: /dev/sg0: this drive is not one of the maker's drives; its settings cannot be changed here." && ok=0 || ok=1
  check "another maker's drive: exit 2" "$ok" "exit $(rc other-drive): $(section other-drive)"
  expect "another maker's drive: nothing reached the maker's" "$(commands other-drive | line)" ""

  # An unconfirmed write: six attempts, each read back
  [[ $(rc unconfirmed) == 5 && $(section unconfirmed) == *"did not confirm Peak Power Reducer"* &&
    $(section unconfirmed) == *"Cannot setting Peak Power Reducer."* ]] && ok=0 || ok=1
  check "unconfirmed Peak Power Reducer: exit 5, the failure line" "$ok" "exit $(rc unconfirmed): $(section unconfirmed)"
  want="$IDENTITY - $SETTINGS -"
  for _ in 1 2 3 4 5 6; do want+=" $FA 0A0001 $SETTINGS -"; done
  expect "unconfirmed: six write-and-check attempts, nothing more" "$(vendor unconfirmed | line)" "$want"
  # The quiet-drive mode: six attempts, a pause of 1 s, the fallback twice, which this drive
  # takes: vdu reads once more and reports the mode confirmed through the fallback
  [[ $(rc fallback) == 0 && $(section fallback) == *"complete"* ]] && ok=0 || ok=1
  check "quiet-drive mode through the fallback: exit 0, confirmed by a read" "$ok" "exit $(rc fallback): $(section fallback)"
  want="$IDENTITY - $SETTINGS -"
  for _ in 1 2 3 4 5 6; do want+=" $(quiet 00 81) - $SETTINGS -"; done
  want+=" $ED FFFE $ED FFFE $SETTINGS -"
  expect "fallback: six attempts, then the fallback write twice" "$(vendor fallback | line)" "$want"
  gap=$(awk '$1 == "case" { on = ($2 == "fallback"); next }
    on && $1 == "cmd" { for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      if (f["cdb"] ~ /^3B01ED/ && !seen) { printf "%.2f", f["t"] - last; seen = 1 } last = f["done"] }' "$TRACE")
  awk -v g="${gap:-0}" 'BEGIN { exit !(g >= 0.95 && g < 3) }' && ok=0 || ok=1
  check "fallback: a pause of 1 s before it (${gap}s)" "$ok" "gap ${gap}s"

  # Faults through the kernel
  verdict ua-identity 0 "$SETTINGS_OFF_QUIET_STANDARD" && ok=0 || ok=1
  case_ok ua-identity "$ok" "a unit attention on the identity read: exit $(rc ua-identity): $(section ua-identity | line); drive received $(commands ua-identity | awk '{ print $1 "/" $6 }' | line)"
  verdict ua-settings 0 "$SETTINGS_OFF_QUIET_STANDARD" && ok=0 || ok=1
  case_ok ua-settings "$ok" "a unit attention on the settings read: exit $(rc ua-settings): $(section ua-settings | line); drive received $(commands ua-settings | awk '{ print $1 "/" $6 }' | line)"
  got=$(commands short-settings | awk '$1 ~ /^3C01F4/ { print $7 }' | line)
  expect "short-settings: the drive answered the settings read with 8 of 256 bytes" "$got" 8
  expect "short-settings: nothing written" "$(writes short-settings | line)" ""
  [[ $(rc short-settings) == 5 && $(section short-settings) == *"settings could not be read"* ]] && ok=0 || ok=1
  case_ok short-settings "$ok" "a settings read short by 248 bytes is a failed read: exit $(rc short-settings): $(section short-settings | line)"

  seconds=$(took held)
  [[ $(rc held) == 5 && $(section held) == *"settings could not be read"* ]] &&
    awk -v s="$seconds" 'BEGIN { exit !(s < 20) }' && ok=0 || ok=1
  check "held past its time-out: vdu reports and exits 5 within its bound (${seconds}s)" "$ok" \
    "exit $(rc held) after ${seconds}s: $(section held | line)"
  # The late answer is written when it ends, after the next case began.
  late=$(awk '$1 == "case" { if ($2 == "held") on = 1; else if ($2 == "removed") on = 0; next }
    on && $1 == "cmd" && $2 ~ /3C01F4/ && !seen { seen = 1; for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      printf "%.1f", f["done"] - f["t"] }' "$TRACE")
  awk -v l="${late:-0}" 'BEGIN { exit !(l >= 12) }' && ok=0 || ok=1
  check "held: the drive answered the settings read ${late}s late, past the kernel's 10 s" "$ok" "${late}s"
  verdict after-held 0 "$SETTINGS_OFF_QUIET_STANDARD" && ok=0 || ok=1
  check "after the held command the drive answers again ($(took after-held)s)" "$ok" \
    "exit $(rc after-held): $(section after-held | line)"

  # vdu.exe through Wine's pass-through (IOCTL_SCSI_PASS_THROUGH_DIRECT as SG_IO on E:'s sr node)
  for arch in $ARCHS; do
    bits=i686
    [[ $arch == 64 ]] && bits=x86_64
    w=w$arch
    got=$(result "$w-scan" out | python3 -c '
import json, sys
j = json.load(sys.stdin)
print(json.dumps([d for d in j["drives"] if d["device"] == "E:"], sort_keys=True), j["exit_code"])' 2>&1 || true)
    want="$(python3 -c 'import json; print(json.dumps([{"device": "E:", "vendor": "VANTORA", "product": "BD-RE  VBR-1200", "revision": "1.05", "family": True, "disc": "none"}], sort_keys=True))') 0"
    expect "$bits vdu.exe scan --json: E: is the maker's drive, no disc" "$got" "$want"
    expect "$bits vdu.exe show E: the settings" "$(result "$w-show" rc) $(result "$w-show" out)" \
      "0 $SETTINGS_OFF_QUIET_STANDARD"
    expect "$bits vdu.exe show E: identity, INQUIRY, settings read" \
      "$(vendor "$w-show" | line)" "$IDENTITY - $SETTINGS -"
    for c in "set-peak|$FA 0A000101" "set-quiet|$(quiet 00 81) -"; do
      IFS='|' read -r name write <<<"$c"
      expect "$bits vdu.exe $name: complete" "$(result "$w-$name" rc) $(result "$w-$name" out)" "0 complete"
      expect "$bits vdu.exe $name: the write and its read-back" "$(vendor "$w-$name" | line)" \
        "$IDENTITY - $SETTINGS - $write $SETTINGS -"
    done
    expect "$bits vdu.exe restore E: default setting" "$(result "$w-restore" rc) $(result "$w-restore" out)" \
      "0 default setting"
    expect "$bits vdu.exe restore E: the three factory writes, each read back" \
      "$(vendor "$w-restore" | line)" \
      "$IDENTITY - $SETTINGS - $FA 0A000001 $SETTINGS - $(quiet 08 C2) - $SETTINGS - $FA 0180 $SETTINGS -"
    expect "$bits vdu.exe set with a disc in: exit 4 and why" "$(result "$w-disc" rc) $(result "$w-disc" err)" \
      "4 vdu: E: a disc is in the drive or being set up; nothing was written. Take the disc out and run the command again."
    expect "$bits vdu.exe set with a disc in: nothing written" "$(writes "$w-disc" | line)" ""
    # The drive takes the mode through the fallback: vdu reads once more and confirms it.
    [[ $(result "$w-unconfirmed" rc) == 0 && -z $(result "$w-unconfirmed" err) ]] && ok=0 || ok=1
    check "$bits vdu.exe quiet-drive mode through the fallback: exit 0" "$ok" \
      "exit $(result "$w-unconfirmed" rc): $(result "$w-unconfirmed" err | line)"
    want="$IDENTITY - $SETTINGS -"
    for _ in 1 2 3 4 5 6; do want+=" $(quiet 00 80) - $SETTINGS -"; done
    want+=" $ED FFFD $ED FFFD $SETTINGS -"
    expect "$bits vdu.exe unconfirmed: six attempts, then the fallback twice" "$(vendor "$w-unconfirmed" | line)" "$want"
    # The dialog through its controls
    d=$w-dialog
    if [[ ${VDU_STACK_DIALOG:-1} == 1 ]]; then
    look=$(result "$d-look" out)
    row=$(printf '%s: %-8.8s%-16.16s%-4.4s%.9s' E VANTORA "BD-RE  VBR-1200" 1.05 "M1 240115")
    report=$(printf 'Current drive setting\nPeak Power Reducer : OFF\nQuiet drive function : Standard Mode\nSONVERA : Perfect Mode')
    [[ $(result "$d-look" rc) == 0 && $look == *"$report"* && $look == *"$row"* ]] && ok=0 || ok=1
    check "$bits dialog: the drive row and the report of what the drive holds" "$ok" \
      "uidriver rc $(result "$d-look" rc): $(line <<<"$look") $(result "$d-look" err | line)"
    steps=$(result "$d-steps" out)
    [[ $(result "$d-steps" rc) == 0 && $steps == *"Quiet drive function : Quiet Mode"* &&
      $(grep -c '^complete$' <<<"$steps") == 3 && $(tail -n 1 <<<"$steps") == "default setting" ]] && ok=0 || ok=1
    check "$bits dialog: Apply three times says complete, Check setting reports the new mode, Restore Factory Default says default setting" \
      "$ok" "uidriver rc $(result "$d-steps" rc): $(line <<<"$steps") $(result "$d-steps" err | line)"
    expect "$bits dialog: what the drive received from the three Applies and the restore" \
      "$(writes "$d-steps" | line)" \
      "$FA 0A $(quiet 08 C2) - $FA 018001FE01 $FA 0A000101 $FA 018001FE01 $FA 0A000001 $(quiet 08 C0) - $FA 0180010840 $FA 0A000001 $(quiet 08 C2) - $FA 0180"
    seconds=$(result "$d-held" time)
    [[ $(result "$d-held" rc) == 0 && $(result "$d-held" out) == *1 ]] &&
      awk -v s="${seconds:-99}" 'BEGIN { exit !(s < 20) }' && ok=0 || ok=1
    check "$bits dialog: with the settings read held past its time-out it answers again (${seconds}s)" \
      "$ok" "uidriver rc $(result "$d-held" rc) after ${seconds}s: $(result "$d-held" out | line) $(result "$d-held" err | line)"
    expect "$bits dialog: Apply with a disc in: the log box" "$(result "$d-disc" rc) $(result "$d-disc" out | sed '/^clicked$/d')" \
      "0 $(printf 'A disc is in a drive or setting up a disc now.\nPlease take out disc and push the "Apply" button again.')"
    expect "$bits dialog: Apply with a disc in: nothing written" "$(writes "$d-disc" | line)" ""
    [[ $(result "$d-close" rc) == 0 && $(result "$d" rc) == 0 ]] && ok=0 || ok=1
    check "$bits dialog: Close ends it with exit code 0" "$ok" \
      "uidriver rc $(result "$d-close" rc), dialog rc $(result "$d" rc)"
    fi
    TIMINGS+=("$bits vdu.exe: scan $(result "$w-scan" time)s, show $(result "$w-show" time)s, restore $(result "$w-restore" time)s")
  done

  got=$(rc removed)
  [[ ($got == 5 || $got == 2) && $(section removed) == "vdu: $SG: "* ]] &&
    awk -v s="$(took removed)" 'BEGIN { exit !(s < 30) }' && ok=0 || ok=1
  check "removed mid-Apply: a clear error, exit $got, no hang ($(took removed)s)" "$ok" \
    "exit $got: $(section removed | line)"
  expect "removed: the Peak Power Reducer write, its read-back, the held quiet command, nothing after" \
    "$(commands removed | awk '$1 ~ /^(3B|BB)/ || f { f = 1; print $1, $4 }' | line)" \
    "$FA 0A $SETTINGS - $(quiet 00 81) -"
  expect "removed: the LUN's unlink ended" "$(sed -n 's/^@@UNLINK rc=//p' "$CONSOLE")" 0
  verdict removed-after 2 "vdu: $SG: no drive answers there. Run \"vdu scan\" to list the drives." && ok=0 || ok=1
  check "removed: the node is gone afterwards (exit 2)" "$ok" "exit $(rc removed-after): $(section removed-after)"
fi

{
  awk '$1 == "@@BEGIN" { print $2 }' "$CONSOLE" | while read -r name; do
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
