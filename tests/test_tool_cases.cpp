// End-to-end cases of tarnlocus: the built tool runs in a fresh directory over
// the real sort-bed, bedops and mergeBed.
//
// Each case is a folder tests/tool_cases/NN-name holding the input files and:
//   args            the arguments, one per line (run from inside the case's directory)
//   env             optional NAME=VALUE lines set for the run
//   expect.stdout   the exact standard output
//   expect.status   the exit status (0 when absent)
//   expect.stderr   lines that must each occur in standard error
//   expect.empty    files that must exist and be empty afterwards
//   expect.absent   files that must not exist afterwards; "z*" means no working file at all
//   expect.file.F   the exact content of file F afterwards
#include <fcntl.h>
#include <gtest/gtest.h>

#include "tool_test_files.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tool_test::read_file;
using tool_test::TempDir;

struct GoldenCase {
  const char *folder;
  const char *shows;
};

const GoldenCase golden_cases[] = {
    {"01-single-exon-plus", "plus-strand single-exon model, no reads: every field of the row"},
    {"02-single-exon-reads", "reads a:5:1 and b:4:2 in the CDS with -n 2000000"},
    {"03-single-exon-minus", "minus strand: regions mirrored, reads by strand relation, window edges"},
    {"04-two-isoforms", "isoforms merged; reads in each region kind and an intron; duplicates; 3-digit hits; track line"},
    {"05-loci-order", "'.' strand, chromosome without reads, book-ended models, loci of one name in decreasing start"},
    {"06-cluster-only", "-l counts only reads within clusters, over two loci of one chromosome"},
    {"07-option-quirks", "-ext acts as -e, -i and its value ignored, unknown options ignored, -n 4000000"},
    {"08-rpm-zero", "-n 0 makes Rpm infinite"},
    {"09-help-after-output", "-o out.txt -h: usage on standard output, status 2, out.txt not made"},
    {"10-output-file", "the report goes to the last -o file; an earlier one is made empty"},
    {"11-output-no-dir", "-o into a missing directory: message, status 2, no working file"},
    {"12-missing-mapping", "no -m: message and usage on standard error, status 2"},
    {"13-value-missing", "-e last without a value: message and usage on standard error, status 2"},
    {"14-no-arguments", "no arguments: message and usage on standard error, status 2"},
    {"15-unreadable-input", "a mapping file that does not exist: message, status 2, no working file"},
    {"16-gzip-input", "a gzip-compressed mapping file is refused"},
    {"17-missing-program", "sort-bed not on the search path: message, status 2, no working file"},
    {"18-merge-sorted", "region lengths from the sort-bed order (500-1200, 1100-1300, 1800-2500)"},
    {"19-quoted-paths", "paths with blanks, ';' and quotes reach the programs as plain words"},
    {"20-read-names", "copies and hits from the last two name fields; reads without them skipped and told"},
    {"21-regex-chromosomes", "chromosomes a*b and x.y keep their own reads"},
    {"22-sums-64bit", "sums past 2147483647 printed whole"},
    {"23-malformed-clusters", "a malformed cluster line is left out and told; the other clusters count"},
    {"24-malformed-reads", "read lines with bad coordinates are left out and told; the chromosome still counts"},
    {"25-hyphen-chromosome", "a cluster on chrUn-1 is split at the last ':'"},
    {"26-short-gene-lines", "gene-model lines with fewer than twelve columns: three quoted, then a count"},
    {"27-odd-chromosome-names", "chromosomes named sub and chrUn/7 get their own working files"},
    {"28-blank-gene-file", "a gene-model file of blank lines gives the header only"},
    {"29-report-not-written", "a report that cannot be written (-o /dev/full) ends with status 2"},
    {"30-unsortable-chromosomes", "chromosomes sort-bed cannot take (a blank, a '#') count 0, told; their reads left out"},
};

void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.folder << " (" << c.shows << ")"; }

fs::path case_folder(const std::string &name) {
  return fs::path(VESK_SOURCE_DIR) / "tests" / "tool_cases" / name;
}

