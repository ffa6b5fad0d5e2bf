#!/usr/bin/env bash
# scripts/check_install.sh [build directory]
# Checks that an installed copy of the library is complete and usable:
# installs a build tree with `cmake --install` into a scratch prefix, checks
# that every header is there, then builds the sample hosts (C++ on the core,
# Objective-C on the shared library, when the tree has the Objective-C layer)
# on their own against that copy with find_package(JOV), and runs them; they
# log no warning or error. Last it builds the least hosts of README.md from
# the README's own text (the code blocks marked "install check:"), as a
# reader copies them, and runs them against the stand-in service when the
# tree has built it.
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
stand_in_pid=""
cleanup() {
  if [ -n "$stand_in_pid" ]; then
    kill "$stand_in_pid" 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
  fi
  rm -rf "$settings"
}
trap cleanup EXIT

# What the Objective-C runtime and GNUstep keep for the life of a process is
# not the library's leak (as in the tree's tests of the host).
objc_env=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:fast_unwind_on_malloc=0"
  "LSAN_OPTIONS=suppressions=$here/tests/platform/ios/support/lsan_suppressions.txt:print_suppressions=0")

# run_quiet <output> <command...>: runs a host, its output on the screen and
# in <output>; fails when the host fails or logs a warning or an error (the
# C++ sample host prints the library's as "log: ...", the library itself as
# "JOV: ...").
run_quiet() {
  local output="$1"
  shift
  "$@" 2>&1 | tee "$output"
  if grep -q -e '^log: ' -e 'JOV: ' "$output"; then
    echo "check_install: a sample host logged a warning or an error" \
         "(its output above)" >&2
    exit 1
  fi
}

run_quiet "$settings/cc.out" "$work/host/jov_sample_host" "$settings/cc"
if [ "$objc" = 1 ]; then
  run_quiet "$settings/objc.out" "${objc_env[@]}" \
    "$work/host/jov_objc_sample_host" "$settings/objc"
fi

# readme_block <name>: the code block of README.md after the line
# "<!-- install check: <name> -->", its indentation taken off.
readme_block() {
  awk -v marker="<!-- install check: $1 -->" '
    !found { if (index($0, marker)) found = 1; next }
    !started && /^[[:space:]]*$/ { next }
    !started { match($0, /^ */); indent = RLENGTH; started = 1 }
    /^[[:space:]]*$/ { blank++; next }
    { match($0, /^ */); if (RLENGTH < indent) exit
      for (; blank > 0; blank--) print ""
      print substr($0, indent + 1) }
  ' "$here/README.md"
}

# The README's hosts, each in a folder of its own, configured and built by
# the README's commands with the installed copy as $HOME/jov.
readme="$work/readme"
rm -rf "$readme"
mkdir -p "$readme/home"
ln -s "$prefix" "$readme/home/jov"
readme_hosts=(cc:main.cc:my_app)
[ "$objc" = 1 ] && readme_hosts+=(objc:main.mm:my_host)
for entry in "${readme_hosts[@]}"; do
  IFS=: read -r kind main program <<<"$entry"
  mkdir -p "$readme/$kind"
  for name in CMakeLists.txt "$main" configure; do
    readme_block "$kind/$name" >"$readme/$kind/$name"
    if [ ! -s "$readme/$kind/$name" ]; then
      echo "check_install: README.md has no block \"install check: $kind/$name\"" >&2
      exit 1
    fi
  done
  echo "== the README's $kind host"
  (cd "$readme/$kind" && HOME="$readme/home" bash -eu configure)
done

# Against the stand-in service, when the tree has it: each README host logs
# alice in and prints what the README says it prints, and nothing else.
stand_in="$tree/tests/service/jov_stand_in"
if [ -x "$stand_in" ]; then
  mkfifo "$settings/stand_in.fifo"
  "$stand_in" >"$settings/stand_in.fifo" 2>/dev/null &
  stand_in_pid=$!
  exec 3<"$settings/stand_in.fifo"
  read -r -t 60 listening <&3 || { echo "check_install: no stand-in" >&2; exit 1; }
  read -r -t 60 key_line <&3 || { echo "check_install: no stand-in key" >&2; exit 1; }
  port="${listening##*:}"
  key="${key_line#server public key: }"
  signature="$("$stand_in" sign alice 2>/dev/null)"
  for entry in "${readme_hosts[@]}"; do
    IFS=: read -r kind main program <<<"$entry"
    expected='login answered 0 ""'
    [ "$kind" = objc ] && expected='login answered 0'
    echo "== the README's $kind host against the stand-in service"
    mkdir -p "$settings/readme-$kind"
    output="$("${objc_env[@]}" "$readme/$kind/build/$program" \
      "$settings/readme-$kind" "$port" "$key" alice "$signature" 2>&1)" || {
      echo "$output"
      echo "check_install: the README's $kind host failed" >&2
      exit 1
    }
    echo "$output"
    if [ "$output" != "$expected" ]; then
      echo "check_install: the README's $kind host printed more or other" \
           "than \"$expected\"" >&2
      exit 1
    fi
  done
fi
echo "== check_install: passed"
