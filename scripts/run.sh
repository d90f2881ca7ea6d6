#!/usr/bin/env bash
# Builds and installs the library, then starts the setup launcher in the example package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
cmake --install build --prefix "$PWD/install"
echo "Quelbar installed under $PWD/install"
if [ -x build/launcher/Tamrel ] && [ -d examples/package ]; then
  cd examples/package && exec ../../build/launcher/Tamrel
fi
