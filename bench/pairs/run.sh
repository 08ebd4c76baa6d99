#!/bin/sh
# Paired-end BAM: fragments against --mates, against featureCounts
# -p --countReadPairs, and the peak memory of fragments against the same
# mates 1 counted single-end.
#   bench/pairs/run.sh TARNLOCUS [READS] [THREADS]
# Defaults: the large set's 20,000,000 reads (bench/tool/generate.py, seed 1:
# 30,000 models, 8 chromosomes of 25 Mb), 8 threads. Each read becomes a pair:
# mate 1 is the read, mate 2 lies 50 to 300 bases downstream of its end on the
# other strand (so some mates overlap and most leave a gap); names carry no
# counts, NH is the read's hit count. The data is made once below
# $TARN_BENCH_DATA (default ${TMPDIR:-/tmp}/tarn-bench-UID, the user's own).
# Needs samtools, featureCounts (subread) and /usr/bin/time
# (sh scripts/setup.sh --bench). Seconds are medians of three runs.
set -eu
tool=$(readlink -f "${1:?usage: run.sh TARNLOCUS [READS] [THREADS]}")
reads=${2:-20000000}
threads=${3:-8}
here=$(cd "$(dirname "$0")" && pwd)
data=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}/pairs-r$reads

if [ ! -s "$data/single.bam" ]; then
  [ -s "$data/reads.bed" ] || python3 "$here/../tool/generate.py" --out "$data" --genes 15000 --isoforms 2 \
    --exons 4-6 --chromosomes 8 --chrom-length 25000000 --gap 1000-3000 --reads "$reads" --read-length 18-40 --seed 1
  cd "$data"
  { grep -v '^track' reads.bed | cut -f1 | uniq | awk '{ printf "@SQ\tSN:%s\tLN:250000000\n", $1 }'
    awk 'BEGIN { OFS = "\t"; srand(1) }
      !/^track/ {
        split($4, n, ":"); hits = n[3] + 0; if (hits < 1) hits = 1
        q = "r" NR; len = $3 - $2; gap = 50 + int(rand() * 250); s2 = $3 + gap
        f1 = 1 + 2 + 64 + ($6 == "-" ? 16 : 32); f2 = 1 + 2 + 128 + ($6 == "-" ? 32 : 16)
        print q, f1, $1, $2 + 1, 255, len "M", "=", s2 + 1, 0, "*", "*", "NH:i:" hits
        print q, f2, $1, s2 + 1, 255, len "M", "=", $2 + 1, 0, "*", "*", "NH:i:" hits
      }' reads.bed
  } | samtools sort -@ 8 -m 1G -o pairs.bam -
  # The mates 1 as single-end records: the same reads, no pairing to do.
  samtools view -h -f 64 pairs.bam |
    awk 'BEGIN { OFS = "\t" } /^@/ { print; next } { $2 = ($2 % 32 >= 16) ? 16 : 0; $7 = "*"; $8 = 0; print }' |
    samtools view -@ 8 -b -o single.bam.partial - && mv single.bam.partial single.bam
  awk 'BEGIN { OFS = "\t"; print "GeneID", "Chr", "Start", "End", "Strand" }
       { n = split($11, size, ","); split($12, at, ",")
         for (i = 1; i <= $10 && i <= n; i++) if (size[i] != "") { s = $2 + at[i]; print $4, $1, s + 1, s + size[i], ($6 == "-" ? "-" : "+") } }' \
    genes.bed > exons.saf
  rm reads.bed
fi
cd "$data"
work=$(mktemp -d "$data/run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Median seconds of three runs of a command, its output thrown away.
median() {
  for i in 1 2 3; do
    /usr/bin/time -f %e -o "$work/t" "$@" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
    cat "$work/t"
  done | sort -n | sed -n 2p
}
# Peak memory (MB) of one run.
peak() {
  /usr/bin/time -f %M -o "$work/m" "$@" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.0f", $1 / 1024 }' "$work/m"
}
set -- "$tool" -r genes.bed -v coverage.txt --threads "$threads"

echo "pairs: $reads fragments ($(du -m pairs.bam | cut -f1) MB BAM), $threads threads"
fragments=$(median "$@" -m pairs.bam)
mates=$(median "$@" -m pairs.bam --mates)
fc=$(median featureCounts -T "$threads" -p --countReadPairs -O -F SAF -a exons.saf -o "$work/fc.txt" pairs.bam)
single=$(median "$@" -m single.bam)
echo "tarnlocus fragments: $fragments s"
echo "tarnlocus --mates: $mates s ($(awk -v a="$fragments" -v b="$mates" 'BEGIN { printf "%.2f", a / b }')x)"
echo "featureCounts -p --countReadPairs -T $threads: $fc s"
echo "tarnlocus, the mates 1 as single-end records: $single s"
pf=$(peak "$@" -m pairs.bam)
ps=$(peak "$@" -m single.bam)
echo "peak memory: fragments $pf MB, single-end $ps MB ($(awk -v a="$pf" -v b="$ps" 'BEGIN { printf "%.2f", a / b }')x)"
