#!/bin/sh
# The USB cases of scripts/qemu-stack.sh, run by tests/qemu/usb-job.sh in the Wine guest's
# chroot once the drive behind the SCSI target is gone: the maker's drive as a USB
# mass-storage device (usb-drive on dummy_hcd, brought up by tests/qemu/usb-up.sh), beside
# QEMU's emulated drive. Each case starts from a fresh drive ("case NAME" in the USB trace),
# may add faults, and runs one program between @@BEGIN/@@END NAME. The host judges.
#   usb-guest.sh up        the drive's arrival
#   usb-guest.sh linux     vdu on the drive's nodes: every setting, refusals, USB's faults
#   usb-guest.sh removed   the gadget unbound in the middle of an Apply (the last case)
# shellcheck source=../../scripts/qemu/guest/functions.sh
. "$VDU_ROOT/scripts/qemu/guest/functions.sh"
BIN=${VDU_STAGE_BIN:?}
R=/vdu-results
ENV=/tmp/usb.env
PATH=$BIN:$PATH
export PATH
model() { usb-drive ctl "$USB_CTL" "$*" >/dev/null || echo "@@VDU-WARN usb model: $*"; }

up() {
  start=$(cut -d' ' -f1 /proc/uptime)
  sh "$VDU_ROOT/tests/qemu/usb-up.sh" up "$BIN/usb-drive" "$ENV" "$R/usb-trace.log" || return $?
  elapsed usb-up "$start"
  for node in /dev/sg* /dev/sr*; do
    chown 0:24 "$node"
    chmod 0660 "$node"
  done
}

linux_cases() {
  # shellcheck source=/dev/null
  . "$ENV"
  SG=$USB_SG
  model case usb-scan
  run usb-scan vdu scan
  model case usb-show
  run usb-show vdu show "$SG"
  model case usb-show-sr
  run usb-show-sr vdu show "$USB_SR" --json

  # One setting at a time: NAME|ARGUMENTS
  for c in \
    "peak-on|--peak-power on" "peak-on-save|--peak-power on --save" \
    "peak-off|--peak-power off" "peak-off-save|--peak-power off --save" \
    "quiet-quiet|--quiet quiet" "quiet-quiet-save|--quiet quiet --save" \
    "quiet-persistent|--quiet persistent" "quiet-performance-save|--quiet performance --save" \
    "quiet-standard|--quiet standard" "quiet-standard-save|--quiet standard --save" \
    "read-perfect|--read-error perfect" "read-master|--read-error master" \
    "read-standard|--read-error standard"; do
    name=${c%%|*}
    model case "usb-set-$name"
    # shellcheck disable=SC2086  # the arguments are words
    run "usb-set-$name" vdu set "$SG" ${c#*|}
  done
  model case usb-set-three
  run usb-set-three vdu set "$SG" --peak-power off --quiet performance --read-error master --save
  model case usb-restore
  model image E 17=1 2=0 4=1 5=0xFE
  run usb-restore sh -c "vdu restore $SG && vdu show $SG"
  model case usb-disc
  model disc E present
  run usb-disc vdu set "$SG" --quiet quiet
  model case usb-tray-open
  model disc E open
  run usb-tray-open vdu set "$SG" --peak-power on
  model case usb-fallback
  model ignore-writes E quiet 6
  run usb-fallback vdu set "$SG" --quiet performance

  # --- USB's own faults ----------------------------------------------------------------------
  model case usb-short
  model fault E short opcode=0x3C buffer=0xF4 bytes=8
  run usb-short vdu set "$SG" --peak-power on
  model case usb-ua-identity
  model fault E fail opcode=0x3C buffer=0xF1 status=0x02 sense=06/29/00
  run usb-ua-identity vdu show "$SG"
  model case usb-ua-settings
  model fault E fail opcode=0x3C buffer=0xF4 status=0x02 sense=06/29/00
  run usb-ua-settings vdu show "$SG"
  model case usb-stall-in
  model usb-stall opcode=0x3C buffer=0xF4 bytes=8
  run usb-stall-in vdu show "$SG"
  model case usb-stall-out
  model usb-stall opcode=0x3B buffer=0xFA
  run usb-stall-out vdu set "$SG" --peak-power on
  model case usb-cut
  model bridge cut
  run usb-cut sh -c "vdu set $SG --peak-power off --quiet performance --read-error master --save && vdu show $SG"
  # The SCSI layer's device reset, which usb-storage carries out as a Bulk-Only Mass Storage
  # Reset (SG_SCSI_RESET, SG_SCSI_RESET_DEVICE), then the drive is read again.
  model case usb-reset
  run usb-reset sh -c "python3 -c 'import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK)
fcntl.ioctl(fd, 0x2284, struct.pack(\"i\", 1))' $SG && vdu show $SG"
}

# The device pulled out in the middle of an Apply: its quiet-mode command is held, the gadget
# is unbound from dummy_hcd, then the command is let go.
removed_case() {
  # shellcheck source=/dev/null
  . "$ENV"
  model case usb-removed
  model fault E never opcode=0xBB
  vdu set "$USB_SG" --peak-power off --quiet performance --read-error perfect >/tmp/usb-removed.out 2>&1 &
  pid=$!
  vdu_wait_held usb-drive ctl "$USB_CTL" held
  removed_start=$(cut -d' ' -f1 /proc/uptime)
  sh "$VDU_ROOT/tests/qemu/usb-up.sh" unplug "$ENV"
  echo "@@USB-UNPLUG rc=$?"
  sleep 1
  model release
  vdu_removed usb-removed "$pid" /tmp/usb-removed.out "$removed_start"
  run usb-removed-after vdu show "$USB_SG"
}

case ${1:-} in
  up) up ;;
  linux) linux_cases ;;
  removed) removed_case ;;
  *) echo "usage: usb-guest.sh up|linux|removed" >&2; exit 2 ;;
esac
