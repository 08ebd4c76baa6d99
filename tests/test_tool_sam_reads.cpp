// SAM/BAM/CRAM records as read lines: a table of records and the line and
// blocks each stands for; the same records as BAM and CRAM, in every order
// and through a pipe, give the same lines; hits counted by name; broken files
// end in an error, never a crash; text on a pipe reads as LineSource reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <htslib/sam.h>

#include <cstring>

#include "line_source.h"
#include "sam_reads.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace tarn {
namespace {

struct Read {
  std::string line;
  std::vector<Region> blocks;
  bool operator==(const Read &) const = default;
  bool operator<(const Read &o) const { return line < o.line; }
  friend void PrintTo(const Read &r, std::ostream *os) {
    *os << '"' << r.line << '"';
    for (const Region &b : r.blocks) *os << " [" << b.start << "," << b.end << ")";
  }
};

struct ReadAll {
  bool opened = false;
  std::vector<Read> reads;
  std::string error;
  uint64_t records = 0;
  uint64_t left_out = 0;
};

ReadAll read_all(const std::string &path, SamOptions options = {}) {
  ReadAll out;
  SamReads sam;
  out.opened = sam.open(path, options);
  SamRead r;
  while (out.opened && sam.next(r)) {
    // The padding after the line is there and zero.
    for (size_t i = 0; i < SamReads::line_padding; ++i) EXPECT_EQ(r.line.data()[r.line.size() + i], 0);
    out.reads.push_back({std::string(r.line), {r.blocks.begin(), r.blocks.end()}});
  }
  out.error = sam.error();
  out.records = sam.records();
  out.left_out = sam.left_out();
  return out;
}

// The reads as the counting threads take them: batches (next_batch) whose
// lines lines_of makes, each line's blocks only where they are not its span
// (so next's reads are compared in that form, by_blocks).
ReadAll read_batches(const std::string &path, SamOptions options) {
  ReadAll out;
  SamReads sam;
  out.opened = sam.open(path, options);
  SamBatch batch;
  std::vector<char> text;
  std::vector<Region> blocks;
  std::vector<uint32_t> first;
  while (out.opened && sam.next_batch(batch)) {
    sam.lines_of(batch, text, blocks, first);
    const size_t size = text.size() - SamReads::line_padding;
    for (size_t i = 0; i < SamReads::line_padding; ++i) EXPECT_EQ(text[size + i], 0);
    size_t line = 0;
    for (size_t at = 0; at < size; ++line) {
      const size_t end = std::string_view(text.data(), size).find('\n', at);
      Read r{std::string(text.data() + at, end - at), {}};
      if (line + 1 < first.size()) r.blocks.assign(blocks.begin() + first[line], blocks.begin() + first[line + 1]);
      out.reads.push_back(std::move(r));
      at = end + 1;
    }
  }
  out.error = sam.error();
  out.records = sam.records();
  out.left_out = sam.left_out();
  return out;
}

// next's reads in the form read_batches gives them.
ReadAll read_as_batches(const std::string &path, SamOptions options) {
  ReadAll out;
  SamReads sam;
  out.opened = sam.open(path, options);
  SamRead r;
  while (out.opened && sam.next(r))
    out.reads.push_back({std::string(r.line), r.by_blocks ? std::vector<Region>(r.blocks.begin(), r.blocks.end())
                                                          : std::vector<Region>{}});
  out.error = sam.error();
  out.records = sam.records();
  out.left_out = sam.left_out();
  return out;
}

std::vector<Read> sorted(std::vector<Read> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void write(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a command of fixed words on paths the test made (no outside input).
void run(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string q(const fs::path &p) { return "'" + p.string() + "'"; }

const char *header =
    "@HD\tVN:1.6\tSO:unsorted\n"
    "@SQ\tSN:chr1\tLN:5000\n"
    "@SQ\tSN:chr2\tLN:5000\n";

// One SAM record: QNAME FLAG RNAME POS MAPQ CIGAR, then the tags.
std::string rec(const std::string &qname, int flag, const std::string &rname, int pos, int mapq,
                const std::string &cigar, const std::string &tags = "") {
  return qname + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
         std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t*\t*" + (tags.empty() ? "" : "\t" + tags) +
         "\n";
}

struct Case {
  std::string record;    // one SAM line
  std::string line;      // its BED line, empty when the record is left out
  std::vector<Region> blocks;
};

// Each record's QNAME is its own (hits 1 unless NH says otherwise), but for
// the two Illumina-style names, which come twice and have no NH.
std::vector<Case> cases() {
  return {
      {rec("plain", 0, "chr1", 100, 255, "50M", "NH:i:1"), "chr1\t99\t149\tplain:1:1\t255\t+", {{99, 149}}},
      {rec("minus", 16, "chr2", 1, 0, "30M", "NH:i:4"), "chr2\t0\t30\tminus:1:4\t0\t-", {{0, 30}}},
      {rec("spliced", 16, "chr1", 200, 60, "10M100N20M", "NH:i:2"),
       "chr1\t199\t329\tspliced:1:2\t60\t-", {{199, 209}, {309, 329}}},
      {rec("clipped", 0, "chr1", 10, 7, "5H3S10M2I5M3D10M4S", "NH:i:1"),
       "chr1\t9\t37\tclipped:1:1\t7\t+", {{9, 37}}},
      {rec("equalx", 0, "chr1", 10, 7, "10=2X5M", "NH:i:1"), "chr1\t9\t26\tequalx:1:1\t7\t+", {{9, 26}}},
      {rec("deletion_then_skip", 0, "chr1", 1, 3, "10M5D5N10M1P2I", "NH:i:1"),
       "chr1\t0\t30\tdeletion_then_skip:1:1\t3\t+", {{0, 15}, {20, 30}}},
      {rec("two_skips", 0, "chr1", 1, 3, "5M10N5M10N5M", "NH:i:1"),
       "chr1\t0\t35\ttwo_skips:1:1\t3\t+", {{0, 5}, {15, 20}, {30, 35}}},
      {rec("secondary", 256, "chr2", 50, 1, "20M", "NH:i:3"), "chr2\t49\t69\tsecondary:1:3\t1\t+", {{49, 69}}},
      {rec("unmapped", 4, "chr1", 100, 0, "20M", "NH:i:1"), "", {}},
      {rec("unmapped_no_place", 4, "*", 0, 0, "*"), "", {}},
      {rec("supplementary", 2048, "chr1", 100, 0, "20M", "NH:i:1"), "", {}},
      {rec("seq_42_x117", 0, "chr1", 1000, 255, "22M", "NH:i:3"),
       "chr1\t999\t1021\tseq_42_x117:117:3\t255\t+", {{999, 1021}}},
      {rec("lead_x007", 0, "chr1", 1, 1, "5M", "NH:i:1"), "chr1\t0\t5\tlead_x007:007:1\t1\t+", {{0, 5}}},
      {rec("seq_x12a", 0, "chr1", 1, 1, "5M", "NH:i:1"), "chr1\t0\t5\tseq_x12a:1:1\t1\t+", {{0, 5}}},
      {rec("ends_x", 0, "chr1", 1, 1, "5M", "NH:i:1"), "chr1\t0\t5\tends_x:1:1\t1\t+", {{0, 5}}},
      {rec("a_x5_x9", 0, "chr1", 1, 1, "5M", "NH:i:1"), "chr1\t0\t5\ta_x5_x9:9:1\t1\t+", {{0, 5}}},
      {rec("ilmn:1:FC:1:1101:1000:2000", 0, "chr1", 300, 42, "40M"),
       "chr1\t299\t339\tilmn:1:FC:1:1101:1000:2000:1:2\t42\t+", {{299, 339}}},
      {rec("ilmn:1:FC:1:1101:1000:2000", 272, "chr2", 300, 0, "40M"),
       "chr2\t299\t339\tilmn:1:FC:1:1101:1000:2000:1:2\t0\t-", {{299, 339}}},
      {rec("nh_not_integer", 0, "chr1", 5, 9, "10M", "NH:Z:x"), "chr1\t4\t14\tnh_not_integer:1:1\t9\t+", {{4, 14}}},
      {rec("nh_zero", 0, "chr1", 5, 9, "10M", "NH:i:0"), "chr1\t4\t14\tnh_zero:1:0\t9\t+", {{4, 14}}},
      // htslib reads a mapped record without CIGAR as unmapped.
      {rec("no_cigar", 0, "chr1", 5, 9, "*", "NH:i:1"), "", {}},
      {rec("insert_only", 0, "chr1", 5, 9, "4S6I", "NH:i:1"), "chr1\t4\t4\tinsert_only:1:1\t9\t+", {}},
      {rec("leading_skip", 0, "chr1", 5, 9, "5N10M", "NH:i:1"), "chr1\t4\t19\tleading_skip:1:1\t9\t+", {{9, 19}}},
  };
}

class SamReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early closes a FIFO under its writer
    // No reference may be looked for on the network, nor found by accident.
    ::setenv("REF_PATH", (dir.path / "no-ref-path").c_str(), 1);
    ::setenv("REF_CACHE", (dir.path / "ref-cache/%2s/%2s/%s").c_str(), 1);
  }

  // The table's records as a SAM file, with the header given.
  fs::path table_sam(const std::string &hdr = header) {
    std::string text = hdr;
    for (const Case &c : cases()) text += c.record;
    const fs::path path = dir.path / "table.sam";
    write(path, text);
    return path;
  }

  std::vector<Read> expected() {
    std::vector<Read> out;
    for (const Case &c : cases())
      if (!c.line.empty()) out.push_back({c.line, c.blocks});
    return out;
  }

  // A FASTA for the header's chromosomes (for CRAM).
  fs::path reference() {
    const fs::path fa = dir.path / "ref.fa";
    std::string text;
    for (const char *name : {"chr1", "chr2"}) {
      text += ">" + std::string(name) + "\n";
      for (int i = 0; i < 5000 / 50; ++i) text += std::string("ACGTTGCAAC").append(40, 'A') + "\n";
    }
    write(fa, text);
    return fa;
  }

  tool_test::TempDir dir{"sam-reads"};
};

TEST_F(SamReadsTest, EachRecordGivesItsLineAndBlocks) {
  const ReadAll got = read_all(table_sam().string());
  ASSERT_TRUE(got.opened) << got.error;
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.reads, expected());
  EXPECT_EQ(got.records, cases().size());
}

TEST_F(SamReadsTest, CountsInNamesTakesTheNameAsItIs) {
  SamOptions options;
  options.counts_in_names = true;
  write(dir.path / "c.sam", std::string(header) + rec("r7:12:3", 0, "chr1", 1, 5, "4M") +
                                rec("seq_1_x9", 16, "chr1", 1, 5, "4M"));
  const ReadAll got = read_all((dir.path / "c.sam").string(), options);
  ASSERT_EQ(got.reads.size(), 2u) << got.error;
  EXPECT_EQ(got.reads[0].line, "chr1\t0\t4\tr7:12:3\t5\t+");
  EXPECT_EQ(got.reads[1].line, "chr1\t0\t4\tseq_1_x9\t5\t-");
}

TEST_F(SamReadsTest, BamAndCramGiveTheSameReads) {
  const fs::path sam = table_sam(), bam = dir.path / "t.bam", cram = dir.path / "t.cram";
  const fs::path fa = reference();
  run("samtools view -b -o " + q(bam) + " " + q(sam));
  run("samtools view -C -T " + q(fa) + " -o " + q(cram) + " " + q(sam));
  for (const fs::path &p : {sam, bam, cram}) EXPECT_TRUE(is_alignment_file(p.string())) << p;
  for (int threads : {1, 3}) {
    SamOptions options;
    options.threads = threads;
    EXPECT_EQ(read_all(bam.string(), options).reads, expected()) << threads;
    const ReadAll c = read_all(cram.string(), options);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.reads, expected()) << threads;
  }
}

