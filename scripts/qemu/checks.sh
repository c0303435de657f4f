# shellcheck shell=bash
# The PASS/FAIL bookkeeping of the QEMU stages and self-tests, and what else they share. Source
# it; it counts in PASSED and FAILED and collects timing lines in TIMINGS.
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

# boot_each RUNNER SPEC...: RUNNER SPEC for every guest spec, side by side unless
# VDU_QEMU_PARALLEL=0; each runner records its own outcome.
boot_each() {
  local runner=$1 spec pids=() pid
  shift
  for spec in "$@"; do
    if [[ ${VDU_QEMU_PARALLEL:-1} == 1 ]]; then
      "$runner" "$spec" &
      pids+=($!)
    else
      "$runner" "$spec"
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
}

# field TEXT KEY: the value of KEY= on a probe's lines.
field() { grep -o "\\b$2=[^ ]*" <<<"$1" | head -n 1 | cut -d= -f2- || true; }

# text HEX FROM COUNT: bytes FROM..FROM+COUNT-1 of a hex string as text, trailing blanks cut.
text() { printf '%b' "$(printf '%s' "${1:$(($2 * 2)):$(($3 * 2))}" | sed 's/../\\x&/g')" | sed 's/ *$//'; }

# console_value DIR PATTERN KEY: the number after KEY= on the first line of the guest's console
# that matches PATTERN, e.g. console_value DIR '@@VDU-EXIT' uptime.
console_value() {
  tr -d '\r' <"$1/console.log" 2>/dev/null | grep -a -m1 -- "$2" |
    sed -n "s/.*$3=\([0-9.]*\).*/\1/p" || true
}

# wall DIR: how long the guest ran, in seconds of the host's clock.
wall() { awk '$1 == "wall" { print $2 }' "$1/timing" 2>/dev/null || true; }
