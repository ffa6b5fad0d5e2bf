#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks use,
# but only those that are missing, so a machine that has them all is untouched.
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
"${sudo_cmd[@]}" apt-get update -qq
# nginx is only run by the tests, on loopback ports of their own: keep the
# package from starting the system's web server while it installs.
policy=/usr/sbin/policy-rc.d
added_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  added_policy=1
  trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ "$added_policy" = 1 ]; then
  "${sudo_cmd[@]}" rm -f "$policy"
  trap - EXIT
fi
