#!/usr/bin/env bash
# The library's first demonstration, on one machine and nothing else:
#   1. installs what the build needs (scripts/install_deps.sh) and builds the
#      stand-in service and the two sample hosts (build/demo, no
#      sanitizers);
#   2. starts the stand-in service on a free loopback port;
#   3. has it issue user signatures for two users, alice and bob;
#   4. runs the Objective-C sample host, which connects through the public
#      interface (V2JOVManager), logs alice in and waits;
#   5. runs the C++ sample host in another process: it logs alice in as
#      well, so the service forces the first process offline, then switches
#      to bob and logs out;
#   6. stops the stand-in service.
# Each line of the two hosts is prefixed with [first] or [second]; the full
# outputs, the library's log warnings included, stay in the work directory.
#
#   scripts/demo.sh [--stand-in PROGRAM --host PROGRAM --objc-host PROGRAM]
#                   [--work-dir DIR]
#
# With --stand-in, --host and --objc-host the given programs are used and
# nothing is installed or built (the test run does this with its own build).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

stand_in=""
host=""
objc_host=""
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --stand-in) stand_in="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --objc-host) objc_host="$2"; shift 2 ;;
    --work-dir) work="$2"; shift 2 ;;
    *) echo "usage: $0 [--stand-in PROGRAM --host PROGRAM --objc-host PROGRAM] [--work-dir DIR]" >&2
       exit 2 ;;
  esac
done

app_id=1400000001
jobs="${JOV_JOBS:-3}"

if [ -z "$stand_in" ] || [ -z "$host" ] || [ -z "$objc_host" ]; then
  echo "== installing what is missing"
  bash "$here/scripts/install_deps.sh"
  echo "== building the stand-in service and the sample hosts (build/demo)"
  bash "$here/scripts/configure.sh" "$here/build/demo" none Release \
    -DJOV_BUILD_FUZZ=OFF
  cmake --build "$here/build/demo" -j"$jobs" \
    --target jov_stand_in jov_sample_host jov_objc_sample_host
  stand_in="$here/build/demo/tests/service/jov_stand_in"
  host="$here/build/demo/examples/jov_sample_host"
  objc_host="$here/build/demo/examples/jov_objc_sample_host"
fi

if [ -z "$work" ]; then
  work="$(mktemp -d /tmp/jov_demo.XXXXXX)"
fi
mkdir -p "$work"

stand_in_pid=""
first_pid=""
cleanup() {
  if [ -n "$first_pid" ] && kill -0 "$first_pid" 2>/dev/null; then
    kill "$first_pid" 2>/dev/null || true
  fi
  if [ -n "$stand_in_pid" ] && kill -0 "$stand_in_pid" 2>/dev/null; then
    kill "$stand_in_pid" 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# wait_for_line <file> <text> <seconds>: until the file holds the text.
wait_for_line() {
  local file="$1" text="$2" tenths=$(($3 * 10))
  while [ "$tenths" -gt 0 ]; do
    if grep -qF -- "$text" "$file" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
    tenths=$((tenths - 1))
  done
  echo "demo: gave up waiting for \"$text\" in $file" >&2
  return 1
}

# Prints a host's lines with a prefix, leaving out the library's log lines
# (those its log listener prints, and those the library writes to the
# console itself).
show() {
  grep --line-buffered -v -e '^log: ' -e '^JOV: ' -e '^$' | sed -u "s/^/$1 /"
}

echo "== starting the stand-in service"
# Outputs of an earlier run in the same work directory must not be read as
# this run's: the service's address is read from its file as soon as it
# holds a key.
rm -f "$work/stand_in.out" "$work/first.out" "$work/second.out"
"$stand_in" >"$work/stand_in.out" 2>&1 &
stand_in_pid=$!
wait_for_line "$work/stand_in.out" "server public key:" 30
port="$(sed -n 's/^jov_stand_in listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/stand_in.out")"
key="$(sed -n 's/^server public key: //p' "$work/stand_in.out")"
echo "stand-in service on 127.0.0.1:$port (process $stand_in_pid)"

echo "== signatures issued by the stand-in service"
alice_sig="$("$stand_in" sign alice --app-id "$app_id")"
bob_sig="$("$stand_in" sign bob --app-id "$app_id")"
echo "alice: $alice_sig"
echo "bob:   $bob_sig"

echo "== first process (Objective-C host): logs alice in and stays"
"$objc_host" "$work/first" "127.0.0.1:$port" --public-key "$key" \
  --login "alice:$alice_sig" --wait-kickout 60 --operations no >"$work/first.out" 2>&1 &
first_pid=$!
tail -n +1 -f --pid="$first_pid" "$work/first.out" | show "[first] " &
printer_pid=$!
wait_for_line "$work/first.out" "waiting to be forced offline" 60

echo "== second process (C++ host): logs alice in elsewhere, then bob, then logs out"
set +e
"$host" "$work/second" "127.0.0.1:$port" --public-key "$key" \
  --login "alice:$alice_sig" --login "bob:$bob_sig" --operations no 2>&1 |
  tee "$work/second.out" | show "[second]"
second_status=${PIPESTATUS[0]}
set -e

first_status=0
wait "$first_pid" || first_status=$?
first_pid=""
# The printer of the first process's lines ends with it.
wait "$printer_pid" || true

echo "== stopping the stand-in service"
kill "$stand_in_pid"
wait "$stand_in_pid" || true
stand_in_pid=""

failed=0
check() {
  if ! grep -qF -- "$2" "$work/$1.out"; then
    echo "demo: the $1 process did not print \"$2\"" >&2
    failed=1
  fi
}
check first "login alice answered 0"
check first "user: forced offline"
check second "login alice answered 0"
check second "login bob answered 0"
check second "logout answered 0"
if [ "$first_status" -ne 0 ] || [ "$second_status" -ne 0 ] || [ "$failed" -ne 0 ]; then
  echo "demo: FAILED (outputs in $work)" >&2
  exit 1
fi
echo "== done: alice was forced offline by her second login; outputs in $work"
