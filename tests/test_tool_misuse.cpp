// A command line or an input a new user gets wrong: refused with a message
// that names the option and the file before any counting, or warned about
// when the run still goes on; and a run without a coverage file.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace {

using tool_test::ProgramOutput;
using tool_test::read_file;
using tool_test::run_program;
using tool_test::TempDir;

// Runs the tarnlocus program with wrong inputs and arguments and checks its exit status, its
// messages and, where it matters, its report. SetUp() fills a fresh folder for each test, and
// run() starts the program there, so arguments are bare file names and messages can be matched as
// written. Three tests walk a table of argument lists with the text expected on standard error.
// Status 2 means the run was refused; status 0 means it went on, with or without a note.
const fs::path examples = fs::path(VESK_SOURCE_DIR) / "examples";

// The example data and files of other kinds made from it, in a fresh folder.
class Misuse : public ::testing::Test {
 protected:
  // The examples are copied, so tests can write reports and compressed files beside them without
  // touching the source tree. A failed ASSERT in here keeps the test body from running.
  void SetUp() override {
    for (const char *name : {"genes.bed", "genes.gtf", "reads.bed", "reads.bam", "coverage.txt"})
      fs::copy_file(examples / name, dir.path / name);
    fs::copy_file(fs::path(VESK_SOURCE_DIR) / "tests/data/gene_formats/FBgn0031208.gff3", dir.path / "genes.gff3");
    std::ofstream(dir.path / "reads.sam") << "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr2L\tLN:100000\n"
                                          << "r1\t0\tchr2L\t100\t60\t36M\t*\t0\t0\t*\t*\tNH:i:1\n";
    // The length 6 is given because the literal holds a zero byte, where a plain C string would
    // end. Only the magic and version are real, which is enough for a file that must be refused
    // before any record is decoded.
    std::ofstream(dir.path / "reads.cram") << std::string("CRAM\3\0", 6) << std::string(100, '\0');
    // A BAM file is already BGZF, so this compresses it a second time. With -c the original stays,
    // as other cases read it.
    ASSERT_EQ(std::system(("gzip -c '" + (dir.path / "reads.bam").string() + "' > '" +
                           (dir.path / "reads.bam.gz").string() + "'")
                              .c_str()),
              0);
    std::ofstream(dir.path / "junk.txt") << "hello world\nno tabs here\n";
  }
  ProgramOutput run(const std::vector<std::string> &args) { return run_program(dir.path, TARNLOCUS_BIN, args); }
  TempDir dir{"misuse"};
};

TEST_F(Misuse, InputsOfTheWrongKindAreRefusedBeforeCounting) {
  // Each message is looked for as a substring, so an entry may leave out the program name or the
  // advice at the end.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-r", "genes.bed", "-m", "genes.gtf"},
       "tarnlocus: -m genes.gtf looks like a GTF file of gene models; gene models go to -r"},
      {{"-r", "genes.bed", "-m", "genes.gff3"}, "-m genes.gff3 looks like a GFF3 file of gene models"},
      {{"-r", "genes.bed", "-m", "genes.bed"}, "-m genes.bed looks like a twelve-column BED file of gene models"},
      {{"-r", "reads.bam", "-m", "reads.bed"},
       "tarnlocus: -r reads.bam looks like a BAM file of mapped reads; mapped reads go to -m"},
      {{"-r", "reads.sam", "-m", "reads.bed"}, "-r reads.sam looks like a SAM file of mapped reads"},
      {{"-r", "reads.cram", "-m", "reads.bed"}, "-r reads.cram looks like a CRAM file of mapped reads"},
      {{"-r", "genes.bed", "-v", "reads.bam", "-m", "reads.bed"}, "-v reads.bam looks like a BAM file"},
      {{"-r", "genes.bed", "-v", "genes.gtf", "-m", "reads.bed"}, "-v genes.gtf looks like a GTF file"},
      {{"-r", "genes.bed", "-m", "reads.bam.gz"},
       "tarnlocus: -m reads.bam.gz looks like a BGZF file (a BAM or bgzip file) compressed again with gzip; "
       "gunzip it once"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // An output file is named in every case, so that its absence afterwards shows that no report
    // was begun.
    args.insert(args.end(), {"-o", "report.tsv"});
    const ProgramOutput out = run(args);
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
    // Exactly one line feed: the refusal is a single line, with no usage text or second complaint
    // after it.
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
    EXPECT_FALSE(fs::exists(dir.path / "report.tsv"));
  }
  // Files of the right kind, compressed or not, go through the same check unharmed.
  ASSERT_EQ(std::system(("gzip -k '" + (dir.path / "genes.gtf").string() + "'").c_str()), 0);
  // The uncompressed GTF is still there because gzip ran with -k, so both forms are tried.
  for (const char *genes : {"genes.gtf", "genes.gtf.gz", "genes.bed"})
    EXPECT_EQ(run({"-r", genes, "-v", "coverage.txt", "-m", "reads.bam"}).status, 0) << genes;
}

