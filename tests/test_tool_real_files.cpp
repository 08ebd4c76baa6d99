// tarnlocus on real files shipped by Debian (tests/data/real): RNA-seq
// alignments as BAM with NH tags and spliced records, RefSeq gene models as
// GTF. The BAM's report by spans must equal the report of the BED lines its
// records stand for (made here from samtools' text); gene models named "1"
// against reads on "chr1" meet nothing until --aliases pairs the names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_files.h"

namespace {

using tool_test::read_file;
using tool_test::TempDir;

const std::string data = std::string(VESK_SOURCE_DIR) + "/tests/data/real/";

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs a shell command line in `dir`; its standard output and error.
ToolRun run_in(const TempDir &dir, const std::string &command) {
  const std::string out = (dir.path / "run.out").string(), err = (dir.path / "run.err").string();
  const std::string line = "cd '" + dir.path.string() + "' && " + command + " > '" + out + "' 2> '" + err + "'";
  ToolRun run;
  const int raw = std::system(line.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

std::string tool() { return std::string("'") + TARNLOCUS_BIN + "'"; }

// The reference length of a CIGAR: the bases of M, D, N, = and X.
long reference_length(const std::string &cigar) {
  long length = 0, n = 0;
  for (char c : cigar) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      continue;
    }
    if (std::string("MDN=X").find(c) != std::string::npos) length += n;
    n = 0;
  }
  return length;
}

// The BED read lines the kept records of a SAM text stand for.
std::string bed_of_sam(const std::string &sam) {
  std::istringstream in(sam);
  std::string bed;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    const int flag = std::stoi(f[1]);
    if (flag & (4 | 2048)) continue;
    std::string hits = "1";
    for (size_t k = 11; k < f.size(); ++k)
      if (f[k].starts_with("NH:i:")) hits = f[k].substr(5);
    const long start = std::stol(f[3]) - 1;
    bed += f[2] + "\t" + std::to_string(start) + "\t" + std::to_string(start + reference_length(f[5])) + "\t" +
           f[0] + ":1:" + hits + "\t" + f[4] + "\t" + ((flag & 16) ? "-" : "+") + "\n";
  }
  return bed;
}

