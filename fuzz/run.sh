#!/usr/bin/env bash
# Runs every fuzz target side by side for a bounded time and fails if any finds a
# crash, a sanitizer report, a broken promise or a hang.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# BUILD_DIR is a build configured with -DQUELBAR_FUZZ=ON and clang. New inputs go to
# BUILD_DIR/fuzz-corpus/<target> (the seeds in fuzz/corpus stay as they are); a
# failing input is kept as BUILD_DIR/fuzz-artifacts/<target>-crash-...
set -uo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(record database index uucode config cmdline localserver)

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t"
  extra=()
  # Database and index images of several tiles or lists need more than the default length.
  case $t in database | index) extra=(-max_len=16384) ;; esac
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t-" "${extra[@]}" \
    "$build/fuzz-corpus/$t" "$here/corpus/$t" >"$build/fuzz-logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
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
