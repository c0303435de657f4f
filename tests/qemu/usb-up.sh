#!/bin/sh
# The maker's drive on USB, for any guest booted with Debian's kernel and its modules: the
# kernel's dummy_hcd (a USB host and device controller in software), a gadget made through
# configfs with one FunctionFS function, and usb-drive (tests/usb) answering it as a USB
# mass-storage device (class 8, SCSI transparent, Bulk-Only) with the drive model; the host
# side's usb-storage makes it a SCSI CD drive with its sr and sg nodes.
#
#   usb-up.sh up PROGRAM ENV-FILE TRACE [OPTION...]
#       loads the modules that are not loaded yet (modprobe), makes the gadget, mounts its
#       FunctionFS instance, starts PROGRAM (usb-drive) with TRACE and the OPTIONs of
#       "usb-drive serve" (e.g. --disc E:present), plugs the gadget into dummy_hcd and waits
#       for the drive's nodes; writes ENV-FILE (USB_SG, USB_SR, USB_CTL, USB_GADGET,
#       USB_PID, USB_DRIVER: the driver bound to the interface) and prints "@@USB-NODES ...",
#       with the seconds from plugging in to the nodes.
#       Exit 0 once the nodes are there.
#   usb-up.sh unplug ENV-FILE
#       unbinds the gadget from its controller: for the host, the device is pulled out.
# Kernel messages go to the console unless the caller quietened it (dmesg -n 1).
set -u
GADGET=/sys/kernel/config/usb_gadget/vdu
FFS=/dev/ffs-vdu
MODULES="configfs libcomposite usb_f_fs udc_core dummy_hcd usbcore usb_storage uas sr_mod sg"

warn() { echo "@@VDU-WARN usb-up: $*"; }
mounted() { grep -q " $1 " /proc/mounts; }

up() {
  program=$1 env=$2 trace=$3
  shift 3
  for m in $MODULES; do
    [ -d "/sys/module/$m" ] && continue
    modprobe "$m" 2>/dev/null || { warn "module $m is neither loaded nor loadable"; return 10; }
  done
  mounted /sys/kernel/config || mount -t configfs configfs /sys/kernel/config || return 11
  udc=""
  for u in /sys/class/udc/*; do [ -e "$u" ] && udc=${u##*/} && break; done
  [ -n "$udc" ] || { warn "no USB device controller (dummy_hcd)"; return 12; }
  mkdir -p "$GADGET" || return 13
  # A composite gadget's usual ids (Linux Foundation); the bridge's strings.
  echo 0x1d6b >"$GADGET/idVendor"
  echo 0x0104 >"$GADGET/idProduct"
  echo 0x0105 >"$GADGET/bcdDevice"
  echo 0x0200 >"$GADGET/bcdUSB"
  mkdir -p "$GADGET/strings/0x409" "$GADGET/configs/c.1/strings/0x409" "$GADGET/functions/ffs.vdu"
  echo Vantora >"$GADGET/strings/0x409/manufacturer"
  echo "USB BD drive" >"$GADGET/strings/0x409/product"
  echo VDU0000000001 >"$GADGET/strings/0x409/serialnumber"
  echo "Bulk-Only" >"$GADGET/configs/c.1/strings/0x409/configuration"
  # Bus-powered, the most a USB 2.0 port gives.
  echo 500 >"$GADGET/configs/c.1/MaxPower"
  [ -e "$GADGET/configs/c.1/ffs.vdu" ] || ln -s "$GADGET/functions/ffs.vdu" "$GADGET/configs/c.1/" || return 14
  mkdir -p "$FFS"
  mounted "$FFS" || mount -t functionfs vdu "$FFS" || return 15
  ctl=/tmp/usb-drive.sock
  rm -f "$ctl"
  "$program" serve --ffs "$FFS" --control "$ctl" --trace "$trace" "$@" \
    >"$trace.out" 2>&1 </dev/null &
  pid=$!
  # usb-drive opens its control socket once FunctionFS took its descriptors.
  i=0
  while [ ! -S "$ctl" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
      warn "usb-drive did not start: $(cat "$trace.out")"
      return 16
    fi
    sleep 0.1
  done
  plugged=$(cut -d' ' -f1 /proc/uptime)
  echo "$udc" >"$GADGET/UDC" || return 17
  # usb-storage waits a second (delay_use) before it scans the device.
  sg="" sr=""
  i=0
  while [ $i -lt 300 ]; do
    for d in /sys/class/scsi_generic/sg*; do
      case $(readlink -f "$d/device") in */usb*) ;; *) continue ;; esac
      grep -q VBR-1200 "$d/device/model" 2>/dev/null || continue
      sg=/dev/${d##*/}
      for b in "$d"/device/block/sr*; do [ -e "$b" ] && sr=/dev/${b##*/}; done
    done
    [ -n "$sg" ] && [ -e "$sg" ] && [ -n "$sr" ] && [ -e "$sr" ] && break
    i=$((i + 1))
    sleep 0.1
  done
  if [ -z "$sg" ] || [ -z "$sr" ]; then
    warn "no node of the USB drive"
    dmesg | tail -n 30
    return 18
  fi
  driver=$(basename "$(readlink -f "$(readlink -f "/sys/class/scsi_generic/${sg#/dev/}/device")/../../../driver")")
  printf 'USB_SG=%s\nUSB_SR=%s\nUSB_CTL=%s\nUSB_GADGET=%s\nUSB_PID=%s\nUSB_DRIVER=%s\n' \
    "$sg" "$sr" "$ctl" "$GADGET" "$pid" "$driver" >"$env"
  ready=$(awk -v a="$plugged" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.2f", b - a }')
  echo "@@USB-NODES sg=$sg sr=$sr driver=$driver seconds=$ready"
  return 0
}

unplug() {
  # shellcheck source=/dev/null
  . "$1"
  echo "" >"$USB_GADGET/UDC"
}

case ${1:-} in
  up) shift; up "$@" ;;
  unplug) unplug "$2" ;;
  *) echo "usage: usb-up.sh up PROGRAM ENV-FILE TRACE [OPTION...] | unplug ENV-FILE" >&2; exit 2 ;;
esac
