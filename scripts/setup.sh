#!/usr/bin/env bash
# Installs every Debian package the project needs; quick when they are all there.
set -euo pipefail
packages=(build-essential cmake ninja-build libboost-dev qt6-base-dev libgtest-dev libgmock-dev
  libbenchmark-dev libsqlite3-dev xdg-utils clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y "${missing[@]}"
