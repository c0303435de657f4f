# shellcheck shell=bash
# The host's verdict on tests/qemu/stack-hotplug.sh, sourced by scripts/qemu-stack.sh once the
# guest has run, with its helpers (result, writes, line, took, expect, check) and the CDBs it
# names (FA, quiet).
if [[ ${VDU_STACK_DIALOG:-1} == 1 ]]; then
  hotplug_row=$(printf '%s: %-8.8s%-16.16s%-4.4s%.9s' F VANTORA "BD-RE  VBR-1200" 1.05 "M1 240115")
  hotplug_report=$'Current drive setting\nPeak Power Reducer : OFF\nQuiet drive function : Quiet Mode\nSONVERA : Standard Mode'
  for arch in $ARCHS; do
    bits=i686
    [[ $arch == 64 ]] && bits=x86_64
    d=w$arch-hotplug
    expect "$bits dialog, drive to come: Target is not found" \
      "$(result "$d-none" rc) $(result "$d-none" out | tail -n 1)" "0 Target is not found"
    node=$(sed -n "s/^@@HOTPLUG $arch node=//p" "$CONSOLE")
    expect "$bits winedrive: Wine's mount manager gave F: to the drive's new node ${node:-?} as a CD-ROM drive, and the arrival was sent" \
      "$(result "$d-define" rc) $(result "$d-define" out)" "0 5 ${node:-?} /mnt/vdu-f"
    expect "$bits dialog: the drive that came is listed, with its report" \
      "$(result "$d-arrived" rc) $(result "$d-arrived" out)" "0 $hotplug_row"$'\n'"$hotplug_report"
    expect "$bits dialog: Apply of Performance Mode on it says complete" \
      "$(result "$d-apply" rc) $(result "$d-apply" out | tail -n 1)" "0 complete"
    expect "$bits dialog: what the drive received from that Apply" "$(writes "$d-apply" | line)" \
      "$FA 0A $(quiet 08 C1) - $FA 0180"
    # F: is bit 5 of the unit mask.
    expect "$bits Wine: no WM_DEVICECHANGE of its own as the kernel and its mount manager added and removed the drive; those winedrive sent arrived" \
      "$(result "$d-listen" out | line)" \
      "listening event=0x8000 volume unitmask=0x00000020 flags=0x0 event=0x8004 volume unitmask=0x00000020 flags=0x0"
    expect "$bits dialog: the drive gone leaves the list, named in the log" \
      "$(result "$d-left" rc) $(result "$d-left" out)" \
      "0 This drive has been disconnected:"$'\n'"$hotplug_row"$'\n'"Target is not found"
    [[ $(result "$d-close" rc) == 0 && $(result "$d" rc) == 0 ]] && ok=0 || ok=1
    check "$bits dialog: Close ends it with exit code 0 after the drive came and went" "$ok" \
      "uidriver rc $(result "$d-close" rc), dialog rc $(result "$d" rc)"
    TIMINGS+=("$bits hotplug: $(took "$d")s guest time; uidriver saw the drive $(result "$d-arrived" time)s after the arrival was sent")
  done
fi
