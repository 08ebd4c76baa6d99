#!/bin/sh
# Measures the native engine against its peers and the pipeline engine, each
# comparison side by side in one run on the same data, one thread, the files
# in the page cache.
#
#   bench/native/run.sh TARNLOCUS [large|medium|threads|table|all]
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
# table:  the large set, every input kind side by side with its peer or floor
#         in one run (TARN_BENCH_THREADS, default 1 4 8 15; the rows for one
#         middle count at TARN_BENCH_MID, default 8): sorted BED against the
#         bare loop, read order and its peak memory, gzip against igzip -d
#         (Debian isal), bgzip, a pipe against its file, 28,589 and 100,000
#         gene models with an empty mapping file, BAM (sorted and in read
#         order) against featureCounts -T N on the same BAM, samtools view -c
#         and the BAM floor, CRAM against samtools view -c, peak memory at the
#         lowest and highest count and of read order against sorted. The BAM floor is bench/native/
#         bam_floor.cpp when that file is there (built like the bare loop,
#         with libdeflate, and run as `bam_floor FILE THREADS`); its column
#         shows "-" until then. Any peer that is not installed shows "-" too.
#
# TARN_BENCH_GENES and TARN_BENCH_READS shrink the large set (default 15000
# gene names and 20,000,000 reads), TARN_BENCH_MEDIUM_READS the medium one
# (default 1,000,000): the smoke run of every script (bench/smoke.sh) uses them.
# Data lives below $TARN_BENCH_DATA (default ${TMPDIR:-/tmp}/tarn-bench-UID, the
# user's own) and is made once.
# Timings are medians of $TARN_BENCH_RUNS rounds (default 5), each round one
# run of every command in turn (timing.py), so that a drifting machine slows
# them alike. Needs bedtools, featureCounts (Debian subread), /usr/bin/time
# (Debian time), python3, a C++ compiler: `sh scripts/setup.sh --bench`
# installs subread and time, which the build does not need.
set -eu
tool=$(readlink -f "${1:?usage: run.sh TARNLOCUS [large|medium|threads|table|all]}")
what=${2:-all}
here=$(cd "$(dirname "$0")" && pwd)
root=${TARN_BENCH_DATA:-${TMPDIR:-/tmp}/tarn-bench-$(id -u)}
mkdir -p "$root"
runs=${TARN_BENCH_RUNS:-5}
genes=${TARN_BENCH_GENES:-15000}
reads=${TARN_BENCH_READS:-20000000}
medium_reads=${TARN_BENCH_MEDIUM_READS:-1000000}
models=${TARN_BENCH_MODELS:-50000}  # gene names of the many-models set, two models each
models_dir=$root/models-100k
[ "$models" = 50000 ] || models_dir=$root/models-g$models
large_name=native-large
[ "$genes.$reads" = "15000.20000000" ] || large_name=native-g$genes-r$reads
have() { command -v "$1" > /dev/null 2>&1; }

say() { printf '%s\n' "$*"; }

machine() {
  say "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores," \
      "$(free -g | awk '/^Mem:/ {print $2}') GB; load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%Y-%m-%d %H:%M UTC');" \
      "medians of $runs interleaved rounds"
}

# The bare loop, built from its source next to the data.
bare=$root/bare_loop
if [ ! -x "$bare" ] || [ "$here/bare_loop.cpp" -nt "$bare" ]; then
  ${CXX:-c++} -O2 -std=c++20 -pthread -o "$bare" "$here/bare_loop.cpp"
fi

# median seconds of a command in timing.py's output, by name (empty when not timed)
median() { awk -v n="$2" '$1 == n { print $2 }' "$1"; }
# a / b with two decimals (or the format given), "-" when either is missing
ratio() {
  if [ -z "$1" ] || [ -z "$2" ]; then echo "-"; return; fi
  awk -v a="$1" -v b="$2" -v f="${3:-%.2f}" 'BEGIN { if (b > 0) printf f, a / b; else print "-" }'
}
# peak resident memory of a command in KB (/usr/bin/time, Debian time), empty without it
peak_kb() {
  [ -x /usr/bin/time ] || return 0
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}
mb() { if [ -n "$1" ]; then echo $(($1 / 1024)); else echo "-"; fi; }