class RealFiles : public testing::Test {
 protected:
  void SetUp() override {
    if (std::system("samtools --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "samtools is needed";
    std::ofstream(dir.path / "coverage.txt") << "##id:start-stop\tlocation\tstrand\tlength\t.\treads\t.\t.\tscore\n";
  }
  TempDir dir{"real-files"};
};

TEST_F(RealFiles, BamByItsSpansGivesTheReportOfItsBedLines) {
  const ToolRun sam = run_in(dir, "samtools view '" + data + "dupradar_rnaseq.bam'");
  ASSERT_EQ(sam.status, 0) << sam.err;
  std::ofstream(dir.path / "reads.bed") << bed_of_sam(sam.out);
  const std::string genes = " -r '" + data + "dupradar_genes.gtf' -v coverage.txt";
  const ToolRun from_bed = run_in(dir, tool() + genes + " -m reads.bed");
  const ToolRun by_spans = run_in(dir, tool() + genes + " -m '" + data + "dupradar_rnaseq.bam' --read-spans");
  const ToolRun by_blocks = run_in(dir, tool() + genes + " -m '" + data + "dupradar_rnaseq.bam' --threads 3");
  ASSERT_EQ(from_bed.status, 0) << from_bed.err;
  EXPECT_EQ(by_spans.status, 0) << by_spans.err;
  EXPECT_EQ(by_blocks.status, 0) << by_blocks.err;
  EXPECT_EQ(by_spans.out, from_bed.out);
  EXPECT_EQ(by_spans.err, from_bed.err);
  // WASH7P holds most of the reads; the spliced ones count by their blocks,
  // which changes the counts of its regions but not which loci have reads.
  EXPECT_NE(from_bed.out.find("WASH7P"), std::string::npos);
  EXPECT_NE(by_blocks.out, by_spans.out) << "860 spliced records: counting by blocks must change some count";
  EXPECT_EQ(std::count(by_blocks.out.begin(), by_blocks.out.end(), '\n'),
            std::count(by_spans.out.begin(), by_spans.out.end(), '\n'));
}

TEST_F(RealFiles, ChromosomeNamesThatDoNotMeetAreToldAndAliasesPairThem) {
  // The gene models as Ensembl names them: 1, 5, 19 for chr1, chr5, chr19.
  std::ofstream(dir.path / "genes.gtf") << [] {
    std::istringstream in(read_file(data + "dupradar_genes.gtf"));
    std::string text;
    for (std::string line; std::getline(in, line);) text += (line.starts_with("chr") ? line.substr(3) : line) + "\n";
    return text;
  }();
  const std::string reads = " -v coverage.txt -m '" + data + "dupradar_rnaseq.bam'";
  // Through a pipe, which is read once, the names are told, not paired.
  const ToolRun apart = run_in(dir, "cat '" + data + "dupradar_rnaseq.bam' | " + tool() +
                                        " -r genes.gtf -v coverage.txt -m /dev/stdin");
  EXPECT_EQ(apart.status, 0) << apart.err;
  EXPECT_NE(apart.err.find("no read lies on a chromosome of the gene models"), std::string::npos) << apart.err;
  EXPECT_NE(apart.err.find("\"chr\""), std::string::npos) << "the remedy names the prefix: " << apart.err;
  EXPECT_NE(apart.err.find("--aliases"), std::string::npos) << apart.err;

  std::ofstream(dir.path / "aliases.tsv") << "1\tchr1\n5\tchr5\n19\tchr19\n";
  const ToolRun paired = run_in(dir, tool() + " -r genes.gtf --aliases aliases.tsv" + reads);
  const ToolRun original = run_in(dir, tool() + " -r '" + data + "dupradar_genes.gtf'" + reads);
  ASSERT_EQ(paired.status, 0) << paired.err;
  EXPECT_EQ(paired.err.find("no read lies"), std::string::npos) << paired.err;
  // The same counts; the report keeps the gene models' names.
  std::string renamed = original.out;
  for (const char *chrom : {"chr1", "chr5", "chr19"})
    for (size_t at; (at = renamed.find(std::string("\t") + chrom)) != std::string::npos;)
      renamed.erase(at + 1, 3);
  EXPECT_EQ(paired.out, renamed);
  EXPECT_NE(paired.out, apart.out);

  // From the file, the names that differ by "chr" are paired as the aliases pair them.
  const ToolRun guessed = run_in(dir, tool() + " -r genes.gtf" + reads);
  EXPECT_EQ(guessed.status, 0) << guessed.err;
  EXPECT_EQ(guessed.out, paired.out);
  EXPECT_NE(guessed.err.find("reads on chr1 counted for 1, on chr5 counted for 5 ("),
            std::string::npos)
      << guessed.err;
}

}  // namespace

namespace {

// The bundled examples: the GTF and BAM forms give the report of the BED forms.
TEST(Examples, GtfAndBamGiveTheReportOfTheirBedForms) {
  TempDir dir("examples");
  const std::string examples = std::string(VESK_SOURCE_DIR) + "/examples/";
  auto report = [&](const char *genes, const char *reads) {
    const ToolRun run = run_in(dir, tool() + " -r '" + examples + genes + "' -v '" + examples +
                                        "coverage.txt' -m '" + examples + reads + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  const std::string from_bed = report("genes.bed", "reads.bed");
  EXPECT_GT(std::count(from_bed.begin(), from_bed.end(), '\n'), 5);
  EXPECT_EQ(report("genes.gtf", "reads.bam"), from_bed);
  EXPECT_EQ(report("genes.gtf", "reads.bed"), from_bed);
  EXPECT_EQ(report("genes.bed", "reads.bam"), from_bed);
}

}  // namespace
