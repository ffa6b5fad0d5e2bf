#!/usr/bin/env bash
# scripts/check_install.sh [build directory]
# Checks that an installed copy of the library is complete and usable:
# installs a build tree with `cmake --install` into a scratch prefix, checks
# that every header is there, then builds the sample hosts (C++ on the core,
# Objective-C on the shared library, when the tree has the Objective-C layer)
# on their own against that copy with find_package(JOV), and runs them.
#
# With a build directory (scripts/test.sh passes build/asan) the libraries it
# has already built are installed, and nothing of the library is compiled
# again; a copy built with sanitizers brings their link option with it.
# Without one a Release build of the libraries is made in
# build/install-check/build.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
jobs="${JOV_JOBS:-$(nproc)}"
work="$here/build/install-check"

if [ $# -gt 0 ]; then
  tree="$(cd "$1" && pwd)"
  type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$tree/CMakeCache.txt")"
else
  tree="$work/build"
  type=Release
  bash scripts/configure.sh "$tree" none "$type" \
    -DJOV_BUILD_TESTS=OFF -DJOV_BUILD_EXAMPLES=OFF
fi
cmake --build "$tree" -j "$jobs"
prefix="$work/prefix"
rm -rf "$prefix"
cmake --install "$tree" --prefix "$prefix" >/dev/null

# Every header a host may include: the layers', and the Objective-C layer's
# when it was built.
folders=(base net core)
objc=0
if grep -q '^JOV_BUILD_OBJC:BOOL=ON' "$tree/CMakeCache.txt"; then
  folders+=(platform)
  objc=1
fi
missing="$(find "${folders[@]}" -name '*.h' | sort |
  while read -r header; do
    [ -f "$prefix/include/jov/$header" ] || echo "$header"
  done)"
if [ -n "$missing" ]; then
  echo "check_install: headers missing from the installed copy:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  exit 1
fi

rm -rf "$work/host"
bash scripts/configure.sh "$work/host" none "${type:-Release}" \
  --source examples -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/host" -j "$jobs"

settings="$(mktemp -d)"
trap 'rm -rf "$settings"' EXIT
"$work/host/jov_sample_host" "$settings/cc"
if [ "$objc" = 1 ]; then
  # What the Objective-C runtime and GNUstep keep for the life of a process
  # is not the library's leak (as in the tree's tests of the host).
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:fast_unwind_on_malloc=0" \
  LSAN_OPTIONS="suppressions=$here/tests/platform/ios/support/lsan_suppressions.txt:print_suppressions=0" \
    "$work/host/jov_objc_sample_host" "$settings/objc"
fi
