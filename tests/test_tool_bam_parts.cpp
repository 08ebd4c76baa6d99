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

#include <atomic>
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

}  // namespace
