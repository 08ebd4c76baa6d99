#include "usage.h"

#include <cstdio>
#include <cstdlib>

#include "vesk_config.h"

namespace tarn {

void usage(FILE *to) {
  std::fputs(
      "tarnlocus [-i input_sam_file] [-o output_coverage_file]\n"
      "  -r: refseq file in bed format. (eg. fly_refseq.bed)\n"
      "  -v: coverage file. (eg. s_2678.uq.nomirna-v2-coverage)\n"
      "  -m: mapping file in bed format. (eg. s_2678.uq.nomirna-v2.bed)\n"
      "  -e: extension window for 5' & 3' UTR. default: 500(bp)\n"
      "  -n: normalized by RPM (read pre million). default: 1 \n"
      "  -l: only count reads within the clusters. default: off (count reads in whole locus)\n"
      "  -o: output file. default: stdout\n"
      "  --engine=native|pipeline: counting in process (default) or through shell pipelines\n"
      "      (BED input only)\n"
      "  --threads N: counting threads, 0 for every core. default: 1 (the pipeline engine\n"
      "      ignores it)\n"
      "  --counts-in-names: SAM/BAM/CRAM read names end in :copies:hits, as BED names\n"
      "  --read-spans: a spliced SAM/BAM/CRAM record counts by its whole span, not its blocks\n"
      "  --reference FASTA: the reference sequence of a CRAM mapping file\n"
      "  --aliases FILE: lines NAME<TAB>OTHER: reads on chromosome OTHER count for models on NAME\n"
      "  --samples SHEET: count every sample of a sheet (name<TAB>mapping file per line)\n"
      "  --out-dir DIR: with --samples or --merge: DIR/SAMPLE.tsv, matrix.tsv, summary.tsv\n"
      "  --matrix-column NAME: the report column of the matrix. default: Tot_Locus\n"
      "  --summary FILE: how the run's reads were assigned, as a table MultiQC shows\n"
      "  --merge REPORT...: join sample reports into DIR/matrix.tsv and DIR/summary.tsv\n"
      "  --version: the version; --help: this text\n",
      to);
  std::fflush(to);
  std::exit(2);
}

const char *version_line() { return "tarnlocus " VESK_VERSION "\n"; }

}  // namespace tarn
