#!/bin/sh
# Builds everything and runs every test. With --sanitize the build uses
# AddressSanitizer and UndefinedBehaviorSanitizer, in its own build folder.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
build=build
flags=""
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags="-DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"
fi
jobs=$(nproc)
# shellcheck disable=SC2086
cmake -S . -B "$build" -DVESK_SITE_ROOT="$PWD/$build/site" $flags
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
