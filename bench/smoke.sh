#!/bin/sh
# Runs every benchmark script and program once on small data, so that none
# stops working unseen; the figures it prints mean nothing. ctest runs it as
# the test bench_scripts. Peers that are not installed (featureCounts, igzip,
# /usr/bin/time: scripts/setup.sh --bench) leave their columns empty.
#   bench/smoke.sh BUILD_DIR
set -eu
build=$(readlink -f "${1:?usage: smoke.sh BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tool/tarnlocus
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarn-bench-smoke-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TARN_BENCH_DATA="$scratch" TARN_BENCH_RUNS=1 TARN_BENCH_GENES=100 TARN_BENCH_READS=20000 \
  TARN_BENCH_MEDIUM_READS=5000 TARN_BENCH_MODELS=300 TARN_BENCH_THREADS="1 2" TARN_BENCH_MID=2 \
  TARN_BENCH_PLOT="$scratch/threads.svg"
step() {
  echo "== $*"
  "$@"
}
step sh "$here/native/run.sh" "$tool" all
step sh "$here/native/bam.sh" "$tool"
step sh "$here/pairs/run.sh" "$tool" 2000 2
step sh "$here/tool/run.sh" "$tool" 10 2000
TARN_ENGINE=native step sh "$here/tool/run.sh" "$tool" 10 2000
step sh "$here/samples/run.sh" "$tool" 2 1000 20 2
step sh "$here/tool/gene_formats.sh" 2000 1
step sh "$here/tool/gene_models.sh" "$build" 1
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] && step "$program" --benchmark_min_time=0.001 > /dev/null
done
echo "every benchmark ran"
