# Sourced by the build scripts: how many build jobs (and fuzzers) run at once, from
# JOBS, by default the number of cores.
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a whole number above 0, not '$jobs'" >&2
  exit 2
fi
