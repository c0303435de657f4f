# shellcheck shell=dash  # busybox ash, which has local too
# Helpers for guest test scripts (/etc/vdu/functions.sh in every image; busybox sh).
# The host reads what they print from the console (qemu_console_section in lib.sh).

# vdu_mark N: a marker in the drive's trace (qemu_trace_cdbs splits there), and on the console.
vdu_mark() {
  /bin/sgprobe --mark "$1" /dev/sg0 >/dev/null
  echo "@@VDU-MARK $1"
}

# vdu_section NAME COMMAND...: runs the command with its output between "@@BEGIN NAME" and
# "@@END NAME rc=N".
vdu_section() {
  local name=$1 rc
  shift
  echo "@@BEGIN $name"
  "$@" 2>&1
  rc=$?
  echo "@@END $name rc=$rc"
  return 0
}

# run NAME COMMAND...: vdu_section, then "@@TIME NAME SECONDS", its wall time.
run() {
  run_name=$1
  shift
  run_start=$(cut -d' ' -f1 /proc/uptime)
  vdu_section "$run_name" "$@"
  elapsed "$run_name" "$run_start"
}
# elapsed NAME START: "@@TIME NAME SECONDS" since START (uptime seconds).
elapsed() {
  echo "@@TIME $1 $(awk -v a="$2" -v b="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.2f", b - a }')"
}

# vdu_wait_held COMMAND...: waits (10 s at most) until COMMAND prints "ok 1", e.g.
# "tcmu-drive ctl SOCKET held": the drive holds the one request.
vdu_wait_held() {
  i=0
  until [ "$("$@")" = "ok 1" ]; do
    i=$((i + 1))
    [ $i -gt 100 ] && { echo "@@VDU-WARN nothing held"; break; }
    sleep 0.1
  done
}
# vdu_removed NAME PID OUTPUT START: waits (30 s at most) for the program PID, a child of this
# shell that ran into the drive's removal, then prints OUTPUT, what it wrote, as section NAME
# and its time since START (uptime seconds).
vdu_removed() {
  i=0
  while kill -0 "$2" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 300 ] && { kill "$2"; echo "@@VDU-WARN vdu hung after the removal"; break; }
    sleep 0.1
  done
  wait "$2"
  removed_rc=$?
  echo "@@BEGIN $1"
  cat "$3"
  echo "@@END $1 rc=$removed_rc"
  elapsed "$1" "$4"
}

# vdu_as_user USER COMMAND...: the command as USER, with USER's groups from /etc/group:
# tester (uid 1000) is in no group of the drive, cduser (uid 1001) is in cdrom.
# Words are joined with spaces: keep arguments free of quotes.
vdu_as_user() {
  local user=$1
  shift
  su -s /bin/sh "$user" -c "$*"
}
