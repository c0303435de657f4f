#!/usr/bin/env bash
# Measures the program against its goals: release sizes, idle CPU of the open dialog under
# Wine, and the command worker's cost per command.
#
#   scripts/measure.sh [--size] [--idle] [--bench] [--runs N] [--baseline] [--no-build]
#
#   --size      stripped sizes of the win64 and win32 programs against their budgets
#   --idle      CPU of the open dialog (link build, Wine, Xvfb, drive model on E:) over
#               VDU_IDLE_SECONDS (20) once its log box has filled, program + wineserver as a
#               share of one core (goal: at most 0.5%), and each process of the prefix
#   --bench     the worker's overhead per command from the native-bench build (goal: at most
#               5% of a 1 ms command)
#   --runs N    repeat the idle measurement N times, each on a fresh start (default 1)
#   --baseline  with --idle: also once with the model playing another maker's drive, so that
#               the dialog opens no drive and runs no poller: Wine's own share (not a goal)
#   --no-build  use what is built
#
# Without a part option, all three. Exits 1 when a budget or goal is missed.
# VDU_BUILD_PREFIX as in scripts/test.sh. Work files: build/measure/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=lib/wine-env.sh
source "$ROOT/scripts/lib/wine-env.sh"

IDLE_SECONDS=${VDU_IDLE_SECONDS:-20}
# The log box fills one line per timer tick; the poller's first reads follow.
IDLE_SETTLE_SECONDS=${VDU_IDLE_SETTLE_SECONDS:-5}
IDLE_GOAL_PCT=0.5
OVERHEAD_GOAL_PCT=5

parts=()
runs=1
baseline=0
build=1
while (($# > 0)); do
  case $1 in
    --size) parts+=(size) ;;
    --idle) parts+=(idle) ;;
    --bench) parts+=(bench) ;;
    --runs)
      runs=${2:-}
      [[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "measure: --runs needs a count" >&2; exit 2; }
      shift
      ;;
    --baseline) baseline=1 ;;
    --no-build) build=0 ;;
    -h | --help)
      awk 'NR > 1 { if (!/^#/) exit; print }' "$0"  # the opening comment: no line count to keep in step
      exit 0
      ;;
    *)
      echo "measure: unknown argument $1 (try --help)" >&2
      exit 2
      ;;
  esac
  shift
