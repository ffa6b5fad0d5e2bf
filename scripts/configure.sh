#!/usr/bin/env bash
# scripts/configure.sh <build-dir> <sanitizers|none> <build-type>
#                      [--source DIR] [extra cmake args]
# Configures one build tree with clang, Ninja and ccache (when present), of
# the checkout or, with --source, of another CMake project in it (the
# sample host on its own, say).
#
# The compiler cache is keyed on the checkout's content, not on its folder:
# ccache's base directory is the checkout (absolute paths below it are hashed
# as relative ones), the working directory is not hashed, and the build maps
# source paths in debug information (-ffile-prefix-map, CMakeLists.txt). So a
# fresh clone of the same commit, built in the same build folder, is compiled
# almost entirely from the cache. The test programs' precompiled header is
# cached too: ccache takes its defines and time macros on trust, and does not
# refuse headers that were written moments before (a fresh clone's). Each
# build tree logs its cache results to <build-dir>/ccache_stats.log
# (scripts/test.sh prints the hit rate).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; san="$2"; type="$3"; shift 3
source="$here"
if [ "${1:-}" = "--source" ]; then
  source="$(cd "$2" && pwd)"
  shift 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  env_cmd="$(command -v env)"
  ccache_cmd="$(command -v ccache)"
  launch="$env_cmd;CCACHE_BASEDIR=$here;CCACHE_NOHASHDIR=1"
  launch="$launch;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
  launch="$launch;CCACHE_STATSLOG=$dir/ccache_stats.log;$ccache_cmd"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$launch"
            -DCMAKE_CXX_COMPILER_LAUNCHER="$launch")
fi
sanitize=()
[ "$source" = "$here" ] && sanitize=(-DJOV_SANITIZE="$san")
cmake -S "$source" -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE="$type" "${sanitize[@]}" \
  "${launcher[@]}" "$@" >/dev/null
