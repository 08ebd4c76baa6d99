// Many samples in one run (--samples SHEET --out-dir DIR), and the matrix and
// summary of sample reports made elsewhere (--merge REPORT... --out-dir DIR).
//
// The sample sheet is tab-separated, one sample a line: a name (letters,
// digits, '.', '_', '-') and its mapping file, a path relative to the sheet's
// folder unless absolute. Lines beginning with '#' are comments. Everything in
// it is checked before any counting: a blank line, a carriage return (a sheet
// saved with Windows line ends), a line without exactly two fields, a bad or
// repeated name, a mapping file that cannot be read.
//
// A run over the sheet reads the gene models and the coverage file once and
// builds every locus once; each sample is then counted against them, one after
// another, by the same engine (CountingEngine::use_mapping). Its report goes to
// DIR/SAMPLE.tsv, the same bytes a run with -m and that file writes. At the
// end the matrix (matrix.h) is made from the reports, and the summaries
// (summary.h) from what each sample's count noted: DIR/matrix.tsv,
// DIR/summary.tsv, DIR/summary_mqc.tsv and DIR/summary_table_mqc.tsv. Each is
// written under a temporary name and renamed when whole.
//
// The folder holds one run's files at a time: it is locked for the run (a
// second run into it stops), no file the run writes may be one of its inputs,
// and the files an earlier run of the sheet's names left there are removed
// before the first new report is renamed in.
//
// --merge makes the same four files from reports of single runs: the sample
// is the report's name without ".tsv", and its summary is read from the file
// beside it with ".summary" appended (A.tsv.summary, what a run with
// -o A.tsv --summary A.tsv.summary writes).
#ifndef TARN_SAMPLES_H
#define TARN_SAMPLES_H

#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "settings.h"

namespace tarn {

/// One sample of the sheet.
struct Sample {
  std::string name;
  std::string mapping;  // the path as the tool opens it (joined to the sheet's folder)
  long line = 0;        // its line in the sheet
};

/// Whether `name` may name a sample: letters, digits, '.', '_' and '-', not
/// "." or "..", and not a name of the run's own files (matrix, summary,
/// summary_mqc, summary_table_mqc).
bool is_sample_name(std::string_view name);

/// Reads and checks the sheet; false with `error` naming the sheet and the line.
bool read_sample_sheet(const std::string &sheet, std::vector<Sample> &samples, std::string &error);

/// A run with --samples, after the options are read and the run settings
/// applied: every check, then every sample counted. Returns the exit status.
int run_samples(const Options &options, CountingEngine &engine);

/// What makes a single run's long options impossible (an --out-dir without
/// --samples or --merge, --summary with the pipeline engine); "" when nothing.
std::string single_run_option_problem(const Options &options);

/// A run with --merge. Returns the exit status.
int run_merge(const Options &options);

}  // namespace tarn

#endif
