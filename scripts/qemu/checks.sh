# shellcheck shell=bash
# The PASS/FAIL bookkeeping of the QEMU stages and self-tests. Source it; it counts in
# PASSED and FAILED and collects timing lines in TIMINGS.
PASSED=0
FAILED=0
TIMINGS=()

pass() {
  PASSED=$((PASSED + 1))
  printf 'PASS %s\n' "$*"
}
fail() {
  FAILED=$((FAILED + 1))
  printf 'FAIL %s\n' "$*"
}
# expect NAME ACTUAL WANTED
expect() {
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: got $(printf '%q' "$2"), want $(printf '%q' "$3")"; fi
}
# check NAME STATUS DETAIL: passed when STATUS is 0
check() {
  if (($2 == 0)); then pass "$1"; else fail "$1: $3"; fi
}
# timed LABEL COMMAND...: runs the command and adds its time to TIMINGS.
timed() {
  local label=$1 start
  shift
  start=$(qemu_now)
  "$@"
  TIMINGS+=("$label $(qemu_elapsed "$start")s")
}
