#!/usr/bin/env bash
# The whole test run: native tests (plain, AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer), the optimised native build of the benchmarks, the Windows and Linux builds,
# the release files made and checked, the MSI installed by Wine's msiexec, the Ansible
# collection, the end-to-end scenarios under Wine, the
# programs in QEMU guests against an emulated SCSI CD drive, and a bounded fuzzing run.
#
#   scripts/test.sh            everything (what CI runs)
#   scripts/test.sh --quick    the native build and its tests only
#
# VDU_BUILD_PREFIX (optional) puts the build directories at ${VDU_BUILD_PREFIX}<preset>
# instead of the presets' build/<preset>, e.g. VDU_BUILD_PREFIX=build/mine- .
# Logs of every stage: build/test-logs/.

# shellcheck disable=SC2317  # stage_* and their helpers run by name, through run_stage
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

quick=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    -h | --help)
      awk 'NR > 1 { if (!/^#/) exit; print }' "$0"  # the opening comment: no line count to keep in step
      exit 0
      ;;
    *)
      echo "test.sh: unknown argument $arg" >&2
      exit 2
      ;;
  esac
done

JOBS=2
PREFIX=${VDU_BUILD_PREFIX:-}
LOGS=$ROOT/build/test-logs
mkdir -p "$LOGS"

# shellcheck source=lib/build-dir.sh
source "$ROOT/scripts/lib/build-dir.sh"

configure() {
  if [[ -n $PREFIX ]]; then
    cmake --preset "$1" -B "$(build_dir "$1")"
  else
    cmake --preset "$1"
  fi
}

build() {
  if [[ -n $PREFIX ]]; then
    cmake --build "$(build_dir "$1")" -j"$JOBS"
  else
    cmake --build --preset "$1" -j"$JOBS"
  fi
}

run_ctest() {
  if [[ -n $PREFIX ]]; then
    ctest --test-dir "$(build_dir "$1")" -j"$JOBS" --output-on-failure
  else
    ctest --preset "$1" -j"$JOBS"
  fi
}

stage_deps() { bash scripts/install-deps.sh; }
stage_native() { configure "$1" && build "$1" && run_ctest "$1"; }
stage_build() { configure "$1" && build "$1"; }
# win64, win32: the release programs within their size budgets as well.
stage_release() {
  local dir
  dir=$(build_dir "$1")
  stage_build "$1" && bash scripts/check-size.sh --release "$dir" "$1"
}
stage_qemu_linux() { VDU_QEMU_NO_BUILD=1 bash scripts/qemu-linux.sh; }
stage_qemu_wine() { VDU_QEMU_NO_BUILD=1 bash scripts/qemu-wine.sh; }
stage_qemu_stack() { VDU_QEMU_NO_BUILD=1 bash scripts/qemu-stack.sh; }
# The collection's play over SSH (tests/ansible/remote.py) runs in the same guest, as its hook.
stage_qemu_systemd() {
  VDU_QEMU_NO_BUILD=1 VDU_SYSTEMD_HOOK="python3 '$ROOT/tests/ansible/remote.py'" \
    bash scripts/qemu-systemd.sh
}
# The Debian guest's image of qemu-systemd, made once per machine (minutes of downloads and
# dpkg): made beside the native builds, so that the stage later finds it ready.
stage_debian_image() { bash -c 'source scripts/qemu/lib.sh && qemu_debian_image'; }
stage_fuzz() { bash scripts/fuzz.sh --seconds 20 "$@"; }
stage_fuzz_build() { bash scripts/fuzz.sh --build-only; }
# The release files from the win64, win32 and linux builds just made, and their checks.
stage_package() { bash scripts/package.sh --no-build; }
# The x64 MSI and the zip's task scripts under Wine's msiexec, cmd and Task Scheduler.
stage_msi() { bash scripts/msi.sh; }
# The Ansible collection: sanity tests, unit tests, plays against the native vdu and model.
stage_ansible() { bash scripts/ansible.sh; }
stage_lint() { VDU_LINT_BUILD=$(build_dir native) bash scripts/lint.sh; }
stage_e2e() {
  VDU_E2E_PROGRAM=$(build_dir link)/VantoraDriveUtility.exe \
    VDU_E2E_DRIVER=$(build_dir link)/uidriver.exe \
    VDU_E2E_VDU=$(build_dir link)/vdu.exe \
    VDU_E2E_WINEDRIVE=$(build_dir link)/winedrive.exe \
    VDU_E2E_MODEL=$(build_dir native)/tests/drive-model \
    bash scripts/e2e.sh
}

passed=0
failed=0
summary=()
run_started=$(date +%s)

# run_stage NAME COMMAND...: runs one stage, its output shown and kept in build/test-logs.
run_stage() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local t0 rc=0
  t0=$(date +%s)
  set +e
  "$@" 2>&1 | tee "$LOGS/$name.log"
  rc=${PIPESTATUS[0]}
  set -e
  record_stage "$name" $(($(date +%s) - t0)) "$rc"
  return "$rc"
}