TEST_F(Misuse, CommandLineFaultsAndArgumentsPassedOver) {
  // The usage text is taken from the program itself, so rewording the help does not break this
  // test. The check of its start also rules out an empty string, which find() would report as
  // present in every output.
  const std::string usage = run({"--help"}).out;
  ASSERT_TRUE(usage.starts_with("Usage: tarnlocus")) << usage;
  // Several notes in one `said` string fix their order and that nothing comes between them. For
  // "-s 2" two notes are expected: the unknown option takes no value, so the 2 is passed over on
  // its own.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string said;
    bool with_usage;
  } cases[] = {
      {{"-r", "genes.bed", "-m", "reads.bed", "--strand", "reverse"}, 2, "tarnlocus: unknown option --strand\n", true},
      {{"-r", "genes.bed", "-m", "reads.bed", "-l"}, 2, "-l counts only reads inside clusters", true},
      {{"-r", "genes.bed", "-m", "reads.bed", "-x", "-s", "2"}, 0,
       "tarnlocus: -x is no option of this tool; ignored\ntarnlocus: -s is no option of this tool; ignored\n"
       "tarnlocus: 2: an argument that is no option's value; ignored\n",
       false},
      {{"-i", "reads.sam", "-r", "genes.bed", "-m", "reads.bed"}, 0, "(the mapping file is given with -m)", false},
      {{"-r", "genes.bed", "-m", "reads.bed", "-e", "abc"}, 0,
       "tarnlocus: -e abc is no whole number of bases; the extension window reads as 0\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramOutput out = run(c.args);
    EXPECT_EQ(out.status, c.status);
    EXPECT_NE(out.err.find(c.said), std::string::npos) << out.err;
    // Compared in both directions: the usage must appear where it is expected and must be absent
    // where it is not.
    EXPECT_EQ(out.err.find(usage) != std::string::npos, c.with_usage) << out.err;
    // A refused run must leave standard output empty, so that a pipe behind it receives no partial
    // report.
    if (c.status == 2) {
      EXPECT_EQ(out.out, "");
    }
  }
}

TEST_F(Misuse, WithoutCoverageFileThereAreNoClusters) {
  // A title line and no clusters: a run without -v must give the same report as one with this
  // file.
  std::ofstream(dir.path / "title_only.txt") << "##id:start-stop\tlocation\tstrand\n";
  const ProgramOutput without = run({"-r", "genes.gtf", "-m", "reads.bam"});
  const ProgramOutput title_only = run({"-r", "genes.gtf", "-v", "title_only.txt", "-m", "reads.bam"});
  EXPECT_EQ(without.status, 0);
  // No word of a coverage file; the one note is the hit filter's (the example
  // holds reads of 100 or more hits).
  EXPECT_EQ(std::count(without.err.begin(), without.err.end(), '\n'), 1) << without.err;
  EXPECT_NE(without.err.find("have 100 or more hits"), std::string::npos) << without.err;
  EXPECT_EQ(without.out, title_only.out);
  // The pipeline engine must also accept a missing -v and give the same report as a run without
  // --engine.
  const ProgramOutput pipeline = run({"--engine=pipeline", "-r", "genes.bed", "-m", "reads.bed"});
  EXPECT_EQ(pipeline.status, 0) << pipeline.err;
  EXPECT_EQ(pipeline.out, run({"-r", "genes.bed", "-m", "reads.bed"}).out);
}

TEST_F(Misuse, AFileWithoutOneUsableLineIsNamedOnce) {
  // Opening the stream is enough to create the file with no bytes in it.
  std::ofstream(dir.path / "empty.txt");
  // A file that has lines but none of use gets a note; a file with no lines at all gets none.
  // Neither is an error, so status 0 is expected throughout.
  const struct {
    std::vector<std::string> args;
    std::string note;  // "" for none
  } cases[] = {
      {{"-r", "junk.txt", "-m", "reads.bed"}, "tarnlocus: no line of the gene-model file junk.txt is a gene model"},
      {{"-r", "genes.bed", "-m", "junk.txt"}, "tarnlocus: no line of the mapping file junk.txt is a read"},
      {{"-r", "genes.bed", "-v", "junk.txt", "-m", "reads.bed"},
       "tarnlocus: the coverage file junk.txt has no ## line"},
      {{"-r", "genes.bed", "-v", "empty.txt", "-m", "empty.txt"}, ""},  // empty inputs stay empty
      {{"-r", "genes.bed", "-v", "coverage.txt", "-m", "reads.bed"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramOutput out = run(c.args);
    EXPECT_EQ(out.status, 0);
    // Only the two phrases are ruled out, rather than all of standard error, so an unrelated note
    // does not fail the case.
    if (c.note.empty()) {
      EXPECT_EQ(out.err.find("no line"), std::string::npos) << out.err;
      EXPECT_EQ(out.err.find("no ## line"), std::string::npos) << out.err;
    } else {
      // The second search starts one byte after the first hit and must find nothing. If the note
      // is missing, at + 1 wraps round to 0 and that search covers the whole text, so only the
      // first expectation fails.
      const size_t at = out.err.find(c.note);
      EXPECT_NE(at, std::string::npos) << out.err;
      EXPECT_EQ(out.err.find(c.note, at + 1), std::string::npos) << out.err;
    }
  }
}

}  // namespace
