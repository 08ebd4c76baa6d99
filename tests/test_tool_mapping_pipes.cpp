// A mapping file given through a pipe or a named FIFO: SAM, BAM and CRAM
// streams (told by their first bytes) give the report, notes and status of
// the same content given as a regular file, at one thread and at several;
// BED pipes (plain, gzip, a pipe shorter than the bytes looked at first) give
// their file's report; a damaged BAM stream fails as its file does (and at every
// thread count: decoding on a pool used to take the damage for the end); no
// run leaves anything in TMPDIR. The reads have no NH tag and are not grouped
// by name, so their hits must be counted over the whole stream first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace {

using tool_test::read_file;
using tool_test::TempDir;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// The tool's own lines of standard error: htslib's diagnostics (CRAM slices
// decoded on threads) may come in another number or order from run to run.
std::string tool_lines(const std::string &err) {
  std::istringstream in(err);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("tarnlocus")) kept += line + "\n";
  return kept;
}

bool operator==(const ProgramRun &a, const ProgramRun &b) {
  return a.status == b.status && a.out == b.out && tool_lines(a.err) == tool_lines(b.err);
}

std::ostream &operator<<(std::ostream &os, const ProgramRun &r) {
  return os << "status " << r.status << "\n--- stderr\n" << r.err << "--- stdout\n" << r.out.substr(0, 2000);
}

std::string q(const std::string &word) { return "'" + word + "'"; }

