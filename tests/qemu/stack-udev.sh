# shellcheck shell=sh
# The packaged udev rule under a real systemd-udevd, sourced by tests/qemu/stack-up.sh (sh, as
# root, in the Wine guest's chroot, whose layer above the host's root is a throwaway tmpfs).
#   udev_up       installs vdu, the rule, the units and /etc/vdu.conf where the Debian package
#                 puts them, leaves the rule the only one udevd can read, starts systemd-udevd
#                 (the udevadm of Debian's udev package, $VDU_UDEVADM) and a monitor of its
#                 scsi_generic events; call it before the maker's drive appears
#   udev_report SG
#                 once SG is there: waits for udevd, replays the "add" of every scsi_generic
#                 node as boot does (so QEMU's drive, there since boot, meets the rule too),
#                 prints what udevd read and said (sections udev-rules, udev-monitor,
#                 udev-info-maker, udev-info-other), stops udevd; UDEV_UNIT: the unit udev
#                 asked systemd for on SG's behalf
#   UDEV_TAG      put before the names of those sections and of the @@UDEVD and @@TIME lines
#                 (empty for the first drive; tests/qemu/usb-guest.sh calls both again for the
#                 USB drive's arrival)
# udevd runs only here, before the cases: they find the nodes as before, with no daemon
# changing them. systemd is not PID 1 in the guest, so no unit is started by udevd's word:
# tests/qemu/unit-run.py carries the instance out from the unit file (stack-guest.sh).
# The guest's PID 1 lives outside this chroot: without this, udevadm takes itself to be in a
# chroot and ignores trigger, settle and control.
# And no pager: the console is a terminal.
SYSTEMD_IGNORE_CHROOT=1
SYSTEMD_PAGER='cat'
export SYSTEMD_IGNORE_CHROOT SYSTEMD_PAGER
# The udevadm's own libsystemd-shared, where the host's is of another version.
udevadm() { LD_LIBRARY_PATH=${VDU_UDEV_LIBS:-} command udevadm "$@"; }
UDEV_RULES_DIRS="/etc/udev/rules.d /run/udev/rules.d /usr/local/lib/udev/rules.d /usr/lib/udev/rules.d"

udev_up() {
  UDEV_START=$(cut -d' ' -f1 /proc/uptime)
  pkg=$VDU_ROOT/packaging/linux
  cp "$VDU_STAGE_BIN/vdu" /usr/bin/vdu
  mkdir -p /usr/lib/systemd/system
  cp "$pkg/vdu-apply@.service" "$pkg/vdu-resume.service" /usr/lib/systemd/system/
  cp "$pkg/vdu.conf" /etc/vdu.conf
  # The host's own rules (systemd's, lvm's...) stay out: an empty tmpfs over each folder.
  for d in $UDEV_RULES_DIRS; do
    mkdir -p "$d"
    mount -t tmpfs tmpfs "$d"
  done
  cp "$pkg/60-vdu.rules" /usr/lib/udev/rules.d/
  ln -sf "${VDU_UDEVADM:?}" /usr/bin/udevadm
  ln -sf /usr/bin/udevadm /usr/lib/systemd/systemd-udevd
  # A socket left by an earlier udevd would answer the wait below at once.
  rm -f /run/udev/control
  LD_LIBRARY_PATH=${VDU_UDEV_LIBS:-} SYSTEMD_LOG_TARGET=console /usr/lib/systemd/systemd-udevd --debug --resolve-names=never \
    >/vdu-results/udevd.log 2>&1 </dev/null &
  UDEVD_PID=$!
  i=0
  until [ -S /run/udev/control ]; do
    i=$((i + 1))
    [ $i -gt 200 ] && { echo "@@VDU-WARN systemd-udevd did not start"; break; }
    sleep 0.1
  done
  # Not through the function above: $! must be the monitor itself, or the kill below leaves it
  # running, writing into the log of the next udev_up.
  LD_LIBRARY_PATH=${VDU_UDEV_LIBS:-} /usr/bin/udevadm monitor --udev --property \
    --subsystem-match=scsi_generic >/tmp/udev-monitor.log 2>&1 &
  UDEV_MONITOR_PID=$!
  # The monitor listens once its banner is out.
  i=0
  until grep -q UDEV /tmp/udev-monitor.log 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "@@VDU-WARN udevadm monitor did not start"; break; }
    sleep 0.1
  done
}

udev_report() {
  sg=$1
  udevadm settle --timeout=30 || echo "@@VDU-WARN udevadm settle: $?"
  udevadm trigger --action=add --subsystem-match=scsi_generic --settle ||
    echo "@@VDU-WARN udevadm trigger: $?"
  kill "$UDEV_MONITOR_PID"
  wait "$UDEV_MONITOR_PID" 2>/dev/null
  echo "@@BEGIN ${UDEV_TAG:-}udev-rules"
  grep -a 'Reading rules file' /vdu-results/udevd.log
  echo "@@END ${UDEV_TAG:-}udev-rules rc=$?"
  echo "@@BEGIN ${UDEV_TAG:-}udev-monitor"
  cat /tmp/udev-monitor.log
  echo "@@END ${UDEV_TAG:-}udev-monitor rc=0"
  maker_info=$(udevadm info --query=property --name="$sg" 2>&1)
  maker_rc=$?
  echo "@@BEGIN ${UDEV_TAG:-}udev-info-maker"
  printf '%s\n' "$maker_info"
  echo "@@END ${UDEV_TAG:-}udev-info-maker rc=$maker_rc"
  echo "@@BEGIN ${UDEV_TAG:-}udev-info-other"
  udevadm info --query=property --name=/dev/sg0 2>&1
  echo "@@END ${UDEV_TAG:-}udev-info-other rc=$?"
  # shellcheck disable=SC2034  # stack-up.sh's
  UDEV_UNIT=$(printf '%s\n' "$maker_info" | sed -n 's/^SYSTEMD_WANTS=//p')
  udevadm control --exit || echo "@@VDU-WARN udevadm control --exit: $?"
  wait "$UDEVD_PID"
  echo "@@${UDEV_TAG:-}UDEVD rc=$?"
  echo "@@TIME ${UDEV_TAG:-}udev $(awk -v a="$UDEV_START" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.2f", b - a }')"
}
