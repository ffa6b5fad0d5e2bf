#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each of them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install_deps.sh
bash scripts/configure.sh build/bench none Release -DJOV_BUILD_TESTS=OFF -DJOV_BUILD_BENCH=ON -DJOV_LTO=ON
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/*; do
  if [ -x "$b" ] && [ -f "$b" ]; then "$b"; fi
done
