// The native engine on several threads: the same report, notes and status at
// every thread count, for the cases where cutting the mapping file into parts
// could go wrong: runs of identical lines across the edges of parts, a file
// out of position order, fewer lines than threads, an empty file, gzip and
// bgzip files, and pipes (in order and out of order, which spills to TMPDIR).
// The read assignment of the run adds up and agrees with the notes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "native_engine.h"
#include "output_file.h"
#include "settings.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace {

using tool_test::gzip_text;
using tool_test::read_file;
using tool_test::TempDir;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool in `dir` with TMPDIR set to `tmp`, through `sh -c` when `shell` is set.
ProgramRun run_tool(const fs::path &dir, const std::vector<std::string> &args, const fs::path &tmp,
                    const std::string &shell = "") {
  const fs::path out = dir / "run.stdout", err = dir / "run.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TMPDIR", tmp.c_str(), 1);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    if (!shell.empty()) {
      std::string command = shell + " | '" + TARNLOCUS_BIN + "'";
      for (const std::string &a : args) command += " '" + a + "'";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    std::vector<char *> argv{const_cast<char *>(TARNLOCUS_BIN)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(TARNLOCUS_BIN, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

const char *const genes =
    "chr1\t10000\t20000\tgA\t0\t+\t12000\t18000\t0\t2\t3000,4000,\t0,6000,\n"
    "chr1\t15000\t30000\tgB\t0\t-\t16000\t29000\t0\t1\t15000,\t0,\n"
    "chr2\t5000\t9000\tgC\t0\t+\t5500\t8500\t0\t1\t4000,\t0,\n";
const char *const coverage = "title\n##c1\tchr1:9000-21000\t+\t1\t.\t1\t.\t.\t1\n";

// Read lines in position order on chr1 and chr2, more than 1 MB: long runs
// of one start (identical lines and lines that differ only after the start),
// so that the edges of the parts fall inside runs at every thread count.
std::vector<std::string> sorted_reads() {
  std::mt19937 random(7);
  std::vector<std::string> lines;
  for (const char *chrom : {"chr1", "chr2"}) {
    const int64_t end = chrom[3] == '1' ? 31000 : 10000;
    for (int64_t at = 8000; at < end;) {
      const int run = random() % 4 == 0 ? 2000 + static_cast<int>(random() % 6000) : 1 + static_cast<int>(random() % 5);
      for (int i = 0; i < run; ++i) {
        const int variant = static_cast<int>(random() % 4);
        lines.push_back(std::string(chrom) + "\t" + std::to_string(at) + "\t" + std::to_string(at + 30 + variant % 2) +
                        "\tr" + std::to_string(variant) + ":" + std::to_string(1 + variant) + ":" +
                        std::to_string(1 + variant / 2) + "\t0\t" + (variant % 3 ? "+" : "-"));
      }
      at += 1 + static_cast<int64_t>(random() % 40);
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text = "track name=reads\n";
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

void write(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The read lines as an uncompressed BAM stream, one record a line: QNAME the
// line's name (the counts in it), CIGAR one M over its span.
std::string bam_stream(const std::vector<std::string> &lines) {
  std::string out = "BAM\1";
  auto number = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  };
  const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000000\n@SQ\tSN:chr2\tLN:1000000\n";
  number(text.size(), 4);
  out += text;
  number(2, 4);
  for (const char *chrom : {"chr1", "chr2"}) {
    number(5, 4);
    out.append(chrom, 5);  // with its NUL
    number(1000000, 4);
  }
  for (const std::string &line : lines) {
    std::istringstream fields(line);
    std::string chrom, name, score, strand;
    int64_t start = 0, end = 0;
    fields >> chrom >> start >> end >> name >> score >> strand;
    number(32 + name.size() + 1 + 4, 4);
    number(chrom == "chr1" ? 0 : 1, 4);
    number(static_cast<uint64_t>(start), 4);
    number(name.size() + 1, 1);
    number(0, 1);                    // MAPQ
    number(0, 2);                    // bin
    number(1, 2);                    // one CIGAR operation
    number(strand == "-" ? 16 : 0, 2);
    number(0, 4);                    // no sequence
    number(UINT32_MAX, 4);           // no mate
    number(UINT32_MAX, 4);
    number(0, 4);
    out += name;
    out.push_back('\0');
    number(static_cast<uint64_t>(end - start) << 4, 4);  // (end - start)M
  }
  return out;
}

class Threads : public testing::Test {
 protected:
  void SetUp() override {
    write(dir_.path / "genes.bed", genes);
    write(dir_.path / "coverage.txt", coverage);
  }
  // The report of the run and its notes, checked to be the same at each thread count.
  std::string same_at_every_count(const std::string &mapping, const std::vector<std::string> &options = {},
                                  const std::string &shell = "") {
    std::string first;
    for (const char *threads : {"1", "2", "3", "8", "0"}) {
      SCOPED_TRACE(std::string("--threads ") + threads);
      std::vector<std::string> args = {"-r", "genes.bed", "-v", "coverage.txt", "-m", mapping, "--threads", threads};
      args.insert(args.end(), options.begin(), options.end());
      const ProgramRun run = run_tool(dir_.path, args, tmp_.path, shell);
      EXPECT_EQ(run.status, 0) << run.err;
      const std::string seen = run.out + "--\n" + run.err;
      if (first.empty()) first = seen;
      EXPECT_EQ(seen, first);
      EXPECT_TRUE(fs::is_empty(tmp_.path)) << "a spill file was left in TMPDIR";
    }
    return first;
  }

  TempDir dir_{"threads"}, tmp_{"threads-tmp"};
};

TEST_F(Threads, RunsAcrossPartEdgesInAndOutOfOrder) {
  std::vector<std::string> lines = sorted_reads();
  const std::string text = joined(lines);
  ASSERT_GT(text.size(), size_t{1} << 20);
  write(dir_.path / "sorted.bed", text);
  std::shuffle(lines.begin(), lines.end(), std::mt19937(11));
  write(dir_.path / "shuffled.bed", joined(lines));
  const std::string sorted = same_at_every_count("sorted.bed");
  EXPECT_EQ(same_at_every_count("shuffled.bed"), sorted);
  EXPECT_EQ(same_at_every_count("sorted.bed", {"-l", "-e", "100"}), same_at_every_count("shuffled.bed", {"-l", "-e", "100"}));
  // The pipelines count the runs as one: the same report.
  const ProgramRun pipeline = run_tool(dir_.path, {"--engine=pipeline", "-r", "genes.bed", "-v", "coverage.txt", "-m", "sorted.bed"}, tmp_.path);
  ASSERT_EQ(pipeline.status, 0) << pipeline.err;
  EXPECT_EQ(pipeline.out + "--\n", sorted.substr(0, pipeline.out.size() + 3));
}

TEST_F(Threads, CompressedAndPipedInputs) {
  std::vector<std::string> lines = sorted_reads();
  const std::string text = joined(lines);
  write(dir_.path / "reads.bed", text);
  write(dir_.path / "reads.bed.gz", gzip_text(text, false));
  write(dir_.path / "reads.bed.bgz", gzip_text(text, true));
  std::shuffle(lines.begin(), lines.end(), std::mt19937(3));
  write(dir_.path / "shuffled.bed", joined(lines));
  write(dir_.path / "shuffled.bed.bgz", gzip_text(joined(lines), true));
  const std::string plain = same_at_every_count("reads.bed");
  EXPECT_EQ(same_at_every_count("reads.bed.gz"), plain);
  EXPECT_EQ(same_at_every_count("reads.bed.bgz"), plain);
  EXPECT_EQ(same_at_every_count("shuffled.bed.bgz"), plain);
  EXPECT_EQ(same_at_every_count("/dev/stdin", {}, "cat reads.bed"), plain);
  EXPECT_EQ(same_at_every_count("/dev/stdin", {}, "cat shuffled.bed"), plain);
  EXPECT_EQ(same_at_every_count("/dev/stdin", {}, "cat shuffled.bed.bgz"), plain);
}

TEST_F(Threads, FewLinesEmptyAndMalformedFiles) {
  write(dir_.path / "empty.bed", "");
  write(dir_.path / "three.bed", "chr1\t12000\t12030\tr:1:1\t0\t+\nchr1\t12000\t12030\tr:1:1\t0\t+\nchr2\t6000\t6040\tq:2:1\t0\t-");
  write(dir_.path / "odd.bed", "chr1\t12000\t12030\tr:1:1\t0\t+\nchr1\tx\t12030\tr:1:1\t0\t+\nchr 1\t5\t9\tb:1:1\t0\t+\n");
  const std::string empty = same_at_every_count("empty.bed");
  EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 5);  // header, three loci, the separator
  const std::string three = same_at_every_count("three.bed");
  EXPECT_NE(three, empty);
  const std::string odd = same_at_every_count("odd.bed");
  EXPECT_NE(odd.find("2 read lines of the mapping file were left out"), std::string::npos) << odd;
}

TEST_F(Threads, DamagedBgzipIsTheSameErrorAtEveryCount) {
  std::string bgz = gzip_text(joined(sorted_reads()), true);
  bgz[bgz.size() / 2] ^= 0x55;  // inside some block's deflate data
  write(dir_.path / "damaged.bgz", bgz);
  std::string first;
  for (const char *threads : {"1", "4"}) {
    const ProgramRun run = run_tool(dir_.path, {"-r", "genes.bed", "-v", "coverage.txt", "-m", "damaged.bgz", "--threads", threads}, tmp_.path);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot read mapping file damaged.bgz"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("gA"), std::string::npos) << "no rows";
    if (first.empty()) first = run.err;
    EXPECT_EQ(run.err, first);
  }
}

// Thousands of loci (isoforms that overlap or not, odd exon lists, a few
// short lines): the report file, built and written on every thread, is the
// same at every count.
TEST_F(Threads, ManyLociGiveTheSameReportFileAtEveryCount) {
  std::mt19937 random(3);
  std::string models;
  for (int i = 0; i < 12000; ++i) {
    const std::string chrom = i % 3 == 0 ? "chr2" : "chr1";
    const int64_t start = 8000 + i / 3 * 2000 + static_cast<int64_t>(random() % 1500);  // isoforms near each other
    const int64_t length = 50 + static_cast<int64_t>(random() % 3000);
    const char *lists[] = {"40,30,\t0,60,", "40,,30\t,0,,60", "500,\t0,", "\t", "10,10,10,\t0,20,40,"};
    models += chrom + "\t" + std::to_string(start) + "\t" + std::to_string(start + length) + "\tg" +
              std::to_string(i / 3) + "\t0\t" + (random() % 2 ? "+" : "-") + "\t" + std::to_string(start + 20) + "\t" +
              std::to_string(start + length - 20) + "\t0\t3\t" + lists[random() % 5] + "\n";
    if (i % 2500 == 7) models += "chr1\t5\tshort line " + std::to_string(i) + "\n";
  }
  write(dir_.path / "many.bed", models);
  write(dir_.path / "sorted.bed", joined(sorted_reads()));
  std::string first;
  for (const char *threads : {"1", "2", "3", "8", "0"}) {
    SCOPED_TRACE(std::string("--threads ") + threads);
    const ProgramRun run = run_tool(dir_.path, {"-r", "many.bed", "-v", "coverage.txt", "-m", "sorted.bed", "-o", "out.tsv",
                                                "--threads", threads}, tmp_.path);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string seen = read_file(dir_.path / "out.tsv") + "--\n" + run.err;
    if (first.empty()) first = seen;
    EXPECT_EQ(seen, first);
  }
  EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 3000);
  EXPECT_NE(first.find("were skipped in all"), std::string::npos);  // more than the three quoted
}

// BAM decoded on the counting threads: the report of the BED lines it holds,
// sorted or not; records straddle the 60,000-byte blocks.
TEST_F(Threads, BamIsItsBedLinesAtEveryCount) {
  std::vector<std::string> lines = sorted_reads();
  write(dir_.path / "reads.bed", joined(lines));
  write(dir_.path / "sorted.bam", gzip_text(bam_stream(lines), true));
  std::shuffle(lines.begin(), lines.end(), std::mt19937(5));
  write(dir_.path / "shuffled.bam", gzip_text(bam_stream(lines), true));
  const std::string bed = same_at_every_count("reads.bed");
  const std::string report = bed.substr(0, bed.find("--\n") + 3);
  const std::string sorted = same_at_every_count("sorted.bam", {"--counts-in-names"});
  EXPECT_EQ(sorted.substr(0, sorted.find("--\n") + 3), report);
  EXPECT_EQ(same_at_every_count("shuffled.bam", {"--counts-in-names"}), sorted);
}

// SAM records in position order, many of them copies of an earlier record, some
// of those with another CIGAR over the same span (other blocks, the same read
// line: it counts once, in what either copy touches), and copies far apart.
std::vector<std::string> records_with_copies() {
  std::mt19937 random(17);
  std::vector<std::pair<int64_t, std::string>> records;
  for (int r = 0; r < 30000; ++r) {
    const int64_t at = 8000 + static_cast<int64_t>(random() % 23000);
    const int64_t skip = 100 + static_cast<int64_t>(random() % 3000), m = 20 + static_cast<int64_t>(random() % 30);
    const std::string cigars[] = {std::to_string(m) + "M" + std::to_string(skip) + "N" + std::to_string(m) + "M",
                                  std::to_string(2 * m + skip) + "M",
                                  std::to_string(m + skip / 2) + "M" + std::to_string(skip - skip / 2) + "N" + std::to_string(m) + "M"};
    const std::string head = "q" + std::to_string(r % 9000) + ":" + std::to_string(1 + r % 3) + ":" + std::to_string(1 + r % 2) +
                             "\t" + (r % 5 ? "0" : "16") + "\tchr1\t" + std::to_string(at + 1) + "\t60\t";
    const int copies = random() % 3 == 0 ? 2 + static_cast<int>(random() % 3) : 1;
    for (int c = 0; c < copies; ++c) {
      const std::string &cigar = cigars[random() % 4 == 0 ? random() % 3 : 0];
      records.push_back({at, head + cigar + "\t*\t0\t0\t*\t*\tNH:i:1"});
    }
  }
  std::stable_sort(records.begin(), records.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (auto &r : records) lines.push_back(std::move(r.second));
  return lines;
}

std::string sam_text(const std::vector<std::string> &records) {
  std::string text = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:1000000\n@SQ\tSN:chr2\tLN:1000000\n";
  for (const std::string &r : records) text += r + "\n";
  return text;
}

// A file out of position order with many repeated lines, and records of other
// CIGARs making one line, all over the file: the report of the sorted file at
// every count, whatever thread meets which copy first.
TEST_F(Threads, RepeatedLinesOutOfOrderCountAsSorted) {
  std::vector<std::string> records = records_with_copies();
  write(dir_.path / "sorted.sam", sam_text(records));
  std::shuffle(records.begin(), records.end(), std::mt19937(23));
  write(dir_.path / "shuffled.sam", sam_text(records));
  const std::string sorted = same_at_every_count("sorted.sam", {"--counts-in-names"});
  EXPECT_EQ(same_at_every_count("shuffled.sam", {"--counts-in-names"}), sorted);
  EXPECT_EQ(same_at_every_count("sorted.sam", {"--counts-in-names", "-l", "-e", "100"}),
            same_at_every_count("shuffled.sam", {"--counts-in-names", "-l", "-e", "100"}));
  if (std::system("samtools --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "samtools is needed for the BAM files";
  for (const char *name : {"sorted", "shuffled"}) {
    const std::string command = "cd '" + dir_.path.string() + "' && samtools view -b -o " + name + ".bam " + name + ".sam";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  EXPECT_EQ(same_at_every_count("sorted.bam", {"--counts-in-names"}), sorted);
  EXPECT_EQ(same_at_every_count("shuffled.bam", {"--counts-in-names"}), sorted);
}

// A BAM file damaged inside a block, cut inside a block, or cut before its
// end-of-file block: status 2 and one message, the same at every count.
TEST_F(Threads, DamagedBamIsTheSameErrorAtEveryCount) {
  const std::string bam = gzip_text(bam_stream(sorted_reads()), true);
  std::string corrupt = bam;
  corrupt[corrupt.size() / 2] ^= 0x55;
  const std::pair<std::string, std::string> cases[] = {
      {corrupt, "cannot be read: the file is truncated or damaged"},
      {bam.substr(0, bam.size() * 2 / 3), "the file is truncated or damaged"},
      {bam.substr(0, bam.size() - 28), "the file is truncated or damaged"},
  };
  for (const auto &[bytes, message] : cases) {
    write(dir_.path / "damaged.bam", bytes);
    std::string first;
    for (const char *threads : {"1", "2", "3", "8", "15"}) {
      SCOPED_TRACE(std::string(message) + " at --threads " + threads);
      const ProgramRun run = run_tool(dir_.path, {"-r", "genes.bed", "-v", "coverage.txt", "-m", "damaged.bam", "--counts-in-names", "--threads", threads}, tmp_.path);
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find("cannot read mapping file damaged.bam"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      if (first.empty()) first = run.err;
      EXPECT_EQ(run.err, first);
    }
  }
}

// The read assignment of a run, in process: every line in one bucket.
tarn::ReadAssignment assignment_of(const fs::path &dir, const std::string &reads, int threads, bool clusters) {
  write(dir / "reads.bed", reads);
  std::vector<std::string> args = {"-r", (dir / "genes.bed").string(), "-v", (dir / "coverage.txt").string(),
                                   "-m", (dir / "reads.bed").string(), "-o", (dir / "out.tsv").string()};
  if (clusters) args.push_back("-l");
  const tarn::Options options = tarn::read_options(args);
  tarn::apply_settings(options);
  tarn::NativeOptions native = tarn::native_options(options);
  native.threads = threads;
  tarn::NativeEngine engine(options.paths, native);
  tarn::PendingFile report;
  std::string error;
  EXPECT_TRUE(tarn::open_report(options, report, error)) << error;
  EXPECT_EQ(tarn::run_counting(options.paths, engine, &report), 0);
  return engine.assignment();
}

TEST_F(Threads, ReadAssignmentAddsUpAndMatchesTheNotes) {
  const std::string reads =
      "track name=reads\n"                                  // other
      "no tab at all\n"                                     // other
      "chr1\t12000\t12030\tr1:1:1\t0\t+\n"                  // in a window
      "chr1\t12000\t12030\tr1:1:1\t0\t+\n"                  // in a window (an identical copy)
      "chr1\t12010\t12040\tr2:3:2\t0\t-\n"                  // in a window
      "chr1\t12020\t12050\tr3:1\t0\t+\n"                    // in a window, no counts
      "chr1\t12030\t12060\tr4:5:0\t0\t+\n"                  // in a window, 0 hits
      "chr1\t12040\t12070\tr5:99999999999999999999:1\t0\t+\n"  // in a window, beyond 64 bits
      "chr1\t12050\t12080\tr6:1:100\t0\t+\n"                // hit filter: three digits
      "chr1\t12x\t12080\tr7:1:1\t0\t+\n"                    // malformed
      "chr1\t500\t530\tr8:1:1\t0\t+\n"                      // in no window
      "chr9\t500\t530\tr9:1:1\t0\t+\n"                      // no loci on chr9
      "chr 1\t500\t530\tr10:1:1\t0\t+\n"                    // unsortable chromosome
      "chr1\t25000\t25030\tr11:1:1\t0\t+\n";                // in a window, outside the cluster with -l
  for (int threads : {1, 4}) {
    for (bool clusters : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (clusters ? " threads, -l" : " threads"));
      const tarn::ReadAssignment a = assignment_of(dir_.path, reads, threads, clusters);
      EXPECT_EQ(a.lines, 14u);
      EXPECT_EQ(a.in_window + a.no_window + a.outside_clusters + a.no_counts + a.zero_hits + a.many_hits +
                    a.beyond_64_bits + a.malformed + a.unsortable + a.other,
                a.lines);
      EXPECT_EQ(a.other, 2u);
      EXPECT_EQ(a.in_window, clusters ? 3u : 4u);
      EXPECT_EQ(a.outside_clusters, clusters ? 1u : 0u);
      EXPECT_EQ(a.no_counts, 1u);
      EXPECT_EQ(a.zero_hits, 1u);
      EXPECT_EQ(a.beyond_64_bits, 1u);
      EXPECT_EQ(a.many_hits, 1u);
      EXPECT_EQ(a.no_window, 2u);
      // The notes' count of lines left out: malformed and unsortable together.
      EXPECT_EQ(a.malformed, 1u);
      EXPECT_EQ(a.unsortable, 1u);
    }
  }
  // The notes of the same run say 2 lines were left out, and 3 window reads counted in no sum.
  const ProgramRun run = run_tool(dir_.path, {"-r", "genes.bed", "-v", "coverage.txt", "-m", "reads.bed", "--threads", "3"}, tmp_.path);
  EXPECT_NE(run.err.find("tarnlocus: 2 read lines of the mapping file were left out"), std::string::npos) << run.err;
}

}  // namespace
