#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks use,
# but only those that are missing, so a machine that has them all is untouched.
#
# When another package install holds the package manager's lock, it says so
# and waits for it, JOV_APT_LOCK_WAIT seconds at most (default 600), trying
# again every few seconds; after that it fails.
set -euo pipefail

packages=(
  cmake ninja-build clang lld llvm ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev zlib1g-dev libminizip-dev libmbedtls-dev
  libprotobuf-dev protobuf-compiler libcurl4-openssl-dev
  libgnustep-base-dev libblocksruntime-dev libobjc-12-dev libclang-rt-14-dev
  microsocks tinyproxy-bin nginx-light
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

lock_wait="${JOV_APT_LOCK_WAIT:-600}"
lock_deadline=$((SECONDS + lock_wait))
apt_output="$(mktemp)"
trap 'rm -f "$apt_output"' EXIT
# apt_get <arguments...>: apt-get, run again while another install holds one
# of the package manager's locks (apt-get gives up on a held lock at once;
# dpkg's lock is waited for by apt-get itself until the same deadline).
apt_get() {
  local status said=0
  while true; do
    status=0
    "${sudo_cmd[@]}" apt-get \
      -o DPkg::Lock::Timeout="$((lock_deadline > SECONDS ? lock_deadline - SECONDS : 0))" \
      "$@" 2>&1 | tee "$apt_output" || status=$?
    if [ "$status" -eq 0 ]; then
      return 0
    fi
    if ! grep -q -e 'Could not get lock' -e 'Unable to acquire the dpkg frontend lock' \
        -e 'Unable to lock' "$apt_output"; then
      return "$status"
    fi
    if [ "$SECONDS" -ge "$lock_deadline" ]; then
      echo "install_deps: another package install still holds the package" \
           "manager's lock after $lock_wait s; giving up" >&2
      return "$status"
    fi
    if [ "$said" = 0 ]; then
      echo "install_deps: another package install holds the package manager's" \
           "lock; waiting for it (at most $lock_wait s)"
      said=1
    fi
    sleep 5
  done
}

apt_get update -qq
# nginx is only run by the tests, on loopback ports of their own: keep the
# package from starting the system's web server while it installs.
policy=/usr/sbin/policy-rc.d
added_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  added_policy=1
  trap 'rm -f "$apt_output"; "${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi
apt_get install -y -qq --no-install-recommends "${missing[@]}"
if [ "$added_policy" = 1 ]; then
  "${sudo_cmd[@]}" rm -f "$policy"
  trap 'rm -f "$apt_output"' EXIT
fi
