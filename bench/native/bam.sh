#!/bin/sh
# BAM and CRAM on threads: the tool against featureCounts -T N on the same
# BAM, samtools view -c -@ N-1 (htslib's own decoding, nothing counted) and
# the BAM floor (bam_floor.cpp: every block inflated on N threads, every
# record's length and position read), on the large set (bench/native/run.sh),
# coordinate-sorted and in read order; CRAM at 8 threads against
# samtools view -c -@7; the sorted BAM at 8 threads with its hits counted by
# name; peak memory at 1 and 15 threads on the sorted BAM.
#
#   bench/native/bam.sh TARNLOCUS
#
# Data below $TARN_BENCH_DATA as for run.sh; timings are medians of
# $TARN_BENCH_RUNS rounds (default 5), every command once a round in turn
# (timing.py). Thread counts: $TARN_BENCH_THREADS (default 1 4 8 15). Needs
# samtools, featureCounts (Debian subread), /usr/bin/time, a C++ compiler and
# libdeflate-dev.
set -eu
tool=$(readlink -f "${1:?usage: bam.sh TARNLOCUS}")
here=$(cd "$(dirname "$0")" && pwd)
root=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}
runs=${TARN_BENCH_RUNS:-5}
counts=${TARN_BENCH_THREADS:-1 4 8 15}
say() { printf '%s\n' "$*"; }
median() { awk -v n="$2" '$1 == n { print $2 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

sh "$here/run.sh" "$tool" prepare-large
# The large set's folder, named as run.sh names it (another size: another folder).
data=$root/native-large
[ "${TARN_BENCH_GENES:-15000}.${TARN_BENCH_READS:-20000000}" = "15000.20000000" ] ||
  data=$root/native-g${TARN_BENCH_GENES}-r${TARN_BENCH_READS}
cd "$data"
floor=$root/bam_floor
if [ ! -x "$floor" ] || [ "$here/bam_floor.cpp" -nt "$floor" ]; then
  ${CXX:-c++} -O2 -std=c++20 -pthread -o "$floor" "$here/bam_floor.cpp" -ldeflate
fi
# The same records as reads.sam (one a read line, the counts in the names):
# in position order, in read order, and as CRAM (no sequence, so no reference).
[ -s reads.bam ] || samtools view -@ 8 -b -o reads.bam reads.sam
if [ ! -s reads-shuffled.bam ]; then
  { samtools view -H reads.bam; samtools view reads.bam | shuf --random-source=reads.bam; } |
    samtools view -@ 8 -b -o reads-shuffled.bam -
fi
[ -s reads.cram ] || samtools view -@ 8 -C --output-fmt-option no_ref=1 -o reads.cram reads.bam
cat genes.bed coverage.txt exons.saf reads.bam reads-shuffled.bam reads.cram > /dev/null

work=$(mktemp -d "$data/run-XXXXXX")
cd "$work"
say "== BAM on threads, large set: $(grep -c . ../genes.bed) models, $(samtools view -c -@ 8 ../reads.bam) records;" \
    "reads.bam $(du -m ../reads.bam | cut -f1) MB, reads.cram $(du -m ../reads.cram | cut -f1) MB; $(date -u '+%Y-%m-%d %H:%M UTC')"
say "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores; load before $(cut -d' ' -f1-3 /proc/loadavg)"
set --
for t in $counts; do
  n="$tool --threads $t -r ../genes.bed -v ../coverage.txt -o out.tsv --counts-in-names -m"
  fc="featureCounts -T $t -F SAF -s 1 -a ../exons.saf -o fc.txt"
  set -- "$@" "tool-$t=$n ../reads.bam" "shuffled-$t=$n ../reads-shuffled.bam" \
    "fc-$t=$fc ../reads.bam" "fcshuffled-$t=$fc ../reads-shuffled.bam" \
    "view-$t=samtools view -c -@ $((t - 1)) ../reads.bam" "floor-$t=$floor ../reads.bam $t"
done
# Without --counts-in-names the records (no NH) take their hits from a count by name first.
set -- "$@" "cram-8=$tool --threads 8 -r ../genes.bed -v ../coverage.txt -o out.tsv --counts-in-names -m ../reads.cram" \
  "viewcram-8=samtools view -c -@ 7 ../reads.cram" \
  "names-8=$tool --threads 8 -r ../genes.bed -v ../coverage.txt -o out.tsv -m ../reads.bam"
python3 "$here/timing.py" --runs "$runs" --warmup 1 "$@" > bam.txt
say "load after $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs rounds"
sed 's/^/  timing (median low high): /' bam.txt
say "| threads | tool, sorted BAM | featureCounts | tool / fC | tool, read-order BAM | featureCounts | tool / fC | samtools view -c | BAM floor | tool / floor |"
say "|---|---|---|---|---|---|---|---|---|---|"
for t in $counts; do
  a=$(median bam.txt "tool-$t") f=$(median bam.txt "fc-$t") s=$(median bam.txt "shuffled-$t")
  g=$(median bam.txt "fcshuffled-$t") v=$(median bam.txt "view-$t") l=$(median bam.txt "floor-$t")
  say "| $t | $a | $f | $(ratio "$a" "$f") | $s | $g | $(ratio "$s" "$g") | $v | $l | $(ratio "$a" "$l") |"
done
c=$(median bam.txt cram-8) v=$(median bam.txt viewcram-8)
say "CRAM at 8 threads: tool $c s, samtools view -c -@7 $v s ($(ratio "$c" "$v") times)"
say "sorted BAM at 8 threads, hits by name (no NH, no --counts-in-names): $(median bam.txt names-8) s"
low=$(echo $counts | awk '{ print $1 }') high=$(echo $counts | awk '{ print $NF }')
peak() { /usr/bin/time -f %M "$tool" --threads "$1" -r ../genes.bed -v ../coverage.txt -o out.tsv --counts-in-names -m ../reads.bam 2>&1 >/dev/null | tail -1; }
peak_low=$(peak "$low") peak_high=$(peak "$high")
say "peak memory on the sorted BAM: $((peak_low / 1024)) MB at $low threads, $((peak_high / 1024)) MB at $high ($(ratio "$peak_high" "$peak_low") times)"
cd "$data" && rm -rf "$work"