std::vector<std::string> read_lines(const fs::path &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Starts the tool in `dir`; `in_child` runs in the new process just before the
// tool replaces it (same process id). Output goes to files beside `dir`.
pid_t start_tool(const fs::path &dir, const std::vector<std::string> &args,
                 const std::vector<std::string> &env, const fs::path &out, const fs::path &err,
                 const std::function<void()> &in_child = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(126);
  for (const std::string &assignment : env) putenv(strdup(assignment.c_str()));
  if (in_child) in_child();
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(o, 1);
  dup2(e, 2);
  std::vector<char *> argv{const_cast<char *>(TARNLOCUS_BIN)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(TARNLOCUS_BIN, argv.data());
  _exit(127);
}

ToolRun finish_tool(pid_t pid, const fs::path &out, const fs::path &err) {
  ToolRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

ToolRun run_tool(const fs::path &dir, const std::vector<std::string> &args,
             const std::vector<std::string> &env = {}, const std::function<void()> &in_child = {}) {
  const fs::path out = dir.string() + ".stdout", err = dir.string() + ".stderr";
  const ToolRun run = finish_tool(start_tool(dir, args, env, out, err, in_child), out, err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

// The cases were written for the pipeline engine; the native engine is compared with it.
std::vector<std::string> pipeline_args(std::vector<std::string> args) {
  args.insert(args.begin(), "--engine=pipeline");
  return args;
}

bool is_expectation(const std::string &name) {
  return name == "args" || name == "env" || name.starts_with("expect.");
}

// Copies the case's input files into the run directory.
void lay_out_inputs(const fs::path &folder, const fs::path &dir) {
  for (const auto &item : fs::directory_iterator(folder))
    if (!is_expectation(item.path().filename().string()))
      fs::copy(item.path(), dir / item.path().filename(), fs::copy_options::recursive);
}

std::vector<std::string> working_files(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with("z")) names.push_back(name);
  }
  return names;
}

void check_expectations(const fs::path &folder, const fs::path &dir, const ToolRun &run) {
  const fs::path stdout_file = folder / "expect.stdout";
  if (fs::exists(stdout_file)) {
    EXPECT_EQ(run.out, read_file(stdout_file));
  }
  const fs::path status_file = folder / "expect.status";
  const int status = fs::exists(status_file) ? std::atoi(read_file(status_file).c_str()) : 0;
  EXPECT_EQ(run.status, status) << run.err;
  for (const std::string &line : read_lines(folder / "expect.stderr"))
    EXPECT_NE(run.err.find(line), std::string::npos) << "missing on stderr: " << line << "\n" << run.err;
  for (const std::string &name : read_lines(folder / "expect.empty")) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(read_file(dir / name), "") << name;
  }
  for (const std::string &name : read_lines(folder / "expect.absent")) {
    if (name == "z*") {
      EXPECT_EQ(working_files(dir), std::vector<std::string>{}) << "working files were made";
    } else {
      EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
  }
  for (const auto &item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with("expect.file.")) {
      EXPECT_EQ(read_file(dir / name.substr(12)), read_file(item.path())) << name;
    }
  }
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, ReportAndStatusAsExpected) {
  const fs::path folder = case_folder(GetParam().folder);
  ASSERT_TRUE(fs::exists(folder / "args")) << folder;
  TempDir dir("case");
  lay_out_inputs(folder, dir.path);
  const ToolRun run = run_tool(dir.path, pipeline_args(read_lines(folder / "args")), read_lines(folder / "env"));
  check_expectations(folder, dir.path, run);
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(golden_cases),
                         [](const testing::TestParamInfo<GoldenCase> &info) {
                           std::string name = info.param.folder;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return "c" + name;
                         });

// The lines on standard error that the tool writes itself, its usage text
// included (the pipelines' programs name working files, which carry the
// process id).
std::string tool_lines(const std::string &err) {
  std::istringstream in(err);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("tarnlocus") || line.starts_with("Usage: tarnlocus") || line.starts_with("Can't open") ||
        line.starts_with("  "))
      kept += line + "\n";
  return kept;
}

// Every case also through the native engine: the same report, files, status
// and notes as the pipeline engine, and no working file at all. Left out: the
// compressed input the pipelines refuse (the native engine reads it; see
// test_tool_engines) and the missing sort-bed (the native engine needs none).
class NativeGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(NativeGolden, SameAsThePipelineEngine) {
  const fs::path folder = case_folder(GetParam().folder);
  TempDir pipeline_dir("pipeline"), native_dir("native");
  lay_out_inputs(folder, pipeline_dir.path);
  lay_out_inputs(folder, native_dir.path);
  std::vector<std::string> args = read_lines(folder / "args");
  const std::vector<std::string> env = read_lines(folder / "env");
  const ToolRun pipeline = run_tool(pipeline_dir.path, pipeline_args(args), env);
  args.insert(args.begin(), "--engine=native");
  const ToolRun native = run_tool(native_dir.path, args, env);
  EXPECT_EQ(native.out, pipeline.out);
  EXPECT_EQ(native.status, pipeline.status) << native.err;
  EXPECT_EQ(tool_lines(native.err), tool_lines(pipeline.err));
  EXPECT_EQ(native.err, tool_lines(native.err));
  EXPECT_EQ(working_files(native_dir.path), std::vector<std::string>{});
  for (const auto &item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with("expect.file.")) {
      EXPECT_EQ(read_file(native_dir.path / name.substr(12)), read_file(item.path())) << name;
    }
  }
}

