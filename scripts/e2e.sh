#!/usr/bin/env bash
# End-to-end scenarios: the link build of the utility under Wine in Xvfb, a drive model
# playing the drives, the UI driver clicking and reading the dialog.
#
#   scripts/e2e.sh [SCENARIO...]       run all scenarios, or the named ones
#   scripts/e2e.sh --list              name the scenarios
#
# Inputs (defaults: the preset build directories):
#   VDU_E2E_PROGRAM  build/link/VantoraDriveUtility.exe
#   VDU_E2E_DRIVER   build/link/uidriver.exe
#   VDU_E2E_MODEL    build/native/tests/drive-model
#   VDU_E2E_VDU      build/link/vdu.exe
#   VDU_E2E_RELEASE_VDU build/win64/vdu.exe (its demo drive, in scenario vdu)
#   VDU_E2E_WINEDRIVE build/link/winedrive.exe (drives that come and go: tests/e2e/hotplug-scenario.sh)
#   VDU_E2E_WORK     build/e2e   (prefixes, logs, screenshots of failures)
#
# Each scenario has its own Wine prefix, X display and drive model, and a hard time limit.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=lib/wine-env.sh
source "$ROOT/scripts/lib/wine-env.sh"

PROGRAM=${VDU_E2E_PROGRAM:-$ROOT/build/link/VantoraDriveUtility.exe}
DRIVER=${VDU_E2E_DRIVER:-$ROOT/build/link/uidriver.exe}
MODEL=${VDU_E2E_MODEL:-$ROOT/build/native/tests/drive-model}
VDU=${VDU_E2E_VDU:-$ROOT/build/link/vdu.exe}
RELEASE_VDU=${VDU_E2E_RELEASE_VDU:-$ROOT/build/win64/vdu.exe}
WORK=${VDU_E2E_WORK:-$ROOT/build/e2e}
SCENARIO_LIMIT=${VDU_E2E_SCENARIO_SECONDS:-180}

SCENARIOS=(one-drive apply-quiet disc-present no-drive two-drives second-start japanese
  no-rights no-rights-japanese vdu vdu-japanese hotplug)
# shellcheck source=../tests/e2e/hotplug-scenario.sh
source "$ROOT/tests/e2e/hotplug-scenario.sh"

# ---------------------------------------------------------------------------------------------
# Helpers used inside a scenario (run in its own process, see run_one).

FAILURES=0
PROGRAM_PID=""

note() { printf '    %s\n' "$*"; }

fail() {
  FAILURES=$((FAILURES + 1))
  printf '    FAIL: %s\n' "$*"
}

# drv_run INPUT ARGS...: one run of the UI driver with INPUT on its standard input; its output
# without carriage returns. A driver that fails without a word on either stream never got to
# its commands (Wine did not start it): it gets one more start, and the log says so.
drv_run() {
  local input=$1
  shift
  local out rc attempt
  for attempt in 1 2; do
    rc=0
    out=$(printf '%s' "$input" |
      timeout -k 5 90 wine "$DRIVER" --wait 20 "$@" 2>"$SCENARIO_DIR/driver.err") || rc=$?
    # (124, 137: the time limit, never a failed start.)
    if ((rc != 0 && rc != 124 && rc != 137 && attempt == 1)) &&
      [[ -z $out && ! -s $SCENARIO_DIR/driver.err ]]; then
      printf '    driver: exit %d before saying anything; starting it once more\n' "$rc" >&2
      continue
    fi
    break
  done
  printf '%s' "$out" | tr -d '\r'
  if ((rc != 0)); then
    printf '    driver: exit %d\n' "$rc" >&2
    sed 's/^/    driver: /' "$SCENARIO_DIR/driver.err" >&2
    return "$rc"
  fi
}

# drv ARGS...: one command line for the UI driver.
drv() { drv_run "" "$@"; }

