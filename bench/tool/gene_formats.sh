#!/bin/sh
# Times the GTF/GFF3 gene-model reader (tool/formats/gene_formats.cpp) on
# generated annotation of TRANSCRIPTS transcripts (default 200000), plain,
# gzip-compressed and as GFF3; the files in the page cache after the first round.
#   bench/tool/gene_formats.sh [TRANSCRIPTS] [ROUNDS]
# Data and the bench program live below $TARN_BENCH_DATA (default ${TMPDIR:-/tmp}/tarn-bench-UID, the user's own).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../../tool
root=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}/gene-formats
mkdir -p "$root"
${CXX:-c++} -O2 -std=c++20 -I "$src/formats" -I "$src/rules" -o "$root/gene_formats_bench" \
  "$here/gene_formats_bench.cpp" "$src/formats/gene_formats.cpp" "$src/formats/line_source.cpp" \
  "$src/formats/gzip_inflater.cpp" -ldeflate -lisal -lz
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$(date -u '+%Y-%m-%d %H:%M UTC'); best and median of ${2:-5} rounds"
"$root/gene_formats_bench" "$root" "${1:-200000}" "${2:-5}"
