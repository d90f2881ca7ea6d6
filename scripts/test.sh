#!/usr/bin/env bash
# Builds and runs every test: with g++ (then each test program again in random order,
# and the installed package as a program builds on it), with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and every fuzz target for a while. JOBS build jobs, tests and fuzzers
# run at once (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
export JOBS=$jobs
bash scripts/setup.sh test
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# Each test program once more as a whole, its tests in random order: no test may lean
# on another having run before it, or not.
for program in build/tests/test_{platform,services,index,paramdb} build/tests/{nogui/test_nogui,launcher/test_launcher}; do
  timeout 600 "$program" --gtest_shuffle --gtest_brief=1
done

# A program builds on the installed library through find_package(Quelbar).
rm -rf build/install-check build/consumer
cmake --install build --prefix build/install-check >/dev/null
# The dialog module sits beside the installed library, where the library looks for it.
test -f build/install-check/lib/libquelbar-gui.so
cmake -S examples/consumer -B build/consumer -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install-check" >/dev/null
cmake --build build/consumer
LD_LIBRARY_PATH="$PWD/build/install-check/lib" build/consumer/consumer build/consumer/record.bin
# The installed package as a project that sets no C++ standard sees it: every header
# compiles alone, and the parameter-database example stores, loads and finds its sets.
rm -rf build/installed-headers build/parameters
for project in cmake/installed-headers examples/parameters; do
  cmake -S "$project" -B "build/$(basename "$project")" -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install-check" >/dev/null
  cmake --build "build/$(basename "$project")" -j "$jobs"
done
build/parameters/parameters build/parameters/data

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DQUELBAR_SANITIZE=ON -DQUELBAR_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The tests that run threads, under ThreadSanitizer; only their programs are built.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DQUELBAR_BUILD_BENCH=OFF -DQUELBAR_BUILD_LAUNCHER=OFF
cmake --build build-tsan -j "$jobs" --target test_services test_platform test_paramdb
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R 'CompoundCache|Messages|CriticalSection|Concurren|SharedTileCache'

# Every reader of outside bytes under libFuzzer with both sanitizers, 20 seconds per
# target, JOBS side by side; a crash or a broken promise fails the script.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUELBAR_FUZZ=ON -DQUELBAR_BUILD_TESTS=OFF -DQUELBAR_BUILD_BENCH=OFF -DQUELBAR_BUILD_LAUNCHER=OFF
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
bash fuzz/run.sh build-fuzz 20
