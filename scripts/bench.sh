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
# sanitizer build, scripts/test.sh). JOV_JOBS programs run at once (default:
# the CPUs). Figures and aims mean nothing then.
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
out="$(mktemp -d)"
trap 'rm -rf "$log" "$out"' EXIT
failed=()

# Reports one finished program: its failure, and its aims for the table.
collect() {
  local name="$1" status="$2"
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit $status)")
    [ -n "$smoke" ] && tail -n 40 "$out/$name.out"
  fi
  grep '^aim: ' "$out/$name.out" | sed "s/^aim: /$name | /" >>"$log" || true
}

if [ -n "$smoke" ]; then
  # The programs run side by side, JOV_JOBS (default: the CPUs) at once; much
  # of their time goes to waiting on their own threads and sockets.
  jobs="${JOV_JOBS:-$(nproc)}"
  running=0
  for b in "${programs[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    name="$(basename "$b")"
    (
      start="${EPOCHREALTIME/./}"
      status=0
      JOV_BENCH_SMOKE=1 "$b" "${smoke_args[@]}" >"$out/$name.out" 2>&1 || status=$?
      echo "$status $(( (${EPOCHREALTIME/./} - start) / 1000 ))" >"$out/$name.status"
    ) &
    running=$((running + 1))
  done
  wait
  for b in "${programs[@]}"; do
    name="$(basename "$b")"
    read -r status elapsed <"$out/$name.status"
    echo "== $name: $elapsed ms, exit $status"
    collect "$name" "$status"
  done
else
  for b in "${programs[@]}"; do
    name="$(basename "$b")"
    echo "== $name"
    status=0
    "$b" 2>&1 | tee "$out/$name.out" || status=$?
    collect "$name" "$status"
  done
fi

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
