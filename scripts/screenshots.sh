#!/usr/bin/env bash
# Screenshots of both dialogs in both languages, for the README: the link build under Wine in
# Xvfb against the drive model playing one of the maker's drives.
#
#   scripts/screenshots.sh [OUTDIR]     default OUTDIR: docs
#
# Writes main-en.png, main-ja.png, version-en.png and version-ja.png, each cropped to its
# window. VDU_BUILD_PREFIX as in scripts/test.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=lib/wine-env.sh
source "$ROOT/scripts/lib/wine-env.sh"

OUT=$(realpath -m "${1:-docs}")
PREFIX=${VDU_BUILD_PREFIX:-build/}
LINK_DIR=$ROOT/${PREFIX}link
NATIVE_DIR=$ROOT/${PREFIX}native
WORK=$ROOT/build/screenshots

bash scripts/install-deps.sh
cmake --preset link -B "$LINK_DIR" >/dev/null
cmake --build "$LINK_DIR" -j2 --target VantoraDriveUtility uidriver
cmake --preset native -B "$NATIVE_DIR" >/dev/null
cmake --build "$NATIVE_DIR" -j2 --target drive-model

PROGRAM=$LINK_DIR/VantoraDriveUtility.exe
DRIVER=$LINK_DIR/uidriver.exe
MODEL=$NATIVE_DIR/tests/drive-model

mkdir -p "$WORK" "$OUT"
wine_make_prefix "$WORK/prefix-template"

XVFB_PID="" MODEL_PID="" PROGRAM_PID=""
cleanup() {
  set +eu
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k 2>/dev/null || true; fi
  model_stop "$MODEL_PID"
  xvfb_stop "$XVFB_PID"
}
trap cleanup EXIT

drv() { timeout -k 5 60 wine "$DRIVER" --wait 20 "$@" | tr -d '\r'; }

shoot() {
  local lang=$1 dir=$WORK/$1
  mkdir -p "$dir"
  export WINEPREFIX=$dir/prefix
  wine_copy_prefix "$WORK/prefix-template" "$WINEPREFIX"
  model_start "$dir" MODEL_PID MODEL_PORT "$MODEL" --drive E:maker --vendor E:VANTORA \
    --product "E:BD-RE VBR-1200" --revision E:1.05 --vendor-specific "E:M1 240115"
  xvfb_start "$dir/xvfb" XVFB_PID DISPLAY_NAME 1024x768x24
  export DISPLAY=$DISPLAY_NAME VDU_DRIVE_LINK=127.0.0.1:$MODEL_PORT
  if [[ $lang == ja ]]; then export LC_ALL=ja_JP.UTF-8 2>/dev/null; else export LC_ALL=C.UTF-8; fi

  (cd "$dir" && exec timeout -k 5 120 wine "$PROGRAM" >"$dir/program.out" 2>&1) &
  PROGRAM_PID=$!
  drv wait-window 30 >/dev/null
  # The report is complete with its fourth line's value (its labels end in a blank).
  local report
  for _ in $(seq 100); do
    report=$(drv text 1006)
    [[ $(wc -l <<<"$report") -ge 4 && $report != *' ' ]] && break
    sleep 0.1
  done
  screenshot_window "$OUT/main-$lang.png" "$(drv screenshot-ready ";" rect | tail -1)"
  drv sysmenu "16" ";" wait-owned 10 ";" screenshot-ready >/dev/null
  screenshot_window "$OUT/version-$lang.png" "$(drv wait-owned 10 ";" rect | tail -1)"
  drv wait-owned 10 ";" close ";" wait-gone 10 ";" select-main ";" close ";" wait-gone 10 \
    >/dev/null
  wait "$PROGRAM_PID" || true
  wineserver -k 2>/dev/null || true
  model_stop "$MODEL_PID"
  MODEL_PID=""
  xvfb_stop "$XVFB_PID"
  XVFB_PID=""
  echo "screenshots: $OUT/main-$lang.png $OUT/version-$lang.png"
}

shoot en
shoot ja
