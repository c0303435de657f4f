# shellcheck shell=bash
# Job of scripts/qemu-wine.sh, sourced in the Wine guest by scripts/qemu/guest/wine-session.sh.
# Per architecture, the release programs in $VDU_STAGE_BIN/ARCH against E:, one trace marker
# before each (64-bit: 10..15, 32-bit: 20..25):
#   +0 vdu scan --json   +1 vdu show E   +2 vdu set E --quiet quiet   +3 vdu set E --peak-power on
#   +4 the dialog, read and closed by uidriver   +5 end; then vdu --demo scan (no drive)
# Then, when VDU_STAGE_MSI names the x86 Windows Installer package: tests/qemu/msi-job.sh.
# The host judges the results. Every helper call has a fallback: a program that fails or hangs
# (killed at its limit) must not end the job.
set -euo pipefail

stage_bin=${VDU_STAGE_BIN:?}

for arch in $ARCHS; do
  base=$((arch == 64 ? 10 : 20))
  bin=$stage_bin/$arch
  vdu_mark "$base" || true
  vdu_run "$arch" "scan$arch" 150 "$bin/vdu.exe" scan --json || true
  vdu_mark $((base + 1)) || true
  vdu_run "$arch" "show$arch" 90 "$bin/vdu.exe" show E || true
  vdu_mark $((base + 2)) || true
  vdu_run "$arch" "setquiet$arch" 90 "$bin/vdu.exe" set E --quiet quiet || true
  vdu_mark $((base + 3)) || true
  vdu_run "$arch" "setpeak$arch" 90 "$bin/vdu.exe" set E --peak-power on || true
  vdu_mark $((base + 4)) || true
  dialog_start=$(date +%s.%N)
  vdu_start "$arch" "dialog$arch" "$bin/VantoraDriveUtility.exe" || true
  # Under TCG the dialog spends more than 5 s in WM_INITDIALOG (the 3.5 s pause between its
  # two discoveries and the discoveries themselves); Wine then takes it for hung until its
  # message loop runs, and uidriver's first query may give up on it. Asking again is safe.
  for try in 1 2 3; do
    echo "$try" >"$RESULTS/look$arch.tries"
    vdu_run "$arch" "look$arch" 240 "$bin/uidriver.exe" --wait 30 wait-window 180 ";" \
      wait-text 1006 "Target is not found" 60 ";" text 1006 && break
    cp "$RESULTS/look$arch.err" "$RESULTS/look$arch.err.$try"
    grep -q 'does not answer' "$RESULTS/look$arch.err" || break
  done
  if [[ $(cat "$RESULTS/look$arch.rc") != 0 ]]; then vdu_screenshot "dialog$arch-failed" || true; fi
  # From the dialog's start, not the last try's.
  awk -v a="$dialog_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f\n", b - a }' \
    >"$RESULTS/look$arch.time"
  # The caption is checked only now: uidriver's search by caption asks every dialog for its
  # text, which fails the same way while the dialog is busy.
  vdu_run "$arch" "close$arch" 120 "$bin/uidriver.exe" --caption "Vantora BD Drive Utility" \
    --wait 30 wait-window 60 ";" close ";" wait-gone 60 || true
  # Still there after Close: vdu_wait kills it and records 124.
  vdu_wait "dialog$arch" 60 || true
  vdu_mark $((base + 5)) || true
  # The demo drive, after the end marker: it reaches no device at all.
  vdu_run "$arch" "demo$arch" 90 "$bin/vdu.exe" --demo scan || true
done
if [[ -n ${VDU_STAGE_MSI:-} && " $ARCHS " == *" 32 "* ]]; then
  # shellcheck source=msi-job.sh
  source "$VDU_ROOT/tests/qemu/msi-job.sh" || true
fi
return 0
