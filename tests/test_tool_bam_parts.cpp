// BamParts against htslib: random BAM files (written by htslib, then cut
// into BGZF blocks of random sizes, so records straddle block edges and the
// edges of parts, with tiny blocks and records far larger than a block) give
// the lines and blocks that SamReads gives through htslib, decoded in order
// or on several threads at once; and the records it leaves to SamReads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/sam.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bam_parts.h"
#include "sam_reads.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;
using namespace tarn;

namespace {

const char *const header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000000\n@SQ\tSN:chr2\tLN:100000000\n";

// What a random record may hold.
struct Shape {
  bool nh_everywhere = true;
  bool paired_one = false;  // one record with flag bit 1
};

void rewrite_in_random_blocks(const fs::path &plain, const fs::path &path, std::mt19937 &random);

// Writes `n` random records with htslib, then rewrites the BGZF text in
// blocks of random sizes (1 byte to a full block).
void write_random_bam(const fs::path &path, int n, uint32_t seed, const Shape &shape) {
  std::mt19937 random(seed);
  const fs::path plain = path.string() + ".tmp";
  samFile *out = sam_open(plain.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  sam_hdr_t *hdr = sam_hdr_parse(std::strlen(header), header);
  ASSERT_EQ(sam_hdr_write(out, hdr), 0);
  bam1_t *b = bam_init1();
  int64_t pos = 0;
  for (int i = 0; i < n; ++i) {
    std::string name = "r" + std::to_string(i);
    if (random() % 5 == 0) name += "_x" + std::to_string(random() % 300);
    if (random() % 40 == 0) name += std::string(200, 'n');
    std::vector<uint32_t> cigar;
    size_t query = 0;
    for (int k = 0, ops = 1 + random() % 5; k < ops; ++k) {
      static const int kinds[] = {BAM_CMATCH, BAM_CMATCH, BAM_CREF_SKIP, BAM_CDEL, BAM_CINS, BAM_CSOFT_CLIP, BAM_CEQUAL, BAM_CDIFF};
      const int op = kinds[random() % 8];
      const uint32_t len = 1 + random() % (op == BAM_CREF_SKIP ? 2000 : 60);
      cigar.push_back(bam_cigar_gen(len, op));
      if (bam_cigar_type(op) & 1) query += len;
    }
    const bool huge = random() % 100 == 0;  // a record of some 150 KB, beyond one block
    if (huge) {
      cigar.push_back(bam_cigar_gen(100000, BAM_CSOFT_CLIP));
      query += 100000;
    }
    std::string seq(query, 'A');
    const uint16_t flags[] = {0, 16, 256, 272, 4, 2048, 0, 16};
    uint16_t flag = flags[random() % 8];
    if (shape.paired_one && i == n / 2) flag |= 1;
    const int32_t tid = random() % 20 == 0 ? -1 : static_cast<int32_t>(random() % 2);
    pos += random() % 50;
    ASSERT_GE(bam_set1(b, name.size(), name.c_str(), flag, tid, pos, random() % 256, cigar.size(), cigar.data(), -1,
                       -1, 0, seq.size(), seq.c_str(), nullptr, 0),
              0);
    if (random() % 2) bam_aux_append(b, "XS", 'Z', 4, reinterpret_cast<const uint8_t *>("abc"));
    if (random() % 3 == 0) {
      const int32_t values[] = {1, 2, 3};
      bam_aux_update_array(b, "XB", 'i', 3, const_cast<int32_t *>(values));
    }
    if (shape.nh_everywhere || i % 7) {
      const int64_t nh = 1 + random() % 300;
      bam_aux_update_int(b, "NH", nh);  // the smallest type that holds it
    }
    ASSERT_GE(sam_write1(out, hdr, b), 0);
  }
  bam_destroy1(b);
  sam_hdr_destroy(hdr);
  ASSERT_EQ(sam_close(out), 0);
  rewrite_in_random_blocks(plain, path, random);
}

// The BGZF text of `plain` written again to `path` in blocks of random sizes
// (1 byte to a full block); `plain` removed.
void rewrite_in_random_blocks(const fs::path &plain, const fs::path &path, std::mt19937 &random) {
  BGZF *in = bgzf_open(plain.c_str(), "r");
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = bgzf_read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  bgzf_close(in);
  BGZF *blocks = bgzf_open(path.c_str(), "w");
  for (size_t at = 0; at < text.size();) {
    const size_t size = std::min(text.size() - at, random() % 4 == 0 ? 1 + random() % 40 : 1 + random() % 70000);
    ASSERT_EQ(bgzf_write(blocks, text.data() + at, size), static_cast<ssize_t>(size));
    ASSERT_EQ(bgzf_flush(blocks), 0);
    at += size;
  }
  ASSERT_EQ(bgzf_close(blocks), 0);
  fs::remove(plain);
}

struct Decoded {
  std::string text;                         // every line, each with its line feed
  std::vector<std::vector<Region>> blocks;  // by line, only for lines of two blocks or more
  BamParts::Outcome outcome = BamParts::Outcome::lines;
};

// The parts of `path`, decoded by `workers` threads taking parts in turn,
// put back in file order; with `names`, the names counted first.
Decoded decode_all(const fs::path &path, const BamParts::Options &options, int workers, bool names = false) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  BamParts bam;
  Decoded all;
  EXPECT_EQ(bam.open(fd, path.string(), "x.bam", st.st_size, options), BamParts::Fit::fits);
  if (names) {
    EXPECT_TRUE(bam.count_names(workers));
  }
  bam.begin_pass();
  struct Part {
    std::vector<char> text;
    std::vector<Region> blocks;
    std::vector<uint32_t> first;
    BamParts::Outcome outcome;
  };
  std::vector<Part> parts(bam.parts());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t p; (p = next++) < parts.size();)
        parts[p].outcome = bam.decode(p, parts[p].text, parts[p].blocks, parts[p].first);
    });
  for (std::thread &t : pool) t.join();
  for (const Part &p : parts) {
    if (p.outcome != BamParts::Outcome::lines) {
      all.outcome = p.outcome;
      break;
    }
    all.text.append(p.text.data(), p.text.size() - LineSource::line_padding);
    for (size_t i = 0; i + 1 < p.first.size(); ++i)
      if (p.first[i + 1] - p.first[i] > 1)
        all.blocks.emplace_back(p.blocks.begin() + p.first[i], p.blocks.begin() + p.first[i + 1]);
  }
  ::close(fd);
  return all;
}

