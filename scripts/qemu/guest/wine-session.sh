#!/bin/bash
# The Wine guest's session, run by the guest's init chrooted in the overlay of the host's root
# (see scripts/qemu/wine-guest.sh): Xvfb, the prefixes with E: on the emulated drive, then
# the job $VDU_JOB (bash, sourced; its last status or `return N` is the session's).
#
# VDU_SESSION_SETUP: see below. Helpers for jobs; results go to $RESULTS, the host's --results directory:
#   vdu_mark N                        a marker in the drive's trace (see lib.sh)
#   vdu_run ARCH NAME SECONDS EXE [ARGS...]
#                                     runs a Windows program (ARCH 64 or 32) to its end, killed
#                                     after SECONDS: NAME.out, NAME.err, NAME.rc, NAME.time;
#                                     returns its status
#   vdu_start ARCH NAME EXE [ARGS...] starts one in the background (a dialog)
#   vdu_wait NAME SECONDS             waits for it, killed after SECONDS: NAME.rc, NAME.time
#   vdu_screenshot NAME [RECT]        NAME.png: the screen, or the part "X Y W H" of it
#   vdu_prefix ARCH, vdu_wine ARCH    the prefix and the loader of an architecture
#   VDU_BIN                           the probes (sptdprobe64.exe, ...); DISPLAY is exported
# Each prefix runs idle.exe for the whole session and is started before the job (the WARM
# lines tell how long that took), so that the job's programs start warm; VDU_KEEP_WARM=0
# leaves that out.
# Lines starting with @@VDU- go to the console, which the host keeps.
set -uo pipefail
export HOME=/root
# shellcheck source=../wine-guest.sh
source "$VDU_ROOT/scripts/qemu/wine-guest.sh"

