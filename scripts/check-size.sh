#!/usr/bin/env bash
# Fails when a program is larger than its size budget; prints its size otherwise.
#
#   scripts/check-size.sh PROGRAM BUDGET_BYTES [NAME]
#
# NAME (default: PROGRAM) is what the messages call it, e.g. "win64 VantoraDriveUtility.exe".
set -euo pipefail

if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,6p' "$0"
  exit 0
fi
if (($# < 2 || $# > 3)); then
  echo "usage: check-size.sh PROGRAM BUDGET_BYTES [NAME]" >&2
  exit 2
fi

program=$1
budget=$2
name=${3:-$1}

if [[ ! $budget =~ ^[0-9]+$ ]]; then
  echo "check-size: budget must be a number of bytes, not '$budget'" >&2
  exit 2
fi
if [[ ! -f $program ]]; then
  echo "check-size: FAIL $name: $program does not exist (build it first)" >&2
  exit 1
fi

size=$(stat -c %s "$program")
kib() { awk -v b="$1" 'BEGIN { printf "%.1f KiB", b / 1024 }'; }
share=$(awk -v s="$size" -v b="$budget" 'BEGIN { printf "%.0f", b ? 100 * s / b : 0 }')

if ((size > budget)); then
  echo "check-size: FAIL $name is $size bytes ($(kib "$size")), over its budget of $budget bytes" \
    "($(kib "$budget")) by $((size - budget)) bytes" >&2
  exit 1
fi
echo "check-size: ok   $name: $size bytes ($(kib "$size")), ${share}% of $budget ($(kib "$budget"))"
