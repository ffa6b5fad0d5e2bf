#!/usr/bin/env bash
# scripts/check_install.sh [work directory]
# Builds the libraries, installs them into a scratch prefix with
# `cmake --install`, builds the sample hosts (C++ on the core, Objective-C on
# the shared library) on their own against that installed copy with
# find_package(JOV), and runs them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
work="${1:-$here/build/install-check}"
jobs="${JOV_JOBS:-$(nproc)}"

bash scripts/configure.sh "$work/build" none Release \
  -DJOV_BUILD_TESTS=OFF -DJOV_BUILD_EXAMPLES=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/prefix"
cmake --build "$work/build" -j "$jobs"
rm -rf "$work/prefix"
cmake --install "$work/build" >/dev/null

rm -rf "$work/host"
cmake -S examples -B "$work/host" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/host" -j "$jobs"

settings="$(mktemp -d)"
trap 'rm -rf "$settings"' EXIT
"$work/host/jov_sample_host" "$settings/cc"
"$work/host/jov_objc_sample_host" "$settings/objc"
