#!/usr/bin/env bash
# Runs every libFuzzer harness for SECONDS seconds each (default 30) and prints, per harness, the
# executions and the findings. Needs the `fuzz` preset built:
#   cmake --preset fuzz && cmake --build --preset fuzz
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
#
# FUZZ_JOBS=N runs N harnesses at a time (default 1). Each harness starts from its seed corpus in
# the repository and keeps what it learns in build/fuzz/corpus/<harness>/ (the seeds are never
# written); a finding is saved as build/fuzz/findings/<harness>-crash-... and reported, and the
# script then exits with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-30}"
shift || true
BUILD="${FUZZ_BUILD_DIR:-build/fuzz}"
LIST="$BUILD/bin/fuzz/fuzzers.txt"
JOBS="${FUZZ_JOBS:-1}"
if [ ! -f "$LIST" ]; then
  echo "fuzz.sh: $LIST not found; build the fuzz preset first" >&2
  exit 2
fi
mkdir -p "$BUILD/corpus" "$BUILD/findings" "$BUILD/logs"

run_one() {
  local name="$1" seeds="$2"
  local work="$BUILD/corpus/$name" log="$BUILD/logs/$name.log"
  mkdir -p "$work"
  # Leak checks run after every input; a slow input (over 10 s) or more than 2 GiB is a finding.
  set +e
  "$BUILD/bin/fuzz/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$BUILD/findings/$name-" "$work" "$seeds" >"$log" 2>&1
  local status=$?
  set -e
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    printf '%-20s %12s executions in %ss, 0 findings\n' "$name" "${execs:-?}" "$SECONDS_EACH"
  else
    printf '%-20s %12s executions, FINDING (status %s), see %s\n' "$name" "${execs:-?}" "$status" "$log"
    grep -m1 -E 'ERROR|runtime error|SUMMARY|: [a-z].*$' "$log" || true
    return 1
  fi
}

failed=0
running=0
while read -r name seeds; do
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  if [ "$JOBS" -gt 1 ]; then
    run_one "$name" "$seeds" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  else
    run_one "$name" "$seeds" || failed=1
  fi
done <"$LIST"
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
