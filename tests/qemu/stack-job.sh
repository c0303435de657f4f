# shellcheck shell=bash
# Job of scripts/qemu-stack.sh, sourced in the Wine guest by scripts/qemu/guest/wine-session.sh
# after tests/qemu/stack-up.sh brought up the maker's drive (tcmu-drive) and pointed E: at its
# sr node. First vdu on Linux (tests/qemu/stack-guest.sh), then vdu.exe of each architecture
# through Wine's pass-through, each case from a fresh drive ("case NAME" in the model's trace),
# then the drive removed in the middle of an Apply, which ends the drive; then the same drive on
# USB (tests/qemu/usb-job.sh); then the first drive coming back and going again while the dialog
# is open (tests/qemu/stack-hotplug.sh). The host judges.
# shellcheck source=/dev/null
. /tmp/stack.env
stack_model() { "$VDU_STAGE_BIN/tcmu-drive" ctl "$CTL" "$*" >/dev/null || say "WARN model $*"; }

sh "$VDU_ROOT/tests/qemu/stack-guest.sh" linux

# NAME|MODEL DIRECTIVES (;-separated)|ARGUMENTS OF vdu.exe
STACK_WINE_CASES=(
  "scan||scan --json"
  "show||show E"
  "set-peak||set E --peak-power on --save"
  "set-quiet||set E --quiet performance"
  "restore|image E 17=1 2=0 4=1 5=0xFE|restore E"
  "disc|disc E present|set E --quiet quiet"
  "unconfirmed|ignore-writes E quiet 6|set E --quiet standard"
)
for arch in $ARCHS; do
  for c in "${STACK_WINE_CASES[@]}"; do
    IFS='|' read -r name directives arguments <<<"$c"
    stack_model case "w$arch-$name"
    IFS=';' read -ra lines <<<"$directives"
    for directive in "${lines[@]}"; do stack_model "$directive"; done
    # shellcheck disable=SC2086  # the arguments are words
    vdu_run "$arch" "w$arch-$name" 150 "$VDU_STAGE_BIN/$arch/vdu.exe" $arguments || true
  done
done

# Unless VDU_STACK_DIALOG=0, the dialog, driven through its controls by uidriver: the drive
# row and the report, Apply of each setting, Check setting, Restore Factory Default, a held
# settings read, Apply with a disc in. One mark per step: the dialog stays up, and so does the
# drive's state.
# drive ARCH NAME COMMANDS...: one uidriver run (its results under NAME).
drive() {
  local arch=$1 name=$2
  shift 2
  vdu_run "$arch" "$name" 150 "$VDU_STAGE_BIN/$arch/uidriver.exe" --wait 30 "$@"
}
for arch in $ARCHS; do
  [[ ${VDU_STACK_DIALOG:-1} == 1 ]] || break
  d=w$arch-dialog
  stack_model case "$d"
  stack_model image E 2=0 4=1 5=0xFE
  vdu_start "$arch" "$d" "$VDU_STAGE_BIN/$arch/VantoraDriveUtility.exe" || true
  # Busy in its start under TCG, the dialog may not answer uidriver's first query.
  for _ in 1 2 3; do
    vdu_run "$arch" "$d-look" 300 "$VDU_STAGE_BIN/$arch/uidriver.exe" --wait 30 wait-window 180 \
      ";" wait-text 1006 "SONVERA : Perfect Mode" 100 ";" rows && break
    grep -q 'does not answer' "$RESULTS/$d-look.err" || break
  done
  if [[ $(cat "$RESULTS/$d-look.rc") != 0 ]]; then
    # No dialog to drive: keep what the screen shows and leave the steps out.
    vdu_screenshot "$d-failed" || true
    vdu_wait "$d" 5 || true
    continue
  fi
  # Apply of Quiet Mode, Check setting, Apply of Peak Power Reducer ON saved, Apply of OFF with
  # the quiet Standard Mode and the read-error Master Mode, Restore Factory Default: one
  # uidriver run (a process start costs seconds under TCG); each click returns once its
  # handler, the drive commands included, has run.
  stack_model mark "$d-steps"
  drive "$arch" "$d-steps" click 1003 ";" click 1008 ";" wait-text 1006 complete 60 ";" \
    click 1007 ";" wait-text 1006 "Quiet drive function : Quiet Mode" 60 ";" \
    click 1037 ";" click 1034 ";" click 1008 ";" wait-text 1006 complete 60 ";" \
    click 1036 ";" click 1005 ";" click 1013 ";" click 1008 ";" wait-text 1006 complete 60 ";" \
    click 1009 ";" wait-text 1006 "default setting" 60 || true
  # The settings read held 13 s, past its 10 s: Check setting is clicked without waiting for
  # it, and the dialog must answer again within its 5 s bound per command.
  stack_model mark "$d-held"
  stack_model fault E late opcode=0x3C buffer=0xF4 ms=13000
  drive "$arch" "$d-held" click-async 1007 ";" sleep 1000 ";" enabled 1008 || true
  stack_model wait-idle
  stack_model mark "$d-disc"
  stack_model disc E present
  drive "$arch" "$d-disc" click 1008 ";" wait-text 1006 "A disc is in a drive" 60 || true
  stack_model mark "$d-close"
  drive "$arch" "$d-close" close ";" wait-gone 60 || true
  vdu_wait "$d" 60 || true
done

sh "$VDU_ROOT/tests/qemu/stack-guest.sh" removed
# The maker's drive again, on USB this time.
# shellcheck source=usb-job.sh
. "$VDU_ROOT/tests/qemu/usb-job.sh"
# shellcheck source=stack-hotplug.sh
source "$VDU_ROOT/tests/qemu/stack-hotplug.sh"
return 0
