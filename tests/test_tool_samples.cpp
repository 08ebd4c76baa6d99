// Many samples in one run: every sample's report against a single run of the
// built tool on that mapping file, the matrix against the reports' columns,
// --merge of single runs against --samples, the sheet's and the options'
// errors, and MultiQC and Snakemake (Debian's packages) end to end on the
// files the tool writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "matrix.h"
#include "samples.h"
#include "summary.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace {

using tool_test::read_file;
using tool_test::TempDir;

// Set to true once the native engine fills ReadAssignment: the summary's
// numbers are then checked against the notes and the mapping files.
constexpr bool engine_fills_read_assignment = true;

const fs::path examples = fs::path(VESK_SOURCE_DIR) / "examples";

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs a program in `dir`, standard output and error to files.
ProgramRun run_in(const fs::path &dir, const std::string &program, const std::vector<std::string> &args) {
  const tool_test::ProgramOutput ran = tool_test::run_program(dir, program, args);
  ProgramRun run;
  run.status = ran.status;
  run.out = ran.out;
  run.err = ran.err;
  return run;
}

ProgramRun tool(const fs::path &dir, std::vector<std::string> args) { return run_in(dir, TARNLOCUS_BIN, args); }

bool have_program(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void write_text(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

void write_gzip(const fs::path &path, const std::string &text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(gz);
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string &line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

// Column `index` of every line of a tab-separated text.
std::vector<std::string> column_of(const std::string &text, size_t index) {
  std::vector<std::string> column;
  for (const std::string &line : lines_of(text)) column.push_back(fields_of(line).at(index));
  return column;
}

// The examples' gene models and coverage file, and four samples of different
// sizes and formats in their own folder: plain BED, gzip-compressed BED, an
// empty file and every read of the examples (the sheet gives a comment line).
struct Experiment {
  TempDir dir{"samples"};
  std::vector<std::string> names{"half", "rest.gz", "empty", "all"};
  std::vector<std::string> files{"reads/half.bed", "reads/rest.bed.gz", "reads/empty.bed", "reads/all.bed"};

  Experiment() {
    fs::create_directory(dir.path / "reads");
    const std::vector<std::string> reads = lines_of(read_file(examples / "reads.bed"));
    std::string half = reads[0] + "\n", rest = reads[0] + "\n", all;
    for (size_t i = 1; i < reads.size(); ++i) (i % 2 ? half : rest) += reads[i] + "\n";
    for (const std::string &line : reads) all += line + "\n";
    write_text(dir.path / files[0], half);
    write_gzip(dir.path / files[1], rest);
    write_text(dir.path / files[2], "");
    write_text(dir.path / files[3], all);
    std::string sheet = "# name\tmapping file\n";
    for (size_t i = 0; i < names.size(); ++i) sheet += names[i] + "\t" + files[i] + "\n";
    write_text(dir.path / "sheet.tsv", sheet);
  }
  std::vector<std::string> inputs() const {
    return {"-r", (examples / "genes.bed").string(), "-v", (examples / "coverage.txt").string()};
  }
  ProgramRun samples(const std::string &out_dir, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = inputs();
    args.insert(args.end(), {"--samples", "sheet.tsv", "--out-dir", out_dir});
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(dir.path, args);
  }
};

// ----- the reports, the matrix and --merge ------------------------------------------------

struct OptionsCase {
  const char *name;
  std::vector<std::string> options;  // given to every run alike
  const char *column;                // the matrix column ("" for the default)
};

void PrintTo(const OptionsCase &c, std::ostream *out) { *out << c.name; }

class SamplesRun : public testing::TestWithParam<OptionsCase> {};

TEST_P(SamplesRun, ReportsAreSingleRunsAndMatrixHoldsTheirColumn) {
  const OptionsCase &c = GetParam();
  Experiment e;
  std::vector<std::string> extra = c.options;
  if (*c.column) extra.insert(extra.end(), {"--matrix-column", c.column});
  const ProgramRun run = e.samples("out", extra);
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string column = *c.column ? c.column : "Tot_Locus";
  const int index = tarn::report_column_index(column);
  ASSERT_GE(index, 0);
  const std::string matrix = read_file(e.dir.path / "out/matrix.tsv");
  const std::vector<std::string> matrix_header = fields_of(lines_of(matrix).at(0));
  ASSERT_EQ(matrix_header.size(), 4 + e.names.size());
  for (size_t i = 0; i < e.names.size(); ++i) {
    SCOPED_TRACE(e.names[i]);
    std::vector<std::string> single = e.inputs();
    single.insert(single.end(), {"-m", e.files[i]});
    single.insert(single.end(), c.options.begin(), c.options.end());
    const ProgramRun alone = tool(e.dir.path, single);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string report = read_file(e.dir.path / "out" / (e.names[i] + ".tsv"));
    EXPECT_EQ(report, alone.out);
    // The matrix: the locus columns of the report and its chosen column.
    EXPECT_EQ(matrix_header[4 + i], e.names[i]);
    std::vector<std::string> from_report = column_of(report, index);
    from_report[0] = e.names[i];
    EXPECT_EQ(column_of(matrix, 4 + i), from_report);
    for (size_t locus_column = 0; locus_column < 4; ++locus_column)
      EXPECT_EQ(column_of(matrix, locus_column), column_of(report, locus_column));
  }
  const std::vector<std::string> summary = lines_of(read_file(e.dir.path / "out/summary.tsv"));
  ASSERT_EQ(summary.size(), 1 + e.names.size());
  for (size_t i = 0; i < e.names.size(); ++i) EXPECT_EQ(fields_of(summary[1 + i]).at(0), e.names[i]);
  // Nothing but the outputs is left in the folder (no temporary files).
  size_t files = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(e.dir.path / "out")) ++files;
  EXPECT_EQ(files, e.names.size() + 4);
}

const OptionsCase options_cases[] = {
    {"defaults", {}, ""},
    {"clusters_only", {"-l"}, "Uniq_Locus"},
    {"window_and_rpm", {"-e", "50", "-n", "2500"}, "Nor_CDS(+)"},
};

INSTANTIATE_TEST_SUITE_P(Options, SamplesRun, testing::ValuesIn(options_cases),
                         [](const testing::TestParamInfo<OptionsCase> &info) { return info.param.name; });

TEST(Samples, MergeOfSingleRunsGivesTheSameFiles) {
  Experiment e;
  ASSERT_EQ(e.samples("together").status, 0);
  fs::create_directory(e.dir.path / "single");
  std::vector<std::string> merge = {"--matrix-column", "Tot_Locus", "--out-dir", "merged", "--merge"};
  for (size_t i = 0; i < e.names.size(); ++i) {
    const std::string report = "single/" + e.names[i] + ".tsv";
    std::vector<std::string> args = e.inputs();
    args.insert(args.end(), {"-m", e.files[i], "-o", report, "--summary", report + ".summary"});
    const ProgramRun run = tool(e.dir.path, args);
    ASSERT_EQ(run.status, 0) << run.err;
    merge.push_back(report);
  }
  const ProgramRun run = tool(e.dir.path, merge);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char *file : {"matrix.tsv", "summary.tsv", "summary_mqc.tsv", "summary_table_mqc.tsv"}) {
    SCOPED_TRACE(file);
    const std::string together = read_file(e.dir.path / "together" / file);
    EXPECT_FALSE(together.empty());
    EXPECT_EQ(read_file(e.dir.path / "merged" / file), together);
  }
}

TEST(Samples, MergeRefusesReportsThatDoNotFit) {
  Experiment e;
  ASSERT_EQ(e.samples("out").status, 0);
  // A single run's report and summary, and a report of one locus fewer.
  std::vector<std::string> args = e.inputs();
  args.insert(args.end(), {"-m", e.files[0], "-o", "one.tsv", "--summary", "one.tsv.summary"});
  ASSERT_EQ(tool(e.dir.path, args).status, 0);
  std::string shorter = read_file(e.dir.path / "one.tsv");
  shorter.erase(shorter.rfind('\n', shorter.size() - 2) + 1);
  write_text(e.dir.path / "shorter.tsv", shorter);
  fs::copy_file(e.dir.path / "one.tsv.summary", e.dir.path / "shorter.tsv.summary");
  // Reports cut short: in the last row's last number, and after 20 fields of a row.
  const std::string whole = read_file(e.dir.path / "one.tsv");
  write_text(e.dir.path / "cut.tsv", whole.substr(0, whole.size() - 3));
  const size_t row = whole.find('\n') + 1;
  size_t twentieth = row;
  for (int i = 0; i < 20; ++i) twentieth = whole.find('\t', twentieth) + 1;
  write_text(e.dir.path / "fields.tsv", whole.substr(0, twentieth - 1) + "\n");
  for (const char *name : {"cut", "fields"})
    fs::copy_file(e.dir.path / "one.tsv.summary", e.dir.path / (std::string(name) + ".tsv.summary"));
  fs::copy_file(e.dir.path / "out/summary.tsv", e.dir.path / "out/half.tsv.summary");
  struct Case {
    const char *name;
    std::vector<std::string> reports;
    const char *message;
  } cases[] = {
      {"summary missing", {"out/empty.tsv"}, "out/empty.tsv.summary"},
      {"summary of many", {"out/half.tsv"}, "not the summary of one run"},
      {"the matrix", {"out/matrix.tsv"}, "sample name \"matrix\""},
      {"same sample twice", {"one.tsv", "./one.tsv"}, "both of sample one"},
      {"other loci", {"one.tsv", "shorter.tsv"}, "same number of loci"},
      {"last row cut", {"one.tsv", "cut.tsv"}, "is not a whole report row"},
      {"row of 20 fields", {"fields.tsv"}, "fields.tsv line 2 is not a whole report row"},
      {"unknown column", {"one.tsv", "--matrix-column", "Gene_Name"}, "--matrix-column Gene_Name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--out-dir", "merged", "--merge"};
    args.insert(args.end(), c.reports.begin(), c.reports.end());
    const ProgramRun run = tool(e.dir.path, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(e.dir.path / "merged/matrix.tsv"));
  }
}

// A run into a folder that holds an earlier run's files of the sheet removes
// them before its first report goes in: a run that stops after it leaves no
// earlier matrix, summary or report beside the new one.
TEST(Samples, RunThatStopsLeavesNoEarlierFilesOfTheSheet) {
  Experiment e;
  ASSERT_EQ(e.samples("out").status, 0);
  const std::string earlier = read_file(e.dir.path / "out/half.tsv");
  // The third sample is now a gzip file cut short: the run stops there.
  write_text(e.dir.path / e.files[2], std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  write_text(e.dir.path / "out/other.tsv", "not of the sheet\n");
  const ProgramRun run = e.samples("out");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("sample empty"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(e.dir.path / "out/half.tsv"), earlier);  // counted again, the same
  EXPECT_TRUE(fs::exists(e.dir.path / "out/rest.gz.tsv"));
  for (const char *gone : {"empty.tsv", "all.tsv", "matrix.tsv", "summary.tsv", "summary_mqc.tsv",
                           "summary_table_mqc.tsv"})
    EXPECT_FALSE(fs::exists(e.dir.path / "out" / gone)) << gone;
  EXPECT_EQ(read_file(e.dir.path / "out/other.tsv"), "not of the sheet\n");
}

// ----- the summary ----------------------------------------------------------------------------

TEST(Summary, WrittenAndReadBackInEveryForm) {
  TempDir dir("summary");
  tarn::SampleSummary a{"a", {}}, b{"b-2.x", {}};
  a.reads = {10, 4, 3, 0, 1, 1, 1, 0, 0, 0, 0};
  b.reads.lines = UINT64_MAX;
  b.reads.other = UINT64_MAX;
  const std::vector<tarn::SampleSummary> rows{a, b};
  for (const tarn::SummaryForm form :
       {tarn::SummaryForm::plain, tarn::SummaryForm::bar_graph, tarn::SummaryForm::table}) {
    std::string error;
    const fs::path path = dir.path / "s.tsv";
    ASSERT_TRUE(tarn::write_summary_file(path, rows, form, error)) << error;
    std::vector<tarn::SampleSummary> back;
    ASSERT_TRUE(tarn::read_summary_file(path, back, error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].sample, "a");
    EXPECT_EQ(back[0].reads.no_window, 3u);
    EXPECT_EQ(back[1].sample, "b-2.x");
    EXPECT_EQ(back[1].reads.lines, UINT64_MAX);
  }
  const std::pair<const char *, const char *> bad[] = {
      {"Sample\tReads\n", "not the summary header"},
      {"", "no header line"},
  };
  for (const auto &[text, message] : bad) {
    write_text(dir.path / "bad.tsv", text);
    std::vector<tarn::SampleSummary> back;
    std::string error;
    EXPECT_FALSE(tarn::read_summary_file(dir.path / "bad.tsv", back, error));
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  EXPECT_EQ(tarn::summary_sample_name("out/A.tsv.summary"), "A");
  EXPECT_EQ(tarn::summary_sample_name("B.tsv"), "B");
  EXPECT_EQ(tarn::summary_sample_name("run.txt"), "run.txt");
}

// The read summary against what the notes and the files say: every read line
// in one count, and the left-out lines as many as the notes tell.
TEST(Summary, NumbersAgreeWithTheNotes) {
  if (!engine_fills_read_assignment) GTEST_SKIP() << "the native engine does not fill ReadAssignment yet";
  Experiment e;
  // Two malformed lines, a 0-hit read and a read without counts in a window.
  std::string reads = read_file(e.dir.path / e.files[3]);
  reads += "chr3L\t10000\t9000\tbad:1:1\t0\t+\nchr3L\tx\t10010\tbad:1:1\t0\t+\n";
  reads += "chr3L\t10000\t10030\tzero:1:0\t0\t+\nchr3L\t10000\t10030\tplain:1\t0\t+\n";
  write_text(e.dir.path / e.files[3], reads);
  const ProgramRun run = e.samples("out");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<tarn::SampleSummary> rows;
  std::string error;
  ASSERT_TRUE(tarn::read_summary_file(e.dir.path / "out/summary.tsv", rows, error)) << error;
  ASSERT_EQ(rows.size(), e.names.size());
  for (const tarn::SampleSummary &row : rows) {
    SCOPED_TRACE(row.sample);
    const tarn::ReadAssignment &r = row.reads;
    EXPECT_EQ(r.in_window + r.no_window + r.outside_clusters + r.no_counts + r.zero_hits + r.many_hits +
                  r.beyond_64_bits + r.malformed + r.unsortable + r.other,
              r.lines);
  }
  EXPECT_EQ(rows[2].reads.lines, 0u);
  EXPECT_EQ(rows[3].reads.lines, lines_of(reads).size());
  EXPECT_EQ(rows[3].reads.malformed, 2u);
  EXPECT_NE(run.err.find("sample all: 2 read lines of the mapping file were left out"), std::string::npos)
      << run.err;
  EXPECT_GE(rows[3].reads.zero_hits, 1u);
  EXPECT_GE(rows[3].reads.no_counts, 1u);
}

TEST(Summary, SingleRunWritesOneRowNamedByItsFile) {
  Experiment e;
  std::vector<std::string> args = e.inputs();
  args.insert(args.end(), {"-m", e.files[0], "-o", "half.tsv", "--summary", "half.tsv.summary"});
  ASSERT_EQ(tool(e.dir.path, args).status, 0);
  std::vector<tarn::SampleSummary> rows;
  std::string error;
  ASSERT_TRUE(tarn::read_summary_file(e.dir.path / "half.tsv.summary", rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sample, "half");
  // A summary path that cannot be made ends the run before any report row.
  args = e.inputs();
  args.insert(args.end(), {"-m", e.files[0], "-o", "again.tsv", "--summary", "no/such/folder/s"});
  const ProgramRun run = tool(e.dir.path, args);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no/such/folder/s"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(e.dir.path / "again.tsv").find('\n'), std::string::npos);
}

// ----- errors before counting ----------------------------------------------------------------

TEST(Samples, BadSheetsAreRefusedNamingTheLine) {
  struct Case {
    const char *name;
    const char *sheet;  // "@" stands for an existing mapping file
    const char *message;
  } cases[] = {
      {"duplicate name", "a\t@\n# c\nb\t@\na\t@\n", "line 4 names sample a again (first on line 1)"},
      {"missing file", "a\t@\nb\tnone.bed\n", "line 2 cannot read mapping file"},
      {"bad name", "a b\t@\n", "line 1 names a sample \"a b\""},
      {"name of the matrix", "matrix\t@\n", "line 1 names a sample \"matrix\""},
      {"name of the folder", ".\t@\n", "line 1 names a sample \".\""},
      {"name of its parent", "..\t@\n", "line 1 names a sample \"..\""},
      {"blank line", "a\t@\n\nb\t@\n", "line 2 is blank"},
      {"blanks only", "a\t@\n \t\n", "line 2 is blank"},
      {"carriage return", "a\t@\r\nb\t@\r\n", "line 1 ends in a carriage return"},
      {"three fields", "a\t@\tcontrol\n", "line 1 is not a sample name and a mapping file"},
      {"no tab", "a @\n", "line 1 is not a sample name and a mapping file"},
      {"no mapping file", "a\t\n", "line 1 gives no mapping file"},
      {"no sample", "# only a comment\n", "names no sample"},
  };
  Experiment e;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string sheet = c.sheet;
    for (size_t at; (at = sheet.find('@')) != std::string::npos;) sheet.replace(at, 1, e.files[0]);
    write_text(e.dir.path / "sheet.tsv", sheet);
    const ProgramRun run = e.samples("out");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(e.dir.path / "out"));  // before any counting
  }
}

TEST(Samples, OptionErrorsEndTheRunBeforeCounting) {
  Experiment e;
  write_text(e.dir.path / "a-file", "");
  const std::string genes = e.inputs()[1], coverage = e.inputs()[3];
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"-m too", {"-m", e.files[0]}, "-m and --samples"},
      {"unknown column", {"--matrix-column", "Tot_locus"}, "--matrix-column Tot_locus"},
      {"pipeline engine", {"--engine=pipeline"}, "native engine"},
      {"--summary too", {"--summary", "s.tsv"}, "--summary and --samples"},
      {"--merge too", {"--merge", "x.tsv"}, "--samples and --merge"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = e.samples("out", c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(e.dir.path / "out"));
  }
  // An output folder that cannot be made (below a file), or no folder at all.
  for (const std::string out : {"a-file/out", "a-file"}) {
    SCOPED_TRACE(out);
    const ProgramRun run = e.samples(out);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(out), std::string::npos) << run.err;
  }
  ProgramRun run = tool(e.dir.path, {"-r", genes, "-v", coverage, "--samples", "sheet.tsv"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--out-dir"), std::string::npos) << run.err;
  // Single runs: an --out-dir alone, a --summary the pipeline engine cannot fill.
  run = tool(e.dir.path, {"-r", genes, "-v", coverage, "-m", e.files[0], "--out-dir", "out"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--out-dir goes with"), std::string::npos) << run.err;
  run = tool(e.dir.path, {"-r", genes, "-v", coverage, "-m", e.files[0], "--engine=pipeline", "--summary", "s"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--summary needs the native engine"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(e.dir.path / "s"));
}

// ----- MultiQC and Snakemake ---------------------------------------------------------------

// MultiQC on a folder of the tool's summaries: the report has the tool's
// section, its bar plot and table, and every sample.
TEST(Samples, MultiqcShowsTheSummaries) {
  if (!have_program("multiqc")) GTEST_SKIP() << "multiqc is not installed";
  TempDir dir("multiqc");
  std::vector<tarn::SampleSummary> rows;
  for (int i = 0; i < 3; ++i) {
    tarn::SampleSummary row{"lib" + std::to_string(i + 1) + "_x", {}};
    row.reads.in_window = 100 + i;
    row.reads.no_window = 50;
    row.reads.many_hits = 5;
    row.reads.lines = row.reads.in_window + 55;
    rows.push_back(row);
  }
  fs::create_directory(dir.path / "in");
  std::string error;
  ASSERT_TRUE(tarn::write_summary_file(dir.path / "in/summary_mqc.tsv", rows, tarn::SummaryForm::bar_graph, error));
  ASSERT_TRUE(tarn::write_summary_file(dir.path / "in/summary_table_mqc.tsv", rows, tarn::SummaryForm::table, error));
  const ProgramRun run = run_in(dir.path, "multiqc", {"--no-ansi", "-f", "-o", "report", "in"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = read_file(dir.path / "report/multiqc_report.html");
  // The section, its bar plot (MultiQC leaves out a plot without data) and its table.
  for (const char *id : {"id=\"tarnlocus\"", "id=\"tarnlocus_reads_plot\"", "id=\"tarnlocus_summary_table\""})
    EXPECT_NE(html.find(id), std::string::npos) << id;
  const std::string bars = read_file(dir.path / "report/multiqc_data/multiqc_tarnlocus_reads_plot.txt");
  const std::string table = read_file(dir.path / "report/multiqc_data/multiqc_tarnlocus_summary_table.txt");
  for (const tarn::SampleSummary &row : rows) {
    EXPECT_NE(html.find(">" + row.sample + "<"), std::string::npos) << row.sample;
    EXPECT_NE(bars.find(row.sample + "\t"), std::string::npos) << row.sample;
    EXPECT_NE(table.find(row.sample + "\t"), std::string::npos) << row.sample;
  }
}

// The shipped workflow run as README shows it, in a copy of the examples: with
// the tool where the two commands build it (the config's default), and with
// it only on PATH (the installed package). Its matrix and summary are those
// --samples writes for the same sheet.
TEST(Samples, SnakemakeWorkflowGivesTheMatrixOfSamples) {
  if (!have_program("snakemake")) GTEST_SKIP() << "snakemake is not installed";
  for (const bool on_path : {false, true}) {
    SCOPED_TRACE(on_path ? "tarnlocus on PATH" : "tarnlocus in build/tool");
    TempDir dir("workflow");
    fs::copy(examples, dir.path / "examples", fs::copy_options::recursive);
    const fs::path workflow = dir.path / "examples/workflow";
    fs::remove_all(workflow / "results");
    fs::remove_all(workflow / ".snakemake");
    const fs::path bin = dir.path / (on_path ? "bin" : "build/tool");
    fs::create_directories(bin);
    fs::create_symlink(TARNLOCUS_BIN, bin / "tarnlocus");
    const std::string path = (on_path ? bin.string() + ":" : "") + std::getenv("PATH");
    const ProgramRun run = run_in(workflow, "env", {"PATH=" + path, "snakemake", "--cores", "2", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ProgramRun samples = tool(workflow, {"-r", "../genes.bed", "-v", "../coverage.txt", "--samples",
                                               "samples.tsv", "--out-dir", "together"});
    ASSERT_EQ(samples.status, 0) << samples.err;
    for (const char *file : {"matrix.tsv", "summary.tsv"}) {
      SCOPED_TRACE(file);
      const std::string together = read_file(workflow / "together" / file);
      EXPECT_EQ(lines_of(together).size(), file == std::string("matrix.tsv") ? 7u : 4u);
      EXPECT_EQ(read_file(workflow / "results" / file), together);
    }
  }
}

}  // namespace