done
((${#parts[@]} > 0)) || parts=(size idle bench)
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

PREFIX=${VDU_BUILD_PREFIX:-build/}
WORK=$ROOT/build/measure
mkdir -p "$WORK"
missed=0

build_preset() {
  echo "measure: building $1"
  if ! { cmake --preset "$1" -B "$ROOT/${PREFIX}$1" && cmake --build "$ROOT/${PREFIX}$1" -j2; } \
    >"$WORK/build-$1.log" 2>&1; then
    tail -30 "$WORK/build-$1.log" >&2
    echo "measure: build of $1 failed (log: $WORK/build-$1.log)" >&2
    exit 1
  fi
}

if ((build)); then
  bash scripts/install-deps.sh >"$WORK/deps.log" 2>&1 || { cat "$WORK/deps.log" >&2; exit 1; }
  wants size && { build_preset win64; build_preset win32; }
  wants idle && { build_preset link; build_preset native; }
  wants bench && build_preset native-bench
fi

# ---------------------------------------------------------------------------------------------
# Sizes.

measure_size() {
  echo
  echo "== size (stripped release programs)"
  local preset name file
  for preset in win64 win32; do
    bash scripts/check-size.sh --release "$ROOT/${PREFIX}$preset" "$preset" || missed=1
    for name in VantoraDriveUtility.exe vdu.exe; do
      file=$ROOT/${PREFIX}$preset/$name
      # A symbol table or debug sections would make the size meaningless.
      if [[ -f $file ]] && { x86_64-w64-mingw32-nm "$file" 2>&1 | grep -qv 'no symbols' ||
        x86_64-w64-mingw32-objdump -h "$file" | grep -q ' \.debug'; }; then
        echo "measure: $preset $name is not stripped" >&2
        missed=1
      fi
    done
  done
}

# ---------------------------------------------------------------------------------------------
# Idle CPU under Wine.

CLK_TCK=$(getconf CLK_TCK)
IDLE_PREFIX="" MODEL_PID="" XVFB_PID="" PROGRAM_BG=""

idle_cleanup() {
  if [[ -n $IDLE_PREFIX ]]; then
    WINEPREFIX=$IDLE_PREFIX wineserver -k 2>/dev/null || true
  fi
  if [[ -n $PROGRAM_BG ]]; then
    kill "$PROGRAM_BG" 2>/dev/null || true
    wait "$PROGRAM_BG" 2>/dev/null || true
  fi
  model_stop "$MODEL_PID"
  xvfb_stop "$XVFB_PID"
  IDLE_PREFIX="" MODEL_PID="" XVFB_PID="" PROGRAM_BG=""
}
trap 'set +eu; idle_cleanup' EXIT
trap 'exit 130' INT TERM

# read_ticks VAR STATFILE: VAR = utime + stime in clock ticks (for a process: every thread,
# living or ended), or empty when it is gone. No subshell, so that a round of readings
# takes next to no time. The name field may hold blanks: skip past its ')'.
read_ticks() {
  local line fields
  printf -v "$1" '%s' ""
  { read -r line <"$2"; } 2>/dev/null || return 0
  read -r -a fields <<<"${line##*) }"
  printf -v "$1" '%s' $((fields[11] + fields[12]))
}

# wine_pids PREFIX: the Wine processes of the prefix (the program, wineserver, Wine's own
# services), known by their executable and the prefix in their environment.
wine_pids() {
  local dir exe
  for dir in /proc/[0-9]*; do
    exe=$(readlink "$dir/exe" 2>/dev/null) || continue
    [[ $exe == */wine* ]] || continue
    if { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$1"; then
      echo "${dir#/proc/}"
    fi
  done
}

process_name() {
  local comm cmd
  comm=$(cat "/proc/$1/comm" 2>/dev/null) || true
  cmd=$({ tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null) || true
  if [[ $comm == wineserver* ]]; then
    echo wineserver
  elif [[ $cmd =~ ([A-Za-z0-9_.-]+\.exe) ]]; then
    echo "${BASH_REMATCH[1]}"
  else
    echo "${comm:-?}"
  fi
}

pct() { awk -v t="$1" -v hz="$CLK_TCK" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

# One idle measurement on a fresh start; prints one line per process and the total.
# measure_idle_once RUN [baseline]
measure_idle_once() {
  local run=$1 kind=${2:-} dir=$WORK/idle-$1
  rm -rf "$dir"
  mkdir -p "$dir"
  IDLE_PREFIX=$dir/prefix
  wine_copy_prefix "$WORK/prefix-template" "$IDLE_PREFIX"
  export LC_ALL=C.UTF-8
  local drive=E:maker settle=$IDLE_SETTLE_SECONDS
  local wait=(wait-window 30 ";" wait-text 1006 SONVERA 30)
  if [[ $kind == baseline ]]; then
    # No drive of the maker: the dialog's start waits 3.5 s and looks again, then idles
    # without a poller.
    drive=E:other settle=$((IDLE_SETTLE_SECONDS + 5)) wait=(wait-window 30)
  fi
  model_start "$dir" MODEL_PID MODEL_PORT "$ROOT/${PREFIX}native/tests/drive-model" --drive "$drive"
  xvfb_start "$dir/xvfb" XVFB_PID DISPLAY_NAME
  export WINEPREFIX=$IDLE_PREFIX DISPLAY=$DISPLAY_NAME VDU_DRIVE_LINK=127.0.0.1:$MODEL_PORT
  local driver=$ROOT/${PREFIX}link/uidriver.exe
  (cd "$dir" && exec timeout -k 5 $((IDLE_SECONDS + 180)) wine \
    "$ROOT/${PREFIX}link/VantoraDriveUtility.exe" >"$dir/program.out" 2>&1) &
  PROGRAM_BG=$!
  if ! timeout -k 5 90 wine "$driver" --wait 20 "${wait[@]}" \
    >"$dir/driver.out" 2>&1; then
    echo "measure: the dialog did not show its report (see $dir)" >&2
    idle_cleanup
    return 1
  fi
  sleep "$settle"

  # The model runs under timeout: its child is the model itself.
  local model
  model=$(pgrep -P "$MODEL_PID" | head -1)
  local pids=() names=() pid files=() i
  mapfile -t pids < <(wine_pids "$IDLE_PREFIX")
  for pid in "${pids[@]}"; do names+=("$(process_name "$pid")"); done
  pids+=("$model" "$XVFB_PID")
  names+=("drive-model" "Xvfb")
  # The program's threads too, to tell the dialog's thread from the poller's.
  local program="" tid
  for i in "${!pids[@]}"; do
    [[ ${names[$i]} == VantoraDriveUtility.exe ]] && program=${pids[$i]}
  done
  for pid in "${pids[@]}"; do files+=("/proc/$pid/stat"); done
  local tids=()
  if [[ -n $program ]]; then
    for tid in /proc/"$program"/task/*; do tids+=("${tid##*/}"); done
    for tid in "${tids[@]}"; do files+=("/proc/$program/task/$tid/stat"); done
  fi

  local before=() after=() t0 t1 value
  t0=$EPOCHREALTIME
  for i in "${!files[@]}"; do
    read_ticks value "${files[$i]}"
    before[i]=$value
  done
  sleep "$IDLE_SECONDS"
  t1=$EPOCHREALTIME
  for i in "${!files[@]}"; do
    read_ticks value "${files[$i]}"
    after[i]=$value
  done
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  delta() {
    if [[ -z ${before[$1]} || -z ${after[$1]} ]]; then echo -1; else
      echo $((after[$1] - before[$1]))
    fi
  }

  echo "run $run${kind:+ ($kind: no drive, no poller)}: $seconds s on the open dialog," \
    "${CLK_TCK} ticks/s (* counted), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  local counted=0 ticks mark
  for i in "${!pids[@]}"; do
    ticks=$(delta "$i")
    mark=" "
    if [[ ${names[$i]} == wineserver || ${names[$i]} == VantoraDriveUtility.exe ]]; then
      mark="*"
      ((ticks < 0)) || counted=$((counted + ticks))
    fi
    if ((ticks < 0)); then
      printf '  %s %-24s pid %-7s ended\n' "$mark" "${names[$i]}" "${pids[$i]}"
    else
      printf '  %s %-24s pid %-7s %4d ticks %6s%%\n' "$mark" "${names[$i]}" "${pids[$i]}" \
        "$ticks" "$(pct "$ticks" "$seconds")"
    fi
  done
  local busy=() n=${#pids[@]}
  for i in "${!tids[@]}"; do
    ticks=$(delta $((n + i)))
    ((ticks > 0)) && busy+=("${tids[$i]}:$ticks")
  done
  echo "    program threads with ticks (tid:ticks): ${busy[*]:-none} of ${#tids[@]} threads"
  local total verdict=met
  total=$(pct "$counted" "$seconds")
  awk -v t="$total" -v g="$IDLE_GOAL_PCT" 'BEGIN { exit !(t > g) }' && verdict=MISSED
  [[ $kind == baseline ]] && verdict="not a goal (no poller)"
  printf '  = program + wineserver      %4d ticks %6s%% of one core; goal <= %s%%: %s\n' \
    "$counted" "$total" "$IDLE_GOAL_PCT" "$verdict"
  if [[ $kind != baseline ]]; then
    [[ $verdict == met ]] || missed=1
    IDLE_TOTALS+=("$total")
  fi
  idle_cleanup
}

measure_idle() {
  echo
  echo "== idle (link build under Wine, one drive on the drive model, ${IDLE_SECONDS} s)"
  if [[ ! -f $WORK/prefix-template/system.reg ]]; then
    echo "measure: making the Wine prefix template (about 15 s, once)"
    wine_make_prefix "$WORK/prefix-template"
  fi
  IDLE_TOTALS=()
  local run
  for run in $(seq "$runs"); do
    measure_idle_once "$run" || { missed=1; return 0; }
  done
  if ((baseline)); then
    measure_idle_once "$((runs + 1))" baseline || missed=1
  fi
  if ((runs > 1)); then
    echo "idle: program + wineserver per run: ${IDLE_TOTALS[*]} (% of one core)"
  fi
}

# ---------------------------------------------------------------------------------------------
# Per-command cost.

measure_bench() {
  echo
  echo "== per-command cost (native-bench, in-process drive model)"
  local bench=$ROOT/${PREFIX}native-bench/tests/vdu_bench json=$WORK/bench.json
  [[ -x $bench ]] || { echo "measure: missing $bench" >&2; missed=1; return 0; }
  "$bench" --benchmark_filter='BM_(RunDriveCommand|DirectPassThrough|WorkerOverhead|StandingWorkerOverhead)' \
    --benchmark_out="$json" --benchmark_out_format=json
  # The paired benchmarks' counters, one line per service time: a thread per command (the goal),
  # and the status poller's standing worker (no goal of its own).
  local name lines
  for name in WorkerOverhead StandingWorkerOverhead; do
    lines=$(awk -F': ' -v name="\"BM_$name/service_ms:" '
      index($0, "\"name\": " name) { split($2, p, /[:\/]/); ms = p[3] }
      ms != "" && /"cpu_overhead_us"/ { c = $2 + 0 }
      ms != "" && /"direct_us"/ { d = $2 + 0 }
      ms != "" && /"overhead_pct_of_1ms"/ { o = $2 + 0 }
      ms != "" && /"worker_us"/ { w = $2 + 0 }
      ms != "" && /^    }/ {
        printf "%s %.1f %.1f %.2f %.1f\n", ms, d, w, o, c; ms = ""
      }' "$json")
    local ms direct worker overhead cpu verdict through="through the worker"
    [[ $name == StandingWorkerOverhead ]] && through="through the poller's standing worker"
    while read -r ms direct worker overhead cpu; do
      [[ -n $ms ]] || continue
      verdict=""
      if [[ $ms == 1 && $name == WorkerOverhead ]]; then
        verdict="; goal <= ${OVERHEAD_GOAL_PCT}%: met"
        if awk -v o="$overhead" -v g="$OVERHEAD_GOAL_PCT" 'BEGIN { exit !(o > g) }'; then
          verdict="; goal <= ${OVERHEAD_GOAL_PCT}%: MISSED"
          missed=1
        fi
      fi
      printf 'service %s ms: direct %s us, %s %s us (medians): overhead %s%% of' \
        "$ms" "$direct" "$through" "$worker" "$overhead"
      printf ' 1 ms%s; CPU added per command %s us\n' "$verdict" "$cpu"
    done <<<"$lines"
  done
}

wants size && measure_size
wants idle && measure_idle
wants bench && measure_bench

echo
if ((missed)); then
  echo "measure: a budget or goal was missed"
  exit 1
fi
echo "measure: every budget and goal met"
