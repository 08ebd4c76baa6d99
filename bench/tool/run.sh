#!/bin/sh
# Times tarnlocus on generated data and prints the cost per locus.
#   bench/tool/run.sh TARNLOCUS LOCI [READS] [SECONDS]
# The data (generate.py, seed 1) is made once per scale below $TARN_BENCH_DATA
# (default ${TMPDIR:-/tmp}/tarn-bench-UID, the user's own) and reused; each run
# works in a fresh directory there.
# A run that takes longer than SECONDS (default 7200) is stopped and reported.
# TARN_ENGINE=native times the native engine instead of the pipelines.
set -eu
tool=$(readlink -f "${1:?usage: run.sh TARNLOCUS LOCI [READS] [SECONDS]}")
loci=${2:?loci}
reads=${3:-1000000}
limit=${4:-7200}
here=$(cd "$(dirname "$0")" && pwd)
data=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}/g$loci-r$reads

if [ ! -s "$data/reads.bed" ]; then
  python3 "$here/generate.py" --out "$data" --genes "$loci" --reads "$reads" --seed 1
fi
work=$(mktemp -d "$data/run-XXXXXX")
cd "$work"
start=$(date +%s.%N)
status=0
timeout "$limit" "$tool" --engine="${TARN_ENGINE:-pipeline}" -r "$data/genes.bed" -v "$data/coverage.txt" -m "$data/reads.bed" \
  -o report.tsv 2> stderr.txt || status=$?
end=$(date +%s.%N)
rows=$(($(wc -l < report.tsv) - 1))
awk -v s="$start" -v e="$end" -v rows="$rows" -v loci="$loci" -v reads="$reads" -v st="$status" 'BEGIN {
  t = e - s
  printf "loci=%d reads=%d rows=%d status=%d seconds=%.1f per_locus=%.3f s\n", loci, reads, rows, st, t, (rows > 0 ? t / rows : 0)
}'
cd "$data" && rm -rf "$work"
