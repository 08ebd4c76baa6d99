#!/bin/sh
# Builds the two libraries alone, as a machine without GoogleTest, Google
# Benchmark and zlib would: a clean build folder with the tests, benchmarks,
# tool and site root off, and those packages made unfindable so that any
# find_package for them fails the configure. Then installs the libraries and
# builds and runs the library examples against the installed package.
# Exits non-zero on any failure.
set -eu
cd "$(dirname "$0")/.."
src=$PWD
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake -S "$src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release \
  -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF -DVESK_BUILD_TOOL=OFF \
  -DVESK_POPULATE_SITE_ROOT=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON >"$tmp/configure.log" ||
  { cat "$tmp/configure.log"; echo "library-only configure failed" >&2; exit 1; }
cmake --build "$tmp/build" -j "${JOBS:-4}"
cmake --install "$tmp/build" --prefix "$tmp/prefix" >/dev/null
test -f "$tmp/prefix/include/vesk/vesk_version.h"
test ! -e "$tmp/prefix/bin/tarnlocus"
cmake -S "$src/examples/library" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/examples" >/dev/null
"$tmp/examples/fasta_frames" "$src/examples/library/sample.fa" >/dev/null
"$tmp/examples/two_groups" >/dev/null
echo "library-only build: libraries built and installed without the test packages; examples ran"