// Where two texts first differ: the line of each.
std::string first_difference(const std::string &a, const std::string &b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "decoded: " + a.substr(from, a.find('\n', at) - from) + "\nhtslib:  " + b.substr(from, b.find('\n', at) - from);
}

// The same through SamReads (htslib).
Decoded through_htslib(const fs::path &path, bool counts_in_names) {
  SamReads sam;
  SamOptions options;
  options.counts_in_names = counts_in_names;
  Decoded all;
  EXPECT_TRUE(sam.open(path.string(), options)) << sam.error();
  SamRead r;
  while (sam.next(r)) {
    all.text.append(r.line);
    all.text.push_back('\n');
    if (r.blocks.size() > 1) all.blocks.emplace_back(r.blocks.begin(), r.blocks.end());
  }
  EXPECT_EQ(sam.error(), "");
  return all;
}

// Seed 3 leaves NH off every seventh record: hits by name, counted first.
TEST(BamParts, RandomFilesDecodeAsHtslibReadsThem) {
  tool_test::TempDir dir("bam-parts");
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fs::path path = dir.path / ("r" + std::to_string(seed) + ".bam");
    const bool by_names = seed == 3;
    write_random_bam(path, 3000, seed, {!by_names, false});
    for (bool names : {false, true}) {
      const Decoded expected = through_htslib(path, names);
      ASSERT_GT(expected.blocks.size(), 10u);
      for (int threads : {1, 15})
        for (int workers : {1, 4}) {
          SCOPED_TRACE("cut for " + std::to_string(threads) + " threads, decoded by " + std::to_string(workers));
          BamParts::Options options;
          options.counts_in_names = names;
          options.threads = threads;
          const Decoded got = decode_all(path, options, workers, by_names && !names);
          EXPECT_EQ(got.outcome, BamParts::Outcome::lines);
          EXPECT_TRUE(got.text == expected.text) << first_difference(got.text, expected.text);
          EXPECT_TRUE(got.blocks == expected.blocks);
        }
    }
  }
}

