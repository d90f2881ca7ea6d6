#!/usr/bin/env bash
# Installs the Debian packages a command needs; quick when they are all there.
#   bash scripts/setup.sh run    what building, installing and starting the library,
#                                its tools and the launcher needs (scripts/run.sh)
#   bash scripts/setup.sh test   that, and what the tests, benchmarks, sanitizer builds
#                                and fuzzers need besides (scripts/test.sh; the default)
set -euo pipefail
run_packages=(build-essential cmake ninja-build libboost-dev qt6-base-dev xdg-utils)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev pkg-config clang libclang-rt-14-dev
  locales)
need=${1:-test}
case $need in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: bash scripts/setup.sh [run|test]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
[ "$need" = test ] || exit 0
# A decimal-comma locale, for the tests that number conversions ignore the locale.
if ! locale -a | grep -qix 'de_DE.utf8'; then
  $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen
fi
