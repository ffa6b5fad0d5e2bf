#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is missing, then builds and
# runs the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the tests of the runtime and of the Objective-C layer, which run
# threads of their own, once more under ThreadSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

bash scripts/install_deps.sh

jobs="${JOV_JOBS:-$(nproc)}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build: all tests"
bash scripts/configure.sh build/asan "address,undefined" Debug
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300

echo "== ThreadSanitizer build: runtime, socket and Objective-C layer tests"
bash scripts/configure.sh build/tsan "thread" Debug -DJOV_TEST_LAYERS="base;net;platform"
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan -j "$jobs" --output-on-failure --timeout 300

echo "== Installed copy: the sample host built against it with find_package"
bash scripts/check_install.sh
