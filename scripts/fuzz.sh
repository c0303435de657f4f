#!/usr/bin/env bash
# Builds the fuzz preset and runs the libFuzzer targets of tests/fuzz: each one
# first over its committed corpus (one pass, so that a regression shows at
# once), then for a bounded time from it. Fails on any finding.
#
#   scripts/fuzz.sh [--seconds N] [--coverage] [--build-only | --no-build] [TARGET...]
#
#   TARGET       hostile_drive link_client vdu_args sysfs (default: all, one after another)
#   --seconds N  fuzzing time per target (default 60; 0: the corpus pass only)
#   --coverage   afterwards, line coverage of the product sources over the corpora
#                (a second build in build/fuzz-coverage, llvm-profdata-14 and llvm-cov-14)
#   --build-only only build the targets; --no-build: run those an earlier build made
#
# New inputs go to build/fuzz-corpus/<target>/ (kept between runs), findings to
# build/fuzz-findings/<target>/; logs to build/test-logs/fuzz-<target>.log. The builds go where
# scripts/test.sh puts them (VDU_BUILD_PREFIX).
# Needs clang-14 and libclang-rt-14-dev (llvm-14 for --coverage).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"

ALL=(hostile_drive link_client vdu_args sysfs)
seconds=60
coverage=0
build_step='do'
targets=()
while (($#)); do
  case $1 in
    --seconds)
      seconds=${2:?--seconds needs a number}
      shift
      ;;
    --seconds=*) seconds=${1#--seconds=} ;;
    --coverage) coverage=1 ;;
    --build-only) build_step=only ;;
    --no-build) build_step=skip ;;
    -h | --help)
      awk 'NR > 1 { if (!/^#/) exit; print }' "$0"  # the opening comment: no line count to keep in step
      exit 0
      ;;
    -*)
      echo "fuzz.sh: unknown option $1" >&2
      exit 2
      ;;
    *)
      if [[ ! " ${ALL[*]} " =~ \ $1\  ]]; then
        echo "fuzz.sh: unknown target $1 (targets: ${ALL[*]})" >&2
        exit 2
      fi
      targets+=("$1")
      ;;
  esac
  shift
done
((${#targets[@]})) || targets=("${ALL[@]}")
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz.sh: --seconds takes a whole number" >&2; exit 2; }

for tool in clang++-14 cmake ninja; do
  command -v "$tool" > /dev/null || { echo "fuzz.sh: $tool is missing (install clang-14 libclang-rt-14-dev)" >&2; exit 1; }
done

LOGS=$ROOT/build/test-logs
mkdir -p "$LOGS"

# The longest input each target takes: room for long answer scripts and
# argument vectors, small enough that each run stays quick.
max_len() {
  case $1 in
    vdu_args) echo 512 ;;
    *) echo 4096 ;;
  esac
}

# Options every run gets: a hang is a finding after 30 s, and so is memory
# use past 4 GB.
common=(-timeout=30 -rss_limit_mb=4096 -print_final_stats=1)

build=$(build_dir fuzz)
if [[ $build_step != skip ]]; then
  echo "fuzz: building the fuzz preset"
  cmake --preset fuzz -B "$build" > "$LOGS/fuzz-configure.log"
  cmake --build "$build" --target fuzz_targets -j2 > "$LOGS/fuzz-build.log" || {
    tail -40 "$LOGS/fuzz-build.log"
    exit 1
  }
  [[ $build_step == only ]] && exit 0
fi

failed=()
for target in "${targets[@]}"; do
  exe=$build/tests/fuzz/fuzz_$target
  seeds=$ROOT/tests/fuzz/corpus/$target
  grown=$ROOT/build/fuzz-corpus/$target
  findings=$ROOT/build/fuzz-findings/$target
  log=$LOGS/fuzz-$target.log
  mkdir -p "$grown" "$findings"
  options=("${common[@]}" -max_len="$(max_len "$target")" -artifact_prefix="$findings/")
  [[ -f $ROOT/tests/fuzz/$target.dict ]] && options+=(-dict="$ROOT/tests/fuzz/$target.dict")

  start=$SECONDS
  if ! "$exe" "${options[@]}" -runs=0 "$seeds" > "$log" 2>&1; then
    echo "fuzz: $target FAILED on its committed corpus (see $log, $findings/)"
    failed+=("$target")
    continue
  fi
  if ((seconds > 0)) && ! "$exe" "${options[@]}" -max_total_time="$seconds" "$grown" "$seeds" >> "$log" 2>&1; then
    echo "fuzz: $target FAILED: a finding in $findings/ (see $log)"
    grep -m1 -E 'invariant broken|ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error' "$log" || true
    failed+=("$target")
    continue
  fi
  stats=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | sed -E 's/^#([0-9]+)[[:space:]]+DONE +/\1 runs, /' || true)
  echo "fuzz: $target passed in $((SECONDS - start)) s: $stats"
done

if ((coverage)); then
  cov=$(build_dir fuzz-coverage)
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake --preset fuzz -B "$cov" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate > "$LOGS/fuzz-coverage-configure.log"
  cmake --build "$cov" --target fuzz_targets -j2 > "$LOGS/fuzz-coverage-build.log"
  rm -rf "$cov/profiles"
  mkdir -p "$cov/profiles"
  objects=()
  for target in "${targets[@]}"; do
    exe=$cov/tests/fuzz/fuzz_$target
    LLVM_PROFILE_FILE="$cov/profiles/$target-%p.profraw" "$exe" -runs=0 -timeout=30 \
      -max_len="$(max_len "$target")" "$ROOT/build/fuzz-corpus/$target" "$ROOT/tests/fuzz/corpus/$target" \
      > "$LOGS/fuzz-coverage-$target.log" 2>&1 || true
    llvm-profdata-14 merge -sparse "$cov/profiles/$target"-*.profraw -o "$cov/profiles/$target.profdata"
    echo "fuzz: line coverage of the product sources by $target:"
    llvm-cov-14 report "$exe" -instr-profile="$cov/profiles/$target.profdata" \
      -ignore-filename-regex='(^/usr/|/tests/|/build/)' | tail -1
    objects+=(-object "$exe")
  done
  llvm-profdata-14 merge -sparse "$cov/profiles"/*.profraw -o "$cov/profiles/all.profdata"
  llvm-cov-14 report "${objects[@]:1}" -instr-profile="$cov/profiles/all.profdata" \
    -ignore-filename-regex='(^/usr/|/tests/|/build/)' > "$cov/report.txt"
  echo "fuzz: all targets together (per file: $cov/report.txt):"
  tail -1 "$cov/report.txt"
fi

if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets passed"
