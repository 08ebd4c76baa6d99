#!/bin/sh
# Installs the built project into a temporary prefix, then builds and runs a
# client program against the installed CMake package and pkg-config files.
set -eu
build=$1
client_src=$2
flags=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Staged below DESTDIR: the install lays out the site root too, and the build's
# own site root is in use by the tests running beside this one.
DESTDIR="$tmp/stage" cmake --install "$build" --prefix "/prefix" >/dev/null
mv "$tmp/stage/prefix" "$tmp/prefix"
test -f "$tmp/prefix/include/vesk/vesk_lib.h"
test -f "$tmp/prefix/include/vesk/vesk_stat.h"
test -x "$tmp/prefix/bin/tarnlocus"
cmake -S "$client_src" -B "$tmp/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$tmp/build" >/dev/null
"$tmp/build/client"
PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig:$tmp/prefix/lib/x86_64-linux-gnu/pkgconfig" \
  pkg-config --exists vesk_lib vesk_stat
echo "installed package: client built and ran"
