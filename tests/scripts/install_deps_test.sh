#!/usr/bin/env bash
# scripts/install_deps.sh while another package install holds the package
# manager's lock, with stand-ins for the package tools on the PATH (nothing
# is installed): it says that it waits, waits for the lock and then
# installs; it gives up when the lock outlasts its bound; and a failure of
# another kind is not waited on.
#
#   install_deps_test.sh INSTALL_DEPS_SCRIPT WORK_DIR
set -uo pipefail
script="$1"
work="$2"

rm -rf "$work"
mkdir -p "$work/bin"
stubs="$work/bin"

# Every package reads as missing.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
printf 'deinstall ok config-files'
STUB
# Not the superuser, so that the script goes through sudo, whose stand-in
# runs apt-get and leaves the system's service policy file alone.
cat >"$stubs/id" <<'STUB'
#!/bin/sh
echo 1000
STUB
cat >"$stubs/sudo" <<'STUB'
#!/bin/sh
case "$1" in
  tee) cat >/dev/null; exit 0 ;;
  chmod|rm) exit 0 ;;
esac
exec "$@"
STUB
# apt-get: each call is logged; while $STUB_LOCKED_TRIES is above 0 a call
# fails as apt-get does on a lock another process holds, and counts it
# down; $STUB_OTHER_FAILURE makes every call fail otherwise.
cat >"$stubs/apt-get" <<'STUB'
#!/bin/bash
echo "$*" >>"$STUB_CALLS"
if [ -n "${STUB_OTHER_FAILURE:-}" ]; then
  echo "E: Unable to locate package cmake"
  exit 100
fi
left="$(cat "$STUB_LOCKED_TRIES")"
if [ "$left" -gt 0 ]; then
  echo $((left - 1)) >"$STUB_LOCKED_TRIES"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
  echo "E: Unable to lock directory /var/lib/apt/lists/"
  exit 100
fi
exit 0
STUB
chmod +x "$stubs"/*

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# run <case> <locked tries> [VAR=value...]: runs the script; sets status
# and leaves its output in $work/<case>.out and the apt-get calls in
# $work/<case>.calls.
run() {
  local name="$1" tries="$2"
  shift 2
  echo "$tries" >"$work/$name.tries"
  : >"$work/$name.calls"
  env PATH="$stubs:$PATH" STUB_CALLS="$work/$name.calls" \
    STUB_LOCKED_TRIES="$work/$name.tries" "$@" \
    bash "$script" >"$work/$name.out" 2>&1
  status=$?
  echo "== $name: exit status $status"
  sed 's/^/   /' "$work/$name.out"
  echo "   apt-get calls:"
  sed 's/^/     /' "$work/$name.calls"
}

# The lock is held for two tries, then released.
run released 2
[ "$status" -eq 0 ] || fail "released: exit status $status"
grep -q "holds the package manager's lock; waiting for it" "$work/released.out" ||
  fail "released: the wait is not said"
[ "$(grep -c ' update ' "$work/released.calls")" -eq 3 ] ||
  fail "released: the update was not tried three times"
tail -n 1 "$work/released.calls" | grep -q ' install .*cmake' ||
  fail "released: nothing installed after the lock was released"

# The lock outlasts the bound.
run held 1000 JOV_APT_LOCK_WAIT=0
[ "$status" -ne 0 ] || fail "held: exit status 0"
grep -q "still holds the package manager's lock after 0 s; giving up" \
  "$work/held.out" || fail "held: giving up is not said"
! grep -q ' install ' "$work/held.calls" || fail "held: installed all the same"

# Another failure fails at once.
run other 0 STUB_OTHER_FAILURE=1
[ "$status" -ne 0 ] || fail "other: exit status 0"
[ "$(wc -l <"$work/other.calls")" -eq 1 ] || fail "other: tried again"
! grep -q "waiting for it" "$work/other.out" || fail "other: waited"

[ "$failed" -eq 0 ] && echo "== all passed"
exit "$failed"