// A record without NH stops the pass until the names are counted; one with
// flag bit 1 (mates to pair) is left to SamReads; with the counts in the
// names NH is not needed.
TEST(BamParts, RecordsLeftToSamReads) {
  tool_test::TempDir dir("bam-parts-left");
  struct Case {
    Shape shape;
    bool counts_in_names;
    BamParts::Outcome outcome;
  };
  const Case cases[] = {
      {{false, false}, false, BamParts::Outcome::fall_back},
      {{false, false}, true, BamParts::Outcome::lines},
      {{true, true}, true, BamParts::Outcome::fall_back},
  };
  for (const Case &c : cases) {
    const fs::path path = dir.path / "left.bam";
    write_random_bam(path, 2000, 9, c.shape);
    BamParts::Options options;
    options.counts_in_names = c.counts_in_names;
    options.threads = 8;
    EXPECT_EQ(decode_all(path, options, 3).outcome, c.outcome);
  }
}

// ----- paired records ---------------------------------------------------------------

// Random pairs of every shape, sorted by coordinate, NH on every record:
// piles of records at one place (so parts begin and end inside them), pairs
// written twice, secondary pairs told apart by HI, mates far apart (across
// many parts), overlapping and spliced mates, mate 2 first, chimeric pairs,
// mates unmapped or absent, unpaired records.
void write_random_pairs(const fs::path &path, int templates, uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  struct Rec {
    std::string name;
    uint16_t flag;
    int32_t tid, mate_tid;
    int64_t pos, mate_pos;
    std::vector<uint32_t> cigar;
    int hi, nh;
  };
  std::vector<Rec> recs;
  int64_t at = 0;
  for (int t = 0; t < templates; ++t) {
    at += pick(4) == 0 ? pick(60) : 0;  // most templates start where another does
    const std::string name = "p" + std::to_string(t) + (pick(6) == 0 ? "_x" + std::to_string(1 + pick(9)) : "");
    const int32_t tid = at < 400000 ? 0 : 1;
    const int64_t p1 = at % 400000;
    const int shape = pick(12);
    const int64_t gap = shape == 0 ? 20000 + pick(200000) : pick(500) - 60;
    const int64_t p2 = std::max<int64_t>(0, p1 + gap);
    const bool rev = pick(2);
    const int nh = 1 + pick(3);
    const std::vector<uint32_t> m50{bam_cigar_gen(50, BAM_CMATCH)};
    const std::vector<uint32_t> spliced{bam_cigar_gen(20, BAM_CMATCH), bam_cigar_gen(300, BAM_CREF_SKIP),
                                        bam_cigar_gen(30, BAM_CMATCH)};
    const uint16_t f1 = 1 | 2 | 64 | (rev ? 16 : 32), f2 = 1 | 2 | 128 | (rev ? 32 : 16);
    auto pair = [&](uint16_t extra, int hi, int64_t a, int64_t b, const std::vector<uint32_t> &c2) {
      recs.push_back({name, static_cast<uint16_t>(f1 | extra), tid, tid, a, b, m50, hi, nh});
      recs.push_back({name, static_cast<uint16_t>(f2 | extra), tid, tid, b, a, c2, hi, nh});
    };
    switch (shape) {
      case 0: case 1: case 2: case 3: pair(0, -1, p1, p2, pick(4) ? m50 : spliced); break;
      case 4:  // written twice
        pair(0, -1, p1, p2, m50);
        pair(0, -1, p1, p2, m50);
        break;
      case 5:  // a secondary placement at the same places, told apart by HI
        pair(0, 1, p1, p2, m50);
        pair(256, 2, p1, p2, spliced);
        break;
      case 6:  // mate 2 upstream of mate 1
        pair(0, -1, p2, p1, m50);
        break;
      case 7:  // chimeric
        recs.push_back({name, static_cast<uint16_t>(1 | 64), tid, 1 - tid, p1, p2, m50, -1, nh});
        recs.push_back({name, static_cast<uint16_t>(1 | 128), 1 - tid, tid, p2, p1, m50, -1, nh});
        break;
      case 8:  // mate unmapped
        recs.push_back({name, static_cast<uint16_t>(1 | 8 | (pick(2) ? 64 : 128)), tid, tid, p1, p1, m50, -1, nh});
        break;
      case 9:  // partner absent
        recs.push_back({name, pick(2) ? f1 : f2, tid, tid, p1, p2, m50, -1, nh});
        break;
      case 10:  // both mates at one place
        pair(0, -1, p1, p1, spliced);
        break;
      default:
        recs.push_back({name, static_cast<uint16_t>(rev ? 16 : 0), tid, -1, p1, -1, m50, -1, nh});
    }
  }
  std::stable_sort(recs.begin(), recs.end(),
                   [](const Rec &a, const Rec &b) { return a.tid != b.tid ? a.tid < b.tid : a.pos < b.pos; });
  const fs::path plain = path.string() + ".tmp";
  samFile *out = sam_open(plain.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  sam_hdr_t *hdr = sam_hdr_parse(std::strlen(header), header);
  ASSERT_EQ(sam_hdr_write(out, hdr), 0);
  bam1_t *b = bam_init1();
  for (const Rec &r : recs) {
    ASSERT_GE(bam_set1(b, r.name.size(), r.name.c_str(), r.flag, r.tid, r.pos, 30, r.cigar.size(), r.cigar.data(),
                       r.mate_tid, r.mate_pos, 0, 0, nullptr, nullptr, 0),
              0);
    bam_aux_update_int(b, "NH", r.nh);
    if (r.hi >= 0) bam_aux_update_int(b, "HI", r.hi);
    ASSERT_GE(sam_write1(out, hdr, b), 0);
  }
  bam_destroy1(b);
  sam_hdr_destroy(hdr);
  ASSERT_EQ(sam_close(out), 0);
  rewrite_in_random_blocks(plain, path, random);
}

// A line and its blocks, as one text.
std::string line_with_blocks(std::string_view line, std::span<const Region> blocks) {
  std::string s(line);
  for (const Region &r : blocks) s += " " + std::to_string(r.start) + "-" + std::to_string(r.end);
  return s;
}

struct PairedParts {
  std::vector<std::string> lines;  // in part order, each with its blocks
  bool in_order = true;            // the starts never go back within a chromosome
  MateCounts counts;
  BamParts::Outcome outcome = BamParts::Outcome::lines;
};

// The parts of a paired file as a feed takes them (next) on `workers`
// threads: the first pass gives way to the pairing pass, which is kept.
PairedParts decode_pairs(const fs::path &path, const BamParts::Options &options, int workers) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  ::fstat(fd, &st);
  BamParts bam;
  EXPECT_EQ(bam.open(fd, path.string(), "x.bam", st.st_size, options), BamParts::Fit::fits);
  std::vector<std::vector<std::string>> parts;
  PairedParts got;
  for (int pass = 0; pass < 2; ++pass) {
    bam.begin_pass();
    parts.assign(bam.parts(), {});
    std::vector<std::thread> pool;
    std::vector<BamParts::Outcome> outcomes(workers, BamParts::Outcome::lines);
    for (int w = 0; w < workers; ++w)
      pool.emplace_back([&, w] {
        std::vector<char> text;
        std::vector<Region> blocks;
        std::vector<uint32_t> first;
        for (size_t part;;) {
          const BamParts::Outcome o = bam.next(part, text, blocks, first);
          if (o != BamParts::Outcome::lines) {
            if (o != BamParts::Outcome::end) outcomes[w] = o;
            if (o != BamParts::Outcome::end) bam.stop();
            return;
          }
          std::string_view all(text.data(), text.size() - LineSource::line_padding);
          for (size_t i = 0; !all.empty(); ++i) {
            const size_t nl = all.find('\n');
            std::span<const Region> b;
            if (i + 1 < first.size()) b = {blocks.data() + first[i], first[i + 1] - first[i]};
            parts[part].push_back(line_with_blocks(all.substr(0, nl), b));
            all.remove_prefix(nl + 1);
          }
        }
      });
    for (std::thread &t : pool) t.join();
    got.outcome = BamParts::Outcome::lines;
    for (BamParts::Outcome o : outcomes)
      if (o != BamParts::Outcome::lines) got.outcome = o;
    if (!bam.abandoned()) break;
  }
  ::close(fd);
  std::string chrom;
  int64_t last = -1;
  for (const auto &part : parts)
    for (const std::string &line : part) {
      const size_t tab = line.find('\t');
      const int64_t start = std::stoll(line.substr(tab + 1));
      if (line.substr(0, tab) != chrom) {
        chrom = line.substr(0, tab);
        last = -1;
      }
      got.in_order = got.in_order && start >= last;
      last = start;
      got.lines.push_back(line);
    }
  got.counts = bam.mate_counts();
  return got;
}

