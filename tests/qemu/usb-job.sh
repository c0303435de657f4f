# shellcheck shell=bash
# The USB part of scripts/qemu-stack.sh's job, sourced by tests/qemu/stack-job.sh in the Wine
# guest (helpers of scripts/qemu/guest/wine-session.sh) once the drive behind the SCSI target
# is gone: the maker's drive arrives on USB (tests/qemu/usb-guest.sh up), vdu runs its cases
# (linux), then vdu.exe and the dialog of x86_64 with E: on the USB drive's sr node, then the
# device is pulled out in the middle of an Apply (removed). The host judges.
usb_model() { "$VDU_STAGE_BIN/usb-drive" ctl "$USB_CTL" "$*" >/dev/null || say "WARN usb model $*"; }

usb_cases() {
  say "USB start"
  sh "$VDU_ROOT/tests/qemu/usb-guest.sh" up || {
    say "WARN the USB drive did not come up"
    return 0
  }
  # shellcheck source=/dev/null
  . /tmp/usb.env
  sh "$VDU_ROOT/tests/qemu/usb-guest.sh" linux
  if [[ " $ARCHS " == *" 64 "* ]]; then
    # E: of the 64-bit prefix now reaches the USB drive.
    ln -sfn "$USB_SR" "$PREFIX64/dosdevices/e::"
    # NAME|MODEL DIRECTIVES (;-separated)|ARGUMENTS OF vdu.exe
    local c name directives arguments lines directive
    for c in "usb-w64-show||show E" "usb-w64-set|image E 2=0|set E --quiet performance --save" \
      "usb-w64-restore|image E 17=1 2=0 4=1 5=0xFE|restore E"; do
      IFS='|' read -r name directives arguments <<<"$c"
      usb_model case "$name"
      IFS=';' read -ra lines <<<"$directives"
      for directive in "${lines[@]}"; do usb_model "$directive"; done
      # shellcheck disable=SC2086  # the arguments are words
      vdu_run 64 "$name" 150 "$VDU_STAGE_BIN/64/vdu.exe" $arguments || true
    done
    if [[ ${VDU_STACK_DIALOG:-1} == 1 ]]; then
      local d=usb-w64-dialog
      usb_model case "$d"
      usb_model image E 2=0 4=1 5=0xFE
      vdu_start 64 "$d" "$VDU_STAGE_BIN/64/VantoraDriveUtility.exe" || true
      for _ in 1 2 3; do
        vdu_run 64 "$d-look" 300 "$VDU_STAGE_BIN/64/uidriver.exe" --wait 30 wait-window 180 \
          ";" wait-text 1006 "SONVERA : Perfect Mode" 100 ";" rows && break
        grep -q 'does not answer' "$RESULTS/$d-look.err" || break
      done
      if [[ $(cat "$RESULTS/$d-look.rc") == 0 ]]; then
        # One Apply (Quiet Mode chosen), then Restore Factory Default.
        usb_model mark "$d-steps"
        vdu_run 64 "$d-steps" 150 "$VDU_STAGE_BIN/64/uidriver.exe" --wait 30 click 1003 ";" \
          click 1008 ";" wait-text 1006 complete 60 ";" click 1009 ";" \
          wait-text 1006 "default setting" 60 || true
        usb_model mark "$d-close"
        vdu_run 64 "$d-close" 150 "$VDU_STAGE_BIN/64/uidriver.exe" --wait 30 close ";" \
          wait-gone 60 || true
      else
        vdu_screenshot "$d-failed" || true
      fi
      vdu_wait "$d" 60 || true
    fi
  fi
  sh "$VDU_ROOT/tests/qemu/usb-guest.sh" removed
  say "USB end"
}
usb_cases