void write(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Runs `command` with sh in `dir`, TMPDIR set to `tmp` and htslib kept from
// looking for references on the network; every `name` in its stderr reads
// MAPPING, so runs that name their input differently compare.
ProgramRun run_sh(const fs::path &dir, const std::string &command, const fs::path &tmp,
                  const std::string &name) {
  const fs::path out = dir / "run.stdout", err = dir / "run.stderr";
  const std::string full = "cd " + q(dir.string()) + " && export TMPDIR=" + q(tmp.string()) +
                           " REF_PATH=/nonexistent/ REF_CACHE=/nonexistent/ && { " + command + "; } >" +
                           q(out.string()) + " 2>" + q(err.string());
  const int status = std::system(full.c_str());
  ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  for (size_t at; !name.empty() && (at = run.err.find(name)) != std::string::npos;)
    run.err.replace(at, name.size(), "MAPPING");
  return run;
}

const char *const genes =
    "chr1\t10000\t20000\tgA\t0\t+\t12000\t18000\t0\t2\t3000,4000,\t0,6000,\n"
    "chr1\t15000\t30000\tgB\t0\t-\t16000\t29000\t0\t1\t15000,\t0,\n"
    "chr2\t5000\t9000\tgC\t0\t+\t5500\t8500\t0\t1\t4000,\t0,\n";
const char *const coverage = "title\n##c1\tchr1:9000-21000\t+\t1\t.\t1\t.\t.\t1\n";

// SAM records out of position order and not grouped by name, without NH: a
// name has one to three hits (secondary records), spliced and deleting
// CIGARs, both strands, collapsed-read names; and a few unmapped and
// supplementary records. Big enough that its BAM is more than the 64 KiB a
// pipe is first looked at by.
std::string reads_sam() {
  std::mt19937 random(17);
  std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:32000\n@SQ\tSN:chr2\tLN:10000\n";
  const char *const cigars[] = {"30M", "10M500N20M", "5S25M", "12M2D18M"};
  std::vector<std::string> records;
  for (int i = 0; i < 9000; ++i) {
    const int hits = 1 + static_cast<int>(random() % 3);
    for (int h = 0; h < hits; ++h) {
      const bool one = random() % 3 != 0;
      const int pos = one ? 8000 + static_cast<int>(random() % 21000) : 4000 + static_cast<int>(random() % 5500);
      int flag = (random() % 5 < 2 ? 16 : 0) | (h > 0 ? 256 : 0);
      if (random() % 200 == 0) flag |= 2048;
      if (random() % 300 == 0) flag |= 4;
      records.push_back("r" + std::to_string(i) + "_x" + std::to_string(1 + random() % 9) + "\t" +
                        std::to_string(flag) + "\t" + (one ? "chr1" : "chr2") + "\t" + std::to_string(pos) +
                        "\t" + std::to_string(random() % 61) + "\t" + cigars[random() % 4] + "\t*\t0\t0\t*\t*\n");
    }
  }
  std::shuffle(records.begin(), records.end(), random);
  for (const std::string &r : records) sam += r;
  return sam;
}

// A reference FASTA for the CRAM file: random bases of the two lengths.
std::string reference_fasta() {
  std::mt19937 random(5);
  std::string fa;
  for (auto [name, length] : {std::pair{"chr1", 32000}, std::pair{"chr2", 10000}}) {
    fa += std::string(">") + name + "\n";
    for (int i = 0; i < length; ++i) fa += "ACGT"[random() % 4];
    fa += "\n";
  }
  return fa;
}

// BED read lines out of position order (a pipe of them is spilled).
std::string reads_bed() {
  std::mt19937 random(23);
  std::string bed = "track name=reads\n";
  for (int i = 0; i < 6000; ++i) {
    const int at = 8000 + static_cast<int>(random() % 22000);
    bed += std::string(i % 4 ? "chr1" : "chr2") + "\t" + std::to_string(at % (i % 4 ? 32000 : 10000)) + "\t" +
           std::to_string(at % (i % 4 ? 32000 : 10000) + 25) + "\tb" + std::to_string(i) + ":1:" +
           std::to_string(1 + i % 3) + "\t0\t" + (i % 3 ? "+" : "-") + "\n";
  }
  return bed;
}

std::string gzip(const std::string &text) {
  std::string out(compressBound(text.size()) + 64, '\0');
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef *>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

bool have_samtools() { return std::system("samtools --version >/dev/null 2>&1") == 0; }

class MappingPipes : public testing::Test {
 protected:
  void SetUp() override {
    write(dir_.path / "genes.bed", genes);
    write(dir_.path / "coverage.txt", coverage);
  }

  std::string tool(const std::string &mapping, const std::string &threads, const std::string &extra) const {
    return q(TARNLOCUS_BIN) + " -r genes.bed -v coverage.txt -m " + q(mapping) + " --threads " + threads +
           (extra.empty() ? "" : " " + extra);
  }
  ProgramRun run(const std::string &command, const std::string &name) {
    ProgramRun r = run_sh(dir_.path, command, tmp_.path, name);
    EXPECT_TRUE(fs::is_empty(tmp_.path)) << "a temporary file was left in TMPDIR by: " << command;
    return r;
  }
  ProgramRun from_file(const std::string &file, const std::string &threads, const std::string &extra = "") {
    return run(tool(file, threads, extra), file);
  }
  // `feed` (a shell command) written into the tool's standard input.
  ProgramRun from_pipe(const std::string &feed, const std::string &threads, const std::string &extra = "") {
    return run(feed + " | " + tool("/dev/stdin", threads, extra), "/dev/stdin");
  }
  ProgramRun from_fifo(const std::string &file, const std::string &threads, const std::string &extra = "") {
    const fs::path fifo = dir_.path / "reads.fifo";
    fs::remove(fifo);
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return run("{ cat " + q(file) + " > reads.fifo & } && " + tool("reads.fifo", threads, extra), "reads.fifo");
  }

  TempDir dir_{"pipes"}, tmp_{"pipes-tmp"};
};

TEST_F(MappingPipes, AlignmentStreamsGiveTheReportOfTheirFile) {
  if (!have_samtools()) GTEST_SKIP() << "samtools is needed";
  write(dir_.path / "reads.sam", reads_sam());
  write(dir_.path / "ref.fa", reference_fasta());
  write(dir_.path / "empty.bed", "");
  ASSERT_EQ(run("samtools view -b -o reads.bam reads.sam && "
                "samtools view -C -T ref.fa -o reads.cram reads.sam",
                "").status,
            0);
  ASSERT_GT(fs::file_size(dir_.path / "reads.bam"), size_t{1} << 16);
  const ProgramRun nothing = from_file("empty.bed", "1");
  struct Case {
    std::string file, extra;
  };
  const std::vector<Case> cases = {{"reads.sam", ""}, {"reads.bam", ""}, {"reads.cram", "--reference ref.fa"}};
  for (const Case &c : cases) {
    for (const std::string threads : {"1", "4"}) {
      SCOPED_TRACE(c.file + " --threads " + threads);
      const ProgramRun file = from_file(c.file, threads, c.extra);
      ASSERT_EQ(file.status, 0) << file;
      EXPECT_NE(file.out, nothing.out) << "the records counted nothing";
      EXPECT_EQ(from_pipe("cat " + c.file, threads, c.extra), file);
      EXPECT_EQ(from_fifo(c.file, threads, c.extra), file);
    }
  }
  // samtools' own output, SAM text with its header, straight into the tool.
  for (const std::string threads : {"1", "4"})
    EXPECT_EQ(from_pipe("samtools view -h reads.bam", threads), from_file("reads.sam", threads)) << threads;
}

TEST_F(MappingPipes, BedPipesGiveTheReportOfTheirFile) {
  const std::string bed = reads_bed();
  ASSERT_GT(bed.size(), size_t{1} << 16);
  struct Case {
    std::string file, text;
  };
  const std::vector<Case> cases = {
      {"reads.bed", bed},
      {"reads.bed.gz", gzip(bed)},
      {"empty.bed", ""},
      {"one_byte.bed", "\n"},
      {"short.bed", "chr1\t10500\t10530\tx:2:1\t0\t+\n"},
      // A line longer than any line kept, in a stream read again from its spill.
      {"long_line.bed", bed + "chr1\t12000\t12030\tlong:1:1\t0\t+\t" + std::string(3 << 20, 'x') + "\n" + bed},
  };
  for (const Case &c : cases) {
    write(dir_.path / c.file, c.text);
    for (const std::string threads : {"1", "4"}) {
      SCOPED_TRACE(c.file + " --threads " + threads);
      const ProgramRun file = from_file(c.file, threads);
      EXPECT_EQ(file.status, 0) << file;
      EXPECT_EQ(from_pipe("cat " + c.file, threads), file);
      EXPECT_EQ(from_fifo(c.file, threads), file);
    }
  }
}

// A pipe that cannot be spilled (no TMPDIR folder) is still read once: in
// position order it gives its file's report; out of order, status 2 and a
// message naming the folder.
TEST_F(MappingPipes, StreamsWithoutRoomToSpill) {
  std::string sorted;
  for (int i = 0; i < 40000; ++i)
    sorted += "chr1\t" + std::to_string(9000 + i / 4) + "\t" + std::to_string(9030 + i / 4) + "\ts" +
              std::to_string(i) + ":1:1\t0\t+\n";
  write(dir_.path / "sorted.bed", sorted);
  write(dir_.path / "shuffled.bed", reads_bed());
  const fs::path missing = dir_.path / "no-such-folder";
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE("--threads " + threads);
    const ProgramRun file = from_file("sorted.bed", threads);
    ASSERT_EQ(file.status, 0) << file;
    EXPECT_EQ(run_sh(dir_.path, "cat sorted.bed | " + tool("/dev/stdin", threads, ""), missing, "/dev/stdin"), file);
    const ProgramRun shuffled =
        run_sh(dir_.path, "cat shuffled.bed | " + tool("/dev/stdin", threads, ""), missing, "/dev/stdin");
    EXPECT_EQ(shuffled.status, 2);
    EXPECT_NE(shuffled.err.find("MAPPING: the lines are not in position order and the pipe could not be spilled "
                                "to a temporary file in " + missing.string() + ": No such file or directory"),
              std::string::npos)
        << shuffled.err;
  }
}

TEST_F(MappingPipes, DamagedOrUncopiableStreamsFail) {
  if (!have_samtools()) GTEST_SKIP() << "samtools is needed";
  write(dir_.path / "reads.sam", reads_sam());
  ASSERT_EQ(run("samtools view -b -o reads.bam reads.sam", "").status, 0);
  const std::string bam = read_file(dir_.path / "reads.bam");
  write(dir_.path / "cut.bam", bam.substr(0, bam.size() * 9 / 10));
  // The same message from the file and the pipe, at every thread count.
  const ProgramRun file = from_file("cut.bam", "1");
  EXPECT_EQ(file.status, 2);
  EXPECT_NE(file.err.find("mapping file MAPPING: the file is truncated or damaged"), std::string::npos) << file.err;
  EXPECT_EQ(from_pipe("cat cut.bam", "1"), file);
  for (int round = 0; round < 3; ++round)
    for (const ProgramRun &r : {from_file("cut.bam", "4"), from_pipe("cat cut.bam", "4")}) EXPECT_EQ(r, file);
  // No room for the copy: said, naming the folder, and no report counted.
  const ProgramRun no_room = run_sh(dir_.path, "cat reads.bam | " + tool("/dev/stdin", "1", ""),
                                    dir_.path / "no-such-folder", "/dev/stdin");
  EXPECT_EQ(no_room.status, 2);
  EXPECT_NE(no_room.err.find("MAPPING: the SAM/BAM/CRAM stream could not be copied to a temporary file in " +
                             (dir_.path / "no-such-folder").string()),
            std::string::npos)
      << no_room.err;
}

}  // namespace
