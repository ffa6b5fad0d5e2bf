#!/usr/bin/env bash
# scripts/configure.sh <build-dir> <sanitizers|none> <build-type> [extra cmake args]
# Configures one build tree with clang, Ninja and ccache (when present).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; san="$2"; type="$3"; shift 3
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE="$type" -DJOV_SANITIZE="$san" \
  "${launcher[@]}" "$@" >/dev/null