RESULTS=/vdu-results
ARCHS=${VDU_ARCHS//,/ }
SESSION_START=$(date +%s.%N)
declare -A PIDS=() STARTED=()

say() {
  local line
  line="@@VDU-$* uptime=$(cut -d' ' -f1 /proc/uptime)"
  echo "$line"
  echo "$line" >>"$RESULTS/session.log"
}

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

vdu_prefix() { if [[ $1 == 64 ]]; then echo "$PREFIX64"; else echo "$PREFIX32"; fi; }
vdu_wine() { if [[ $1 == 64 ]]; then echo /usr/lib/wine/wine64; else echo /usr/lib/wine/wine; fi; }

vdu_mark() {
  "$VDU_SGPROBE" --mark "$1" /dev/sg0 >/dev/null
  say "MARK $1"
}

vdu_run() {
  local arch=$1 name=$2 limit=$3 start rc=0
  shift 3
  start=$(date +%s.%N)
  WINEPREFIX=$(vdu_prefix "$arch") timeout -k 5 "$limit" "$(vdu_wine "$arch")" "$@" \
    >"$RESULTS/$name.out" 2>"$RESULTS/$name.err" </dev/null || rc=$?
  echo "$rc" >"$RESULTS/$name.rc"
  seconds_since "$start" >"$RESULTS/$name.time"
  say "RAN $name rc=$rc seconds=$(cat "$RESULTS/$name.time")"
  return "$rc"
}

vdu_start() {
  local arch=$1 name=$2
  shift 2
  STARTED[$name]=$(date +%s.%N)
  WINEPREFIX=$(vdu_prefix "$arch") "$(vdu_wine "$arch")" "$@" \
    >"$RESULTS/$name.out" 2>"$RESULTS/$name.err" </dev/null &
  PIDS[$name]=$!
  say "STARTED $name"
}

vdu_wait() {
  local name=$1 limit=$2 pid=${PIDS[$1]} rc=0 i
  for ((i = 0; i < limit * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    sleep 1
    kill -9 "$pid" 2>/dev/null
    rc=124
    wait "$pid" 2>/dev/null
  else
    wait "$pid" || rc=$?
  fi
  echo "$rc" >"$RESULTS/$name.rc"
  seconds_since "${STARTED[$name]}" >"$RESULTS/$name.time"
  say "ENDED $name rc=$rc seconds=$(cat "$RESULTS/$name.time")"
  return "$rc"
}

vdu_screenshot() {
  local name=$1 rect=${2:-}
  if [[ -n $rect ]]; then
    screenshot_window "$RESULTS/$name.png" "$rect"
  else
    import -silent -window root "$RESULTS/$name.png"
  fi
}

cleanup() {
  local arch
  for arch in $ARCHS; do
    WINEPREFIX=$(vdu_prefix "$arch") wineserver -k 2>/dev/null || true
  done
  xvfb_stop "${XVFB_PID:-}"
}

say "SESSION start"
# A stage's own setup, before Wine starts (e.g. another drive): VDU_SESSION_SETUP (sh, as
# root). It may name in /tmp/vdu-e-node the node that E: is to reach instead of /dev/sr0.
if [[ -n ${VDU_SESSION_SETUP:-} ]]; then
  sh "$VDU_SESSION_SETUP" || { say "SETUP failed rc=$?"; exit 92; }
  say "SETUP done"
fi
mkdir -p /mnt/vdu-e
XVFB_PID=""
xvfb_start /tmp/vdu-xvfb XVFB_PID DISPLAY || exit 90
export DISPLAY
trap cleanup EXIT

PREFIX64=${VDU_PREFIX64:-}
PREFIX32=""
if [[ " $ARCHS " == *" 32 "* ]]; then
  if [[ -f $VDU_PREFIX32/.vdu-stamp && $(cat "$VDU_PREFIX32/.vdu-stamp") == "$VDU_PREFIX32_STAMP" ]]; then
    PREFIX32=$VDU_PREFIX32
  else
    # Made here: 32-bit Wine runs only in the guest. The host keeps it for the next boots.
    PREFIX32=/tmp/vdu-prefix32
    start=$(date +%s.%N)
    say "PREFIX32 making"
    WINEARCH=win32 wine_make_prefix "$PREFIX32" || { say "PREFIX32 failed"; cat "$PREFIX32.boot.log"; exit 91; }
    WINE=/usr/lib/wine/wine wine_guest_prefix_setup "$PREFIX32"
    WINEPREFIX=$PREFIX32 wineserver -k 2>/dev/null || true
    say "PREFIX32 made seconds=$(seconds_since "$start")"
    # Most of it is copies of Wine's own DLLs, which the host has in the i386 tree: leave
    # out those of the same name and size, and the host links them back in.
    # (One find per folder: a process per file costs minutes under TCG.)
    lib=/usr/lib/i386-linux-gnu/wine/i386-windows
    awk 'NR == FNR { size[$1] = $2; next } ($1 in size) && size[$1] == $2 {
           print "vdu-prefix32/drive_c/windows/system32/" $1 }' \
      <(find "$lib" -maxdepth 1 -type f -printf '%f %s\n') \
      <(find "$PREFIX32/drive_c/windows/system32" -maxdepth 1 -type f -printf '%f %s\n') \
      >"$RESULTS/prefix32.linked"
    tar -C /tmp --anchored --no-wildcards -X "$RESULTS/prefix32.linked" \
      -cf "$RESULTS/prefix32.tar" vdu-prefix32 && touch "$RESULTS/prefix32.done"
    say "PREFIX32 saved seconds=$(seconds_since "$start")"
  fi
fi
# In this guest's layer only: the prefixes kept on the host still name /dev/sr0.
if [[ -s /tmp/vdu-e-node ]]; then
  for prefix in $PREFIX64 $PREFIX32; do
    ln -sfn "$(cat /tmp/vdu-e-node)" "$prefix/dosdevices/e::"
  done
fi
# Keep each prefix's wineserver and services up for the whole session, and start them one
# prefix after the other (both at once on the one CPU takes half as long again), so that
# every program of the job starts warm.
if [[ ${VDU_KEEP_WARM:-1} == 1 ]]; then
  for arch in $ARCHS; do
    start=$(date +%s.%N)
    WINEPREFIX=$(vdu_prefix "$arch") "$(vdu_wine "$arch")" "$VDU_BIN/idle$arch.exe" \
      >/dev/null 2>&1 </dev/null &
    WINEPREFIX=$(vdu_prefix "$arch") timeout -k 5 300 "$(vdu_wine "$arch")" \
      "$VDU_BIN/findwin$arch.exe" vdu-no-such-window 0 >/dev/null 2>&1 </dev/null
    say "WARM $arch seconds=$(seconds_since "$start")"
  done
fi
say "SESSION ready seconds=$(seconds_since "$SESSION_START")"

# shellcheck source=/dev/null
source "$VDU_JOB"
