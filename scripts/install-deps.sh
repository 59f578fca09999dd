#!/bin/sh
# Installs the Debian packages that building and testing Talvonix need.
# Idempotent: apt-get runs only when a package is missing.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config clang clang-format-14 libclang-rt-14-dev
libssl-dev libsqlite3-dev zlib1g-dev libpcre2-dev libicu-dev libcurl4-openssl-dev
libcpp-httplib-dev libarchive-dev libacl1-dev libzstd-dev liblz4-dev libgtest-dev libgmock-dev libbenchmark-dev python3 ripgrep"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "install-deps: installing$missing"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
