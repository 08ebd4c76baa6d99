#!/bin/sh
# Measures the native engine against its peers and the pipeline engine, each
# comparison side by side in one run on the same data, one thread, the files
# in the page cache.
#
#   bench/native/run.sh TARNLOCUS [large|medium|threads|all]
#
# large:  30,000 models over 15,000 gene names (4 to 6 exons), 8 chromosomes of
#         25 Mb, 20 million reads of 18 to 40 bases (bench/tool/generate.py,
#         seed 1). Times a bare parsing loop, the native engine, bedtools
#         intersect -sorted -c -s over the same models' exons and featureCounts
#         -T 1 on the same reads as SAM; the native engine's peak memory against
#         the mapping file's size.
# medium: 1,000 loci and 1 million reads (bench/tool/run.sh's data): the
#         pipeline engine once, the native engine with repeats.
# threads: the large set at 1, 2, 4, 8 and 15 threads (TARN_BENCH_THREADS):
#         the bare loop, the native engine on the plain, bgzip, gzip and
#         read-order (shuffled) files and the BAM file (--counts-in-names: the
#         same report), featureCounts -T N on the same reads as SAM, and
#         100,000 gene models with an empty mapping file; peak memory
#         at the lowest and highest count. Prints a table and writes
#         threads.svg (time against threads) next to this script.
#
# Data lives below $TARN_BENCH_DATA (default ${TMPDIR:-/tmp}/tarn-bench-UID, the
# user's own) and is made once.
# Timings are medians of $TARN_BENCH_RUNS rounds (default 5), each round one
# run of every command in turn (timing.py), so that a drifting machine slows
# them alike. Needs bedtools, featureCounts (Debian subread), /usr/bin/time
# (Debian time), python3, a C++ compiler: `sh scripts/setup.sh --bench`
# installs subread and time, which the build does not need.
set -eu
tool=$(readlink -f "${1:?usage: run.sh TARNLOCUS [large|medium|all]}")
what=${2:-all}
here=$(cd "$(dirname "$0")" && pwd)
root=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}
mkdir -p "$root"
runs=${TARN_BENCH_RUNS:-5}

say() { printf '%s\n' "$*"; }

machine() {
  say "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores," \
      "$(free -g | awk '/^Mem:/ {print $2}') GB; load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# The bare loop, built from its source next to the data.
bare=$root/bare_loop
if [ ! -x "$bare" ] || [ "$here/bare_loop.cpp" -nt "$bare" ]; then
  ${CXX:-c++} -O2 -std=c++20 -pthread -o "$bare" "$here/bare_loop.cpp"
fi

# median seconds of a command in timing.py's output, by name
median() { awk -v n="$2" '$1 == n { print $2 }' "$1"; }

prepare_large() {
  data=$root/native-large
  if [ ! -s "$data/reads.bed" ]; then
    say "generating the large set in $data (several minutes)"
    python3 "$here/../tool/generate.py" --out "$data" --genes 15000 --isoforms 2 --exons 4-6 \
      --chromosomes 8 --chrom-length 25000000 --gap 1000-3000 --reads 20000000 --read-length 18-40 --seed 1
  fi
  cd "$data"
  # The same models' exons for bedtools, the same reads as SAM for featureCounts.
  if [ ! -s exons.bed ]; then
    awk 'BEGIN { OFS = "\t" } { n = split($11, size, ","); split($12, at, ",");
         for (i = 1; i <= $10 && i <= n; i++) if (size[i] != "") { s = $2 + at[i]; print $1, s, s + size[i], $4, 0, $6 } }' \
      genes.bed | LC_ALL=C sort -k1,1 -k2,2n -S 1G > exons.bed
    awk 'BEGIN { OFS = "\t"; print "GeneID", "Chr", "Start", "End", "Strand" }
         { s = $6; if (s != "-") s = "+"; print $4, $1, $2 + 1, $3, s }' exons.bed > exons.saf
  fi
  if [ ! -s reads.sam ]; then
    { grep -v '^track' reads.bed | cut -f1 | uniq | awk '{ printf "@SQ\tSN:%s\tLN:250000000\n", $1 }'
      awk 'BEGIN { OFS = "\t" } !/^track/ { print $4, ($6 == "-" ? 16 : 0), $1, $2 + 1, 255, ($3 - $2) "M", "*", 0, 0, "*", "*" }' reads.bed
    } > reads.sam
  fi
}

