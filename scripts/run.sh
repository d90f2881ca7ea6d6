#!/usr/bin/env bash
# Builds and installs the library, its tools and the launcher (no tests, benchmarks or
# fuzzers: scripts/test.sh builds those), then starts the launcher in the example package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A folder of its own, so that the test command's build keeps its options.
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELBAR_BUILD_TESTS=OFF -DQUELBAR_BUILD_BENCH=OFF -DQUELBAR_FUZZ=OFF -DQUELBAR_BUILD_LAUNCHER=ON
cmake --build build-run -j "$(nproc)" --target quelbar regsvr tamrel
cmake --install build-run --prefix "$PWD/install"
echo "Quelbar installed under $PWD/install"
cd examples/package && exec ../../install/bin/Tamrel