TEST_F(SamReadsTest, EveryOrderGivesTheSameLines) {
  const fs::path sam = table_sam();
  const fs::path by_pos = dir.path / "pos.bam", by_name = dir.path / "name.bam",
                 by_name_sam = dir.path / "name.sam", reversed = dir.path / "rev.sam";
  run("samtools sort -o " + q(by_pos) + " " + q(sam) + " 2>/dev/null");
  run("samtools sort -n -o " + q(by_name) + " " + q(sam) + " 2>/dev/null");
  run("samtools view -h -o " + q(by_name_sam) + " " + q(by_name));
  std::string text = header;
  std::vector<Case> all = cases();
  for (auto it = all.rbegin(); it != all.rend(); ++it) text += it->record;
  write(reversed, text);
  const std::vector<Read> want = sorted(expected());
  for (const fs::path &p : {by_pos, by_name, by_name_sam, reversed}) {
    const ReadAll got = read_all(p.string());
    EXPECT_EQ(got.error, "") << p;
    EXPECT_EQ(sorted(got.reads), want) << p;
  }
}

// Hits by name: the counting pass (unsorted file), the name groups (a header
// saying grouped), and a second pass of the same reader.
TEST_F(SamReadsTest, HitsCountedByNameWithoutNh) {
  std::string body = rec("a", 0, "chr1", 1, 1, "5M") + rec("b", 0, "chr1", 2, 1, "5M") +
                     rec("a", 256, "chr2", 3, 1, "5M") + rec("a", 4, "*", 0, 0, "*") +
                     rec("a", 2048, "chr1", 9, 1, "5M") + rec("c", 0, "chr1", 4, 1, "5M", "NH:i:7") +
                     rec("a", 256, "chr1", 5, 1, "5M");
  write(dir.path / "u.sam", std::string(header) + body);
  SamReads sam;
  ASSERT_TRUE(sam.open((dir.path / "u.sam").string(), {}));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> lines;
    SamRead r;
    while (sam.next(r)) lines.emplace_back(r.line);
    EXPECT_EQ(sam.error(), "");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "chr1\t0\t5\ta:1:3\t1\t+", "chr1\t1\t6\tb:1:1\t1\t+", "chr2\t2\t7\ta:1:3\t1\t+",
                         "chr1\t3\t8\tc:1:7\t1\t+", "chr1\t4\t9\ta:1:3\t1\t+"}));
    ASSERT_TRUE(sam.rewind());
  }
  // Grouped by name and said so: counted by groups; a name met again is an error.
  const std::string grouped = "@HD\tVN:1.6\tSO:queryname\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:5000\n";
  write(dir.path / "g.sam", grouped + rec("a", 0, "chr1", 1, 1, "5M") + rec("a", 4, "*", 0, 0, "*") +
                                rec("a", 16, "chr1", 7, 1, "5M") + rec("b", 0, "chr1", 2, 1, "5M"));
  const ReadAll g = read_all((dir.path / "g.sam").string());
  EXPECT_EQ(g.error, "");
  ASSERT_EQ(g.reads.size(), 3u);
  EXPECT_EQ(g.reads[0].line, "chr1\t0\t5\ta:1:2\t1\t+");
  EXPECT_EQ(g.reads[1].line, "chr1\t6\t11\ta:1:2\t1\t-");
  EXPECT_EQ(g.reads[2].line, "chr1\t1\t6\tb:1:1\t1\t+");
  write(dir.path / "lie.sam", grouped + body);
  const ReadAll lie = read_all((dir.path / "lie.sam").string());
  EXPECT_NE(lie.error.find("read a appears apart"), std::string::npos) << lie.error;
}

