#!/bin/sh
# Builds the Debian packages tarnlocus_VERSION-1_ARCH.deb and
# libvesk-dev_VERSION-1_ARCH.deb in a build folder of their own (default
# build-deb), for prefix /usr with the site root /usr/share/vesk/site and
# Debian's hardening flags; prints the two package paths.
#   scripts/package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
src=$PWD
build=${1:-build-deb}
sh scripts/setup.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS
cmake -S "$src" -B "$build" -DVESK_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DVESK_SITE_ROOT=/usr/share/vesk/site -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
cd "$build" && ls "$PWD"/tarnlocus_*.deb "$PWD"/libvesk-dev_*.deb
