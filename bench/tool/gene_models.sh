#!/bin/sh
# Times the gene models read, sorted and cut into loci, in process, against the
# sort command that did the sort before; and whole runs with no reads.
#
#   bench/tool/gene_models.sh BUILD_DIR [MODELS_IN_THOUSANDS]
#
# BUILD_DIR is a configured and built tree (its tool/tarnlocus and
# libtarnlocus_core.a). The gene models (generate.py, seed 1: 1 to 3 isoforms
# per gene name, so about 100,000 models by default) are made once below
# $TARN_BENCH_DATA (default ${TMPDIR:-/tmp}/tarn-bench-UID, the user's own). Each locale that is installed is
# timed: C, C.UTF-8 and en_US.UTF-8 (Debian package locales-all).
set -eu
build=$(readlink -f "${1:?usage: gene_models.sh BUILD_DIR [MODELS_IN_THOUSANDS]}")
thousands=${2:-100}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
root=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}
data=$root/models-$thousands
runs=${TARN_BENCH_RUNS:-5}

if [ ! -s "$data/genes.bed" ]; then
  python3 "$here/generate.py" --out "$data" --genes $((thousands * 500)) --isoforms 1-3 \
    --reads 0 --seed 1 >/dev/null
fi
: > "$data/no-reads.bed"
printf 'title\n' > "$data/title.txt"

timer=$root/gene_models
${CXX:-c++} -O2 -std=c++20 -o "$timer" "$here/gene_models.cpp" \
  -I"$src/tool/core" -I"$src/tool/formats" -I"$src/tool/rules" -I"$src/lib" -I"$build/generated" \
  "$build/tool/libtarnlocus_core.a" "$build/lib/libvesk_lib.a" "$build/lib/libvesk_stat.a" \
  $(pkg-config --libs htslib libdeflate libisal zlib) -pthread

echo "$(grep -c . "$data/genes.bed") gene models in $data/genes.bed"
for locale in C C.UTF-8 en_US.UTF-8; do
  if [ "$(LC_ALL=$locale locale charmap 2>&1 | grep -c 'Cannot set')" -ne 0 ]; then
    echo "$locale: not installed, skipped"
    continue
  fi
  echo "== LC_ALL=$locale"
  for i in 1 2 3; do LC_ALL=$locale "$timer" "$data/genes.bed"; done
  LC_ALL=$locale python3 "$here/../native/timing.py" --runs "$runs" --warmup 1 \
    "sort-command=sort +3 -4 +0 -1 +4 -5 $data/genes.bed" \
    "whole-run-no-reads=$build/tool/tarnlocus -r $data/genes.bed -v $data/title.txt -m $data/no-reads.bed"
done
