#!/usr/bin/env bash
# The library's first demonstration, on one machine and nothing else:
#   1. installs what the build needs (scripts/install_deps.sh) and builds the
#      stand-in service and the two sample hosts (build/demo, no
#      sanitizers);
#   2. starts the stand-in service on a free loopback port and has it issue
#      user signatures for two users, alice and bob;
#   3. bob's sample host (C++) logs bob in and waits for messages;
#   4. alice's sample host (C++), in another process, logs alice in and
#      sends bob a text, a picture and a file; bob's prints each as it
#      arrives, downloads the file and checks it, and answers; alice's
#      prints the answer and stays;
#   5. the Objective-C sample host, on the public interface, logs alice in
#      elsewhere, so the service forces the first one offline, and logs out;
#   6. stops the stand-in service.
# Each line of the hosts is prefixed with the user who saw it ([alice],
# [bob], [alice again]); the full outputs, the library's log warnings
# included, stay in the work directory. The script fails when a host's
# lines did not all reach the screen.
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
# The program each user runs: the chat needs the C++ host's messaging.
alice_host="$host"
bob_host="$host"
alice_again_host="$objc_host"
# What each user's lines begin with on the screen.
bob_prefix="[bob]        "
alice_prefix="[alice]      "
alice_again_prefix="[alice again]"

if [ -z "$work" ]; then
  work="$(mktemp -d /tmp/jov_demo.XXXXXX)"
fi
mkdir -p "$work"
# What an earlier run left: its outputs must be gone before anything waits
# for a line in them (a background program truncates its output file only
# once it has started).
rm -rf "$work/alice" "$work/bob" "$work/alice_again" "$work"/*.out \
  "$work"/*.shown

stand_in_pid=""
alice_pid=""
bob_pid=""
cleanup() {
  for pid in "$alice_pid" "$bob_pid" "$stand_in_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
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
prefixed() {
  sed -u -e '/^log: /d' -e '/^JOV: /d' -e '/^$/d' -e "s/^/$1 /"
}

# show <name> <prefix>: prints a host's lines from the standard input on the
# screen, and keeps what it printed in $work/<name>.shown, which
# check_shown compares with the host's output at the end.
show() {
  prefixed "$2" | tee "$work/$1.shown"
}

# start_host <name> <prefix> <program> <args...>: runs a host in the
# background, its output in $work/<name>.out and on the screen; sets
# host_pid and printer_pid. The output file is made before either process
# starts, so that the printer never looks for it before the host's shell has
# made it.
start_host() {
  local name="$1" prefix="$2" program="$3"
  shift 3
  : >"$work/$name.out"
  "$program" "$work/$name" "127.0.0.1:$port" --public-key "$key" \
    --operations no "$@" >>"$work/$name.out" 2>&1 &
  host_pid=$!
  # A subshell, so that its status is that of the whole pipeline
  # (pipefail): a printer that could not read the file fails.
  (tail -n +1 -f --pid="$host_pid" "$work/$name.out" | show "$name" "$prefix") &
  printer_pid=$!
}

# wait_printer <name> <pid>: waits for a host's printer; one that failed
# fails the run.
printers_failed=0
wait_printer() {
  local status=0
  wait "$2" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "demo: the $1 process's lines could not be shown (status $status)" >&2
    printers_failed=1
  fi
}

echo "== starting the stand-in service"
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

# What alice sends: a 1x1 picture and a small text file.
echo "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==" |
  base64 -d >"$work/picture.png"
printf 'Notes for bob\nline two\n' >"$work/notes.txt"

echo "== bob logs in and waits for messages"
start_host bob "$bob_prefix" "$bob_host" --login "bob:$bob_sig" \
  --receive 3 --reply "Thanks alice, I got all three."
bob_pid=$host_pid
bob_printer=$printer_pid
wait_for_line "$work/bob.out" "waiting for 3 messages" 60

echo "== alice logs in, sends bob a text, a picture and a file, and waits for his answer"
start_host alice "$alice_prefix" "$alice_host" --login "alice:$alice_sig" \
  --send-text "bob:Hello bob!" --send-image "bob:$work/picture.png" \
  --send-file "bob:$work/notes.txt" --receive 1 --wait-kickout 60
alice_pid=$host_pid
alice_printer=$printer_pid

bob_status=0
wait "$bob_pid" || bob_status=$?
bob_pid=""
wait_printer bob "$bob_printer"
wait_for_line "$work/alice.out" "waiting to be forced offline" 60

echo "== alice logs in elsewhere (Objective-C host), which forces her first login offline, then logs out"
set +e
"$alice_again_host" "$work/alice_again" "127.0.0.1:$port" --public-key "$key" \
  --operations no --login "alice:$alice_sig" 2>&1 |
  tee "$work/alice_again.out" | show alice_again "$alice_again_prefix"
statuses=("${PIPESTATUS[@]}")
set -e
again_status=${statuses[0]}
if [ "${statuses[1]}" -ne 0 ] || [ "${statuses[2]}" -ne 0 ]; then
  echo "demo: the alice_again process's lines could not be shown" >&2
  printers_failed=1
fi

alice_status=0
wait "$alice_pid" || alice_status=$?
alice_pid=""
wait_printer alice "$alice_printer"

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
# check_line <process> <line>: the whole line, as printed.
check_line() {
  if ! grep -qxF -- "$2" "$work/$1.out"; then
    echo "demo: the $1 process did not print the line \"$2\"" >&2
    failed=1
  fi
}
check bob "login bob answered 0"
check_line bob "conversations: synchronised"
check bob "received from alice: text \"Hello bob!\""
check bob "received from alice: image 1x1"
check bob "received from alice: file notes.txt"
check bob "bytes, as sent"
check bob "send text to alice answered 0"
check alice "login alice answered 0"
check_line alice "conversations: synchronised"
check alice "send text to bob answered 0"
check alice "send image to bob answered 0"
check alice "send file to bob answered 0"
check alice "received from bob: text \"Thanks alice, I got all three.\""
check alice "user: forced offline"
check alice_again "login alice answered 0"
check alice_again "logout answered 0"
# check_shown <process>: every line of the process that is shown (all but
# the library's log lines) reached the screen, in order.
check_shown() {
  if ! prefixed "$2" <"$work/$1.out" | cmp -s - "$work/$1.shown"; then
    echo "demo: the screen did not show every line of the $1 process" >&2
    failed=1
  fi
}
check_shown bob "$bob_prefix"
check_shown alice "$alice_prefix"
check_shown alice_again "$alice_again_prefix"
if cmp -s "$work/notes.txt" "$work/bob/downloaded_notes.txt"; then
  echo "== bob's download of notes.txt is byte for byte the file alice sent"
else
  echo "demo: bob's download differs from the file alice sent" >&2
  failed=1
fi
if [ "$alice_status" -ne 0 ] || [ "$bob_status" -ne 0 ] ||
   [ "$again_status" -ne 0 ] || [ "$failed" -ne 0 ] ||
   [ "$printers_failed" -ne 0 ]; then
  echo "demo: FAILED (outputs in $work)" >&2
  exit 1
fi
echo "== done: alice and bob chatted, then alice was forced offline by her second login; outputs in $work"