prepare_large() {
  data=$root/$large_name
  if [ ! -s "$data/reads.bed" ]; then
    say "generating the large set in $data (several minutes)"
    python3 "$here/../tool/generate.py" --out "$data" --genes "$genes" --isoforms 2 --exons 4-6 \
      --chromosomes 8 --chrom-length 25000000 --gap 1000-3000 --reads "$reads" --read-length 18-40 --seed 1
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
  set -- "bare-loop=$bare ../reads.bed" \
    "native=$tool --engine=native -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o native.tsv"
  have bedtools && set -- "$@" "bedtools=bedtools intersect -sorted -c -s -a ../exons.bed -b ../reads.bed"
  have featureCounts && set -- "$@" "featureCounts=featureCounts -T 1 -F SAF -s 1 -a ../exons.saf -o fc.txt ../reads.sam"
  python3 "$here/timing.py" --runs "$runs" --warmup 1 "$@" > large.txt
  bare_s=$(median large.txt bare-loop) native_s=$(median large.txt native)
  bt_s=$(median large.txt bedtools) fc_s=$(median large.txt featureCounts)
  peak_kb=$(peak_kb "$tool" --engine=native -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o native.tsv)
  file_kb=$(($(stat -c %s ../reads.bed) / 1024))
  sed 's/^/  timing (median low high): /' large.txt
  say "| large set | seconds | native / this |"
  say "|---|---|---|"
  for row in "bare parsing loop:$bare_s" "native engine:$native_s" "bedtools intersect -sorted -c -s:$bt_s" "featureCounts -T 1 (SAM):$fc_s"; do
    name=${row%:*} s=${row##*:}
    say "| $name | ${s:--} | $(ratio "$native_s" "$s") |"
  done
  say "native peak memory: $(mb "$peak_kb") MB = $(ratio "$peak_kb" "$file_kb" %.3f) of reads.bed ($((file_kb / 1024)) MB)"
  cd "$data" && rm -rf "$work"
}

medium() {
  data=$root/g1000-r$medium_reads  # the same data as bench/tool/run.sh 1000
  if [ ! -s "$data/reads.bed" ]; then
    python3 "$here/../tool/generate.py" --out "$data" --genes 1000 --reads "$medium_reads" --seed 1
  fi
  cat "$data"/*.bed "$data/coverage.txt" > /dev/null
  work=$(mktemp -d "$data/run-XXXXXX")
  cd "$work"
  say "== medium set: 1000 loci, $medium_reads reads"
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
  if [ ! -s "$models_dir/genes.bed" ]; then
    python3 "$here/../tool/generate.py" --out "$models_dir" --genes "$models" --isoforms 2 --exons 4-6 \
      --chromosomes 8 --reads 1000 --seed 2
  fi
  cat genes.bed coverage.txt reads.bed reads.bed.gz reads.bed.bgz reads-shuffled.bed reads.sam exons.saf \
    "$models_dir/genes.bed" "$models_dir/coverage.txt" > /dev/null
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
  m100=$models_dir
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
  peak_low=$(peak_kb "$tool" --threads "$low" -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o out.tsv)
  peak_high=$(peak_kb "$tool" --threads "$high" -r ../genes.bed -v ../coverage.txt -m ../reads.bed -o out.tsv)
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
  say "native peak memory: $(mb "$peak_low") MB at $low threads, $(mb "$peak_high") MB at $high ($(ratio "$peak_high" "$peak_low") times)"
  plot=${TARN_BENCH_PLOT:-$here/threads.svg}
  python3 "$here/plot.py" threads.txt "$plot" && say "plot: $plot"
  cd "$data" && rm -rf "$work"
}

# The large set's reads as BAM in position and in read order, the exons as
# SAF for featureCounts (prepare_large), and the BAM floor when its source is there.
prepare_table() {
  prepare_threads
  if have samtools; then
    [ -s reads.bam ] || samtools view -@ 8 -b -o reads.bam reads.sam
    if [ ! -s reads-shuffled.bam ]; then
      { awk '/^@/ { print; next } { exit }' reads.sam
        awk 'BEGIN { OFS = "\t" } !/^track/ { print $4, ($6 == "-" ? 16 : 0), $1, $2 + 1, 255, ($3 - $2) "M", "*", 0, 0, "*", "*" }' reads-shuffled.bed
      } | samtools view -@ 8 -b -o reads-shuffled.bam -
    fi
    # CRAM without the sequence, so that no reference is needed.
    [ -s reads.cram ] || samtools view -@ 8 -C --output-fmt-option no_ref=1 -o reads.cram reads.bam
    cat reads.bam reads-shuffled.bam reads.cram > /dev/null
  fi
  bam_floor=""
  if [ -f "$here/bam_floor.cpp" ]; then
    bam_floor=$root/bam_floor
    if [ ! -x "$bam_floor" ] || [ "$here/bam_floor.cpp" -nt "$bam_floor" ]; then
      ${CXX:-c++} -O2 -std=c++20 -pthread -o "$bam_floor" "$here/bam_floor.cpp" -ldeflate
    fi
  fi
}

table() {
  prepare_table
  work=$(mktemp -d "$data/run-XXXXXX")
  cd "$work"
  say "== every input kind beside its peer or floor: $(grep -c . ../genes.bed) models, $(($(wc -l < ../reads.bed) - 1)) read lines"
  machine
  counts=${TARN_BENCH_THREADS:-1 4 8 15}
  mid=${TARN_BENCH_MID:-8}
  low=$(echo $counts | awk '{ print $1 }') high=$(echo $counts | awk '{ print $NF }')
  bam=""
  [ -s ../reads.bam ] && bam=yes
  m100=$models_dir
  n="-r ../genes.bed -v ../coverage.txt -o out.tsv -m"
  set --
  for t in $counts; do
    set -- "$@" "bare-$t=$bare ../reads.bed $t" "plain-$t=$tool --threads $t $n ../reads.bed"
    if [ -n "$bam" ]; then
      set -- "$@" "bam-$t=$tool --threads $t $n ../reads.bam --counts-in-names" \
        "samtools-$t=samtools view -c -@ $((t - 1)) ../reads.bam"
      set -- "$@" "bamshuffled-$t=$tool --threads $t $n ../reads-shuffled.bam --counts-in-names"
      have featureCounts && set -- "$@" "fc-$t=featureCounts -T $t -F SAF -s 1 -a ../exons.saf -o fc.txt ../reads.bam" \
        "fcshuffled-$t=featureCounts -T $t -F SAF -s 1 -a ../exons.saf -o fc.txt ../reads-shuffled.bam"
      [ -n "$bam_floor" ] && set -- "$@" "bamfloor-$t=$bam_floor ../reads.bam $t"
    fi
  done
  set -- "$@" "shuffled-$mid=$tool --threads $mid $n ../reads-shuffled.bed" \
    "gzip-$mid=$tool --threads $mid $n ../reads.bed.gz" "bgzip-$mid=$tool --threads $mid $n ../reads.bed.bgz" \
    "pipe-$mid=sh -c 'cat ../reads.bed | $tool --threads $mid $n /dev/stdin'" \
    "genes-$mid=$tool --threads $mid $n ../empty.bed" \
    "models-$low=$tool --threads $low -r $m100/genes.bed -v $m100/coverage.txt -m ../empty.bed -o models.tsv" \
    "models-$mid=$tool --threads $mid -r $m100/genes.bed -v $m100/coverage.txt -m ../empty.bed -o models.tsv"
  case " $counts " in *" $mid "*) ;; *) set -- "$@" "plain-$mid=$tool --threads $mid $n ../reads.bed" ;; esac
  have igzip && set -- "$@" "igzip=sh -c 'igzip -d -c ../reads.bed.gz > /dev/null'"
  case " $counts " in *" $mid "*) ;; *) [ -n "$bam" ] && set -- "$@" "bam-$mid=$tool --threads $mid $n ../reads.bam --counts-in-names" \
    "bamshuffled-$mid=$tool --threads $mid $n ../reads-shuffled.bam --counts-in-names" ;; esac
  [ -s ../reads.cram ] && set -- "$@" "cram-$mid=$tool --threads $mid $n ../reads.cram --counts-in-names" \
    "viewcram-$mid=samtools view -c -@ $((mid - 1)) ../reads.cram"
  python3 "$here/timing.py" --runs "$runs" --warmup 1 "$@" > table.txt
  sed 's/^/  timing (median low high): /' table.txt
  m() { median table.txt "$1"; }
  plain_mid=$(m "plain-$mid")
  peak_plain_low=$(peak_kb "$tool" --threads "$low" $n ../reads.bed)
  peak_plain_high=$(peak_kb "$tool" --threads "$high" $n ../reads.bed)
  peak_plain_mid=$(peak_kb "$tool" --threads "$mid" $n ../reads.bed)
  peak_shuffled=$(peak_kb "$tool" --threads "$mid" $n ../reads-shuffled.bed)
  peak_bam_low="" peak_bam_high="" peak_bam_mid="" peak_bam_shuffled=""
  if [ -n "$bam" ]; then
    peak_bam_low=$(peak_kb "$tool" --threads "$low" $n ../reads.bam --counts-in-names)
    peak_bam_high=$(peak_kb "$tool" --threads "$high" $n ../reads.bam --counts-in-names)
    peak_bam_mid=$(peak_kb "$tool" --threads "$mid" $n ../reads.bam --counts-in-names)
    peak_bam_shuffled=$(peak_kb "$tool" --threads "$mid" $n ../reads-shuffled.bam --counts-in-names)
  fi
  say "| input, threads | tarnlocus | peer / floor | ratio |"
  say "|---|---|---|---|"
  for t in $counts; do
    b=$(m "bam-$t") f=$(m "fc-$t") v=$(m "samtools-$t") l=$(m "bamfloor-$t")
    say "| sorted BAM, $t | ${b:--} s | featureCounts -T $t (BAM) ${f:--} s; samtools view -c -@ $((t - 1)) ${v:--} s; BAM floor ${l:--} s | $(ratio "$b" "$f") x featureCounts, $(ratio "$b" "$l") x the floor |"
  done
  for t in $counts; do
    say "| sorted BED, $t | $(m "plain-$t") s | bare parse floor on $t threads $(m "bare-$t") s | $(ratio "$(m "plain-$t")" "$(m "bare-$t")") x the floor |"
  done
  say "| sorted BED, $high against $low | $(ratio "$(m "plain-$low")" "$(m "plain-$high")") times as fast | the floor: $(ratio "$(m "bare-$low")" "$(m "bare-$high")") times | |"
  say "| read-order BED, $mid | $(m "shuffled-$mid") s, $(mb "$peak_shuffled") MB | the sorted file $plain_mid s, $(mb "$peak_plain_mid") MB | $(ratio "$(m "shuffled-$mid")" "$plain_mid") x the time, $(ratio "$peak_shuffled" "$peak_plain_mid") x the memory |"
  for t in $counts; do
    s=$(m "bamshuffled-$t") f=$(m "fcshuffled-$t")
    say "| read-order BAM, $t | ${s:--} s | featureCounts -T $t (the same BAM) ${f:--} s | $(ratio "$s" "$f") x featureCounts |"
  done
  say "| read-order BAM, $mid | $(m "bamshuffled-$mid") s, $(mb "$peak_bam_shuffled") MB | the sorted BAM $(m "bam-$mid") s, $(mb "$peak_bam_mid") MB | $(ratio "$(m "bamshuffled-$mid")" "$(m "bam-$mid")") x the time, $(ratio "$peak_bam_shuffled" "$peak_bam_mid") x the memory |"
  c=$(m "cram-$mid") v=$(m "viewcram-$mid")
  say "| CRAM, $mid | ${c:--} s | samtools view -c -@ $((mid - 1)) ${v:--} s | $(ratio "$c" "$v") x samtools |"
  say "| gzip BED, $mid | $(m "gzip-$mid") s | igzip -d -c > /dev/null $(m igzip) s; plain $plain_mid s | $(ratio "$(m "gzip-$mid")" "$(m igzip)") x igzip |"
  say "| bgzip BED, $mid | $(m "bgzip-$mid") s | plain $plain_mid s | $(ratio "$(m "bgzip-$mid")" "$plain_mid") x plain |"
  say "| sorted BED through a pipe, $mid | $(m "pipe-$mid") s | the file $plain_mid s | $(ratio "$(m "pipe-$mid")" "$plain_mid") x the file |"
  say "| $(grep -c . ../genes.bed) models, empty mapping file, $mid | $(m "genes-$mid") s | | |"
  say "| $(grep -c . "$m100/genes.bed") models, empty mapping file, $low and $mid | $(m "models-$low") s, $(m "models-$mid") s | | $(ratio "$(m "models-$low")" "$(m "models-$mid")") times as fast on $mid |"
  say "| peak memory, sorted BED, $low and $high | $(mb "$peak_plain_low") MB, $(mb "$peak_plain_high") MB | | $(ratio "$peak_plain_high" "$peak_plain_low") x |"
  say "| peak memory, sorted BAM, $low and $high | $(mb "$peak_bam_low") MB, $(mb "$peak_bam_high") MB | | $(ratio "$peak_bam_high" "$peak_bam_low") x |"
  say "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  cd "$data" && rm -rf "$work"
}

case $what in
  large) large ;;
  medium) medium ;;
  threads) threads ;;
  table) table ;;
  prepare-large) prepare_large ;;  # the large set only (bam.sh's data)
  all) medium; large; threads; table ;;
  *) say "unknown scale $what (large, medium, threads, table or all)"; exit 2 ;;
esac
