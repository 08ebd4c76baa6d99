// The native engine against the pipeline engine, byte for byte, on data of
// the bench generator (bench/tool/generate.py) at a small scale: several
// seeds, generator options that make overlapping loci of both strands, odd and
// malformed read lines, reads out of position order and long reads, and the
// tool's options. Each case runs the built tool twice, in directories of its
// own: the report (standard output or the -o file), the exit status and the
// tool's own lines on standard error must be the same. (Messages of sort-bed,
// bedops and mergeBed name the pipelines' working files and so differ from run
// to run; only the pipeline engine runs those programs.) The native engine
// runs at 1, 2, 3 and 8 threads: every count must give the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "counting.h"
#include "tool_test_files.h"
#include "vesk_config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tarn::Region;
using tool_test::read_file;
using tool_test::TempDir;

struct ProgramRun {
  int status = -1;
  std::string out, err, report;
};

// Runs a program in `dir` with standard output and error to files; `report`
// is the -o file when the arguments name one.
ProgramRun run_in(const fs::path &dir, const std::string &program, const std::vector<std::string> &args) {
  const tool_test::ProgramOutput ran = tool_test::run_program(dir, program, args, "run");
  ProgramRun run;
  run.status = ran.status;
  run.out = ran.out;
  run.err = ran.err;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-o") run.report = read_file(dir / args[i + 1]);
  return run;
}

// The lines on standard error that the tool itself writes.
std::string tool_lines(const std::string &err) {
  std::istringstream in(err);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("tarnlocus")) kept += line + "\n";
  return kept;
}

std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

void gzip_copy(const fs::path &from, const fs::path &to) {
  const std::string text = read_file(from);
  gzFile gz = gzopen(to.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(gz);
}

struct EngineCase {
  const char *name;
  const char *generator;  // options of generate.py besides --out
  const char *options;    // options of the tool
  bool compressed;        // the native engine reads gzip copies of the three inputs
};

const EngineCase engine_cases[] = {
    {"defaults", "--seed 1", "", false},
    {"no_window", "--seed 1", "-e 0", false},
    {"window_100", "--seed 1", "-e 100", false},
    {"rpm_one_million", "--seed 1", "-n 1000000", false},
    {"clusters_only", "--seed 1", "-l", false},
    {"odd_names_overlaps", "--seed 2 --overlap 0.3 --odd 0.05 --chrom-names chr1,chr2.a,chrUn-1:12", "",
     false},
    {"odd_names_clusters_no_window",
     "--seed 2 --overlap 0.3 --odd 0.05 --chrom-names chr1,chr2.a,chrUn-1:12", "-l -e 0", false},
    {"out_of_order", "--seed 3 --overlap 0.3 --odd 0.05 --shuffle", "", false},
    {"out_of_order_options", "--seed 3 --overlap 0.3 --odd 0.05 --shuffle", "-e 100 -n 2500000 -o out.tsv",
     false},
    {"long_reads", "--seed 4 --overlap 0.2 --read-length 18-3000", "-e 250", false},
    {"compressed", "--seed 5 --odd 0.05 --overlap 0.2", "", true},
    {"compressed_clusters", "--seed 5 --odd 0.05 --overlap 0.2", "-l -o out.tsv", true},
};

void PrintTo(const EngineCase &c, std::ostream *os) { *os << c.name; }

// The first line in which two reports differ, from each, instead of a 40-row dump.
std::string first_difference(const std::string &native, const std::string &pipeline) {
  std::istringstream a(native), b(pipeline);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) return "";
    if (!ga || !gb || la != lb)
      return "line " + std::to_string(line) + "\n  native:   " + (ga ? la : "(none)") +
             "\n  pipeline: " + (gb ? lb : "(none)");
  }
}

class Engines : public testing::TestWithParam<EngineCase> {};

