#!/usr/bin/env bash
# The two sample hosts against the stand-in service, as a user runs them:
# their exit status says whether the logins went through, the library's log
# lines come once each, a data folder that cannot be written is named once,
# and their default runs log no warning or error.
#
#   sample_hosts_test.sh STAND_IN HOST OBJC_HOST WORK_DIR
set -uo pipefail
stand_in="$1"
host="$2"
objc_host="$3"
work="$4"

rm -rf "$work"
mkdir -p "$work"

# The stand-in's first two lines give its port and key; they are read as
# they come, through a pipe kept open until the end.
mkfifo "$work/stand_in.fifo"
"$stand_in" >"$work/stand_in.fifo" 2>"$work/stand_in.err" &
stand_in_pid=$!
trap 'kill "$stand_in_pid" 2>/dev/null; wait "$stand_in_pid" 2>/dev/null' EXIT
exec 3<"$work/stand_in.fifo"
read -r -t 60 listening <&3 || { echo "the stand-in did not start"; exit 1; }
read -r -t 60 key_line <&3 || { echo "the stand-in gave no key"; exit 1; }
port="${listening##*:}"
key="${key_line#server public key: }"
signature="$("$stand_in" sign alice)"

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# run <name> <program> <settings directory> <login signature>: runs a host
# with alice's login, its output in $work/<name>.out; sets status.
run() {
  local name="$1" program="$2" directory="$3" sig="$4"
  "$program" "$directory" "127.0.0.1:$port" --public-key "$key" \
    --operations no --login "alice:$sig" >"$work/$name.out" 2>&1
  status=$?
  echo "== $name: exit status $status"
  sed 's/^/   /' "$work/$name.out"
}

# Each host with a good and a wrong signature, then with a settings
# directory below a file (no folder can be made there, even by the
# superuser).
touch "$work/file"
for kind in cc objc; do
  program="$host"
  [ "$kind" = objc ] && program="$objc_host"

  run "$kind-good" "$program" "$work/$kind-good" "$signature"
  [ "$status" -eq 0 ] || fail "$kind host: exit status $status after a login"
  grep -q '^login alice answered 0 ' "$work/$kind-good.out" ||
    fail "$kind host: no successful login"

  run "$kind-wrong" "$program" "$work/$kind-wrong" "wrong$signature"
  [ "$status" -eq 1 ] || fail "$kind host: exit status $status after a failed login"
  grep -q '^login alice answered -10002 "user sig invalid"$' \
    "$work/$kind-wrong.out" || fail "$kind host: no refused login"
  # The library's line of the refusal, once, and no empty line.
  refusals="$(grep -c 'error_code:-10002|error_message:user sig invalid' \
    "$work/$kind-wrong.out")"
  [ "$refusals" -eq 1 ] || fail "$kind host: the refusal logged $refusals times"
  ! grep -q '^$' "$work/$kind-wrong.out" || fail "$kind host: an empty line"

  run "$kind-unwritable" "$program" "$work/file/$kind" "$signature"
  [ "$status" -eq 1 ] ||
    fail "$kind host: exit status $status with an unwritable data folder"
done
# The library's log line at Init, and the Objective-C host's own line for
# the refused initialisation (the library's log runs only once initialised).
grep -q "data directory cannot be written.*reason:Not a directory" \
  "$work/cc-unwritable.out" || fail "cc host: the data folder is not named"
# That line is the only warning or error of the cause, besides the login's
# own answer.
others="$(grep '^log: ' "$work/cc-unwritable.out" |
  grep -v -e 'data directory cannot be written' \
    -e 'error_code:7010|error_message:init failed')"
[ -z "$others" ] ||
  fail "cc host: the unwritable data folder logged more lines: $others"
grep -q "^initialisation refused: the data folder below $work/file/objc" \
  "$work/objc-unwritable.out" || fail "objc host: the data folder is not named"

# quiet <name>: the run logged no line at warning or error level (the C++
# host prints the library's as "log: ...", the library prints them itself as
# "JOV: ...").
quiet() {
  ! grep -q -e '^log: ' -e 'JOV: ' "$work/$1.out" ||
    fail "$1: a warning or an error was logged"
}

# Each host's default run, as a user first tries it: its operations after a
# login, twice with the same settings against the same service (the second
# finds what the first left there, such as the nickname it gave), and a run
# with no service, where nobody logs in.
bob_signature="$("$stand_in" sign bob)"
for kind in cc objc; do
  program="$host"
  [ "$kind" = objc ] && program="$objc_host"
  for round in 1 2; do
    name="$kind-defaults-$round"
    "$program" "$work/$kind-defaults" "127.0.0.1:$port" --public-key "$key" \
      --login "bob:$bob_signature" >"$work/$name.out" 2>&1
    status=$?
    echo "== $name: exit status $status"
    sed 's/^/   /' "$work/$name.out"
    [ "$status" -eq 0 ] || fail "$name: exit status $status"
    quiet "$name"
    if [ "$kind" = cc ]; then
      for answer in 'conversation list answered 0 ' \
                    'send text to bob answered 0 ' 'friend list answered 0 '; do
        grep -q "^$answer" "$work/$name.out" || fail "$name: no \"$answer\""
      done
    else
      grep -q '^nickname change to ".*" answered 0 ' "$work/$name.out" ||
        fail "$name: the nickname was not changed"
      # A group made and dismissed, each heard of before the host goes on.
      for line in 'group creation answered 0 ' 'group: .* created$' \
                  'dismissing group .* answered 0 ' 'group: .* dismissed$'; do
        grep -q "^$line" "$work/$name.out" || fail "$name: no \"$line\""
      done
    fi
  done

  name="$kind-alone"
  "$program" >"$work/$name.out" 2>&1
  status=$?
  echo "== $name: exit status $status"
  sed 's/^/   /' "$work/$name.out"
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  quiet "$name"
  grep -q '^nobody is logged in: the operations are left out$' \
    "$work/$name.out" || fail "$name: does not say that it tries nothing"
done

for program in "$host" "$objc_host"; do
  "$program" --help | grep -q '^exit status: 0 when' ||
    fail "$program --help says nothing of the exit status"
done

[ "$failed" -eq 0 ] && echo "== all passed"
exit "$failed"