std::vector<GoldenCase> native_cases() {
  std::vector<GoldenCase> cases;
  for (const GoldenCase &c : golden_cases)
    if (!std::string_view(c.folder).starts_with("16-") && !std::string_view(c.folder).starts_with("17-"))
      cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeGolden, testing::ValuesIn(native_cases()),
                         [](const testing::TestParamInfo<GoldenCase> &info) {
                           std::string name = info.param.folder;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return "c" + name;
                         });

// A run that gets the process id of an earlier run in the same directory must
// not reuse that run's sorted copies.
TEST(WorkingFiles, AnEarlierRunsFilesWithTheSameProcessIdAreNotReused) {
  const fs::path folder = case_folder("02-single-exon-reads");
  TempDir dir("stale");
  lay_out_inputs(folder, dir.path);
  const ToolRun run = run_tool(dir.path, pipeline_args(read_lines(folder / "args")), {}, [] {
    const std::string p = std::to_string(getpid());
    std::ofstream("z0-" + p + "-chr2L.sorted") << "chr2L\t1500\t1536\told:1000:1\t+\n";
    std::ofstream("z-" + p + "-cluster.bed.sorted") << "chr2L\t1\t100000\told\n";
    std::ofstream("z0-" + p + "-chrOld") << "chrOld\t1\t5\told:1:1\t+\n";
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, read_file(folder / "expect.stdout"));
  for (const std::string &name : working_files(dir.path))
    EXPECT_EQ(name.find("chrOld"), std::string::npos) << "stale file kept: " << name;
}

// Two runs in one directory at the same time keep to their own working files.
TEST(WorkingFiles, TwoRunsInOneDirectoryAtOnce) {
  const fs::path folder = case_folder("04-two-isoforms");
  TempDir dir("twice");
  lay_out_inputs(folder, dir.path);
  const std::vector<std::string> args = pipeline_args(read_lines(folder / "args"));
  const fs::path base = dir.path.string();
  const pid_t a = start_tool(dir.path, args, {}, base.string() + ".a.out", base.string() + ".a.err");
  const pid_t b = start_tool(dir.path, args, {}, base.string() + ".b.out", base.string() + ".b.err");
  const ToolRun ra = finish_tool(a, base.string() + ".a.out", base.string() + ".a.err");
  const ToolRun rb = finish_tool(b, base.string() + ".b.out", base.string() + ".b.err");
  for (const char *suffix : {".a.out", ".a.err", ".b.out", ".b.err"}) fs::remove(base.string() + suffix);
  const std::string expected = read_file(folder / "expect.stdout");
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(ra.out, expected);
  EXPECT_EQ(rb.out, expected);
}

}  // namespace
