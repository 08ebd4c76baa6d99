#!/bin/sh
# Times one --samples run over a sheet of samples against a single run per
# sample, one after the other, and checks that the reports are the same.
#   bench/samples/run.sh TARNLOCUS [SAMPLES] [READS_PER_SAMPLE] [LOCI] [THREADS]
# Defaults: 10 samples of 2000000 reads, 20000 loci, 1 thread. The data is
# made once below $TARN_BENCH_DATA (default ${TMPDIR:-/tmp}/tarn-bench-UID, the user's own): generate.py
# (seed 1) writes SAMPLES x READS reads over one set of gene models, and the
# reads are dealt out in turn to the samples, so each is in position order.
set -eu
tool=$(readlink -f "${1:?usage: run.sh TARNLOCUS [SAMPLES] [READS_PER_SAMPLE] [LOCI] [THREADS]}")
samples=${2:-10}
reads=${3:-2000000}
loci=${4:-20000}
threads=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
data=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}/samples-g$loci-s$samples-r$reads

if [ ! -s "$data/sheet.tsv" ]; then
  python3 "$here/../tool/generate.py" --out "$data" --genes "$loci" --reads $((samples * reads)) --seed 1
  awk -v n="$samples" -v dir="$data" '
    /^track/ { for (i = 1; i <= n; ++i) print > (dir "/s" i ".bed"); next }
    { print > (dir "/s" (k % n + 1) ".bed"); ++k }' "$data/reads.bed"
  rm "$data/reads.bed"
  i=1
  while [ "$i" -le "$samples" ]; do printf 's%d\ts%d.bed\n' "$i" "$i"; i=$((i + 1)); done > "$data/sheet.tsv.partial"
  mv "$data/sheet.tsv.partial" "$data/sheet.tsv"
fi
work=$(mktemp -d "$data/run-XXXXXX")
cd "$work"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$(date -u '+%Y-%m-%d %H:%M UTC'); one round"
now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { print e - s }'; }

start=$(now)
i=1
while [ "$i" -le "$samples" ]; do
  "$tool" -r "$data/genes.bed" -v "$data/coverage.txt" -m "$data/s$i.bed" --threads "$threads" -o "s$i.tsv" 2>> single.err
  i=$((i + 1))
done
single=$(since "$start")

start=$(now)
"$tool" -r "$data/genes.bed" -v "$data/coverage.txt" --samples "$data/sheet.tsv" --threads "$threads" \
  --out-dir together 2> together.err
together=$(since "$start")

same=yes
i=1
while [ "$i" -le "$samples" ]; do
  cmp -s "s$i.tsv" "together/s$i.tsv" || same=no
  i=$((i + 1))
done
awk -v s="$single" -v t="$together" -v n="$samples" -v r="$reads" -v l="$loci" -v th="$threads" -v same="$same" 'BEGIN {
  printf "samples=%d reads_per_sample=%d loci=%d threads=%d\n", n, r, l, th
  printf "single runs one after the other: %.1f s\n--samples: %.1f s (%.2fx faster)\nreports the same: %s\n", s, t, s / t, same
}'
cd "$data" && rm -rf "$work"
