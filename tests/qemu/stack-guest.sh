#!/bin/sh
# The Linux cases of scripts/qemu-stack.sh (tests/qemu/stack-job.sh runs them in the Wine
# guest's chroot, after tests/qemu/stack-up.sh): vdu against the maker's drive that
# tcmu-drive plays behind the kernel's SCSI target, beside QEMU's emulated drive (another
# maker's). Each case starts from a fresh drive ("case NAME" in the model's trace), may add
# faults, and runs one program between @@BEGIN/@@END NAME. The host judges.
#   stack-guest.sh linux     every case but the removal
#   stack-guest.sh removed   the drive removed in the middle of an Apply (the last case)
# shellcheck source=../../scripts/qemu/guest/functions.sh
. "$VDU_ROOT/scripts/qemu/guest/functions.sh"
model() { tcmu-drive ctl "$CTL" "$*" >/dev/null || echo "@@VDU-WARN model: $*"; }


. /tmp/stack.env
PATH=${VDU_STAGE_BIN:?}:$PATH
export PATH

linux_cases() {
# --- vdu on Linux -------------------------------------------------------------------------
model case scan
run scan vdu scan
model case scan-json
run scan-json vdu scan --json
model case show
run show vdu show "$SG"
model case show-sr
run show-sr vdu show "$SR" --json
model case show-default
run show-default vdu show

# One setting at a time: NAME|ARGUMENTS
for c in \
  "peak-on|--peak-power on" "peak-on-save|--peak-power on --save" \
  "peak-off|--peak-power off" "peak-off-save|--peak-power off --save" \
  "quiet-quiet|--quiet quiet" "quiet-quiet-save|--quiet quiet --save" \
  "quiet-persistent|--quiet persistent" "quiet-performance-save|--quiet performance --save" \
  "quiet-standard|--quiet standard" "quiet-standard-save|--quiet standard --save" \
  "read-perfect|--read-error perfect" "read-master|--read-error master" \
  "read-standard|--read-error standard" "read-save-refused|--read-error standard --save"; do
  name=${c%%|*}
  model case "set-$name"
  # shellcheck disable=SC2086  # the arguments are words
  run "set-$name" vdu set "$SG" ${c#*|}
done
model case set-three
run set-three vdu set "$SG" --peak-power off --quiet performance --read-error master --save
model case restore
model image E 17=1 2=0 4=1 5=0xFE
run restore vdu restore "$SG"
model case restore-show
model image E 17=1 2=0 4=1 5=0xFE
run restore-show sh -c "vdu restore $SG && vdu show $SG"

model case disc
model disc E present
run disc vdu set "$SG" --quiet quiet
model case loading
model disc E loading 0
run loading vdu restore "$SG"
model case unconfirmed
model ignore-writes E peak 6
run unconfirmed vdu set "$SG" --peak-power on
model case fallback
model ignore-writes E quiet 6
run fallback vdu set "$SG" --quiet performance
model case not-offered
model image E 16=0
run not-offered vdu set "$SG" --peak-power on
model case no-rights
# setpriv, not su: the users of the cases have no password entry for PAM.
run no-rights setpriv --reuid=2000 --regid=2000 --clear-groups vdu show "$SG"
model case cdrom-group
run cdrom-group setpriv --reuid=2001 --regid=2001 --groups=24 vdu show "$SG"
model case other-drive
run other-drive vdu set /dev/sg0 --quiet quiet

# --- faults through the kernel ------------------------------------------------------------
model case ua-identity
model fault E fail opcode=0x3C buffer=0xF1 status=0x02 sense=06/29/00
run ua-identity vdu show "$SG"
model case ua-settings
model fault E fail opcode=0x3C buffer=0xF4 status=0x02 sense=06/29/00
run ua-settings vdu show "$SG"
model case short-settings
model fault E short opcode=0x3C buffer=0xF4 bytes=8
run short-settings vdu set "$SG" --peak-power on
model case held
model fault E late opcode=0x3C buffer=0xF4 ms=13000
run held vdu show "$SG"
# The kernel aborts the command at its time-out and waits for the drive's late answer.
model wait-idle
model case after-held
run after-held vdu show "$SG"
}

removed_case() {
# The drive goes away in the middle of an Apply: its quiet-mode command is held, the LUN
# is unlinked (which waits for that command), then the command is let go.
model case removed
model fault E never opcode=0xBB
vdu set "$SG" --peak-power off --quiet performance --read-error perfect >/tmp/removed.out 2>&1 &
pid=$!
vdu_wait_held tcmu-drive ctl "$CTL" held
removed_start=$(cut -d' ' -f1 /proc/uptime)
rm "$LUN/vantora" &
unlink_pid=$!
sleep 1
model release
vdu_removed removed "$pid" /tmp/removed.out "$removed_start"
wait "$unlink_pid"
echo "@@UNLINK rc=$?"
run removed-after vdu show "$SG"
}

case ${1:-} in
  linux) linux_cases ;;
  removed) removed_case ;;
  *) echo "usage: stack-guest.sh linux|removed" >&2; exit 2 ;;
esac
exit 0
