#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is missing, builds and runs
# the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, builds
# and runs the tests once more under ThreadSanitizer (all but the folders
# tests/CMakeLists.txt leaves out), builds the benchmark programs in the
# first build and runs each of them for a moment (so that none breaks unseen;
# their figures mean nothing there), then
# builds every fuzz target of tests/fuzz and runs each for a few seconds, and
# last installs the libraries of the first build into a scratch prefix and
# builds the sample hosts against that installed copy.
# At the end, failed or not, it prints the elapsed time of each phase and how
# much of each build came from the compiler cache.
#
# JOV_JOBS          parallel compile jobs (default: the CPUs this process may
#                   use)
# JOV_TEST_JOBS     test processes run at once (default: twice JOV_JOBS; a
#                   test spends much of its time waiting on its threads and
#                   sockets)
# JOV_FUZZ_SECONDS  fuzzing time shared by all fuzz targets (default 60)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

jobs="${JOV_JOBS:-$(nproc)}"
test_jobs="${JOV_TEST_JOBS:-$((jobs * 2))}"
fuzz_seconds="${JOV_FUZZ_SECONDS:-60}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# ---- Phase timing ---------------------------------------------------------
phase_names=()
phase_times=()
cache_lines=()
current_phase=""
current_start=0
run_start="${EPOCHREALTIME/./}"

# Microseconds as seconds with one decimal.
seconds() {
  local us="$1"
  printf '%d.%d' "$((us / 1000000))" "$((us % 1000000 / 100000))"
}

# phase <name> <command...>: runs the command as one timed phase.
phase() {
  current_phase="$1"
  shift
  current_start="${EPOCHREALTIME/./}"
  echo "== $current_phase"
  "$@"
  phase_names+=("$current_phase")
  phase_times+=("$(seconds $((${EPOCHREALTIME/./} - current_start)))")
  current_phase=""
}

# Counts the compiler cache's answers logged by one build tree.
cache_report() {
  local dir="$1" log="$1/ccache_stats.log"
  local hits misses total
  if [ ! -f "$log" ]; then
    cache_lines+=("$(printf '%-12s nothing compiled' "$dir")")
    return 0
  fi
  hits="$(grep -c -x -e direct_cache_hit -e preprocessed_cache_hit "$log" || true)"
  misses="$(grep -c -x cache_miss "$log" || true)"
  total=$((hits + misses))
  if [ "$total" -gt 0 ]; then
    cache_lines+=("$(printf '%-12s %4d of %4d compilations from the cache (%d%%)' \
      "$dir" "$hits" "$total" "$((hits * 100 / total))")")
  else
    cache_lines+=("$(printf '%-12s nothing compiled' "$dir")")
  fi
}

report() {
  local status=$?
  if [ -n "$current_phase" ]; then
    phase_names+=("$current_phase (failed)")
    phase_times+=("$(seconds $((${EPOCHREALTIME/./} - current_start)))")
  fi
  echo
  echo "== Elapsed time per phase (jobs: $jobs, tests at once: $test_jobs)"
  local i
  for i in "${!phase_names[@]}"; do
    printf '  %-22s %8s s\n' "${phase_names[$i]}" "${phase_times[$i]}"
  done
  printf '  %-22s %8s s\n' "total" "$(seconds $((${EPOCHREALTIME/./} - run_start)))"
  if [ ${#cache_lines[@]} -gt 0 ]; then
    echo "== Compiler cache"
    for i in "${!cache_lines[@]}"; do
      echo "  ${cache_lines[$i]}"
    done
  fi
  exit "$status"
}
trap report EXIT

# A build tree's cache log counts this run only.
build() {
  local dir="$1"
  shift
  rm -f "$dir/ccache_stats.log"
  cmake --build "$dir" -j "$jobs" "$@"
  cache_report "$dir"
}

# ---- Phases ---------------------------------------------------------------
phase "install" bash scripts/install_deps.sh

phase "asan configure" bash scripts/configure.sh build/asan "address,undefined" Debug \
  -DJOV_BUILD_BENCH=ON
phase "asan build" build build/asan
# A failed entry (one test suite, or one test of a suite that needs a fresh
# process) shows its output; a long one keeps its start and its end, where
# GoogleTest lists the failed tests.
test_run=(--output-on-failure --test-output-size-failed 1048576
          --test-output-truncation middle --timeout 300)
phase "asan test" ctest --test-dir build/asan -j "$test_jobs" "${test_run[@]}"


phase "tsan configure" bash scripts/configure.sh build/tsan "thread" Debug
phase "tsan build" build build/tsan --target jov_test_programs
phase "tsan test" ctest --test-dir build/tsan -j "$test_jobs" "${test_run[@]}"

phase "bench build" build build/asan --target jov_bench_programs
phase "bench run" bash scripts/bench.sh --smoke build/asan

phase "fuzz configure" bash scripts/configure.sh build/fuzz "address,undefined" Debug \
  -DJOV_BUILD_TESTS=OFF -DJOV_BUILD_FUZZ=ON
phase "fuzz build" build build/fuzz --target jov_fuzz_programs
phase "fuzz run" bash scripts/fuzz.sh --run-only "$fuzz_seconds"

phase "install check" bash scripts/check_install.sh build/asan
