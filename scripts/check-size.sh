#!/usr/bin/env bash
# Fails when a program is larger than its size budget; prints its size otherwise.
#
#   scripts/check-size.sh --release DIR PRESET
#   scripts/check-size.sh PROGRAM BUDGET_BYTES [NAME]
#
# --release: both release programs in DIR (a win64 or win32 build) against their budgets.
# NAME (default: PROGRAM) is what the messages call it, e.g. "win64 VantoraDriveUtility.exe".
set -euo pipefail

GUI_BUDGET=262144
# vdu.exe carries the command line, JSON and both languages' texts. The budget is a
# tripwire for a runtime or debug information linked in by mistake (megabytes), not a
# goal the features must fit under: about a quarter over the largest build (win32,
# 355 KiB with --if-needed, --dry-run and the wait for a disc) leaves room for growth.
VDU_BUDGET=458752

usage() {
  echo "usage: check-size.sh --release DIR PRESET | PROGRAM BUDGET_BYTES [NAME]" >&2
  exit 2
}

kib() { awk -v b="$1" 'BEGIN { printf "%.1f KiB", b / 1024 }'; }

# check PROGRAM BUDGET NAME
check() {
  local program=$1 budget=$2 name=$3 size share
  if [[ ! $budget =~ ^[0-9]+$ ]]; then
    echo "check-size: budget must be a number of bytes, not '$budget'" >&2
    exit 2
  fi
  if [[ ! -f $program ]]; then
    echo "check-size: FAIL $name: $program does not exist (build it first)" >&2
    return 1
  fi
  size=$(stat -c %s "$program")
  share=$(awk -v s="$size" -v b="$budget" 'BEGIN { printf "%.0f", b ? 100 * s / b : 0 }')
  if ((size > budget)); then
    echo "check-size: FAIL $name is $size bytes ($(kib "$size")), over its budget of $budget bytes" \
      "($(kib "$budget")) by $((size - budget)) bytes" >&2
    return 1
  fi
  echo "check-size: ok   $name: $size bytes ($(kib "$size")), ${share}% of $budget ($(kib "$budget"))"
}

case ${1:-} in
  -h | --help)
    awk 'NR > 1 { if (!/^#/) exit; print }' "$0"  # the opening comment: no line count to keep in step
    exit 0
    ;;
  --release)
    (($# == 3)) || usage
    failed=0
    check "$2/VantoraDriveUtility.exe" "$GUI_BUDGET" "$3 VantoraDriveUtility.exe" || failed=1
    check "$2/vdu.exe" "$VDU_BUDGET" "$3 vdu.exe" || failed=1
    exit "$failed"
    ;;
esac
(($# >= 2 && $# <= 3)) || usage
check "$1" "$2" "${3:-$1}"
