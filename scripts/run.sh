#!/usr/bin/env bash
# Builds the utility and starts it under Wine.
#
#   scripts/run.sh [--demo] [--ja]
#
#   (no option)  the Windows build (build/win64) as users get it; under Wine it finds no drive
#                of the maker and says so.
#   --demo       the link build against the drive model, which plays one of the maker's drives
#                on E:, so every button can be tried without the hardware.
#   --ja         Japanese interface (LC_ALL=ja_JP.UTF-8 for Wine).
#
# With a DISPLAY the program opens there and the script waits until it is closed. Without one
# it runs in a virtual X server, waits for the window, saves a screenshot under build/run/
# and ends. VDU_BUILD_PREFIX as in scripts/test.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=lib/wine-env.sh
source "$ROOT/scripts/lib/wine-env.sh"

demo=0
lang=en
for arg in "$@"; do
  case $arg in
    --demo) demo=1 ;;
    --ja) lang=ja ;;
    -h | --help)
      awk 'NR > 1 { if (!/^#/) exit; print }' "$0"  # the opening comment: no line count to keep in step
      exit 0
      ;;
    *)
      echo "run.sh: unknown argument $arg (try --help)" >&2
      exit 2
      ;;
  esac
done

PREFIX=${VDU_BUILD_PREFIX:-build/}
WORK=$ROOT/build/run
mkdir -p "$WORK"

bash scripts/install-deps.sh --run
if ((demo)); then
  BUILD=$ROOT/${PREFIX}link
  cmake --preset link -B "$BUILD" >/dev/null
  cmake --build "$BUILD" -j2 --target VantoraDriveUtility uidriver
  cmake --preset native -B "$ROOT/${PREFIX}native" >/dev/null
  cmake --build "$ROOT/${PREFIX}native" -j2 --target drive-model
else
  BUILD=$ROOT/${PREFIX}win64
  cmake --preset win64 -B "$BUILD" >/dev/null
  cmake --build "$BUILD" -j2 --target VantoraDriveUtility uidriver
fi
PROGRAM=$BUILD/VantoraDriveUtility.exe
DRIVER=$BUILD/uidriver.exe

[[ $lang == ja ]] && export LC_ALL=ja_JP.UTF-8 2>/dev/null

XVFB_PID="" MODEL_PID=""
cleanup() {
  set +eu
  model_stop "$MODEL_PID"
  if [[ -n $XVFB_PID ]]; then
    wineserver -k 2>/dev/null || true
    xvfb_stop "$XVFB_PID"
  fi
}
trap cleanup EXIT

headless=0
[[ -z ${DISPLAY:-} ]] && headless=1

# A prefix of our own, made once: a desktop session keeps Wine's window management, the
# headless one turns it off (no window manager in Xvfb).
if ((headless)); then
  export WINEPREFIX=$WORK/prefix-headless
else
  export WINEPREFIX=$WORK/prefix
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "run: making the Wine prefix $WINEPREFIX (about 15 s, once)"
  wine_make_prefix "$WINEPREFIX"
  if ((!headless)); then
    WINEPREFIX=$WINEPREFIX wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f \
      >/dev/null 2>&1 || true
  fi
fi

if ((demo)); then
  model_start "$WORK" MODEL_PID MODEL_PORT "$ROOT/${PREFIX}native/tests/drive-model" \
    --drive E:maker
  export VDU_DRIVE_LINK=127.0.0.1:$MODEL_PORT
  echo "run: drive model on 127.0.0.1:$MODEL_PORT plays a drive on E: (requests: $WORK/model.log)"
fi

if ((!headless)); then
  echo "run: starting $PROGRAM"
  wine "$PROGRAM"
  exit 0
fi

xvfb_start "$WORK/xvfb" XVFB_PID DISPLAY_NAME 1024x768x24
export DISPLAY=$DISPLAY_NAME
echo "run: no DISPLAY; running in Xvfb on $DISPLAY"
(exec timeout -k 5 120 wine "$PROGRAM" >"$WORK/program.out" 2>&1) &
program_pid=$!
drv() { timeout -k 5 60 wine "$DRIVER" --wait 20 "$@" | tr -d '\r'; }
drv wait-window 30 >/dev/null
# Without a drive the dialog shows its status line a moment after it appears; with one, the
# settings report. Either way the log box is not empty.
for _ in $(seq 100); do
  [[ -n $(drv text 1006) ]] && break
  sleep 0.1
done
sleep 0.5
shot=$WORK/VantoraDriveUtility-$( ((demo)) && echo demo || echo win64)-$lang.png
screenshot_window "$shot" "$(drv screenshot-ready ";" rect | tail -1)"
echo "run: the dialog shows:"
drv text 1006 | sed 's/^/    /'
drv close ";" wait-gone 10 >/dev/null || true
wait "$program_pid" || true
echo "run: screenshot saved to $shot"
