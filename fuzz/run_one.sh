#!/bin/sh
# One bounded fuzzing session: run_one.sh BUILD SECONDS TARGET.
# Prints the executions run, or the failure and the end of its log.
build=$1 seconds=$2 t=$3
work="$build/corpus/$t"
mkdir -p "$work" "fuzz/corpus/$t"
if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$build/$t-" -print_final_stats=1 "$work" "fuzz/corpus/$t" \
     >"$build/$t.log" 2>&1; then
  echo "$t: ok, $(grep -o 'number_of_executed_units: *[0-9]*' "$build/$t.log" | grep -o '[0-9]*$') executions in $seconds s"
else
  echo "$t: FAILED (log: $build/$t.log)"
  tail -40 "$build/$t.log"
  exit 1
fi
