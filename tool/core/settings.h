// Run settings and the command line of tarnlocus.
//
// The run settings are process-wide: they are set once, from the defaults and
// the options, before any counting starts, and are only read afterwards.
#ifndef TARN_SETTINGS_H
#define TARN_SETTINGS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class PendingFile;

// ----- process-wide run settings ---------------------------------------------

extern int Pid;            // tags every working file of the run
extern int Extend_window;  // bases added around a locus and its outer exons
extern int Cluster_only;   // 1: count only reads inside clusters of the coverage file
extern FILE *Out;          // the report stream
extern bool Flush_report;  // flush Out as rows are written, for a reader of a pipe or terminal
extern double Rpm;         // factor that turns read sums into reads per million
extern bool Reverse_strand;  // every read's strand flipped before it meets a locus's strand

// ----- the command line ---------------------------------------------------------

/// The input paths of one run; empty when the option was not given.
struct InputPaths {
  std::string genes;     // -r: gene models, twelve-column BED
  std::string coverage;  // -v: coverage file with ## cluster lines; none: no clusters
  std::string mapping;   // -m: mapping file, BED with id:copies:hits read names
};

/// What reading the command line came to.
enum class OptionOutcome {
  run,            // every option read; the run may start
  help,           // -h or --help met: print the usage text
  version,        // --version met: print the version
  cannot_open,    // an -o file could not be opened (open_report); `message` names it
  missing_value,  // a value-taking option stood last; `message` says which
  bad_engine,     // --engine= with neither native nor pipeline; `message` says so
  bad_value,      // a long option's value is not of its kind; `message` says so
  unknown_option, // a "--" option the tool does not have; `message` names it
};

/// Which engine counts the reads (--engine=native, the default, or pipeline).
enum class EngineKind { pipeline, native };

struct Options {
  InputPaths paths;
  int extend_window = 500;
  int cluster_only = 0;
  double rpm = 1.0;
  std::string rpm_text;    // the last -n value as given ("" without -n)
  std::string out_path;    // the last -o file: the report ("" for standard output)
  std::vector<std::string> earlier_out_paths;  // the -o files before it, made empty
  EngineKind engine = EngineKind::native;
  // Long options (value as the next argument or after '=').
  int threads = 1;               // --threads N: counting threads; 0 = every core the process may use
  bool counts_in_names = false;  // --counts-in-names: SAM/BAM read names carry id:copies:hits
  bool read_spans = false;       // --read-spans: a spliced record counts by its whole span
  std::string reference;         // --reference FASTA: the reference of a CRAM mapping file
  std::string aliases;           // --aliases FILE: NAME<TAB>OTHER chromosome name pairs
  std::string samples;           // --samples SHEET: sample name and mapping file per line
  std::string out_dir;           // --out-dir DIR: where --samples and --merge write
  std::string matrix_column = "Tot_Locus";  // --matrix-column NAME: the matrix's report column
  std::string summary;           // --summary FILE: the run's read assignment summary
  std::vector<std::string> merge;  // --merge REPORT...: sample reports to join into a matrix
  bool mates = false;            // --mates: every SAM/BAM/CRAM record a read, not its pair's fragment
  bool reverse_strand = false;   // --reverse-strand: the library's reads lie opposite to the genes
  int min_mapq = 0;              // --min-mapq N: records of a lower MAPQ left out
  bool primary = false;          // --primary: secondary records left out
  bool skip_duplicates = false;  // --skip-duplicates: records flagged as duplicates left out
  OptionOutcome outcome = OptionOutcome::run;
  std::string message;     // one line for standard error (no line feed)
  std::vector<std::string> warnings;  // arguments passed over or read oddly, a line each
  int help_status = 2;     // the exit status after the usage text: 0 for --help, 2 for -h
};

/// Reads the options left to right as the tool does: an argument beginning with
/// '-' is named by its second character; -r, -v, -m, -e, -n and -o take the next
/// argument whatever it looks like; other arguments are passed over one by one,
/// each with a line in `warnings` (as is a letter option written long, "-ext",
/// and an -e value that is no whole number).
/// No file is opened here: the last -o names the report, the earlier ones are
/// made empty by open_report once the inputs are known. Reading stops at -h
/// and at a missing value.
/// Of the arguments beginning with "--", which the single-letter rules pass
/// over, --help acts as -h, --version asks for the version,
/// --engine=native|pipeline picks the engine, the long options of Options
/// take their value (--name VALUE or --name=VALUE; --merge takes every
/// following argument up to the next one beginning with '-'); any other
/// stops reading as an unknown option ("--" alone is passed over).
Options read_options(const std::vector<std::string> &args);

