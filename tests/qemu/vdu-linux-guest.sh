#!/bin/sh
# Guest half of scripts/qemu-linux.sh: build/linux/vdu against QEMU's emulated SCSI CD drive,
# as root, as a user without rights on the drive and as one in its group, with a trace
# marker before each command. The host judges what this prints.
# shellcheck source=../../scripts/qemu/guest/functions.sh
. /etc/vdu/functions.sh

vdu_mark 1
vdu_section scan vdu scan
vdu_mark 2
vdu_section scan-json vdu scan --json
vdu_mark 3
vdu_section show vdu show /dev/sg0
vdu_mark 4
vdu_section set vdu set /dev/sg0 --quiet quiet --peak-power off --read-error perfect
vdu_mark 5
vdu_section show-default vdu show
vdu_mark 6
vdu_section restore-sr vdu restore /dev/sr0
vdu_mark 7
vdu_section user-scan vdu_as_user tester vdu scan
vdu_section user-show vdu_as_user tester vdu show /dev/sg0
vdu_mark 8
vdu_section cdrom-show vdu_as_user cduser vdu show /dev/sg0 --lang ja
vdu_mark 9
exit 0