TEST_P(Engines, SameReportStatusAndNotes) {
  const EngineCase &c = GetParam();
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is needed";
  TempDir data("engines-data");
  std::vector<std::string> generate = {
      std::string(VESK_SOURCE_DIR) + "/bench/tool/generate.py", "--out", data.path.string(),
      "--genes", "40", "--reads", "15000"};
  for (const std::string &w : words(c.generator)) generate.push_back(w);
  const ProgramRun made = run_in(data.path, "python3", generate);
  ASSERT_EQ(made.status, 0) << made.err;

  auto arguments = [&](bool native) {
    std::vector<std::string> args;
    args.push_back(native ? "--engine=native" : "--engine=pipeline");
    const char *gz = native && c.compressed ? ".gz" : "";
    for (const char *input : {"-r", "-v", "-m"}) {
      const char *file = input[1] == 'r' ? "genes.bed" : input[1] == 'v' ? "coverage.txt" : "reads.bed";
      args.push_back(input);
      args.push_back((data.path / file).string() + gz);
    }
    for (const std::string &w : words(c.options)) args.push_back(w);
    return args;
  };
  if (c.compressed)
    for (const char *file : {"genes.bed", "coverage.txt", "reads.bed"})
      gzip_copy(data.path / file, data.path / (std::string(file) + ".gz"));

  TempDir pipeline_dir("engines-pipeline");
  const ProgramRun pipeline = run_in(pipeline_dir.path, TARNLOCUS_BIN, arguments(false));
  ASSERT_EQ(pipeline.status, 0) << pipeline.err;
  EXPECT_GT(std::count(pipeline.out.begin(), pipeline.out.end(), '\n') +
                std::count(pipeline.report.begin(), pipeline.report.end(), '\n'),
            40);
  for (const char *threads : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    TempDir native_dir("engines-native");
    std::vector<std::string> args = arguments(true);
    args.push_back("--threads");
    args.push_back(threads);
    const ProgramRun native = run_in(native_dir.path, TARNLOCUS_BIN, args);
    EXPECT_EQ(native.status, pipeline.status);
    EXPECT_TRUE(native.out == pipeline.out) << "standard output differs: " << first_difference(native.out, pipeline.out);
    EXPECT_TRUE(native.report == pipeline.report) << "the -o report differs: "
                                                  << first_difference(native.report, pipeline.report);
    EXPECT_EQ(tool_lines(native.err), tool_lines(pipeline.err));
    EXPECT_EQ(native.err, tool_lines(native.err)) << "the native engine runs no other program";
    // The native engine writes no working files: its directory holds only its own outputs.
    for (const auto &item : fs::directory_iterator(native_dir.path)) {
      const std::string name = item.path().filename().string();
      EXPECT_TRUE(name == "run.stdout" || name == "run.stderr" || name == "out.tsv") << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, Engines, testing::ValuesIn(engine_cases),
                         [](const testing::TestParamInfo<EngineCase> &info) { return info.param.name; });

// A small data set written in the test: two loci on chr1, `reads` reads.
void write_small_set(const fs::path &dir, int reads) {
  std::ofstream(dir / "genes.bed") << "chr1\t1000\t2000\tgA\t0\t+\t1200\t1800\t0\t1\t1000,\t0,\n"
                                   << "chr1\t5000\t6000\tgB\t0\t-\t5200\t5800\t0\t1\t1000,\t0,\n";
  std::ofstream(dir / "coverage.txt") << "##c1\tchr1:1000-2000\t+\t1000\t.\t10\t.\t.\t0.5\n";
  std::ofstream out(dir / "reads.bed");
  for (int i = 0; i < reads; ++i) out << "chr1\t" << 500 + i % 6000 << "\t" << 536 + i % 6000 << "\tr" << i << ":1:1\t0\t+\n";
}

TEST(Engines, MappingFileThroughAPipe) {
  // A pipe cannot be read twice: the native engine keeps every line in a window
  // from the start and gives the report it gives for the file.
  TempDir dir("engines-pipe");
  write_small_set(dir.path, 20000);
  const std::vector<std::string> args = {"--engine=native", "-r", "genes.bed", "-v", "coverage.txt", "-m"};
  std::vector<std::string> from_file = args, from_pipe = args;
  from_file.push_back("reads.bed");
  from_pipe.push_back("/dev/stdin");
  const ProgramRun file = run_in(dir.path, TARNLOCUS_BIN, from_file);
  ASSERT_EQ(file.status, 0) << file.err;
  const ProgramRun pipe = run_in(dir.path, "sh", {"-c", std::string("cat reads.bed | '") + TARNLOCUS_BIN + "' " +
                                                        "--engine=native -r genes.bed -v coverage.txt -m /dev/stdin"});
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.out, file.out);
  // The pipelines would read the pipe once per chromosome, all but the first
  // time empty: the pipeline engine refuses it.
  const ProgramRun refused = run_in(dir.path, "sh", {"-c", std::string("cat reads.bed | '") + TARNLOCUS_BIN +
                                                           "' --engine=pipeline -r genes.bed -v coverage.txt -m /dev/stdin"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("not a regular file"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
}

TEST(Engines, WindowsAndRegionsSortBedRefuses) {
  // A window of no length (-e 0 on a model of no length) and a window past
  // twelve digits: the pipelines' sort-bed refuses the file, and the native
  // engine counts as they then do. A region reaching below 0 (a negative block
  // start) starts at 0 in both.
  TempDir dir("engines-refused");
  std::ofstream(dir.path / "genes.bed")
      << "chr1\t100\t600\tgNeg\t0\t+\t400\t500\t0\t2\t50,100,\t0,-150,\n"
      << "chr1\t3000\t3000\tgZero\t0\t+\t3000\t3000\t0\t1\t0,\t0,\n"
      << "chr1\t999999998000\t999999999900\tgFar\t0\t-\t999999998500\t999999999000\t0\t1\t1900,\t0,\n";
  std::ofstream(dir.path / "coverage.txt") << "##c\tchr1:1-999999999999\t+\t1\t.\t1\t.\t.\t1\n";
  std::ofstream reads(dir.path / "reads.bed");
  for (int64_t at : std::initializer_list<int64_t>{0, 20, 120, 300, 550, 2990, 3000, 999999998100,
                                                  999999998600, 999999999850})
    for (const char *strand : {"+", "-"}) reads << "chr1\t" << at << "\t" << at + 30 << "\tr" << at << ":2:1\t0\t" << strand << "\n";
  reads.close();
  for (const std::string options : {"", "-e 0", "-l -e 10"}) {
    SCOPED_TRACE(options);
    std::vector<std::string> args = {"--engine=pipeline", "-r", "genes.bed", "-v", "coverage.txt", "-m", "reads.bed"};
    for (const std::string &w : words(options)) args.push_back(w);
    const ProgramRun pipeline = run_in(dir.path, TARNLOCUS_BIN, args);
    args[0] = "--engine=native";
    const ProgramRun native = run_in(dir.path, TARNLOCUS_BIN, args);
    ASSERT_EQ(pipeline.status, 0) << pipeline.err;
    EXPECT_EQ(native.status, 0);
    EXPECT_EQ(native.out, pipeline.out);
    EXPECT_EQ(tool_lines(native.err), tool_lines(pipeline.err));
  }
}

TEST(Engines, HelpVersionAndEngineArguments) {
  TempDir dir("engines-args");
  const ProgramRun help = run_in(dir.path, TARNLOCUS_BIN, {"--help"});
  const ProgramRun h = run_in(dir.path, TARNLOCUS_BIN, {"-h"});
  EXPECT_EQ(help.status, 0);  // asked for; -h keeps its status 2
  EXPECT_EQ(h.status, 2);
  EXPECT_EQ(help.out, h.out);
  EXPECT_TRUE(help.out.starts_with("Usage: tarnlocus -r GENES -m READS")) << help.out;
  const ProgramRun version = run_in(dir.path, TARNLOCUS_BIN, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnlocus " VESK_VERSION "\n");
  const ProgramRun bad = run_in(dir.path, TARNLOCUS_BIN, {"--engine=quick", "-r", "a", "-v", "b", "-m", "c"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--engine=quick"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");  // the usage text goes to standard error after a fault
  EXPECT_NE(bad.err.find(h.out), std::string::npos) << bad.err;
}

// Runs the tool with standard error on a pseudo-terminal; what the terminal got.
std::string terminal_stderr(const fs::path &dir, const std::vector<std::string> &args, int &status) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "(no pseudo-terminal)";
  const std::string slave_name = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(slave, 2);
    dup2(null, 1);
    std::vector<char *> argv{const_cast<char *>(TARNLOCUS_BIN)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(TARNLOCUS_BIN, argv.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the tool has ended and closed the terminal
    seen.append(buffer, static_cast<size_t>(n));
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  close(master);
  return seen;
}

TEST(Engines, ProgressOnlyOnATerminal) {
  TempDir dir("engines-progress");
  write_small_set(dir.path, 200000);  // past the native engine's first redraw
  for (const char *engine : {"--engine=native", "--engine=pipeline"}) {
    SCOPED_TRACE(engine);
    const std::vector<std::string> args = {engine, "-r", "genes.bed", "-v", "coverage.txt", "-m", "reads.bed",
                                           "-o", "report.tsv"};
    int status = -1;
    const std::string terminal = terminal_stderr(dir.path, args, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(terminal.find("\rtarnlocus: "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(std::string_view(engine).ends_with("native") ? "reads read" : "loci counted"),
              std::string::npos)
        << terminal;
    EXPECT_TRUE(terminal.ends_with("\r\033[K")) << "the line is erased at the end";
    const ProgramRun logged = run_in(dir.path, TARNLOCUS_BIN, args);
    EXPECT_EQ(logged.err.find('\r'), std::string::npos) << "nothing of the kind in a log";
  }
}

TEST(Engines, ProgressTellsTheShareReadAndEachFurtherPass) {
  TempDir dir("engines-progress-share");
  write_small_set(dir.path, 200000);  // out of position order: three passes
  {
    std::ofstream sam(dir.path / "reads.sam");  // no NH, not grouped: records counted per name first
    sam << "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:100000\n";
    for (int i = 0; i < 300000; ++i) sam << "r" << i << "\t0\tchr1\t" << 501 + i / 50 << "\t60\t36M\t*\t0\t0\t*\t*\n";
  }
  const struct {
    const char *reads;
    std::vector<std::string> said;
  } cases[] = {
      {"reads.bed", {"% read", "lines out of position order, finding repeated lines: pass 2 of 3",
                     "lines out of position order, counting: pass 3 of 3"}},
      {"reads.sam", {"counting records per name: pass 2 of 2", "% read"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reads);
    int status = -1;
    const std::string terminal =
        terminal_stderr(dir.path, {"-r", "genes.bed", "-m", c.reads, "-o", "report.tsv"}, status);
    EXPECT_EQ(status, 0);
    for (const std::string &text : c.said) EXPECT_NE(terminal.find(text), std::string::npos) << terminal;
    EXPECT_TRUE(terminal.ends_with("\r\033[K")) << terminal;
  }
}

// SAM and BAM made from the generator's reads (tests/sam_from_reads.py:
// secondary, unmapped and supplementary records, CIGARs with N, D, I and S,
// names with colons and _xN, NH on all, some or no reads) against the BED lines they
// stand for: with --read-spans the native engine gives the pipelines' report
// of that BED file, byte for byte, at every thread count.
TEST(Engines, SamAndBamAsTheirBedLines) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is needed";
  const bool samtools = std::system("samtools --version >/dev/null 2>&1") == 0;
  for (const char *nh : {"all", "some", "none"}) {
    SCOPED_TRACE(std::string("NH on ") + nh);
    TempDir data("engines-sam");
    const ProgramRun made = run_in(data.path, "python3",
                                   {std::string(VESK_SOURCE_DIR) + "/bench/tool/generate.py", "--out", data.path.string(),
                                    "--genes", "40", "--reads", "8000", "--overlap", "0.3", "--seed", "6"});
    ASSERT_EQ(made.status, 0) << made.err;
    const ProgramRun converted = run_in(data.path, "python3",
                                        {std::string(VESK_SOURCE_DIR) + "/tests/sam_from_reads.py", "reads.bed",
                                         "reads.sam", "equivalent.bed", "--nh", nh, "--seed", "2"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::vector<std::string> files = {"reads.sam"};
    if (samtools) {
      ASSERT_EQ(run_in(data.path, "samtools", {"view", "-b", "-o", "reads.bam", "reads.sam"}).status, 0);
      ASSERT_EQ(run_in(data.path, "samtools", {"sort", "-o", "sorted.bam", "reads.sam"}).status, 0);
      files.push_back("reads.bam");
      files.push_back("sorted.bam");
    }
    const std::vector<std::string> inputs = {"-r", "genes.bed", "-v", "coverage.txt", "-m"};
    std::vector<std::string> bed_args = {"--engine=pipeline"};
    bed_args.insert(bed_args.end(), inputs.begin(), inputs.end());
    bed_args.push_back("equivalent.bed");
    const ProgramRun bed = run_in(data.path, TARNLOCUS_BIN, bed_args);
    ASSERT_EQ(bed.status, 0) << bed.err;
    for (const std::string &file : files)
      for (const char *threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(file + " at --threads " + threads);
        std::vector<std::string> args = {"--read-spans", "--threads", threads};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.push_back(file);
        const ProgramRun sam = run_in(data.path, TARNLOCUS_BIN, args);
        EXPECT_EQ(sam.status, 0) << sam.err;
        EXPECT_TRUE(sam.out == bed.out) << first_difference(sam.out, bed.out);
        EXPECT_EQ(tool_lines(sam.err), tool_lines(bed.err));
      }
  }
}

// Spliced records count by their aligned blocks: the window and CDS sums of
// each locus against a naive count of the records with a block inside them,
// and with --read-spans against the records whose span reaches them.
TEST(Engines, SplicedRecordsByTheirBlocks) {
  TempDir dir("engines-spliced");
  struct Gene {
    int64_t start, end, cds_start, cds_end;
  };
  std::vector<Gene> genes;
  std::ofstream models(dir.path / "genes.bed");
  for (int g = 0; g < 30; ++g) {
    // Large genes, each with a small one nested in what reads skip as introns.
    const int64_t at = 10000 + g * 9000, size = g % 3 == 0 ? 300 : 4000;
    genes.push_back({at, at + size, at + size / 5, at + size - size / 5});
    models << "chr1\t" << at << "\t" << at + size << "\tg" << g << "\t0\t+\t" << at + size / 5 << "\t"
           << at + size - size / 5 << "\t0\t1\t" << size << ",\t0,\n";
  }
  models.close();
  std::ofstream(dir.path / "coverage.txt") << "title\n";
  std::mt19937 random(5);
  struct Record {
    std::vector<Region> blocks;
  };
  std::vector<Record> records;
  std::ofstream sam(dir.path / "reads.sam");
  sam << "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:1000000\n";
  for (int r = 0; r < 3000; ++r) {
    int64_t at = 5000 + static_cast<int64_t>(random() % 280000);
    std::string cigar;
    Record record;
    const int pieces = 1 + static_cast<int>(random() % 3);
    for (int p = 0; p < pieces; ++p) {
      const int64_t m = 20 + random() % 60;
      if (p > 0) {
        const int64_t n = 200 + random() % 6000;
        cigar += std::to_string(n) + "N";
        at += n;
      }
      cigar += std::to_string(m) + "M";
      record.blocks.push_back({at, at + m});
      at += m;
    }
    records.push_back(record);
    sam << "q" << r << "\t0\tchr1\t" << record.blocks.front().start + 1 << "\t60\t" << cigar
        << "\t*\t0\t0\t*\t*\tNH:i:1\n";
  }
  sam.close();
  auto touches = [](const std::vector<Region> &blocks, int64_t s, int64_t e) {
    for (const Region &b : blocks)
      if (b.start < e && s < b.end) return true;
    return false;
  };
  for (bool spans : {false, true}) {
    std::map<std::string, std::string> expected;  // by gene name: the report's rows go by name
    for (size_t i = 0; i < genes.size(); ++i) {
      const Gene &g = genes[i];
      int64_t window = 0, cds = 0;
      for (const Record &r : records) {
        const std::vector<Region> span = {{r.blocks.front().start, r.blocks.back().end}};
        const std::vector<Region> &by = spans ? span : r.blocks;
        window += touches(by, g.start, g.end);
        cds += touches(by, g.cds_start, g.cds_end);
      }
      expected["g" + std::to_string(i)] = std::to_string(cds) + " " + std::to_string(window);
    }
    for (const char *threads : {"1", "2", "3", "8"}) {
      SCOPED_TRACE(std::string(spans ? "--read-spans" : "by blocks") + " at --threads " + threads);
      std::vector<std::string> args = {"-e", "0", "--threads", threads, "-r", "genes.bed", "-v", "coverage.txt", "-m", "reads.sam"};
      if (spans) args.push_back("--read-spans");
      const ProgramRun run = run_in(dir.path, TARNLOCUS_BIN, args);
      ASSERT_EQ(run.status, 0) << run.err;
      std::istringstream rows(run.out);
      std::string row;
      std::getline(rows, row);  // the header
      std::map<std::string, std::string> got;
      while (std::getline(rows, row)) {
        std::vector<std::string> cells;
        std::istringstream cut(row);
        for (std::string cell; std::getline(cut, cell, '\t');) cells.push_back(cell);
        ASSERT_GE(cells.size(), 20u);
        got[cells[0]] = cells[17] + " " + cells[19];  // Tot_CDS, Tot_Locus
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(Engines, BrokenInputTableAtFourThreads) {
  // The broken-input table (test_tool_broken_input, built next to this test)
  // once more, the tool given --threads 4: the same statuses, messages and
  // reports.
  const fs::path table = fs::read_symlink("/proc/self/exe").parent_path() / "test_tool_broken_input";
  if (!fs::exists(table)) GTEST_SKIP() << "no " << table;
  TempDir dir("engines-threads4");
  const ProgramRun run = run_in(dir.path, "env", {"TARN_BROKEN_THREADS=4", table.string(), "--gtest_brief=1"});
  // The table's own "[  SKIPPED ]" lines, shown on a failure, would make
  // ctest take this failed test for a skipped one.
  std::string out = run.out;
  for (size_t at = 0; (at = out.find("[  SKIPPED ]", at)) != std::string::npos;) out.replace(at, 12, "[  skipped ]");
  EXPECT_EQ(run.status, 0) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
  EXPECT_NE(out.find("PASSED"), std::string::npos) << out.substr(0, 3000);
}

}  // namespace
