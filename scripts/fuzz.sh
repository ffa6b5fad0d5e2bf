#!/usr/bin/env bash
# scripts/fuzz.sh [--run-only] [total seconds] [target names...]
# Builds the fuzz targets (tests/fuzz/<name>_fuzz.cc) in build/fuzz with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, then runs them
# JOV_JOBS at a time for about the total time (default 60 s): each gets an
# equal share of the cores for that long (total * JOV_JOBS / targets seconds,
# at least 2 s), so a target's share does not shrink to nothing as targets
# are added while cores stand idle. Each starts from its seed corpus tests/fuzz/corpus/<name>
# (read only) and works in build/fuzz/runs/<name>/. Any finding (a crash, a
# sanitizer report, a leak, a time-out of one input) fails the run; the input
# that caused it is kept in that folder and named in the output.
# --run-only skips configuring and building (scripts/test.sh builds first).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

build_it=1
if [ "${1:-}" = "--run-only" ]; then
  build_it=0
  shift
fi
total="${1:-60}"
[ $# -gt 0 ] && shift
jobs="${JOV_JOBS:-$(nproc)}"
dir=build/fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ "$build_it" = 1 ]; then
  bash scripts/configure.sh "$dir" "address,undefined" Debug \
    -DJOV_BUILD_TESTS=OFF -DJOV_BUILD_FUZZ=ON
  cmake --build "$dir" -j "$jobs" --target jov_fuzz_programs
fi

targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("$dir/tests/fuzz/${name%_fuzz}_fuzz"); done
else
  for bin in "$dir"/tests/fuzz/*_fuzz; do
    [ -x "$bin" ] && [ -f "$bin" ] && targets+=("$bin")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $dir/tests/fuzz" >&2
  exit 1
fi
each=$((total * jobs / ${#targets[@]}))
[ "$each" -lt 2 ] && each=2
echo "${#targets[@]} fuzz targets, ${each} s each, $jobs at a time"

# Runs one target; its output goes to its run folder and is shown on failure.
run_one() {
  local bin="$1"
  local name
  name="$(basename "$bin")"
  name="${name%_fuzz}"
  local work="$dir/runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  local seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  if "$bin" -max_total_time="$each" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" \
      "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1; then
    echo "  ${name}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" |
      grep -o '[0-9]*$') runs, no finding"
    return 0
  fi
  echo "  ${name}: FINDING (log: $work/log)"
  tail -n 60 "$work/log" | sed 's/^/    /'
  ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null |
    sed 's/^/    input: /'
  return 1
}

failed=0
running=0
for bin in "${targets[@]}"; do
  run_one "$bin" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
