# shellcheck shell=bash
# The end-to-end scenario of drives that come and go while the dialog is open, sourced by
# scripts/e2e.sh (its helpers, MODEL, SCENARIO_DIR). The drive model gains and loses drives
# through its control socket ("drive-model ctl"); Windows' side of it is Wine's: winedrive.exe
# gives the letter to a device through Wine's mount manager (IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE)
# and, since that manager broadcasts nothing for a letter defined so, sends the
# WM_DEVICECHANGE broadcast itself, with BroadcastSystemMessage as Wine's mount manager sends
# its own: every top-level window of the desktop gets it from another process.

WINEDRIVE=${VDU_E2E_WINEDRIVE:-$ROOT/build/link/winedrive.exe}

# model_ctl DIRECTIVE: a scenario directive for the running model.
model_ctl() { "$MODEL" ctl "$SCENARIO_DIR/model.sock" "$*" >/dev/null || fail "model: $*"; }

# model_maker LETTER PRODUCT: one of the maker's drives with the INQUIRY texts of row_text.
model_maker() {
  model_ctl drive "$1" maker
  model_ctl vendor "$1" VANTORA
  model_ctl product "$1" "$2"
  model_ctl revision "$1" 1.05
  model_ctl vendor-specific "$1" M1 240115
}

# winedrive ARGS...: one run of winedrive.exe; its output without carriage returns.
winedrive() {
  local out rc=0
  out=$(timeout -k 5 60 wine "$WINEDRIVE" "$@" 2>>"$SCENARIO_DIR/winedrive.err") || rc=$?
  printf '%s' "$out" | tr -d '\r'
  ((rc == 0)) || fail "winedrive $*: exit $rc"
}

# A CD-ROM letter of Wine's, as its mount manager gives one to a drive that appears.
wine_letter() {
  mkdir -p "$SCENARIO_DIR/mnt-$1"
  winedrive define "$1" /dev/null "$SCENARIO_DIR/mnt-$1" >/dev/null
}

# (MODEL_ARGS is read by scripts/e2e.sh.)
# shellcheck disable=SC2034
scenario_hotplug() {
  MODEL_ARGS=(--drive C:disk --control "$SCENARIO_DIR/model.sock")
}
run_hotplug() {
  local row_f row_g row_h report_g
  row_f=$(row_text F VANTORA "BD-RE VBR-1200" 1.05 "M1 240115")
  row_g=$(row_text G VANTORA "BD-RE VBR-2400" 1.05 "M1 240115")
  row_h=$(row_text H VANTORA "BD-RE VBR-3600" 1.05 "M1 240115")
  start_program
  drv wait-window 40 >/dev/null || { no_dialog; return; }
  expect_eq "no drive at the start" "$(drv wait-text 1006 "Target is not found" 20)" \
    "Target is not found"

  # The first drive arrives: a volume arrival as Windows sends it (no flags).
  model_maker F "BD-RE VBR-1200"
  mkdir -p "$SCENARIO_DIR/mnt-F"
  expect_eq "Wine's mount manager holds F: as a CD-ROM drive (type 5)" \
    "$(winedrive define F /dev/null "$SCENARIO_DIR/mnt-F" --announce | cut -d' ' -f1)" 5
  expect_eq "arrival with no drive before: the row" "$(drv wait-rows 1 30)" "$row_f"
  expect_log "arrival with no drive before: the report" "$(report_en OFF "Quiet Mode" "Standard Mode")"
  expect_controls "arrival with no drive before: the panel in use" enabled 1 1000 "${PANEL[@]}"

  # Another arrives while F is selected with a choice not yet applied: marked as Wine's
  # mount manager marks its own (DBTF_MEDIA).
  drv click 1004 >/dev/null || fail "click Performance Mode"
  model_maker G "BD-RE VBR-2400"
  wine_letter G
  winedrive broadcast arrival G media >/dev/null
  expect_eq "arrival while F is selected: the rows" "$(drv wait-rows 2 30)" "$row_f"$'\n'"$row_g"
  expect_eq "F stays selected" "$(drv selected)" 0
  expect_controls "the choice not yet applied stays" checked 1 1004
  expect_eq "F's report stays" "$(drv text 1006)" "$(report_en OFF "Quiet Mode" "Standard Mode")"

  # One arrives unheard (the letter alone, no broadcast): Check setting ends, the letters differ.
  model_maker H "BD-RE VBR-3600"
  wine_letter H
  drv click 1007 >/dev/null || fail "click Check setting"
  expect_eq "an arrival nobody announced, found after Check setting" "$(drv wait-rows 3 30)" \
    "$row_f"$'\n'"$row_g"$'\n'"$row_h"

  # The selected drive goes: its line above the report of the drive that took its place.
  drv pick 1 >/dev/null || fail "pick row 1"
  model_ctl image G 17=1
  drv click 1007 >/dev/null || fail "click Check setting"
  report_g=$(report_en ON "This function is disable" "Standard Mode")
  expect_log "G selected" "$report_g"
  model_ctl remove G
  winedrive remove G --announce >/dev/null
  expect_eq "removal of the selected drive: the rows" "$(drv wait-rows 2 30)" \
    "$row_f"$'\n'"$row_h"
  expect_eq "H took its place" "$(drv selected)" 1
  expect_log "removal of the selected drive: the log" \
    "This drive has been disconnected:"$'\n'"$row_g"$'\n'"$(report_en OFF "Quiet Mode" "Standard Mode")"
  if grep -q '^[0-9]* H SPTD' "$SCENARIO_DIR/model.log"; then
    note "ok: the drive in G's place was read"
  else
    fail "no request reached drive H"
  fi
  close_program
}
