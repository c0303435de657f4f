#!/bin/sh
# Session setup of scripts/qemu-stack.sh, run as root in the Wine guest's chroot before Wine
# starts: the maker's drive played by tcmu-drive (the drive model) as a TCMU user-space device
# of the kernel's SCSI target, on the loopback fabric, beside QEMU's emulated drive. Leaves
# tcmu-drive running, /tmp/stack.env (SG, SR: the drive's nodes) and the users of the cases.
# Env: VDU_STAGE_BIN (vdu, tcmu-drive). Exit code 0 once the drive's nodes are there.
BIN=${VDU_STAGE_BIN:?}
R=/vdu-results
CTL=/tmp/model.sock
CFG=/sys/kernel/config
T=$CFG/target
DEV=$T/core/user_0/vantora
TPG=$T/loopback/naa.5001405a0b1c2d3e/tpgt_1
LUN=$TPG/lun/lun_0

# Kernel messages (the target's aborts) stay off the console the host reads.
dmesg -n 1

# A user without rights on the drive and one in its group (the host's own users stay).
grep -q '^vdutester:' /etc/passwd || {
  echo 'vdutester:x:2000:2000::/tmp:/bin/sh' >>/etc/passwd
  echo 'vducd:x:2001:2001::/tmp:/bin/sh' >>/etc/passwd
  echo 'vdutester:x:2000:' >>/etc/group
  echo 'vducd:x:2001:' >>/etc/group
  sed -i 's/^\(cdrom:x:24:.\{1,\}\)$/\1,vducd/; s/^cdrom:x:24:$/cdrom:x:24:vducd/' /etc/group
}

mountpoint -q "$CFG" || mount -t configfs configfs "$CFG" || exit 10
mkdir -p "$DEV" || exit 11
printf dev_config=model/E >"$DEV/control"
printf dev_size=1048576 >"$DEV/control"
echo 1 >"$DEV/enable" || exit 12
"$BIN/tcmu-drive" serve --name vantora --control "$CTL" --trace "$R/trace.log" \
  >"$R/handler.log" 2>&1 </dev/null &
i=0
while [ ! -S "$CTL" ]; do
  i=$((i + 1))
  [ $i -gt 100 ] && { cat "$R/handler.log"; exit 13; }
  sleep 0.1
done
mkdir -p "$TPG" || exit 14
echo naa.5001405f0e1d2c3b >"$TPG/nexus" || exit 15
# One LUN: a LUN added beside a live one queues a unit attention (3F/0E) on the other.
mkdir -p "$LUN" || exit 16
ln -s "$DEV" "$LUN/vantora" || exit 17

SG=""
SR=""
i=0
while [ $i -lt 100 ]; do
  for d in /sys/class/scsi_generic/sg*; do
    grep -q VBR-1200 "$d/device/model" 2>/dev/null || continue
    SG=/dev/${d##*/}
    for b in "$d"/device/block/sr*; do [ -e "$b" ] && SR=/dev/${b##*/}; done
  done
  [ -e "$SG" ] && [ -e "$SR" ] && break
  i=$((i + 1))
  sleep 0.1
done
if [ ! -e "$SG" ] || [ ! -e "$SR" ]; then
  echo "no node of the maker's drive"
  dmesg | tail -n 30
  exit 18
fi
for node in /dev/sg* /dev/sr*; do
  chown 0:24 "$node"
  chmod 0660 "$node"
done
printf 'SG=%s\nSR=%s\nCTL=%s\nLUN=%s\nDEV=%s\n' "$SG" "$SR" "$CTL" "$LUN" "$DEV" >/tmp/stack.env
# E: of the Wine prefixes.
echo "$SR" >/tmp/vdu-e-node
echo "@@NODES sg=$SG sr=$SR"
exit 0