# record_stage NAME SECONDS RC: a stage's line in the summary and the counts.
record_stage() {
  local name=$1 seconds=$2 rc=$3
  if ((rc == 0)); then
    passed=$((passed + 1))
    summary+=("$(printf 'PASS  %-12s %5d s' "$name" "$seconds")")
  else
    failed=$((failed + 1))
    summary+=("$(printf 'FAIL  %-12s %5d s  (log: build/test-logs/%s.log)' "$name" "$seconds" \
      "$name")")
  fi
}

# A stage that needs one core can run beside one that leaves the other idle (a QEMU guest runs
# on one). It runs niced so that the guest keeps its pace; its output shows when it ends.
declare -A beside_pid beside_t0
start_beside() {
  local name=$1
  shift
  echo
  echo "=== $name (runs beside the next stage; its output follows when it ends)"
  beside_t0[$name]=$(date +%s)
  (
    renice -n 10 -p "$BASHPID" > /dev/null
    "$@"
  ) > "$LOGS/$name.log" 2>&1 &
  beside_pid[$name]=$!
}

end_beside() {
  local name=$1 rc=0
  wait "${beside_pid[$name]}" || rc=$?
  unset "beside_pid[$name]"
  echo
  echo "=== $name (ended)"
  cat "$LOGS/$name.log"
  record_stage "$name" $(($(date +%s) - beside_t0[$name])) "$rc"
  return "$rc"
}

kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2> /dev/null || true
}

finish() {
  local name
  # A failed stage ends the run: a stage still running beside it is stopped, not waited for.
  for name in "${!beside_pid[@]}"; do
    kill_tree "${beside_pid[$name]}"
    wait "${beside_pid[$name]}" 2> /dev/null || true
    record_stage "$name" $(($(date +%s) - beside_t0[$name])) 1
  done
  echo
  echo "=== summary"
  printf '%s\n' "${summary[@]}"
  echo "total $(($(date +%s) - run_started)) s"
  echo "test: $passed passed, $failed failed"
  if ((failed > 0)); then exit 1; fi
  exit 0
}

stages=(deps native)
if ((quick == 0)); then
  stages+=(lint native-asan native-tsan win64 win32 link linux package msi ansible e2e qemu-linux
    qemu-wine qemu-stack qemu-systemd fuzz)
fi

for stage in "${stages[@]}"; do
  case $stage in
    deps)
      run_stage deps stage_deps || finish
      if [[ " ${stages[*]} " == *" qemu-systemd "* ]]; then
        start_beside debian-image stage_debian_image
      fi
      ;;
    lint) run_stage lint stage_lint || finish ;;
    native | native-asan | native-tsan) run_stage "$stage" stage_native "$stage" || finish ;;
    win64 | win32) run_stage "$stage" stage_release "$stage" || finish ;;
    link | linux) run_stage "$stage" stage_build "$stage" || finish ;;
    msi) run_stage msi stage_msi || finish ;;
    qemu-linux) run_stage qemu-linux stage_qemu_linux || finish ;;
    qemu-wine)
      # The one-guest qemu-systemd goes beside the one-guest stages from here on, ended after
      # qemu-stack: each guest has a core of its own.
      if [[ -n ${beside_pid[debian-image]:-} ]]; then end_beside debian-image || finish; fi
      if [[ " ${stages[*]} " == *" qemu-systemd "* ]]; then
        start_beside qemu-systemd stage_qemu_systemd
      fi
      run_stage qemu-wine stage_qemu_wine || finish
      ;;
    qemu-systemd)
      if [[ -n ${beside_pid[qemu-systemd]:-} ]]; then
        end_beside qemu-systemd || finish
      else
        run_stage qemu-systemd stage_qemu_systemd || finish
      fi
      ;;
    qemu-stack)
      # The fuzz build and the optimised native build (the benchmarks) go beside the one-guest
      # stage; the fuzzing itself, whose drives answer on a 500-fold faster clock, gets the
      # machine to itself afterwards. Only optimising, GCC reports some faults
      # (-Werror=restrict), so native-bench builds in every run.
      if [[ " ${stages[*]} " == *" fuzz "* ]]; then start_beside fuzz-compile stage_fuzz_build; fi
      start_beside native-bench stage_build native-bench
      run_stage qemu-stack stage_qemu_stack || finish
      end_beside native-bench || finish
      ;;
    fuzz)
      if [[ -n ${beside_pid[fuzz-compile]:-} ]]; then
        end_beside fuzz-compile || finish
        run_stage fuzz stage_fuzz --no-build || finish
      else
        run_stage fuzz stage_fuzz || finish
      fi
      ;;
    package) run_stage package stage_package || finish ;;
    ansible) run_stage ansible stage_ansible || finish ;;
    e2e)
      # Each scenario counts on its own in the closing line.
      if run_stage e2e stage_e2e; then
        passed=$((passed - 1))
      else
        failed=$((failed - 1))
      fi
      read -r e2e_passed e2e_failed < <(sed -n 's/^e2e: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' \
        "$LOGS/e2e.log" | tail -1) || true
      if [[ -z ${e2e_passed:-} ]]; then
        # The scenarios never ran (missing inputs, no prefix): the stage itself failed.
        failed=$((failed + 1))
      else
        passed=$((passed + e2e_passed))
        failed=$((failed + e2e_failed))
      fi
      ;;
  esac
done
finish