// Records whose flags keep them but that cannot be one BED line: no
// reference, or a QNAME holding a tab (possible in BAM only).
TEST_F(SamReadsTest, RecordsThatCannotBeLinesAreLeftOut) {
  const fs::path path = dir.path / "odd.bam";
  {
    samFile *out = sam_open(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    sam_hdr_t *hdr = sam_hdr_parse(std::strlen(header), header);
    ASSERT_EQ(sam_hdr_write(out, hdr), 0);
    const uint32_t cigar = bam_cigar_gen(3, BAM_CMATCH);
    bam1_t *b = bam_init1();
    struct Odd {
      const char *qname;
      int32_t tid;
    };
    for (const Odd &o : {Odd{"nowhere", -1}, Odd{"tab\there", 0}, Odd{"kept", 1}}) {
      ASSERT_GE(bam_set1(b, std::strlen(o.qname), o.qname, 0, o.tid, 4, 7, 1, &cigar, -1, -1, 0, 0,
                         nullptr, nullptr, 0),
                0);
      ASSERT_GE(sam_write1(out, hdr, b), 0);
    }
    bam_destroy1(b);
    sam_hdr_destroy(hdr);
    ASSERT_EQ(sam_close(out), 0);
  }
  const ReadAll got = read_all(path.string());
  EXPECT_EQ(got.error, "");
  ASSERT_EQ(got.reads.size(), 1u);
  EXPECT_EQ(got.reads[0].line, "chr2\t4\t7\tkept:1:1\t7\t+");
  EXPECT_EQ(got.left_out, 2u);
  EXPECT_EQ(got.records, 3u);
}

// Writes `bytes` into a FIFO from another thread while `reader` reads it.
template <typename F>
void through_fifo(const fs::path &fifo, const std::string &bytes, F reader) {
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += n;
    }
    ::close(fd);
  });
  reader(fifo.string());
  writer.join();
}

