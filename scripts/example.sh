#!/bin/sh
# Builds the tool and runs it on the bundled example data (gene models as GTF,
# reads as BAM; the BED forms beside them give the same report), printing the report.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build -DVESK_SITE_ROOT="$PWD/build/site" >/dev/null
cmake --build build -j "$(nproc)" --target tarnlocus site_root >/dev/null
mkdir -p build/example-run
cd build/example-run
../tool/tarnlocus -r ../../examples/genes.gtf -v ../../examples/coverage.txt \
  -m ../../examples/reads.bam
