# shellcheck shell=bash
# The dialog of each architecture while the maker's drive comes and goes behind the guest
# kernel's SCSI target. Sourced last by tests/qemu/stack-job.sh: the removed case has left the
# drive's LUN unlinked. With the dialog open and no drive of the maker's shown, the LUN is
# linked again; winedrive.exe gives the new sr node F: through Wine's mount manager
# (IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE, as winecfg does) and then sends the volume arrival itself,
# since that manager broadcasts nothing for a letter defined so; the dialog must show the
# drive, and its settings are applied. Then the LUN is unlinked, F: taken away and the removal
# sent: the drive must leave the list. One mark in the drive's trace per step; the host judges
# (tests/qemu/stack-hotplug-check.sh).

# hotplug_node: the sr node of the maker's drive once the kernel has made it (20 s at most).
hotplug_node() {
  local i d b
  for ((i = 0; i < 200; i++)); do
    for d in /sys/class/scsi_generic/sg*; do
      grep -q VBR-1200 "$d/device/model" 2>/dev/null || continue
      for b in "$d"/device/block/sr*; do
        [[ -e $b && -e /dev/${b##*/} ]] && { echo "/dev/${b##*/}"; return 0; }
      done
    done
    sleep 0.1
  done
  return 1
}

# hotplug_wine ARCH NAME ARGS...: one run of that architecture's winedrive.exe.
hotplug_wine() {
  local arch=$1 name=$2
  shift 2
  vdu_run "$arch" "$name" 120 "$VDU_STAGE_BIN/$arch/winedrive.exe" "$@"
}

mkdir -p /mnt/vdu-f
for arch in $ARCHS; do
  [[ ${VDU_STACK_DIALOG:-1} == 1 ]] || break
  d=w$arch-hotplug
  hotplug_start=$(cut -d' ' -f1 /proc/uptime)
  stack_model case "$d"
  # E: names the drive's old node, which the kernel may hand out again: no letter is to reach
  # the drive until it is given F:. Wine's mount manager takes the letter away but leaves its
  # device link (e::), through which \\.\E: would still open the node.
  hotplug_wine "$arch" "$d-unletter" remove E || true
  rm -f "$(vdu_prefix "$arch")/dosdevices/e::"
  # A window that notes every WM_DEVICECHANGE, to tell what Wine itself sends meanwhile.
  vdu_start "$arch" "$d-listen" "$VDU_STAGE_BIN/$arch/winedrive.exe" listen 900 || true
  vdu_start "$arch" "$d" "$VDU_STAGE_BIN/$arch/VantoraDriveUtility.exe" || true
  for _ in 1 2 3; do
    drive "$arch" "$d-none" wait-window 180 ";" wait-text 1006 "Target is not found" 100 && break
    grep -q 'does not answer' "$RESULTS/$d-none.err" || break
  done
  if [[ $(cat "$RESULTS/$d-none.rc") != 0 ]]; then
    vdu_screenshot "$d-failed" || true
    vdu_wait "$d" 5 || true
    continue
  fi
  for _ in $(seq 600); do
    grep -q listening "$RESULTS/$d-listen.out" 2>/dev/null && break
    sleep 0.1
  done
  # The drive comes: its LUN, the kernel's nodes, Wine's letter, the broadcast.
  stack_model mark "$d-arrive"
  ln -s "$DEV" "$LUN/vantora" || say "WARN hotplug: LUN not linked"
  node=$(hotplug_node) || say "WARN hotplug: no node of the maker's drive"
  echo "@@HOTPLUG $arch node=$node"
  hotplug_wine "$arch" "$d-define" define F "$node" /mnt/vdu-f --announce || true
  # The report is written a line at a time: wait for its last value.
  drive "$arch" "$d-arrived" wait-rows 1 120 ";" wait-text 1006 "SONVERA : Standard Mode" 100 || true
  # Its settings applied: Performance Mode.
  stack_model mark "$d-apply"
  drive "$arch" "$d-apply" click 1004 ";" click 1008 ";" wait-text 1006 complete 100 || true
  # The drive goes: the LUN unlinked, the letter taken away, the removal sent.
  stack_model mark "$d-gone"
  rm "$LUN/vantora" || say "WARN hotplug: LUN not unlinked"
  hotplug_wine "$arch" "$d-unplug" remove F --announce || true
  drive "$arch" "$d-left" wait-rows 0 120 ";" wait-text 1006 "Target is not found" 100 || true
  vdu_wait "$d-listen" 1 || true
  drive "$arch" "$d-close" close ";" wait-gone 60 || true
  vdu_wait "$d" 60 || true
  echo "@@TIME $d $(awk -v a="$hotplug_start" -v b="$(cut -d' ' -f1 /proc/uptime)" \
    'BEGIN { printf "%.2f", b - a }')"
done