TEST_F(SamReadsTest, APipeIsReadOnceAndCountedByGroups) {
  const fs::path sam = table_sam(), by_name = dir.path / "name.bam", by_pos = dir.path / "pos.bam";
  run("samtools sort -n -o " + q(by_name) + " " + q(sam) + " 2>/dev/null");
  run("samtools sort -o " + q(by_pos) + " " + q(sam) + " 2>/dev/null");
  // Grouped by name: the same lines. Not grouped, and NH missing: an error.
  through_fifo(dir.path / "f1", tool_test::read_file(by_name), [&](const std::string &path) {
    EXPECT_FALSE(is_alignment_file(path));
    const ReadAll got = read_all(path);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(sorted(got.reads), sorted(expected()));
  });
  through_fifo(dir.path / "f2", tool_test::read_file(by_pos), [&](const std::string &path) {
    SamReads s;
    ASSERT_TRUE(s.open(path, {}));
    EXPECT_FALSE(s.seekable());
    SamRead r;
    while (s.next(r)) {
    }
    EXPECT_NE(s.error().find("pipe"), std::string::npos) << s.error();
    EXPECT_FALSE(s.rewind());
  });
  // Every record with NH: any order reads from a pipe.
  std::string nh = std::string(header);
  for (int i = 0; i < 50; ++i) nh += rec("r" + std::to_string(i % 7), 0, "chr1", 1 + i, 0, "5M", "NH:i:2");
  through_fifo(dir.path / "f3", nh, [&](const std::string &path) {
    const ReadAll got = read_all(path);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.reads.size(), 50u);
  });
}

