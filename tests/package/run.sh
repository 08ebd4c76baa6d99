#!/bin/sh
# Builds the two Debian packages, checks them with lintian, installs them with
# apt-get, runs the installed tool on the example data (the same report as the
# build's tool; the pipeline engine through the package's site root), reads its
# manual page and bash completion, builds the library examples against the
# installed libvesk-dev, then removes both and checks that nothing is left.
# Needs root (exit 77: skipped otherwise). Everything it makes lies in one
# temporary folder; the packages are removed even when a step fails.
#   run.sh SOURCE_DIR BUILT_TOOL
set -eu
src=$1 built_tool=$2
packages="tarnlocus libvesk-dev"
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
# One run of this test at a time on the machine (other checkouts run it too).
exec 9>/run/lock/tarnlocus-debian-packages.lock
flock -w 1200 9 || skip "another run of this test held the lock for 20 minutes"
for p in $packages; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    skip "$p is installed on this machine already; the test would replace it"
  fi
done
for program in cpack lintian dpkg-shlibdeps help2man man; do
  command -v "$program" >/dev/null || skip "$program is not installed (sh scripts/setup.sh)"
done
[ -f /usr/share/bash-completion/bash_completion ] || skip "bash-completion is not installed"

tmp=$(mktemp -d)
installed=""
cleanup() {
  # shellcheck disable=SC2086
  [ -z "$installed" ] || apt-get -o DPkg::Lock::Timeout=900 purge -y -q $packages >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "== building the packages"
JOBS=${JOBS:-4} sh "$src/scripts/package.sh" "$tmp/build" >"$tmp/debs"
tool_deb=$(grep '/tarnlocus_' "$tmp/debs")
dev_deb=$(grep '/libvesk-dev_' "$tmp/debs")
ls -l "$tool_deb" "$dev_deb"

echo "== lintian"
status=0
lintian --fail-on error,warning "$tool_deb" "$dev_deb" >"$tmp/lintian.txt" 2>&1 || status=$?
grep -v "running with root privileges" "$tmp/lintian.txt" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings"

echo "== apt-get install"
installed=yes
apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$tool_deb" "$dev_deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get install"; }
for p in $packages; do dpkg -L "$p" | sort >"$tmp/$p.files"; done
[ "$(command -v tarnlocus)" = /usr/bin/tarnlocus ] || fail "tarnlocus is not /usr/bin/tarnlocus"
# The installs made no file of their own beside the packages' files.
sort -u "$tmp/tarnlocus.files" "$tmp/libvesk-dev.files" >"$tmp/all.files"
find /usr/share/vesk /usr/include/vesk /usr/lib/*/cmake/vesk | sort >"$tmp/found.files"
extra=$(comm -13 "$tmp/all.files" "$tmp/found.files")
[ -z "$extra" ] || fail "files outside the packages: $extra"

echo "== the installed tool on the examples"
ex="$src/examples"
mkdir "$tmp/run" && cd "$tmp/run"
/usr/bin/tarnlocus -r "$ex/genes.gtf" -v "$ex/coverage.txt" -m "$ex/reads.bam" -o installed.tsv
"$built_tool" -r "$ex/genes.gtf" -v "$ex/coverage.txt" -m "$ex/reads.bam" -o built.tsv
cmp built.tsv installed.tsv || fail "the installed tool's report differs from the build's"
[ "$(wc -l <installed.tsv)" -gt 1 ] || fail "the report has no rows"
# The pipeline engine runs mergeBed from the package's site root.
/usr/bin/tarnlocus --engine=pipeline -r "$ex/genes.bed" -v "$ex/coverage.txt" -m "$ex/reads.bed" -o pipeline.tsv
cmp built.tsv pipeline.tsv || fail "the installed pipeline engine's report differs"

echo "== man tarnlocus"
[ "$(man -w tarnlocus)" = /usr/share/man/man1/tarnlocus.1.gz ] || fail "man -w: $(man -w tarnlocus)"
MANPAGER=cat MANWIDTH=100 man tarnlocus 2>/dev/null >"$tmp/man.txt"
grep -q '^NAME' "$tmp/man.txt" && grep -q -- '--threads' "$tmp/man.txt" || fail "man tarnlocus shows no page"

echo "== bash completion"
offered=$(bash -c '. /usr/share/bash-completion/bash_completion
  __load_completion tarnlocus || exit 1
  COMP_WORDS=(tarnlocus --thr); COMP_CWORD=1; COMP_LINE="tarnlocus --thr"; COMP_POINT=${#COMP_LINE}
  _tarnlocus tarnlocus --thr tarnlocus; printf "%s\n" "${COMPREPLY[@]}"')
[ "$offered" = "--threads" ] || fail "completion of --thr offers: $offered"

echo "== the library examples against libvesk-dev"
cmake -S "$ex/library" -B "$tmp/examples" >/dev/null
cmake --build "$tmp/examples" >/dev/null
(cd "$ex/library" && "$tmp/examples/fasta_frames" sample.fa) | grep -q 'frame +1:' || fail "fasta_frames"
"$tmp/examples/two_groups" | grep -q '^pooled t = ' || fail "two_groups"
grep -q '^/usr/lib/.*/cmake/vesk/veskConfig.cmake' "$tmp/libvesk-dev.files" || fail "no CMake package"

echo "== removal"
# shellcheck disable=SC2086
apt-get -o DPkg::Lock::Timeout=900 purge -y -q $packages >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get purge"; }
installed=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && fail "$p is still installed"
  while read -r path; do
    # Folders shared with other packages stay; every file and link goes.
    if [ -e "$path" ] || [ -L "$path" ]; then
      [ -d "$path" ] && [ ! -L "$path" ] || fail "$path is left after removing $p"
    fi
  done <"$tmp/$p.files"
done
for folder in /usr/share/vesk /usr/include/vesk /usr/share/doc/tarnlocus /usr/share/doc/libvesk-dev; do
  [ ! -e "$folder" ] || fail "$folder is left after removal"
done
ls /usr/lib/*/cmake/vesk >/dev/null 2>&1 && fail "the CMake package is left after removal"
echo "packages built, lintian clean, installed, run, removed"
