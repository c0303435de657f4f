#!/bin/sh
# shellcheck disable=SC2086  # the CDBs below are split into one argument per byte on purpose
# Guest half of scripts/qemu/selftest-linux.sh: sgprobe against the emulated drive, as root,
# as a user outside cdrom and as one in it. The host judges what this prints.
# shellcheck source=../../scripts/qemu/guest/functions.sh
. /etc/vdu/functions.sh

INQUIRY="12 00 00 00 60 00"
READ_BUFFER="3C 02 F1 00 00 00 00 00 30 00 00 00"
TEST_UNIT_READY="00 00 00 00 00 00"

# VDU_MODE=change: the host puts a disc in through QMP when asked; the drive must report the
# change (unit attention 6/28/00) and then be ready.
if [ "${VDU_MODE:-}" = change ]; then
  vdu_section tur-before sgprobe /dev/sg0 0 $TEST_UNIT_READY
  echo "@@VDU-HOST insert"
  i=0
  while [ $i -lt 300 ]; do
    out=$(sgprobe /dev/sg0 0 $TEST_UNIT_READY)
    case $out in *sense=6/28/00*) echo "$out" >/tmp/attention ;; esac
    echo "$out" | grep -q '^status=0x00 ' && break
    sleep 0.1
    i=$((i + 1))
  done
  vdu_section attention cat /tmp/attention
  vdu_section tur-after sgprobe /dev/sg0 0 $TEST_UNIT_READY
  vdu_section readbuffer-after sgprobe /dev/sg0 48 $READ_BUFFER
  exit 0
fi

vdu_section lsscsi cat /sys/class/scsi_device/*/device/model
vdu_mark 1
vdu_section sg-inquiry sgprobe /dev/sg0 96 $INQUIRY
vdu_mark 2
vdu_section sg-readbuffer sgprobe /dev/sg0 48 $READ_BUFFER
vdu_mark 3
vdu_section sr-readbuffer sgprobe /dev/sr0 48 $READ_BUFFER
vdu_mark 4
vdu_section user-sg vdu_as_user tester sgprobe /dev/sg0 48 $READ_BUFFER
vdu_section user-sr vdu_as_user tester sgprobe /dev/sr0 48 $READ_BUFFER
vdu_mark 5
vdu_section cdrom-sg vdu_as_user cduser sgprobe /dev/sg0 48 $READ_BUFFER
vdu_mark 6
vdu_section sg-vendor sgprobe /dev/sg0 0 E0 00 00 00 00 00 00 00 00 00
vdu_mark 7
exit 0
