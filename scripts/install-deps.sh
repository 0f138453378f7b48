#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run
# again: apt-get skips what is already there.
set -euo pipefail
PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libbz2-dev libminizip-dev libgd-dev libdeflate-dev libcrypt-dev libssl-dev
          gzip bzip2 zip time util-linux clang libclang-rt-14-dev
          python3 python3-pyftpdlib python3-aiosmtpd dnsmasq-base curl wrk
          chromium chromium-driver python3-selenium)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
