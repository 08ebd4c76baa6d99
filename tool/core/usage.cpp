/*
 * Supplies the two fixed texts of the command line, the help and the version, both put together at
 * compile time. They are handed over differently: usage prints its text and ends the process
 * itself, while version_line only returns a string and leaves printing and exit status to its
 * caller.
 */
#include "usage.h"

#include <cstdio>
#include <cstdlib>

#include "vesk_config.h"

namespace tarn {

namespace {

// Kept in step with the option table of README.md (a test compares them).
constexpr const char *usage_text =
    "Usage: tarnlocus -r GENES -m READS [-v COVERAGE] [OPTION]...\n"
    "  or:  tarnlocus -r GENES [-v COVERAGE] --samples SHEET --out-dir DIR [OPTION]...\n"
    "  or:  tarnlocus --out-dir DIR --merge REPORT...\n"
    "  Counts mapped reads over the 5' UTR, CDS and 3' UTR regions of gene loci\n"
    "  and writes one 48-column row per locus. Every input may be gzip-compressed\n"
    "  or a pipe; formats are told by content.\n"
    "  -r GENES     gene models: GTF, GFF3 or twelve-column BED\n"
    "  -m READS     mapped reads: SAM, BAM, CRAM, or BED whose read names end in\n"
    "               :copies:hits\n"
    "  -v COVERAGE  coverage file: its ## lines are read clusters\n"
    "               (## id chrom:start-end ...); default: no clusters\n"
    "  -e BASES     extension window around each locus and its outer UTR exons;\n"
    "               default: 500\n"
    "  -n READS     library size: Nor_ columns are reads per million of it;\n"
    "               default: raw sums of copies over hits\n"
    "  -l           count only reads inside clusters (needs -v)\n"
    "  -o REPORT    report file; default: standard output\n"
    "  --threads N  counting threads, 0 for every core; default: 1\n"
    "  --counts-in-names    SAM/BAM/CRAM read names are id:copies:hits\n"
    "  --read-spans         a spliced record counts by its whole span, not its blocks\n"
    "  --mates              each record of a pair counts as a read; default: the two\n"
    "                       mates of one placement are one fragment\n"
    "  --reverse-strand     a reverse-stranded library (dUTP): every read's strand is\n"
    "                       flipped before it meets the locus strand\n"
    "  --min-mapq N, --primary, --skip-duplicates  SAM/BAM/CRAM records of a lower\n"
    "                       MAPQ, secondary, or flagged as duplicates are left out\n"
    "  --reference FASTA    the reference of a CRAM mapping file\n"
    "  --aliases FILE       lines NAME<TAB>OTHER: reads on chromosome OTHER count for\n"
    "                       gene models on NAME\n"
    "  --samples SHEET      count every sample of a sheet (name<TAB>mapping file)\n"
    "  --out-dir DIR        with --samples or --merge: where the reports, matrix.tsv\n"
    "                       and summary.tsv go\n"
    "  --matrix-column NAME the report column of the matrix; default: Tot_Locus\n"
    "  --summary FILE       the run's read summary, a table MultiQC shows\n"
    "  --merge REPORT...    join single-run reports into DIR/matrix.tsv\n"
    "  --engine=native|pipeline  count in process (default) or through shell\n"
    "                       pipelines (BED input only)\n"
    "  -h, --help           this text (-h: status 2)\n"
    "  --version            the version\n";

}  // namespace

// Does not return. std::exit runs the exit handlers and destroys static objects, but not the local
// objects of the calling functions, so a caller must not count on their destructors for work still
// to be done. The caller picks stream and status; Options::help_status holds 0 for --help and 2
// for -h.
void usage(FILE *to, int status) {
  // fputs does no formatting, so a percent sign added to the text would be printed as it stands.
  std::fputs(usage_text, to);
  std::fflush(to);
  std::exit(status);
}

// The three pieces are joined by the compiler, which works only while VESK_VERSION is a macro for
// a string literal; a number or a variable there would not compile. The result lives as long as
// the program and must not be freed. It already ends in a line feed, so the caller adds none.
const char *version_line() { return "tarnlocus " VESK_VERSION "\n"; }

}  // namespace tarn