large() {
  prepare_large
  cat genes.bed coverage.txt reads.bed exons.bed reads.sam > /dev/null  # into the page cache
  work=$(mktemp -d "$data/run-XXXXXX")
  cd "$work"
  say "== large set: $(grep -c . ../genes.bed) models, $(($(wc -l < ../reads.bed) - 1)) read lines, reads.bed $(du -m ../reads.bed | cut -f1) MB"
  machine
  python3 "$here/timing.py" --runs "$runs" --warmup 1 \
    "bare-loop=$bare ../reads.bed" \
    "native=$tool --engine=native -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o native.tsv" \
    "bedtools=bedtools intersect -sorted -c -s -a ../exons.bed -b ../reads.bed" \
    "featureCounts=featureCounts -T 1 -F SAF -s 1 -a ../exons.saf -o fc.txt ../reads.sam" > large.txt
  bare_s=$(median large.txt bare-loop) native_s=$(median large.txt native)
  bt_s=$(median large.txt bedtools) fc_s=$(median large.txt featureCounts)
  peak_kb=$(/usr/bin/time -f %M "$tool" --engine=native -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o native.tsv 2>&1 >/dev/null | tail -1)
  file_kb=$(($(stat -c %s ../reads.bed) / 1024))
  sed 's/^/  timing (median low high): /' large.txt
  say "| large set | seconds | native / this |"
  say "|---|---|---|"
  for row in "bare parsing loop:$bare_s" "native engine:$native_s" "bedtools intersect -sorted -c -s:$bt_s" "featureCounts -T 1 (SAM):$fc_s"; do
    name=${row%:*} s=${row##*:}
    say "| $name | $s | $(awk -v n="$native_s" -v s="$s" 'BEGIN { printf "%.2f", n / s }') |"
  done
  say "native peak memory: $((peak_kb / 1024)) MB = $(awk -v p="$peak_kb" -v f="$file_kb" 'BEGIN { printf "%.3f", p / f }') of reads.bed ($((file_kb / 1024)) MB)"
  cd "$data" && rm -rf "$work"
}

medium() {
  data=$root/g1000-r1000000  # the same data as bench/tool/run.sh 1000
  if [ ! -s "$data/reads.bed" ]; then
    python3 "$here/../tool/generate.py" --out "$data" --genes 1000 --reads 1000000 --seed 1
  fi
  cat "$data"/*.bed "$data/coverage.txt" > /dev/null
  work=$(mktemp -d "$data/run-XXXXXX")
  cd "$work"
  say "== medium set: 1000 loci, 1 million reads"
  machine
  start=$(date +%s.%N)
  "$tool" -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o pipeline.tsv 2> pipeline.err
  end=$(date +%s.%N)
  pipeline_s=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')
  python3 "$here/timing.py" --runs $((runs * 4)) --warmup 2 \
    "native=$tool --engine=native -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o native.tsv" > medium.txt
  native_s=$(median medium.txt native)
  cmp -s pipeline.tsv native.tsv && same="identical reports" || same="REPORTS DIFFER"
  say "| medium set | seconds |"
  say "|---|---|"
  say "| pipeline engine | $pipeline_s |"
  say "| native engine | $native_s |"
  say "native is $(awk -v p="$pipeline_s" -v n="$native_s" 'BEGIN { printf "%.0f", p / n }') times faster; $same"
  cd "$data" && rm -rf "$work"
}

# The large set's reads as bgzip (BGZF blocks written here: no bgzip needed),
# gzip and in read order; 100,000 gene models.
prepare_threads() {
  prepare_large
  [ -s reads.bed.gz ] || gzip -c reads.bed > reads.bed.gz
  [ -s reads.bed.bgz ] || python3 "$here/bgzf.py" reads.bed reads.bed.bgz
  [ -s reads-shuffled.bed ] || { head -1 reads.bed; tail -n +2 reads.bed | shuf --random-source=reads.bed; } > reads-shuffled.bed
  : > empty.bed
  if [ ! -s reads.bam ] && command -v samtools > /dev/null; then samtools view -@ 8 -b -o reads.bam reads.sam; fi
  if [ ! -s "$root/models-100k/genes.bed" ]; then
    python3 "$here/../tool/generate.py" --out "$root/models-100k" --genes 50000 --isoforms 2 --exons 4-6 \
      --chromosomes 8 --reads 1000 --seed 2
  fi
  cat genes.bed coverage.txt reads.bed reads.bed.gz reads.bed.bgz reads-shuffled.bed reads.sam exons.saf \
    "$root/models-100k/genes.bed" "$root/models-100k/coverage.txt" > /dev/null
}

threads() {
  prepare_threads
  work=$(mktemp -d "$data/run-XXXXXX")
  cd "$work"
  counts=${TARN_BENCH_THREADS:-1 2 4 8 15}
  say "== threads on the large set: $(grep -c . ../genes.bed) models, $(($(wc -l < ../reads.bed) - 1)) read lines"
  machine
  fc=""
  command -v featureCounts > /dev/null && fc=yes
  m100=$root/models-100k
  set --
  for t in $counts; do
    n="$tool --threads $t -r ../genes.bed -v ../coverage.txt -o out.tsv -m"
    set -- "$@" "bare-$t=$bare ../reads.bed $t" "plain-$t=$n ../reads.bed" "bgzip-$t=$n ../reads.bed.bgz" \
      "gzip-$t=$n ../reads.bed.gz" "shuffled-$t=$n ../reads-shuffled.bed" \
      "models-$t=$tool --threads $t -r $m100/genes.bed -v $m100/coverage.txt -m ../empty.bed -o models.tsv"
    [ -s ../reads.bam ] && set -- "$@" "bam-$t=$n ../reads.bam --counts-in-names"
    [ -n "$fc" ] && set -- "$@" "fc-$t=featureCounts -T $t -F SAF -s 1 -a ../exons.saf -o fc.txt ../reads.sam"
  done
  python3 "$here/timing.py" --runs "$runs" --warmup 1 "$@" > threads.txt
  sed 's/^/  timing (median low high): /' threads.txt
  low=$(echo $counts | awk '{ print $1 }') high=$(echo $counts | awk '{ print $NF }')
  peak() { /usr/bin/time -f %M "$tool" --threads "$1" -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o out.tsv 2>&1 >/dev/null | tail -1; }
  peak_low=$(peak "$low") peak_high=$(peak "$high")
  one=$(median threads.txt "plain-$low") one_bgz=$(median threads.txt "bgzip-$low")
  say "| threads | bare loop | native | native / bare | speed-up | bgzip | bgzip speed-up | gzip | read order | BAM | featureCounts (SAM) | 100,000 models, no reads |"
  say "|---|---|---|---|---|---|---|---|---|---|---|---|"
  for t in $counts; do
    b=$(median threads.txt "bare-$t") p=$(median threads.txt "plain-$t") z=$(median threads.txt "bgzip-$t")
    g=$(median threads.txt "gzip-$t") s=$(median threads.txt "shuffled-$t") m=$(median threads.txt "models-$t")
    f=$( [ -n "$fc" ] && median threads.txt "fc-$t" || echo "-")
    a=$( [ -s ../reads.bam ] && median threads.txt "bam-$t" || echo "-")
    say "| $t | $b | $p | $(awk -v p="$p" -v b="$b" 'BEGIN { printf "%.2f", p / b }') | $(awk -v o="$one" -v p="$p" 'BEGIN { printf "%.2f", o / p }') | $z | $(awk -v o="$one_bgz" -v z="$z" 'BEGIN { printf "%.2f", o / z }') | $g | $s | $a | $f | $m |"
  done
  say "native peak memory: $((peak_low / 1024)) MB at $low threads, $((peak_high / 1024)) MB at $high ($(awk -v a="$peak_low" -v b="$peak_high" 'BEGIN { printf "%.2f", b / a }') times)"
  python3 "$here/plot.py" threads.txt "$here/threads.svg" && say "plot: $here/threads.svg"
  cd "$data" && rm -rf "$work"
}

case $what in
  large) large ;;
  medium) medium ;;
  threads) threads ;;
  all) medium; large; threads ;;
  *) say "unknown scale $what (large, medium, threads or all)"; exit 2 ;;
esac
