#!/usr/bin/env bash
# scripts/bench.sh [--smoke <build-dir>] [program...]
#
# Without --smoke: builds the benchmarks in Release with ThinLTO (build/bench)
# and runs each benchmark program (or only the named ones, e.g.
# `scripts/bench.sh task_runtime_bench callback_bench`). Each program prints
# Google Benchmark's table, its ratios, and one "aim: " line per aim
# (bench/side_by_side.h, AimAtLeast and AimAtMost). At the end this script
# prints every aim the programs reported, met or not, in one table, and the
# programs that failed; it fails when one did.
#
# With --smoke <build-dir>: runs every benchmark program already built in
# <build-dir>/bench once, each benchmark for a moment and one repetition, so
# that a benchmark that no longer starts or runs is seen (CI does this on its
# sanitizer build, scripts/test.sh). Figures and aims mean nothing then.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

smoke=""
if [ "${1:-}" = "--smoke" ]; then
  smoke="$2"
  shift 2
fi

if [ -z "$smoke" ]; then
  bash scripts/install_deps.sh
  bash scripts/configure.sh build/bench none Release -DJOV_BUILD_TESTS=OFF \
    -DJOV_BUILD_BENCH=ON -DJOV_LTO=ON
  if [ $# -gt 0 ]; then
    cmake --build build/bench -j "$(nproc)" --target "$@"
  else
    cmake --build build/bench -j "$(nproc)" --target jov_bench_programs
  fi
  bench_dir=build/bench/bench
else
  bench_dir="$smoke/bench"
fi

programs=()
if [ $# -gt 0 ]; then
  for name in "$@"; do programs+=("$bench_dir/$name"); done
else
  for b in "$bench_dir"/*; do
    if [ -x "$b" ] && [ -f "$b" ]; then programs+=("$b"); fi
  done
fi
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in $bench_dir" >&2
  exit 1
fi

# Short runs: a few milliseconds per benchmark (a benchmark with a fixed
# iteration count still runs those), one repetition, no interleaving.
smoke_args=(--benchmark_min_time=0.001 --benchmark_repetitions=1)

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
failed=()
for b in "${programs[@]}"; do
  name="$(basename "$b")"
  echo "== $name"
  start="${EPOCHREALTIME/./}"
  status=0
  if [ -n "$smoke" ]; then
    JOV_BENCH_SMOKE=1 "$b" "${smoke_args[@]}" >"$log.out" 2>&1 || status=$?
  else
    "$b" 2>&1 | tee "$log.out" || status=$?
  fi
  elapsed=$(( (${EPOCHREALTIME/./} - start) / 1000 ))
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit $status)")
    [ -n "$smoke" ] && tail -n 40 "$log.out"
  fi
  [ -n "$smoke" ] && echo "   $elapsed ms, exit $status"
  grep '^aim: ' "$log.out" | sed "s/^aim: /$name | /" >>"$log" || true
  rm -f "$log.out"
done

if [ -z "$smoke" ]; then
  echo
  echo "== Aims (program | what | figure | aim | verdict)"
  if [ -s "$log" ]; then
    awk -F' [|] ' '{ printf "  %-22s %-62s %8s  %-8s %s\n", $1, $2, $3, $4, $5 }' "$log"
  else
    echo "  no aim was reported"
  fi
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "== Failed benchmark programs"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