// Text that is not SAM opens as text (accept_text) and gives the lines that
// LineSource gives: plain or gzip, carriage returns kept, no final line feed.
TEST_F(SamReadsTest, TextOnAPipeReadsAsLineSource) {
  std::string bed = "track name=x\nchr1\t0\t10\tr:1:1\t0\t+\r\n\n";
  bed += std::string(200000, 'a') + "\nlast line";
  const fs::path plain = dir.path / "r.bed", packed = dir.path / "r.bed.gz";
  write(plain, bed);
  run("gzip -c " + q(plain) + " > " + q(packed) + " && gzip -c " + q(plain) + " >> " + q(packed));
  for (const fs::path &p : {plain, packed}) {
    EXPECT_FALSE(is_alignment_file(p.string()));
    std::vector<std::string> want;
    {
      LineSource source;
      ASSERT_TRUE(source.open(p.string()));
      std::string_view line;
      while (source.next(line)) want.emplace_back(line);
    }
    through_fifo(dir.path / ("fifo-" + p.filename().string()), tool_test::read_file(p),
                 [&](const std::string &path) {
                   SamReads s;
                   SamOptions options;
                   options.accept_text = true;
                   ASSERT_TRUE(s.open(path, options)) << s.error();
                   EXPECT_TRUE(s.text());
                   std::vector<std::string> got;
                   std::string_view line;
                   while (s.next_line(line)) {
                     for (size_t i = 0; i < SamReads::line_padding; ++i) (void)line.data()[line.size() + i];
                     got.emplace_back(line);
                   }
                   EXPECT_EQ(s.error(), "");
                   EXPECT_EQ(got, want);
                 });
  }
  // Without accept_text, text is refused.
  SamReads s;
  EXPECT_FALSE(s.open(plain.string(), {}));
  EXPECT_NE(s.error().find("not a SAM, BAM or CRAM"), std::string::npos);
}

