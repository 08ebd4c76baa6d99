#include "samples.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input_kind.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "genes.h"
#include "input_kind.h"
#include "matrix.h"
#include "output_file.h"
#include "report.h"
#include "summary.h"

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view own_file_names[] = {"matrix", "summary", "summary_mqc", "summary_table_mqc"};
constexpr std::string_view sample_name_rule =
    "a name is letters, digits, '.', '_' and '-', not . or .., and not matrix or summary";
// The files of the experiment beside the sample reports.
constexpr const char *experiment_files[] = {"matrix.tsv", "summary.tsv", "summary_mqc.tsv",
                                            "summary_table_mqc.tsv"};

// Says a message on standard error with the tool's prefix; returns status 2.
int fail(const std::string &message) {
  std::fprintf(stderr, "%s%s\n", message.starts_with("tarnlocus: ") ? "" : "tarnlocus: ", message.c_str());
  return 2;
}

// The same, for functions that say whether they succeeded: false.
bool failed(const std::string &message) {
  fail(message);
  return false;
}

std::string in_dir(const std::string &dir, const std::string &name) { return (fs::path(dir) / name).string(); }

// ----- the sheet ---------------------------------------------------------------------

// Checks one line that is not a comment; false with `error` saying what is wrong.
bool read_sheet_line(std::string_view line, const fs::path &folder, Sample &sample, std::string &error) {
  if (line.ends_with('\r')) {
    error = "ends in a carriage return (Windows line ends): save the sheet with line feeds only";
    return false;
  }
  if (line.find_first_not_of(" \t") == std::string_view::npos) {
    error = "is blank";
    return false;
  }
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) {
    error = "is not a sample name and a mapping file separated by one tab";
    return false;
  }
  sample.name = line.substr(0, tab);
  const std::string_view mapping = line.substr(tab + 1);
  if (!is_sample_name(sample.name)) {
    error = "names a sample \"" + sample.name +
            "\": " + std::string(sample_name_rule);
    return false;
  }
  if (mapping.empty()) {
    error = "gives no mapping file";
    return false;
  }
  const fs::path path(mapping);
  sample.mapping = path.is_absolute() || folder.empty() ? path.string() : (folder / path).string();
  std::string reason;
  if (inspect_input(sample.mapping, &reason) == InputState::cannot_open) {
    error = "cannot read mapping file " + sample.mapping + ": " + reason;
    return false;
  }
  InputPaths as_mapping;
  as_mapping.mapping = sample.mapping;
  if (std::string misplaced = misplaced_input_message(as_mapping); !misplaced.empty()) {
    error = "gives a mapping file that " + misplaced.substr(misplaced.find("looks like"));
    return false;
  }
  return true;
}

// ----- option checks -------------------------------------------------------------------

// What makes a --samples run impossible before the sheet is read; "" when nothing.
std::string samples_option_problem(const Options &o) {
  if (!o.merge.empty()) return "--samples and --merge cannot be given together";
  if (!o.paths.mapping.empty()) return "-m and --samples cannot be given together: the sheet names the mapping files";
  if (!o.out_path.empty()) return "-o and --samples cannot be given together: the reports go to --out-dir";
  if (!o.summary.empty()) return "--summary and --samples cannot be given together: the summary goes to --out-dir";
  if (o.out_dir.empty()) return "--samples needs --out-dir DIR for the reports, the matrix and the summary";
  if (o.engine != EngineKind::native) return "--samples counts with the native engine only (not --engine=pipeline)";
  if (o.paths.genes.empty()) return "no gene-model file given (-r)";
  if (o.cluster_only && o.paths.coverage.empty())
    return "-l counts only reads inside clusters, which come from a coverage file (-v)";
  if (std::string unreadable = unreadable_input_message(o.paths); !unreadable.empty()) return unreadable;
  return misplaced_input_message(o.paths);
}

