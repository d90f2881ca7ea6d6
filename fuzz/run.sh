#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, JOBS of them side by side (default: the
# number of cores), and fails if any finds a crash, a sanitizer report, a broken promise
# or a hang.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# BUILD_DIR is a build configured with -DQUELBAR_FUZZ=ON and clang. New inputs go to
# BUILD_DIR/fuzz-corpus/<target> (the seeds in fuzz/corpus stay as they are); a
# failing input is kept as BUILD_DIR/fuzz-artifacts/<target>-crash-...
set -uo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/jobs.sh"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(record database index uucode config cmdline localserver)

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
declare -A target_of status
running=0
# Waits for any one running target and keeps its exit status.
collect() {
  local pid
  wait -n -p pid
  status[${target_of[$pid]}]=$?
  running=$((running - 1))
}
for t in "${targets[@]}"; do
  [ "$running" -ge "$jobs" ] && collect
  mkdir -p "$build/fuzz-corpus/$t"
  extra=()
  # Database and index images of several tiles or lists need more than the default length.
  case $t in database | index) extra=(-max_len=16384) ;; esac
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t-" "${extra[@]}" \
    "$build/fuzz-corpus/$t" "$here/corpus/$t" >"$build/fuzz-logs/$t.log" 2>&1 &
  target_of[$!]=$t
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do collect; done

failed=0
for t in "${targets[@]}"; do
  if [ "${status[$t]}" -eq 0 ]; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$build/fuzz-logs/$t.log" | awk '{print $2}')
    cov=$(grep -o 'cov: [0-9]*' "$build/fuzz-logs/$t.log" | tail -1)
    echo "fuzz_$t: clean, ${runs:-?} executions in ${seconds}s, $cov"
  else
    failed=1
    echo "fuzz_$t: FAILED (log $build/fuzz-logs/$t.log)"
    tail -n 40 "$build/fuzz-logs/$t.log"
  fi
done
exit $failed
