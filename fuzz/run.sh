#!/bin/sh
# Builds the fuzz targets with clang and runs each for SECONDS (default 10),
# starting from the seed corpus in fuzz/corpus/<target>. New inputs go to a
# work corpus in the build folder, so the repository's seeds stay small.
#   sh fuzz/run.sh [SECONDS] [TARGET...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-10}
[ $# -gt 0 ] && shift
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF \
  -DVESK_BUILD_BENCH=OFF -DVESK_POPULATE_SITE_ROOT=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
targets=${*:-$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')}
status=0
for t in $targets; do
  work="$build/corpus/$t"
  mkdir -p "$work" "fuzz/corpus/$t"
  echo "== $t ($seconds s)"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/$t-" -print_final_stats=1 "$work" "fuzz/corpus/$t" \
       >"$build/$t.log" 2>&1; then
    echo "FAILED: $t (see $build/$t.log)"; tail -40 "$build/$t.log"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$build/$t.log" || true
  fi
done
exit $status
