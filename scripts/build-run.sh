#!/usr/bin/env bash
# Builds the named targets of the library and the launcher in build-run, a folder of its
# own without tests, benchmarks or fuzzers, so that the test command's build keeps its
# options, with JOBS build jobs (default: the number of cores):
#   bash scripts/build-run.sh <target>...
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
bash scripts/setup.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUELBAR_BUILD_TESTS=OFF -DQUELBAR_BUILD_BENCH=OFF -DQUELBAR_FUZZ=OFF -DQUELBAR_BUILD_LAUNCHER=ON
cmake --build build-run -j "$jobs" --target "$@"