std::string merge_option_problem(const Options &o) {
  if (!o.samples.empty()) return "--samples and --merge cannot be given together";
  if (!o.paths.mapping.empty() || !o.summary.empty() || !o.out_path.empty())
    return "--merge joins reports already made: -m, -o and --summary do not go with it";
  if (o.out_dir.empty()) return "--merge needs --out-dir DIR for the matrix and the summary";
  return "";
}

// The column's index, or -1 after saying that the report has none of that name.
int matrix_column(const Options &o) {
  const int column = report_column_index(o.matrix_column);
  if (column < 0)
    fail("--matrix-column " + o.matrix_column +
         ": the report has no such column (Tot_Locus, Uniq_CDS, Nor_3'UTR(+), ... as its header names them)");
  return column;
}

// Makes the output folder and checks that files can be made in it; false after saying why.
bool ready_out_dir(const std::string &dir) {
  // The folder itself may be another user's link in /tmp: the rule of every output path.
  std::string named = dir;
  while (named.size() > 1 && named.back() == '/') named.pop_back();
  if (const std::string problem = output_path_problem(named); !problem.empty())
    return failed("cannot write into the output folder " + dir + ": " + problem);
  std::error_code made;
  fs::create_directories(dir, made);
  if (made) {
    return failed("cannot make the output folder " + dir + ": " + made.message());
  }
  std::string error;
  return can_make_files_in(dir, error) || failed(error);
}