// The lines one sorted list has and the other lacks (a few of each).
std::string multiset_difference(const std::vector<std::string> &got, const std::vector<std::string> &expected) {
  std::vector<std::string> more, fewer;
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(more));
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(fewer));
  std::string out = std::to_string(more.size()) + " lines more, " + std::to_string(fewer.size()) + " fewer";
  for (size_t i = 0; i < more.size() && i < 5; ++i) out += "\n  more:  " + more[i];
  for (size_t i = 0; i < fewer.size() && i < 5; ++i) out += "\n  fewer: " + fewer[i];
  return out;
}

// Mates paired on the threads, part by part and across parts, make the
// fragments SamReads makes of the same file (in position order, so the
// counting takes one pass), and count the same chimeric pairs and lone mates.
TEST(BamParts, PairedFilesPairAsSamReadsPairsThem) {
  tool_test::TempDir dir("bam-parts-pairs");
  for (uint32_t seed : {4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fs::path path = dir.path / ("p" + std::to_string(seed) + ".bam");
    write_random_pairs(path, 12000, seed);
    struct Way {
      bool read_spans, counts_in_names;
    };
    for (const Way way : {Way{false, false}, Way{true, false}, Way{false, true}}) {
      SamReads sam;
      SamOptions sam_options;
      sam_options.read_spans = way.read_spans;
      sam_options.counts_in_names = way.counts_in_names;
      ASSERT_TRUE(sam.open(path.string(), sam_options)) << sam.error();
      std::vector<std::string> expected;
      for (SamRead r; sam.next(r);) expected.push_back(line_with_blocks(r.line, r.by_blocks ? r.blocks : std::span<const Region>()));
      ASSERT_EQ(sam.error(), "");
      std::sort(expected.begin(), expected.end());
      for (int threads : {1, 3, 8, 15})
        for (int workers : {1, 4}) {
          SCOPED_TRACE("cut for " + std::to_string(threads) + " threads, decoded by " + std::to_string(workers) +
                       (way.read_spans ? ", read spans" : "") + (way.counts_in_names ? ", counts in names" : ""));
          BamParts::Options options;
          options.threads = threads;
          options.read_spans = way.read_spans;
          options.counts_in_names = way.counts_in_names;
          PairedParts got = decode_pairs(path, options, workers);
          ASSERT_EQ(got.outcome, BamParts::Outcome::lines);
          EXPECT_TRUE(got.in_order);
          std::sort(got.lines.begin(), got.lines.end());
          EXPECT_TRUE(got.lines == expected) << multiset_difference(got.lines, expected);
          EXPECT_EQ(got.counts.chimeric, sam.mate_counts().chimeric);
          EXPECT_EQ(got.counts.lone_mate, sam.mate_counts().lone_mate);
        }
    }
  }
}

// The same records as SAM text (read through htslib by the tool).
void write_as_sam(const fs::path &bam, const fs::path &sam) {
  samFile *in = sam_open(bam.c_str(), "r"), *out = sam_open(sam.c_str(), "w");
  ASSERT_TRUE(in && out);
  sam_hdr_t *hdr = sam_hdr_read(in);
  ASSERT_EQ(sam_hdr_write(out, hdr), 0);
  bam1_t *b = bam_init1();
  while (sam_read1(in, hdr, b) >= 0) ASSERT_GE(sam_write1(out, hdr, b), 0);
  bam_destroy1(b);
  sam_hdr_destroy(hdr);
  ASSERT_EQ(sam_close(in), 0);
  ASSERT_EQ(sam_close(out), 0);
}

// The tool's report and summary of a paired BAM, its mates paired on the
// threads, are those of the same records given as SAM (paired by SamReads),
// at every thread count.
TEST(BamParts, PairedBamCountsAsItsSam) {
  tool_test::TempDir dir("bam-parts-pairs-tool");
  write_random_pairs(dir.path / "p.bam", 12000, 6);
  write_as_sam(dir.path / "p.bam", dir.path / "p.sam");
  std::string genes;
  for (int g = 0; g < 20; ++g) {  // the records lie on chr1 up to some 90 kb (their mates beyond)
    const std::string start = std::to_string(g * 5000 + 1000);
    genes += "chr1\t" + start + "\t" + std::to_string(g * 5000 + 5000) + "\tG" + std::to_string(g) + "\t0\t" +
             (g % 3 ? "+" : "-") + "\t" + start + "\t" + start + "\t0\t2\t1500,1000,\t0,3000,\n";
  }
  std::ofstream(dir.path / "genes.bed") << genes;
  std::ofstream(dir.path / "coverage.txt") << "## c chr1:1-2 a b c d e f g\n";
  auto count = [&](const std::string &mapping, const std::string &threads, bool reverse) {
    std::vector<std::string> args{"-r", "genes.bed", "-v", "coverage.txt", "-m", mapping, "--threads", threads,
                                  "--summary", "s.tsv"};
    if (reverse) args.push_back("--reverse-strand");
    const tool_test::ProgramOutput out = tool_test::run_program(dir.path, TARNLOCUS_BIN, args);
    EXPECT_EQ(out.status, 0) << out.err;
    return out.out + out.err + tool_test::read_file(dir.path / "s.tsv");
  };
  for (bool reverse : {false, true}) {
    const std::string expected = count("p.sam", "1", reverse);
    EXPECT_EQ(expected.find("\t0\t0\t0\t0\t0\t0\t0\t0\t0.000\t0.000\t0.000\t0.000\t0"), std::string::npos)
        << expected;  // every locus counts
    for (const char *threads : {"1", "3", "8"}) {
      SCOPED_TRACE(std::string("threads ") + threads + (reverse ? " reverse" : ""));
      EXPECT_EQ(count("p.bam", threads, reverse), expected);
    }
  }
}

}  // namespace
