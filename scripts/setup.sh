#!/bin/sh
# Installs the Debian packages the project needs, when they are missing.
# Runs apt-get as root, or through sudo otherwise.
#   scripts/setup.sh [--bench]
# --bench also installs what the benchmark scripts need besides the build:
# /usr/bin/time (package time, for peak memory) and igzip (isal, the gzip
# floor). featureCounts (subread) is a peer in the paired-end tests and the
# benchmarks, so it is in the default list.
set -eu
packages="subread cmake g++ make pkgconf libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  zlib1g-dev libdeflate-dev libisal-dev libedlib-dev bedops bedtools fasta3 ncbi-blast+ ncbi-blast+-legacy
  ncbi-data clang-14 libclang-rt-14-dev python3 libhts-dev samtools multiqc snakemake
  locales-all help2man bash-completion man-db dpkg-dev fakeroot lintian slurm-wlm munge"
for arg in "$@"; do
  case $arg in
    --bench) packages="$packages time isal" ;;
    *) echo "usage: setup.sh [--bench]" >&2; exit 2 ;;
  esac
done
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
