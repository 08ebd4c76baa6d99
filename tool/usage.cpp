/*
 * Prints the command-line help and ends the process, or hands back the version text for the caller
 * to print.
 */
#include "usage.h"

#include <cstdio>
#include <cstdlib>

#include "vesk_config.h"

namespace tarn {

// Does not return, so nothing after a call to it runs.
void usage() {
  std::fputs(
      "tarnlocus [-i input_sam_file] [-o output_coverage_file]\n"
      "  -r: refseq file in bed format. (eg. fly_refseq.bed)\n"
      "  -v: coverage file. (eg. s_2678.uq.nomirna-v2-coverage)\n"
      "  -m: mapping file in bed format. (eg. s_2678.uq.nomirna-v2.bed)\n"
      "  -e: extension window for 5' & 3' UTR. default: 500(bp)\n"
      "  -n: normalized by RPM (read pre million). default: 1 \n"
      "  -l: only count reads within the clusters. default: off (count reads in whole locus)\n"
      "  -o: output file. default: stdout\n",
      stdout);
  std::fflush(stdout);
  // Status 2 tells a calling script that no run took place, although the help went to stdout.
  std::exit(2);
}

// VESK_VERSION must expand to a string literal, since the pieces are joined at compile time; the
// result has static storage and is not to be freed.
const char *version_line() { return "tarnlocus " VESK_VERSION "\n"; }

}  // namespace tarn