# drv_line WORDS...: one command through standard input, each word quoted, so that texts in
# any language reach the driver intact.
drv_line() {
  local line="" word
  for word in "$@"; do
    word=${word//\\/\\\\}
    word=${word//\"/\\\"}
    line+="\"$word\" "
  done
  drv_run "$line"$'\n'
}

# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
  if [[ $2 == "$3" ]]; then
    note "ok: $1"
  else
    fail "$1"
    printf '      expected: %q\n      actual:   %q\n' "$3" "$2"
  fi
}

# expect_controls WHAT QUERY VALUE ID...: every control answers QUERY (enabled, checked) with
# VALUE.
expect_controls() {
  local what=$1 query=$2 value=$3
  shift 3
  local args=() id
  for id in "$@"; do args+=("$query" "$id" ";"); done
  unset 'args[${#args[@]}-1]'
  local got
  got=$(drv "${args[@]}" | tr '\n' ' ') || { fail "$what: driver failed"; return; }
  local want=() _
  for _ in "$@"; do want+=("$value"); done
  expect_eq "$what ($*)" "${got% }" "${want[*]}"
}

# expect_log WHAT EXPECTED: waits until the log box shows the last line of EXPECTED (status
# entries arrive one per timer tick), then compares the whole text.
expect_log() {
  local last=${2##*$'\n'} got
  if got=$(drv_line wait-text 1006 "$last" 20); then
    expect_eq "$1" "$got" "$2"
  else
    fail "$1: the log box never showed \"$last\""
  fi
}

start_program() {
  (cd "$SCENARIO_DIR" && exec timeout -k 5 $((SCENARIO_LIMIT + 30)) wine "$PROGRAM" \
    >"$SCENARIO_DIR/program.out" 2>&1) &
  PROGRAM_PID=$!
}

# A dialog that never came up: whether the program still runs tells a hang from a failed start.
no_dialog() {
  local state="is still running" rc=0
  if [[ -n $PROGRAM_PID ]] && ! kill -0 "$PROGRAM_PID" 2>/dev/null; then
    wait "$PROGRAM_PID" || rc=$?
    state="ended with exit $rc"
  fi
  fail "no dialog (the program $state)"
  sed 's/^/    program: /' "$SCENARIO_DIR/program.out" 2>/dev/null | head -20
}

# Ends the program through its Close button and waits for the process to end.
close_program() {
  [[ -n $PROGRAM_PID ]] || return 0
  if drv close ";" wait-gone 20 >/dev/null; then
    for _ in $(seq 100); do
      kill -0 "$PROGRAM_PID" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$PROGRAM_PID" 2>/dev/null; then
      fail "the program did not end after Close"
    else
      note "ok: Close ends the program"
    fi
  else
    fail "Close did not end the dialog"
  fi
  PROGRAM_PID=""
}

# The report of the drive: the lines ReportSettings writes.
report_en() {
  printf 'Current drive setting\nPeak Power Reducer : %s\nQuiet drive function : %s\nSONVERA : %s' \
    "$1" "$2" "$3"
}

# Expected row text: letter, colon, blank, then INQUIRY bytes 8..44 (vendor 8, product 16,
# revision 4, vendor specific 9).
row_text() {
  printf '%s: %-8.8s%-16.16s%-4.4s%.9s' "$1" "$2" "$3" "$4" "$5"
}

# model_writes [DRIVE]: the requests that could change a drive's settings (WRITE BUFFER, SET CD
# SPEED), of every drive or of DRIVE only.
model_writes() {
  awk -v d="${1:-}" '(d == "" || $2 == d) && $3 == "SPTD" && toupper(substr($8, 1, 2)) ~ /^(3B|BB)$/' \
    "$SCENARIO_DIR/model.log"
}

model_requests() {
  awk '$3 == "SPTD"' "$SCENARIO_DIR/model.log" | wc -l
}

# Every drive of these scenarios tells its INQUIRY texts explicitly, so the expected row texts
# follow from the arguments given here.
MAKER_E=(--drive E:maker --vendor E:VANTORA --product "E:BD-RE VBR-1200" --revision E:1.05
  --vendor-specific "E:M1 240115")
ROW_E=$(row_text E VANTORA "BD-RE VBR-1200" 1.05 "M1 240115")

# Dialog controls by number.
PANEL=(1037 1036 1034 1011 1003 1004 1005 1001 1014 1013 1012 1008 1009 1007)

# ---------------------------------------------------------------------------------------------
# The scenarios. Each runs with DISPLAY, WINEPREFIX and VDU_DRIVE_LINK set.

scenario_one-drive() {
  MODEL_ARGS=("${MAKER_E[@]}")
}
run_one-drive() {
  start_program
  drv wait-window 30 >/dev/null || { no_dialog; return; }
  expect_eq "drive box rows" "$(drv rows)" "$ROW_E"
  expect_eq "selected row" "$(drv selected)" "0"
  local want
  want=$(report_en OFF "Quiet Mode" "Standard Mode")
  expect_log "settings report" "$want"
  expect_controls "panel enabled" enabled 1 1000 "${PANEL[@]}" 2
  expect_controls "checked: OFF, Quiet Mode, quiet save, SONVERA Standard" checked 1 \
    1036 1003 1001 1012
  expect_controls "unchecked: ON, PPR save, other modes" checked 0 \
    1037 1034 1011 1004 1005 1014 1013
  local desc
  desc=$(drv text 1019) || true
  expect_eq "quiet description heading" "${desc%%$'\n'*}" "[Quiet Mode]"
  close_program
}

scenario_apply-quiet() {
  # Standard Mode and Perfect Mode in the drive, so both Apply and the restore change them.
  MODEL_ARGS=("${MAKER_E[@]}" --image "E:2=0,4=1,5=0xFE")
}
run_apply-quiet() {
  start_program
  drv wait-window 30 >/dev/null || { no_dialog; return; }
  expect_log "report before Apply" "$(report_en OFF "Standard Mode" "Perfect Mode")"
  drv click 1003 >/dev/null || fail "click Quiet Mode"
  expect_controls "Quiet Mode and quiet save checked" checked 1 1003 1001
  drv click 1008 >/dev/null || fail "click Apply"
  expect_eq "log after Apply" "$(drv wait-text 1006 complete 20)" "complete"
  if model_writes | grep -q .; then
    note "ok: Apply wrote to the drive"
  else
    fail "Apply sent no write to the drive model"
  fi
  drv click 1007 >/dev/null || fail "click Check setting"
  expect_log "report after Apply" "$(report_en OFF "Quiet Mode" "Perfect Mode")"
  drv click 1009 >/dev/null || fail "click Restore Factory Default"
  expect_eq "log after Restore Factory Default" "$(drv wait-text 1006 "default setting" 20)" \
    "default setting"
  expect_controls "factory settings in the panel" checked 1 1036 1003 1001 1012
  drv click 1007 >/dev/null || fail "click Check setting"
  expect_log "report after Restore Factory Default" "$(report_en OFF "Quiet Mode" "Standard Mode")"
  close_program
}

scenario_disc-present() {
  MODEL_ARGS=("${MAKER_E[@]}" --disc E:present --image E:2=0)
}
run_disc-present() {
  start_program
  drv wait-window 30 >/dev/null || { no_dialog; return; }
  drv wait-text 1006 "SONVERA : Standard Mode" 20 >/dev/null || fail "no report in the log box"
  drv click 1003 >/dev/null || fail "click Quiet Mode"
  drv click 1008 >/dev/null || fail "click Apply"
  local want
  want=$(printf '%s\n%s' "A disc is in a drive or setting up a disc now." \
    'Please take out disc and push the "Apply" button again.')
  expect_log "log after Apply with a disc" "$want"
  if (($(model_requests) == 0)); then
    fail "the drive model logged no request at all"
  fi
  local writes
  writes=$(model_writes)
  expect_eq "no WRITE BUFFER nor SET CD SPEED reached the drive" "$writes" ""
  close_program
}

scenario_no-drive() {
  MODEL_ARGS=(--drive C:disk)
}
run_no-drive() {
  start_program
  drv wait-window 40 >/dev/null || { no_dialog; return; }
  expect_eq "log without a drive" "$(drv wait-text 1006 "Target is not found" 20)" \
    "Target is not found"
  expect_eq "drive box rows" "$(drv rows)" ""
  expect_controls "everything but Close disabled" enabled 0 1000 "${PANEL[@]}"
  expect_controls "Close enabled" enabled 1 2
  local opens
  opens=$(grep -c ' OPEN C$' "$SCENARIO_DIR/model.log" || true)
  if ((opens >= 2)); then
    note "ok: two discoveries ($opens opens of C)"
  else
    fail "expected two discoveries, the model saw $opens opens of C"
  fi
  close_program
}

scenario_two-drives() {
  # The second drive: Peak Power Reducer ON and Master Mode.
  MODEL_ARGS=("${MAKER_E[@]}" --drive G:maker --vendor G:VANTORA --product "G:BD-RE VBR-2400"
    --revision G:2.10 --vendor-specific "G:M7 250301" --image "G:17=1,4=1,5=0")
}
run_two-drives() {
  start_program
  drv wait-window 30 >/dev/null || { no_dialog; return; }
  expect_eq "drive box rows" "$(drv rows)" \
    "$ROW_E"$'\n'"$(row_text G VANTORA "BD-RE VBR-2400" 2.10 "M7 250301")"
  expect_log "report of the first drive" "$(report_en OFF "Quiet Mode" "Standard Mode")"
  drv pick 1 >/dev/null || fail "pick row 1"
  expect_eq "selected row" "$(drv selected)" "1"
  expect_log "report of the second drive" "$(report_en ON "This function is disable" "Master Mode")"
  expect_controls "checked: ON, Quiet Mode, SONVERA Master" checked 1 1037 1003 1013
  expect_controls "quiet controls out of use while ON" enabled 0 1011 1003 1004 1005 1001
  if grep -q '^[0-9]* G SPTD' "$SCENARIO_DIR/model.log"; then
    note "ok: the second drive was read"
  else
    fail "no request reached drive G"
  fi
  close_program
}

scenario_second-start() {
  MODEL_ARGS=("${MAKER_E[@]}")
}
run_second-start() {
  start_program
  drv wait-window 30 >/dev/null || { no_dialog; return; }
  drv wait-text 1006 "SONVERA : Standard Mode" 20 >/dev/null || fail "no report in the log box"
  local program_windows
  program_windows=$(winepath -w "$PROGRAM")
  # In one driver run: its own window takes the foreground, the second start runs to its end,
  # and the first dialog must be in front again while the driver's window still exists.
  local out
  if out=$(drv steal-focus ";" foreground ";" spawn 60 "$program_windows" ";" \
    wait-foreground 10 ";" count-windows ";" count-processes); then
    local lines
    mapfile -t lines <<<"$out"
    expect_eq "dialog behind the driver's window before" "${lines[1]}" "0"
    expect_eq "second start ends" "${lines[2]%% *}" "exit"
    expect_eq "first dialog in front" "${lines[3]}" "1"
    expect_eq "dialogs of that caption" "${lines[4]}" "1"
    expect_eq "program processes" "${lines[5]}" "1"
  else
    fail "second start: $out"
  fi
  close_program
  # With the first instance gone, a new start runs the dialog again.
  start_program
  if drv wait-window 30 >/dev/null; then
    note "ok: a start after the end shows the dialog again"
  else
    fail "no dialog on a start after the first instance ended"
  fi
  close_program
}

scenario_japanese() {
  MODEL_ARGS=("${MAKER_E[@]}")
  # LANG alone leaves Wine in English; bash itself has no such locale and need not know.
  export LC_ALL=ja_JP.UTF-8 2>/dev/null
}
run_japanese() {
  start_program
  drv wait-window 30 >/dev/null || { no_dialog; return; }
  expect_eq "ANSI code page" "$(drv codepage)" "932"
  expect_eq "caption" "$(drv text 0)" "VantoraBDドライブユーティリティ"
  expect_eq "Apply button" "$(drv text 1008)" "設定する"
  expect_eq "Close button" "$(drv text 2)" "閉じる"
  expect_eq "drive box rows" "$(drv rows)" "$ROW_E"
  expect_log "settings report" "$(printf '【現在のドライブの設定】\nPeak Power Reducer : OFF\nアドバンスド静音機能の設定 ： 静音モード\nSONVERA ： 標準モード')"
  expect_controls "panel enabled" enabled 1 1000 "${PANEL[@]}" 2
  local desc
  desc=$(drv text 1019) || true
  expect_eq "quiet description heading" "${desc%%$'\n'*}" "【静音モード】"
  close_program
}

scenario_no-rights() {
  # The drive is there, but refuses a user without the rights to open it.
  MODEL_ARGS=("${MAKER_E[@]}" --fail-open "E:sticky,error=5")
}
run_no-rights() {
  start_program
  drv wait-window 40 >/dev/null || { no_dialog; return; }
  # The hint comes in lines that fit the box, so that its start is in sight.
  expect_log "log without the rights" "$(printf '%s\n' "Target is not found" \
    "A drive could not be opened because this program lacks" \
    "the rights to do so. Start it as an administrator" \
    "(right-click it and choose Run as administrator).")"
  expect_eq "every log line in sight" "$(drv overflow 1006)" "none"
  import -silent -window root "$SCENARIO_DIR/rights-hint.png" 2>/dev/null || true
  expect_controls "everything but Close disabled" enabled 0 1000 "${PANEL[@]}"
  close_program
}

scenario_no-rights-japanese() {
  scenario_no-rights
  export LC_ALL=ja_JP.UTF-8 2>/dev/null
}
run_no-rights-japanese() {
  start_program
  drv wait-window 40 >/dev/null || { no_dialog; return; }
  expect_log "log without the rights" "$(printf '%s\n' "対応ドライブが接続されていません" \
    "権限が不足しているため、ドライブを開けませんでした。" \
    "管理者としてこのプログラムを実行してください" \
    "（右クリックして［管理者として実行］を選択）。")"
  expect_eq "every log line in sight" "$(drv overflow 1006)" "none"
  import -silent -window root "$SCENARIO_DIR/rights-hint.png" 2>/dev/null || true
  close_program
}

# vdu_run ARGS...: vdu.exe once; sets VDU_OUT, VDU_ERR and VDU_RC.
vdu_run() {
  VDU_RC=0
  VDU_OUT=$(cd "$SCENARIO_DIR" && timeout -k 5 90 wine "$VDU" "$@" 2>"$SCENARIO_DIR/vdu.err") ||
    VDU_RC=$?
  VDU_ERR=$(cat "$SCENARIO_DIR/vdu.err")
}

# json_get EXPRESSION: a value of the JSON in VDU_OUT, e.g. json_get '["drives"][0]["family"]'.
json_get() {
  python3 -c 'import json, sys; print(json.dumps(eval("json.load(sys.stdin)" + sys.argv[1]), ensure_ascii=False))' \
    "$1" <<<"$VDU_OUT"
}

scenario_vdu() {
  MODEL_ARGS=("${MAKER_E[@]}" --drive D:other --vendor D:OTHERCO --product "D:DVD-ROM X1"
    --revision D:2.0 --drive F:maker --disc F:present --image E:2=0)
}
run_vdu() {
  vdu_run scan
  expect_eq "scan exit code" "$VDU_RC" 0
  expect_eq "scan" "$VDU_OUT" "$(printf '%s\n%s\n%s' \
    "D:  OTHERCO   DVD-ROM X1        2.0   other drive    no disc" \
    "E:  VANTORA   BD-RE VBR-1200    1.05  Vantora drive  no disc" \
    "F:  VANTORA   BD-RE  VBR-1200   1.05  Vantora drive  disc in drive")"
  vdu_run scan --json
  expect_eq "scan --json: drive E" "$(json_get '["drives"][1]')" \
    '{"device": "E:", "vendor": "VANTORA", "product": "BD-RE VBR-1200", "revision": "1.05", "family": true, "disc": "none"}'
  expect_eq "scan --json: disc in F" "$(json_get '["drives"][2]["disc"]')" '"present"'

  vdu_run show E
  expect_eq "show exit code" "$VDU_RC" 0
  expect_eq "show" "$VDU_OUT" "$(report_en OFF "Standard Mode" "Standard Mode")"

  vdu_run set E --quiet performance --save --read-error perfect --json
  expect_eq "set exit code" "$VDU_RC" 0
  expect_eq "set --json: messages" "$(json_get '["messages"]')" '["complete"]'
  expect_eq "set --json: results" "$(json_get '["results"]')" \
    '[{"setting": "quiet_mode", "value": "performance", "before": "standard", "written": true, "confirmed": true}, {"setting": "read_error_mode", "value": "perfect", "before": "standard", "written": true, "confirmed": true}]'
  expect_eq "set --json: settings read after" "$(json_get '["settings"]["quiet_mode"]["value"]')" \
    '"performance"'
  if model_writes E | grep -q .; then note "ok: set wrote to E"; else fail "set sent no write to E"; fi

  # What the drive holds is left as it is; a dry run writes nothing.
  local writes
  writes=$(model_writes E | wc -l)
  vdu_run set E --quiet performance --save --read-error perfect --if-needed --json
  expect_eq "set --if-needed of what E holds: exit code, changed" "$VDU_RC/$(json_get '["changed"]')" "0/false"
  vdu_run restore E --dry-run
  expect_eq "restore --dry-run" "$VDU_RC/$VDU_OUT" "0/$(printf '%s\n%s\n%s\n%s' \
    "Peak Power Reducer : OFF (would be written and kept in the drive)" \
    "Quiet drive function : Quiet Mode (would be written and kept in the drive)" \
    "SONVERA : Standard Mode (would be written)" "Nothing was written (--dry-run).")"
  expect_eq "no write reached E from --if-needed or --dry-run" "$(model_writes E | wc -l)" "$writes"

  vdu_run restore
  expect_eq "restore (the first of the maker's drives)" "$VDU_RC/$VDU_OUT" "0/default setting"
  vdu_run show --json
  expect_eq "show --json after restore" "$(json_get '["settings"]')" \
    '{"peak_power_reducer": {"offered": true, "value": "off"}, "quiet_mode": {"offered": true, "value": "quiet"}, "read_error_mode": {"offered": true, "value": "standard"}}'

  vdu_run set F --quiet quiet
  expect_eq "set with a disc in F: exit code" "$VDU_RC" 4
  expect_eq "set with a disc in F: message" "$VDU_ERR" \
    "vdu: F: a disc is in the drive or being set up; nothing was written. Take the disc out and run the command again."
  expect_eq "no write reached F" "$(model_writes F)" ""

  vdu_run show D
  expect_eq "another maker's drive" "$VDU_RC" 2
  vdu_run set --peak-power sideways
  expect_eq "bad command line" "$VDU_RC" 1

  demo_of_release_vdu
}

# The release vdu.exe, as users get it in the zip, plays its demo drive on E: (no drive link
# reaches it), and keeps what a run set in the user's local application data.
demo_of_release_vdu() {
  if [[ ! -f $RELEASE_VDU ]]; then
    fail "$RELEASE_VDU is missing (cmake --build --preset win64)"
    return
  fi
  local link=$VDU_DRIVE_LINK state
  state=$(cd "$SCENARIO_DIR" && wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
  unset VDU_DRIVE_LINK
  VDU=$RELEASE_VDU vdu_run --demo scan
  expect_eq "release vdu.exe --demo scan" "$VDU_RC/$VDU_OUT" \
    "0/E:  VANTORA   BD-RE  VBR-1200   1.05  Vantora drive  no disc"
  VDU=$RELEASE_VDU vdu_run --demo set --quiet performance --read-error perfect
  expect_eq "release vdu.exe --demo set" "$VDU_RC/$VDU_OUT" "0/complete"
  VDU=$RELEASE_VDU VDU_DEMO=1 vdu_run show
  expect_eq "release vdu.exe VDU_DEMO=1 show: what the run before set" "$VDU_RC/$VDU_OUT" \
    "0/$(report_en OFF "Performance Mode" "Perfect Mode")"
  expect_eq "the demo drive's state file in %LOCALAPPDATA%" \
    "$(wine cmd /c type "$state\\Vantora\\vdu\\demo-drive" 2>/dev/null | tr -d '\r' | head -1)" \
    "# vdu --demo: the demo drive's settings (image bytes), kept between runs"
  VDU=$RELEASE_VDU vdu_run --demo restore
  expect_eq "release vdu.exe --demo restore" "$VDU_RC/$VDU_OUT" "0/default setting"
  export VDU_DRIVE_LINK=$link
}

scenario_vdu-japanese() {
  # Peak Power Reducer writes reach E but change nothing: it is never confirmed.
  MODEL_ARGS=("${MAKER_E[@]}" --ignore-writes "E:peak,6")
  export LC_ALL=ja_JP.UTF-8 2>/dev/null
}
run_vdu-japanese() {
  vdu_run show
  expect_eq "show in Japanese" "$VDU_OUT" "$(printf '【現在のドライブの設定】\nPeak Power Reducer : OFF\nアドバンスド静音機能の設定 ： 静音モード\nSONVERA ： 標準モード')"
  vdu_run set --peak-power on
  expect_eq "unconfirmed setting: exit code" "$VDU_RC" 5
  expect_eq "unconfirmed setting: the dialog's line" "$VDU_OUT" "Peak Power Reducerの設定ができませんでした"
  expect_eq "unconfirmed setting: what to do" "$VDU_ERR" \
    "vdu: E: Peak Power Reducerの設定をドライブで確認できませんでした。もう一度実行してください。現在の設定は「vdu show」で表示できます。"
  vdu_run show --lang en
  expect_eq "--lang en over the system's language" "${VDU_OUT%%$'\n'*}" "Current drive setting"
}

# ---------------------------------------------------------------------------------------------
# One scenario in its own process: display, prefix, model, program; always cleaned up.

run_one() {
  local name=$1
  SCENARIO_DIR=$WORK/$name
  rm -rf "$SCENARIO_DIR"
  mkdir -p "$SCENARIO_DIR"
  SCENARIO_PREFIX=$SCENARIO_DIR/prefix
  export WINEPREFIX=$SCENARIO_PREFIX
  XVFB_PID="" MODEL_PID=""
  # shellcheck disable=SC2317  # run by the EXIT trap
  cleanup() {
    set +eu
    if [[ -n ${PROGRAM_PID:-} && -n ${DISPLAY:-} ]]; then
      import -silent -window root "$SCENARIO_DIR/at-end.png" 2>/dev/null || true
    fi
    WINEPREFIX=$SCENARIO_PREFIX wineserver -k 2>/dev/null || true
    model_stop "$MODEL_PID"
    xvfb_stop "$XVFB_PID"
  }
  trap cleanup EXIT
  trap 'exit 124' TERM INT

  wine_copy_prefix "$WORK/prefix-template" "$SCENARIO_PREFIX"
  MODEL_ARGS=()
  # English unless the scenario says otherwise, whatever the caller's locale.
  export LC_ALL=C.UTF-8
  "scenario_$name"
  model_start "$SCENARIO_DIR" MODEL_PID MODEL_PORT "$MODEL" "${MODEL_ARGS[@]}"
  echo "$MODEL_PID" >"$SCENARIO_DIR/model.pid"
  xvfb_start "$SCENARIO_DIR/xvfb" XVFB_PID DISPLAY_NAME
  echo "$XVFB_PID" >"$SCENARIO_DIR/xvfb.pid"
  export DISPLAY=$DISPLAY_NAME
  export VDU_DRIVE_LINK=127.0.0.1:$MODEL_PORT
  "run_$name"
  if ((FAILURES > 0)); then
    import -silent -window root "$SCENARIO_DIR/failure.png" 2>/dev/null || true
    note "screen: $SCENARIO_DIR/failure.png"
    return 1
  fi
}

if [[ ${1:-} == --run-one ]]; then
  run_one "$2"
  exit $?
fi

if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${SCENARIOS[@]}"
  exit 0
fi

selected=("$@")
((${#selected[@]} > 0)) || selected=("${SCENARIOS[@]}")
for name in "${selected[@]}"; do
  if ! declare -F "run_$name" >/dev/null; then
    echo "e2e: unknown scenario $name (scenarios: ${SCENARIOS[*]})" >&2
    exit 2
  fi
done

for input in "$PROGRAM" "$DRIVER" "$MODEL" "$VDU" "$WINEDRIVE"; do
  if [[ ! -f $input ]]; then
    echo "e2e: missing $input (build the link and native presets first)" >&2
    exit 2
  fi
done

mkdir -p "$WORK"
started=$(date +%s)
echo "e2e: making the Wine prefix template"
wine_make_prefix "$WORK/prefix-template"
echo "e2e: prefix ready in $(($(date +%s) - started)) s"

passed=0
failed=0
failed_names=()
for name in "${selected[@]}"; do
  echo "== $name"
  t0=$(date +%s)
  rc=0
  timeout -k 15 "$SCENARIO_LIMIT" bash "${BASH_SOURCE[0]}" --run-one "$name" || rc=$?
  # Whatever the scenario left behind (it may have been killed before its own cleanup) ends:
  # Wine with its own prefix, the model and the X server by their recorded ids.
  WINEPREFIX=$WORK/$name/prefix wineserver -k 2>/dev/null || true
  for kind in model xvfb; do
    pid=$(cat "$WORK/$name/$kind.pid" 2>/dev/null || true)
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
    fi
  done
  t=$(($(date +%s) - t0))
  if ((rc == 0)); then
    echo "PASS $name (${t} s)"
    passed=$((passed + 1))
  else
    ((rc == 124 || rc == 137)) && echo "    time limit of $SCENARIO_LIMIT s reached"
    echo "FAIL $name (${t} s)"
    failed=$((failed + 1))
    failed_names+=("$name")
  fi
done

echo "e2e: ${#selected[@]} scenarios in $(($(date +%s) - started)) s"
((failed == 0)) || echo "e2e: failed: ${failed_names[*]}"
echo "e2e: $passed passed, $failed failed"
((failed == 0))