// The output folder, locked (flock on the folder itself) for the whole run so
// that two runs never write into one folder at once: one run's matrix would
// hold the other's reports. The lock goes with the process.
bool lock_out_dir(const std::string &dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed("cannot open the output folder " + dir + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open until the process ends
  const int why = errno;
  close(fd);
  if (why == EWOULDBLOCK)
    return failed("another run is writing into the output folder " + dir +
                  "; wait for it to end, or give another --out-dir");
  // A file system without locks (some network mounts): the run goes on, told.
  std::fprintf(stderr, "tarnlocus: the output folder %s cannot be locked (%s); no other run may write into it\n",
               dir.c_str(), std::strerror(why));
  return true;
}

// Whether every file the run writes into `dir` may be written there: none is
// one of its inputs, none is refused by output_path_problem (output_file.h);
// false after saying why.
bool outputs_may_be_written(const std::string &dir, const std::vector<std::string> &names,
                            const std::vector<NamedPath> &inputs) {
  for (const std::string &name : names) {
    const std::string out = in_dir(dir, name);
    if (const std::string clash = input_clash_message(out, inputs, "the run's file", "give another --out-dir"); !clash.empty())
      return failed(clash);
    if (const std::string problem = output_path_problem(out); !problem.empty())
      return failed("Can't open output file " + out + ": " + problem);
  }
  return true;
}

// The names of the files a --samples run writes into its folder.
std::vector<std::string> samples_run_files(const std::vector<Sample> &samples) {
  std::vector<std::string> names(std::begin(experiment_files), std::end(experiment_files));
  for (const Sample &sample : samples) names.push_back(sample.name + ".tsv");
  return names;
}

// The files of an earlier run of the sheet in the folder, removed before the
// first new report is renamed in: a run that ends early then leaves no mix of
// new reports and an earlier matrix or earlier reports that looks whole. Only
// regular files go: a FIFO or a device is written as it is, and a link is
// followed (output_file.h).
void remove_earlier_results(const std::string &dir, const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    const std::string path = in_dir(dir, name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

// The matrix and the three summaries of the experiment; false after saying why.
bool write_experiment(const std::string &dir, const std::vector<SampleReport> &reports, int column,
                      const std::vector<SampleSummary> &summaries) {
  std::string error;
  if (!write_matrix_file(reports, column, in_dir(dir, "matrix.tsv"), error)) return failed(error);
  const std::pair<const char *, SummaryForm> files[] = {
      {"summary.tsv", SummaryForm::plain},
      {"summary_mqc.tsv", SummaryForm::bar_graph},
      {"summary_table_mqc.tsv", SummaryForm::table},
  };
  for (const auto &[name, form] : files)
    if (!write_summary_file(in_dir(dir, name), summaries, form, error)) return failed(error);
  return true;
}

// ----- counting the samples ------------------------------------------------------------

// The end-of-run notes of one sample: the notes' own lines, naming it.
void tell_sample_notes(const std::string &sample, const RunNotes &notes) {
  const std::string prefix = "tarnlocus: ";
  for (std::string line : note_lines(notes)) {
    if (line.starts_with(prefix)) line.insert(prefix.size(), "sample " + sample + ": ");
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Writes the report of the jobs to `out`; false when it could not be written.
bool write_report(FILE *out, std::span<const LocusJob> jobs, int threads) {
  write_header(out);
  write_rows(out, jobs, threads);
  return std::ferror(out) == 0;
}

// Counts one sample against the loci and writes its report; false after saying why.
// `before_first_report`, when set, runs (once) before the report is written.
bool count_sample(const Sample &sample, size_t number, size_t of, const std::string &dir,
                  CountingEngine &engine, std::vector<LocusJob> &jobs, SampleSummary &summary,
                  std::function<void()> &before_first_report) {
  RunNotes notes;
  if (!engine.use_mapping(sample.mapping, notes.inputs))
    return failed("this engine cannot count many samples in one run");
  for (LocusJob &job : jobs) job.tally = {};
  bool counted = false;
  {
    Progress progress;
    progress.set_label("sample " + sample.name + " (" + std::to_string(number) + " of " +
                       std::to_string(of) + ")");
    counted = engine.count(jobs, progress);
  }
  if (!counted)
    return failed("sample " + sample.name + " (sheet line " + std::to_string(sample.line) +
                  ") could not be counted; no matrix was written");
  PendingFile report;
  std::string error;
  if (!report.open(in_dir(dir, sample.name + ".tsv"), error)) return failed(error);
  if (before_first_report) {
    before_first_report();
    before_first_report = nullptr;
  }
  if (!write_report(report.stream(), jobs, engine.threads()) || !report.commit(error))
    return failed(error.empty() ? "cannot write the report of sample " + sample.name : error);
  note_tallies(jobs, notes);
  for (const LocusJob &job : jobs) notes.model_chromosomes.insert(job.locus.chrom);
  notes.inputs.malformed_clusters = 0;  // told once for the run
  tell_sample_notes(sample.name, notes);
  summary = {sample.name, notes.inputs.assignment};
  return true;
}

// The sample of a report given to --merge: its name without ".tsv".
std::string report_sample_name(const std::string &report) {
  std::string name = fs::path(report).filename().string();
  if (name.size() > 4 && name.ends_with(".tsv")) name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::string single_run_option_problem(const Options &o) {
  if (!o.out_dir.empty()) return "--out-dir goes with --samples or --merge";
  if (!o.summary.empty() && o.engine != EngineKind::native)
    return "--summary needs the native engine (not --engine=pipeline): only it notes where each read went";
  return "";
}

bool is_sample_name(std::string_view name) {
  if (name.empty()) return false;
  if (name == "." || name == "..") return false;  // the folder itself, its parent
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  for (const std::string_view own : own_file_names)
    if (name == own) return false;
  return true;
}

bool read_sample_sheet(const std::string &sheet, std::vector<Sample> &samples, std::string &error) {
  std::ifstream in(sheet, std::ios::binary);
  if (!in) {
    error = "cannot read sample sheet " + sheet;
    return false;
  }
  const fs::path folder = fs::path(sheet).parent_path();
  std::map<std::string, long> lines_of;  // sample name -> its line
  long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.starts_with("#")) continue;
    const std::string where = "sample sheet " + sheet + " line " + std::to_string(number);
    Sample sample;
    std::string problem;
    if (!read_sheet_line(line, folder, sample, problem)) {
      error = where + " " + problem;
      return false;
    }
    if (const auto [at, added] = lines_of.emplace(sample.name, number); !added) {
      error = where + " names sample " + sample.name + " again (first on line " + std::to_string(at->second) + ")";
      return false;
    }
    sample.line = number;
    samples.push_back(std::move(sample));
  }
  if (in.bad()) {
    error = "cannot read sample sheet " + sheet;
    return false;
  }
  if (samples.empty()) {
    error = "sample sheet " + sheet + " names no sample";
    return false;
  }
  return true;
}

int run_samples(const Options &options, CountingEngine &engine) {
  if (const std::string problem = samples_option_problem(options); !problem.empty()) return fail(problem);
  const int column = matrix_column(options);
  if (column < 0) return 2;
  std::vector<Sample> samples;
  std::string error;
  if (!read_sample_sheet(options.samples, samples, error)) return fail(error);
  const std::vector<std::string> written = samples_run_files(samples);
  std::vector<NamedPath> inputs = input_files(options);
  for (const Sample &sample : samples) inputs.push_back({"mapping file of sample " + sample.name, sample.mapping});
  if (!ready_out_dir(options.out_dir) || !lock_out_dir(options.out_dir) ||
      !outputs_may_be_written(options.out_dir, written, inputs))
    return 2;
  Flush_report = false;  // every report is written under a temporary name, read by nobody before it is whole

  // The gene models, loci and clusters, once for every sample.
  RunNotes run_notes;
  if (!engine.prepare(run_notes.inputs)) return 2;
  std::vector<LocusJob> jobs;
  if (!read_locus_jobs(options.paths.genes, engine.threads(), jobs, run_notes)) return 2;

  std::vector<SampleReport> reports;
  std::vector<SampleSummary> summaries(samples.size());
  std::function<void()> clear_folder = [&] { remove_earlier_results(options.out_dir, written); };
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!count_sample(samples[i], i + 1, samples.size(), options.out_dir, engine, jobs, summaries[i],
                      clear_folder))
      return 2;
    reports.push_back({samples[i].name, in_dir(options.out_dir, samples[i].name + ".tsv")});
  }
  for (const std::string &line : note_lines(run_notes)) std::fprintf(stderr, "%s\n", line.c_str());
  return write_experiment(options.out_dir, reports, column, summaries) ? 0 : 2;
}

int run_merge(const Options &options) {
  if (const std::string problem = merge_option_problem(options); !problem.empty()) return fail(problem);
  const int column = matrix_column(options);
  if (column < 0) return 2;
  std::vector<SampleReport> reports;
  std::vector<SampleSummary> summaries;
  std::map<std::string, std::string> report_of;  // sample name -> its report
  for (const std::string &report : options.merge) {
    const std::string sample = report_sample_name(report);
    if (!is_sample_name(sample))
      return fail("report " + report + " gives the sample name \"" + sample + "\": " +
                  std::string(sample_name_rule));
    if (const auto [at, added] = report_of.emplace(sample, report); !added)
      return fail("reports " + at->second + " and " + report + " are both of sample " + sample);
    std::vector<SampleSummary> rows;
    std::string error;
    const std::string summary = report + ".summary";
    if (!read_summary_file(summary, rows, error))
      return fail(error + " (a run with -o " + report + " --summary " + summary + " writes it)");
    if (rows.size() != 1) return fail(summary + " is not the summary of one run: it has " +
                                      std::to_string(rows.size()) + " rows");
    summaries.push_back({sample, rows.front().reads});
    reports.push_back({sample, report});
  }
  const std::vector<std::string> written(std::begin(experiment_files), std::end(experiment_files));
  if (!ready_out_dir(options.out_dir) || !lock_out_dir(options.out_dir) ||
      !outputs_may_be_written(options.out_dir, written, input_files(options)))
    return 2;
  return write_experiment(options.out_dir, reports, column, summaries) ? 0 : 2;
}

}  // namespace tarn