TEST_F(SamReadsTest, BrokenFilesEndInAnError) {
  // A BAM large enough to span several BGZF blocks, cut in the middle.
  std::string text = header;
  for (int i = 0; i < 20000; ++i)
    text += rec("read" + std::to_string(i), 0, "chr1", 1 + i % 4000, 9, "20M", "NH:i:1");
  write(dir.path / "big.sam", text);
  const fs::path bam = dir.path / "big.bam";
  run("samtools view -b -o " + q(bam) + " " + q(dir.path / "big.sam"));
  const std::string bytes = tool_test::read_file(bam);
  struct Broken {
    std::string name, bytes, says;
  };
  const std::vector<Broken> broken = {
      {"cut.bam", bytes.substr(0, bytes.size() / 2), "truncated"},
      {"head.bam", bytes.substr(0, 40), "truncated"},
      {"empty", "", "not a SAM, BAM or CRAM"},
      {"bad.sam", std::string(header) + rec("ok", 0, "chr1", 1, 0, "3M") + "bad\t0\tchr1\tten\n", "broken"},
      {"badcigar.sam", std::string(header) + rec("ok", 0, "chr1", 1, 0, "3Q"), "broken"},
      {"no-sq.sam", rec("r", 0, "chr1", 1, 0, "3M"), "no reference"},
  };
  for (const Broken &b : broken) {
    write(dir.path / b.name, b.bytes);
    const ReadAll got = read_all((dir.path / b.name).string());
    EXPECT_NE(got.error.find(b.says), std::string::npos) << b.name << ": " << got.error;
    EXPECT_NE(got.error.find(b.name), std::string::npos) << b.name << ": " << got.error;
  }
  // A BAM made from SAM without header lines has no reference either.
  write(dir.path / "no-header.sam", rec("r", 4, "*", 0, 0, "*"));
  run("samtools view -b -o " + q(dir.path / "no-header.bam") + " " + q(dir.path / "no-header.sam"));
  EXPECT_NE(read_all((dir.path / "no-header.bam").string()).error.find("no reference"), std::string::npos);
  EXPECT_NE(read_all((dir.path / "missing.bam").string()).error.find("cannot be opened"), std::string::npos);
}

