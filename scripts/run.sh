#!/usr/bin/env bash
# Builds and installs the library, its tools and the launcher (no tests, benchmarks or
# fuzzers: scripts/test.sh builds those), then starts the launcher in the example package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-run.sh quelbar regsvr tamrel
cmake --install build-run --prefix "$PWD/install"
echo "Quelbar installed under $PWD/install"
cd examples/package && exec ../../install/bin/Tamrel
