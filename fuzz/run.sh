#!/bin/sh
# Builds the fuzz targets with clang and runs each for SECONDS (default 10),
# starting from the seed corpus in fuzz/corpus/<target>. New inputs go to a
# work corpus in the build folder, so the repository's seeds stay small.
# FUZZ_JOBS targets run at once (default 1).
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
for t in $targets; do echo "$t"; done | \
  xargs -P "${FUZZ_JOBS:-1}" -I{} sh fuzz/run_one.sh "$build" "$seconds" {} || status=1
exit $status