// With threads, the records are read ahead in batches of 4096: files of a
// multiple of that and one more, grouped by name (groups of three straddle
// the batches), unsorted without NH (the counting pass runs beside the read
// ahead) and with NH give at 4 threads what 1 gives. Cut in the middle, the
// file ends in an error at 4 threads too (htslib's decoding threads end the
// records early as if at the end; where it stops may differ).
TEST_F(SamReadsTest, ReadingAheadGivesWhatOneThreadGives) {
  for (int n : {2 * 4096, 2 * 4096 + 1}) {
    std::string with_nh = header, without_nh = header;
    for (int i = 0; i < n; ++i) {
      const std::string name = "r" + std::to_string(i / 3);
      const int flag = i % 3 == 0 ? 0 : i % 3 == 1 ? 256 : 4;
      with_nh += rec(name, flag, flag == 4 ? "*" : "chr1", flag == 4 ? 0 : 1 + i % 4000, 9, flag == 4 ? "*" : "5M10N5M", "NH:i:2");
      without_nh += rec(name, flag, flag == 4 ? "*" : "chr2", flag == 4 ? 0 : 1 + i % 4000, 9, flag == 4 ? "*" : "20M");
    }
    const std::string tag = std::to_string(n);
    const fs::path nh_sam = dir.path / ("nh" + tag + ".sam"), plain_sam = dir.path / ("plain" + tag + ".sam");
    write(nh_sam, with_nh);
    write(plain_sam, without_nh);
    const fs::path nh = dir.path / ("nh" + tag + ".bam"), unsorted = dir.path / ("unsorted" + tag + ".bam"),
                   by_name = dir.path / ("name" + tag + ".bam"), cut = dir.path / ("cut" + tag + ".bam");
    run("samtools view -b -o " + q(nh) + " " + q(nh_sam));
    run("samtools view -b -o " + q(unsorted) + " " + q(plain_sam));
    run("samtools sort -n -o " + q(by_name) + " " + q(plain_sam) + " 2>/dev/null");
    const std::string bytes = tool_test::read_file(unsorted);
    write(cut, bytes.substr(0, bytes.size() * 2 / 3));
    for (const fs::path &p : {nh, unsorted, by_name, cut}) {
      SamOptions four;
      four.threads = 4;
      const ReadAll one = read_all(p.string()), ahead = read_all(p.string(), four);
      if (p == cut) {
        EXPECT_NE(one.error.find(cut.string()), std::string::npos) << one.error;
        EXPECT_NE(ahead.error.find(cut.string()), std::string::npos) << ahead.error;
        continue;
      }
      EXPECT_EQ(ahead.error, "") << p;
      EXPECT_EQ(ahead.records, static_cast<uint64_t>(n)) << p;
      EXPECT_EQ(ahead.reads, one.reads) << p;
      EXPECT_EQ(ahead.reads.size(), static_cast<size_t>(n / 3 * 2 + std::min(n % 3, 2))) << p;
    }
  }
}

// Batches for the counting threads give what next gives, line for line and
// error for error: raw records until the first record with mates (here past
// the first batches), then the pairing; hits by name counted on the way; a
// coordinate order broken before the first mate is told at that mate.
TEST_F(SamReadsTest, BatchesGiveWhatNextGives) {
  const std::string sorted_header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:900000\n@SQ\tSN:chr2\tLN:5000\n";
  auto mate = [](const std::string &name, int flag, int pos, int mate_pos) {
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos) + "\t9\t10M\t=\t" +
           std::to_string(mate_pos) + "\t0\t*\t*\tNH:i:1\n";
  };
  std::string single, then_pairs, broken;
  for (int i = 0; i < 15000; ++i) {
    const std::string tags = i % 7 == 0 ? "" : i % 11 == 0 ? "NH:i:-2" : "NH:i:" + std::to_string(1 + i % 3);
    const std::string r = rec("r" + std::to_string(i % 9000), i % 5 == 0 ? 16 : i % 13 == 0 ? 4 : 0, "chr1", 1 + i * 3,
                              7, i % 4 == 0 ? "5M100N5M" : "12M", tags);
    single += r;
    then_pairs += r;
    // Every record with NH: the order is followed on the way, not by a count by name.
    broken += rec(i == 12000 ? "back" : "b" + std::to_string(i), 0, "chr1", i == 12000 ? 5 : 1 + i * 3, 7, "12M", "NH:i:1");
  }
  for (int i = 0; i < 300; ++i) {
    const int pos = 50000 + i * 20;
    const std::string pair = mate("p" + std::to_string(i), 99, pos, pos + 5) + mate("p" + std::to_string(i), 147, pos + 5, pos);
    then_pairs += pair;
    broken += pair;
  }
  write(dir.path / "single.sam", sorted_header + single);
  write(dir.path / "pairs.sam", sorted_header + then_pairs);
  write(dir.path / "broken.sam", sorted_header + broken);
  const fs::path cram = dir.path / "pairs.cram", table = table_sam();
  run("samtools view -C --output-fmt-option no_ref=1 -o " + q(cram) + " " + q(dir.path / "pairs.sam"));
  for (const fs::path &p : {table, dir.path / "single.sam", dir.path / "pairs.sam", cram, dir.path / "broken.sam"}) {
    for (int threads : {1, 3}) {
      for (bool spans : {false, true}) {
        SamOptions options;
        options.threads = threads;
        options.read_ahead = threads > 1;
        options.read_spans = spans;
        const ReadAll want = read_as_batches(p.string(), options), got = read_batches(p.string(), options);
        const std::string what = p.filename().string() + " threads " + std::to_string(threads) + (spans ? " spans" : "");
        EXPECT_EQ(got.error, want.error) << what;
        EXPECT_EQ(got.records, want.records) << what;
        EXPECT_EQ(got.left_out, want.left_out) << what;
        EXPECT_EQ(got.reads, want.reads) << what;
      }
    }
  }
  const ReadAll broken_read = read_batches((dir.path / "broken.sam").string(), {});
  EXPECT_NE(broken_read.error.find("record 15001 (p0) lies before"), std::string::npos) << broken_read.error;
  // 15,000 records, 923 of them unmapped, and 300 pairs.
  EXPECT_EQ(read_batches((dir.path / "pairs.sam").string(), {}).reads.size(), 15000u - 923 + 300);
}

