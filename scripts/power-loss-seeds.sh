#!/usr/bin/env bash
# Runs the power-loss suites once for each seed of their random disk images, a few seeds
# side by side at low priority, and fails if any seed fails.
#   scripts/power-loss-seeds.sh BUILD_DIR FIRST_SEED LAST_SEED [SIDE_BY_SIDE]
# BUILD_DIR holds the test programs (a normal or a sanitizer build). The log of a
# failing seed is kept as BUILD_DIR/power-loss-logs/seed-<n>.log; rerun that seed with
#   QUELBAR_POWER_LOSS_SEED=<n> BUILD_DIR/tests/test_paramdb --gtest_filter='*PowerLoss*'
set -uo pipefail
build=${1:?build folder}
first=${2:?first seed}
last=${3:?last seed}
side=${4:-4}
logs="$build/power-loss-logs"
mkdir -p "$logs"

run_seed() {
  local build=$1 logs=$2 seed=$3 log="$2/seed-$3.log" ok=1
  for program in "$build/tests/test_paramdb" "$build/tests/test_index"; do
    QUELBAR_POWER_LOSS_SEED=$seed timeout 900 nice "$program" --gtest_filter='*PowerLoss*' --gtest_brief=1 \
      >>"$log" 2>&1 || ok=0
  done
  if [ $ok -eq 1 ]; then
    rm -f "$log"
  else
    echo "seed $seed: FAILED (log $log)"
    return 1
  fi
}
export -f run_seed

seq "$first" "$last" | xargs -P "$side" -I{} bash -c 'run_seed "$0" "$1" {}' "$build" "$logs"
status=$?
if [ $status -eq 0 ]; then
  echo "power loss: seeds $first to $last clean"
fi
exit $status