/// The -e value: a decimal integer as C's atoi reads it, taken as a 32-bit int;
/// a negative value gives the default of 500.
int extend_window_from(std::string_view text);

/// The -n value: 1000000 divided by the number read (as C's atof reads it), or 1
/// when that quotient is 0 or less. A 0 value gives an infinite factor.
double rpm_from(std::string_view text);

/// One line for standard error naming the first of -r and -m that is missing,
/// or -l given without -v; "" when none is.
std::string missing_path_message(const Options &options);

/// Whether a filter of SAM/BAM/CRAM records (--min-mapq, --primary,
/// --skip-duplicates) was given.
bool record_filters_given(const Options &options);

/// One line for standard error (without "tarnlocus: ") when record filters
/// were given with a mapping file that is no SAM, BAM or CRAM.
std::string record_filters_message(const std::string &mapping);

/// Copies the options into the process-wide run settings; Pid is the process
/// id, Out standard output until open_report sets it.
void apply_settings(const Options &options);

/// One line for standard error when -n makes the normalising factor infinite
/// (a value of no digits, 0, or too small to divide by): what the normalised
/// columns then hold. "" otherwise.
std::string rpm_note(const Options &options);

// ----- the report file ------------------------------------------------------------

/// A file the run reads: what it is ("mapping file") and its path.
struct NamedPath {
  std::string what, path;
};

/// The files the options name for reading (the paths given, not empty): gene
/// models, coverage, mapping file, reference, aliases, sample sheet, and the
/// reports to merge with their summaries.
std::vector<NamedPath> input_files(const Options &options);

/// One line for standard error when `out` is the same file as one of `inputs`
/// (same device and inode: a link or another path to it): it names both,
/// `written` ("the report") and the `remedy`; "" when it is none. Opens nothing.
std::string input_clash_message(const std::string &out, const std::vector<NamedPath> &inputs,
                                const std::string &written, const std::string &remedy);

/// One line for standard error when an -o file or the --summary file is one of
/// the run's inputs, or the summary is the report; "" when none is.
std::string output_clash_message(const Options &options);

/// Opens the report and sets Out to it: standard output without -o; else the
/// last -o file through `pending` (written under a temporary name beside it and
/// renamed into place by pending.commit() when the run is done), or opened as
/// it is when it exists and is no regular file (a device, a pipe). The earlier
/// -o files are made empty first. False with `error` set (naming the file)
/// when one cannot be opened.
bool open_report(const Options &options, PendingFile &pending, std::string &error);

// ----- numbers as the C library reads them ---------------------------------------

/// A decimal integer read as strtoll does (leading white space and a sign
/// allowed, reading stops at the first non-digit, no digits give 0), clamped to
/// the 64-bit range instead of overflowing; `clamped`, when given, is set to
/// true when the value was clamped (and left alone otherwise).
int64_t read_integer(std::string_view text, bool *clamped = nullptr);

/// a + b, clamped to the 64-bit range instead of overflowing.
inline int64_t add_clamped(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

/// The low 32 bits of read_integer, as a C int conversion of strtol's result.
int32_t read_int32(std::string_view text);

// ----- the input files ---------------------------------------------------------

/// What the first bytes of an input file say about it.
enum class InputState {
  readable,
  cannot_open,
  gzip_compressed,
  not_regular,  // a pipe, FIFO or device that may be read: it is not opened here
};

/// Looks at the file without disturbing it: stat() first; only a regular file
/// is opened, to read its first two bytes. A pipe, FIFO or device is never
/// opened here (a FIFO's writer would lose its reader, a pipe its first bytes).
InputState inspect_input(const std::string &path, std::string *reason);

/// Checks that the input files given (paths not empty) can be opened for
/// reading; on the first that cannot, returns a line for standard error
/// naming it ("" when all can).
std::string unreadable_input_message(const InputPaths &paths);

}  // namespace tarn

#endif