TEST_F(SamReadsTest, CramWithoutItsReferenceNamesIt) {
  const fs::path sam = table_sam(), cram = dir.path / "t.cram", fa = reference();
  run("samtools view -C -T " + q(fa) + " -o " + q(cram) + " " + q(sam));
  const fs::path moved = dir.path / "elsewhere.fa";
  fs::rename(fa, moved);
  fs::remove(dir.path / "ref.fa.fai");
  const ReadAll lost = read_all(cram.string());
  EXPECT_NE(lost.error.find("reference"), std::string::npos) << lost.error;
  EXPECT_NE(lost.error.find("chr1"), std::string::npos) << lost.error;
  EXPECT_NE(lost.error.find("M5:"), std::string::npos) << lost.error;
  SamOptions options;
  options.reference = moved.string();
  const ReadAll found = read_all(cram.string(), options);
  EXPECT_EQ(found.error, "");
  EXPECT_EQ(found.reads, expected());
  options.reference = (dir.path / "absent.fa").string();
  EXPECT_NE(read_all(cram.string(), options).error.find("absent.fa"), std::string::npos);
}

// The generator's reads as SAM (tests/sam_from_reads.py), whatever carries
// the hits: the lines read are the lines of the BED file the helper writes.
TEST_F(SamReadsTest, GeneratedReadsGiveTheirBedLines) {
  const std::string src = VESK_SOURCE_DIR;
  const fs::path data = dir.path / "data";
  run("python3 '" + src + "/bench/tool/generate.py' --out " + q(data) +
      " --genes 40 --reads 2000 --seed 5 >/dev/null");
  for (const std::string mode : {"all", "none", "some"}) {
    const fs::path sam = data / (mode + ".sam"), bed = data / (mode + ".bed"),
                   bam = data / (mode + ".bam");
    run("python3 '" + src + "/tests/sam_from_reads.py' " + q(data / "reads.bed") + " " + q(sam) +
        " " + q(bed) + " --nh " + mode);
    run("samtools sort -o " + q(bam) + " " + q(sam) + " 2>/dev/null");
    std::vector<std::string> want;
    std::istringstream lines(tool_test::read_file(bed));
    for (std::string line; std::getline(lines, line);) want.push_back(line);
    std::sort(want.begin(), want.end());
    ASSERT_GT(want.size(), 2000u);
    for (const fs::path &p : {sam, bam}) {
      const ReadAll got = read_all(p.string());
      EXPECT_EQ(got.error, "") << p;
      std::vector<std::string> lines_read;
      for (const Read &r : got.reads) {
        lines_read.push_back(r.line);
        ASSERT_FALSE(r.blocks.empty()) << r.line;
      }
      std::sort(lines_read.begin(), lines_read.end());
      EXPECT_EQ(lines_read, want) << p;
    }
  }
}

}  // namespace
}  // namespace tarn
