#!/bin/sh
# Writes the manual page tarnlocus(1), gzip-compressed, from the built tool's
# --help and --version through help2man, so the page always says what the
# usage text says.
#   man.sh TOOL OUTPUT.gz
set -eu
tool=$1 output=$2
# help2man runs the program through the shell: give it a path without blanks.
dir=$(cd "$(dirname "$tool")" && pwd)
cd "$dir"
help2man --no-info --section=1 \
  --name="count mapped reads over the 5' UTR, CDS and 3' UTR regions of gene loci" \
  "./$(basename "$tool")" > "$output.page"
gzip -9n < "$output.page" > "$output.new"
rm -f "$output.page"
mv -f "$output.new" "$output"
