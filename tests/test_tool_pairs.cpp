// Paired-end records counted as fragments: a table of pair shapes and the
// fragment lines they make, in every file order; made pairs counted by the
// tool against a naive count of the same fragments (orders, threads,
// --reverse-strand, --mates); the record filters and their summary columns;
// a real paired-end BAM against featureCounts on the tool's own loci.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mate_pairs.h"
#include "sam_reads.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace tarn {
namespace {

using tool_test::read_file;
using tool_test::run_program;
using tool_test::TempDir;

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before samtools or the tool opens it.
void write(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }
// Quotes a path for the shell, so that blanks in it do not split it into words. The path itself
// must hold no single quote.
std::string q(const fs::path &p) { return "'" + p.string() + "'"; }
// Runs a command of fixed words on paths the test made (no outside input).
void run(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

const std::string tool = TARNLOCUS_BIN;

// One SAM record of a pair: QNAME FLAG RNAME POS MAPQ CIGAR RNEXT PNEXT, tags.
std::string rec(const std::string &qname, int flag, const std::string &rname, int pos, const std::string &cigar,
                const std::string &rnext, int pnext, const std::string &tags = "", int mapq = 30) {
  // Positions are 1-based here, as SAM has them, while the expected lines are 0-based with an
  // exclusive end: POS 101 with 50M becomes 100-150. The tab before the tags is written only when
  // there are tags, so a record without them does not end in an empty field.
  return qname + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
         std::to_string(mapq) + "\t" + cigar + "\t" + rnext + "\t" + std::to_string(pnext) + "\t0\t*\t*" +
         (tags.empty() ? "" : "\t" + tags) + "\n";
}

// The coordinate-order test finds SO:unsorted in this text and swaps it, so the wording here and
// there must stay the same.
const char *header =
    "@HD\tVN:1.6\tSO:unsorted\n"
    "@SQ\tSN:chr1\tLN:100000\n"
    "@SQ\tSN:chr2\tLN:100000\n";

// An expected line holds chromosome, start, end, name:copies:hits, MAPQ and strand. Copies come
// from an _x ending and hits from the number of placements, so h_x2 placed twice gives h_x2:2:2.
struct Shape {
  const char *name;
  std::string records;
  std::vector<std::string> lines;  // the fragments' lines, sorted
};

// Flags: 1 paired, 2 proper, 8 mate unmapped, 16 reverse, 32 mate reverse,
// 64 mate 1, 128 mate 2, 256 secondary.
std::vector<Shape> shapes() {
  // The strand is that of mate 1, and a mate 2 alone gives the opposite of its own direction: flag
  // 153 is a reverse mate 2 and yields +, flag 163 is a forward one and yields -. The end takes in
  // introns: POS 131 with 20M100N30M ends at 130 + 150 = 280.
  return {
      {"proper pair with a gap",
       rec("a", 99, "chr1", 101, "50M", "=", 301) + rec("a", 147, "chr1", 301, "50M", "=", 101),
       {"chr1\t100\t350\ta:1:1\t30\t+"}},
      {"mate 1 reverse, downstream",
       rec("b", 163, "chr1", 101, "50M", "=", 131) + rec("b", 83, "chr1", 131, "20M100N30M", "=", 101),
       {"chr1\t100\t280\tb:1:1\t30\t-"}},
      {"mate unmapped, and a lone mate 2",
       rec("c", 73, "chr1", 500, "40M", "=", 500) + rec("d", 153, "chr2", 500, "40M", "=", 500),
       {"chr1\t499\t539\tc:1:1\t30\t+", "chr2\t499\t539\td:1:1\t30\t+"}},
      {"partner absent from the file",
       rec("e", 163, "chr1", 700, "40M", "=", 900), {"chr1\t699\t739\te:1:1\t30\t-"}},
      {"chimeric: mate 1 alone",
       rec("f", 65, "chr1", 1000, "40M", "chr2", 50) + rec("f", 129, "chr2", 50, "40M", "chr1", 1000),
       {"chr1\t999\t1039\tf:1:1\t30\t+"}},
      {"identical pair written twice",
       rec("g", 99, "chr1", 2000, "40M", "=", 2100) + rec("g", 147, "chr1", 2100, "40M", "=", 2000) +
           rec("g", 99, "chr1", 2000, "40M", "=", 2100) + rec("g", 147, "chr1", 2100, "40M", "=", 2000),
       {"chr1\t1999\t2139\tg:1:2\t30\t+", "chr1\t1999\t2139\tg:1:2\t30\t+"}},
      {"secondary pair told apart by HI at one place",
       rec("h_x2", 99, "chr1", 3000, "40M", "=", 3100, "HI:i:1") + rec("h_x2", 147, "chr1", 3100, "40M", "=", 3000, "HI:i:1") +
           rec("h_x2", 355, "chr1", 3000, "40M", "=", 3100, "HI:i:2") +
           rec("h_x2", 403, "chr1", 3100, "40M", "=", 3000, "HI:i:2"),
       {"chr1\t2999\t3139\th_x2:2:2\t30\t+", "chr1\t2999\t3139\th_x2:2:2\t30\t+"}},
      {"secondary pair without HI elsewhere, NH on mate 1",
       rec("i", 99, "chr1", 4000, "40M", "=", 4020, "NH:i:2") + rec("i", 147, "chr1", 4020, "40M", "=", 4000) +
           rec("i", 355, "chr2", 4000, "40M", "=", 4020, "NH:i:2") + rec("i", 403, "chr2", 4020, "40M", "=", 4000),
       {"chr1\t3999\t4059\ti:1:2\t30\t+", "chr2\t3999\t4059\ti:1:2\t30\t+"}},
      {"unpaired record", rec("j", 16, "chr2", 9000, "30M", "*", 0), {"chr2\t8999\t9029\tj:1:1\t30\t-"}},
  };
}

std::vector<std::string> fragment_lines(const fs::path &path, SamOptions options = {}) {
  SamReads sam;
  std::vector<std::string> lines;
  EXPECT_TRUE(sam.open(path.string(), options)) << sam.error();
  SamRead r;
  while (sam.next(r)) lines.push_back(std::string(r.line));
  // next() returns false at the end of the file and also on an error, so only this check tells a
  // complete read from one that broke off.
  EXPECT_EQ(sam.error(), "");
  // The three file orders give their fragments in different orders; sorting makes them comparable
  // and still keeps repeated lines, which the pair written twice needs.
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(MatePairs, EveryShapeGivesItsFragmentsInEveryOrder) {
  TempDir dir("pairs-shapes");
  for (const Shape &shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const fs::path sam = dir.path / "s.sam", by_pos = dir.path / "p.bam", by_name = dir.path / "n.bam";
    write(sam, header + shape.records);
    // The order of the output is what matters here: by position the mates of different pairs may
    // lie apart, while by name (-n) the records of one name lie together. The program's messages
    // are dropped, but run() still checks its exit status.
    run("samtools sort -o " + q(by_pos) + " " + q(sam) + " 2>/dev/null");
    run("samtools sort -n -o " + q(by_name) + " " + q(sam) + " 2>/dev/null");
    for (const fs::path &file : {sam, by_pos, by_name})
      for (int threads : {1, 3}) {
        SamOptions options;
        options.threads = threads;
        EXPECT_EQ(fragment_lines(file, options), shape.lines) << file;
      }
  }
}

TEST(MatePairs, BlocksOfBothMatesJoinedAndMatesCountAsReads) {
  TempDir dir("pairs-blocks");
  const fs::path sam = dir.path / "s.sam";
  write(sam, header + rec("a", 99, "chr1", 101, "50M", "=", 131) + rec("a", 147, "chr1", 131, "20M100N30M", "=", 101) +
                 rec("b", 99, "chr1", 1001, "50M", "=", 1201) + rec("b", 147, "chr1", 1201, "50M", "=", 1001));
  SamReads reads;
  ASSERT_TRUE(reads.open(sam.string(), {}));
  SamRead r;
  ASSERT_TRUE(reads.next(r));
  // Mate 1 covers 100-150 and mate 2 covers 130-150 and 250-280. The overlap is joined, and the
  // intron from 150 to 250 stays uncovered.
  EXPECT_EQ(std::vector<Region>(r.blocks.begin(), r.blocks.end()), (std::vector<Region>{{100, 150}, {250, 280}}));
  ASSERT_TRUE(reads.next(r));
  EXPECT_EQ(std::vector<Region>(r.blocks.begin(), r.blocks.end()), (std::vector<Region>{{1000, 1050}, {1200, 1250}}));
  // --read-spans: each mate one block over its span (the spliced mate's
  // intron then touches what lies in it), the gap between mates still none.
  SamOptions spans;
  spans.read_spans = true;
  SamReads by_span;
  ASSERT_TRUE(by_span.open(sam.string(), spans));
  ASSERT_TRUE(by_span.next(r));
  // The spliced mate now counts as 130-280, which overlaps 100-150, so a single block is left. The
  // second pair has no intron and keeps the gap between its mates.
  EXPECT_EQ(std::vector<Region>(r.blocks.begin(), r.blocks.end()), (std::vector<Region>{{100, 280}}));
  ASSERT_TRUE(by_span.next(r));
  EXPECT_EQ(std::vector<Region>(r.blocks.begin(), r.blocks.end()), (std::vector<Region>{{1000, 1050}, {1200, 1250}}));
  // --mates: each record a read on its own strand, hits the placements (1).
  SamOptions mates;
  mates.mates = true;
  // The lines are sorted as text, which is why the start 1200 comes before 130 in the expected
  // list.
  EXPECT_EQ(fragment_lines(sam, mates),
            (std::vector<std::string>{"chr1\t100\t150\ta:1:1\t30\t+", "chr1\t1000\t1050\tb:1:1\t30\t+",
                                      "chr1\t1200\t1250\tb:1:1\t30\t-", "chr1\t130\t280\ta:1:1\t30\t-"}));
}

TEST(MatePairs, CoordinateHeaderOnUnsortedPairsIsAnError) {
  TempDir dir("pairs-unsorted");
  const fs::path sam = dir.path / "s.sam";
  std::string text = header;
  // 11 is the length of SO:unsorted. Only the header's claim changes; the two records below stay
  // in the order 501, 101, which contradicts it.
  text.replace(text.find("SO:unsorted"), 11, "SO:coordinate");
  write(sam, text + rec("a", 99, "chr1", 501, "50M", "=", 601) + rec("b", 99, "chr1", 101, "50M", "=", 201));
  SamReads reads;
  // Opening succeeds, because the wrong order shows only when the second record is read. The loop
  // therefore reads until next() gives up, and the error is looked at afterwards.
  ASSERT_TRUE(reads.open(sam.string(), {}));
  SamRead r;
  while (reads.next(r)) {
  }
  EXPECT_NE(reads.error().find("sorted by coordinate"), std::string::npos) << reads.error();
}

TEST(MatePairs, ManyWaitingMatesAllFindTheirPartners) {
  // Every mate 1 first, then the mates 2 in another order: the waiting table
  // grows and loses entries from the middle of its probe runs.
  MatePairs pairs(MateOrder::unsorted, MateFilters{}, true);
  constexpr int n = 3000;
  std::vector<std::string> names(n);
  // Sized once and never grown afterwards, since each record holds a span into this vector and a
  // reallocation would leave the waiting ones dangling.
  std::vector<Region> blocks(2 * n);
  // Every seventh record is named p7, 429 in all, so the name alone cannot find the partner and
  // the positions have to decide among them.
  for (int i = 0; i < n; ++i) names[i] = "p" + std::to_string(i % 7 == 0 ? 7 : i);  // some names shared
  auto record = [&](int i, bool first) {
    const int64_t pos = 10 * i + (first ? 0 : 100000);
    // Mate 1 takes the even slot and mate 2 the odd one after it. For i = 5, mate 1 lies at 50 in
    // slot 10 and mate 2 at 100050 in slot 11.
    blocks[2 * i + !first] = {pos, pos + 50};
    MateRecord m;
    m.qname = names[i];
    m.tid = m.mate_tid = 0;
    m.pos = pos;
    m.mate_pos = 10 * i + (first ? 100000 : 0);
    m.end = pos + 50;
    m.flag = first ? 99 : 147;
    m.blocks = std::span<const Region>(&blocks[2 * i + !first], 1);
    return m;
  };
  for (int i = 0; i < n; ++i) ASSERT_TRUE(pairs.add(record(i, true)));
  EXPECT_EQ(pairs.waiting(), static_cast<size_t>(n));
  // 1237 and 3000 have no common factor, so k * 1237 % n visits each index exactly once, in an
  // order far from that of the first mates.
  for (int k = 0; k < n; ++k) ASSERT_TRUE(pairs.add(record((k * 1237) % n, false)));
  pairs.flush();
  int made = 0;
  for (; pairs.ready(); pairs.pop(), ++made) {
    const FragmentView f = pairs.front();
    ASSERT_EQ(f.blocks.size(), 2u) << f.qname << " at " << f.start;
    // Starts of different pairs differ by multiples of 10, so a mate joined to the wrong p7
    // partner would give a distance other than 100000.
    EXPECT_EQ(f.blocks[1].start - f.blocks[0].start, 100000);
  }
  EXPECT_EQ(made, n);
  EXPECT_EQ(pairs.counts().lone_mate, 0u);
}

// ----- made pairs against a naive count ------------------------------------------------

struct Gene {
  std::string chrom;
  int64_t start, end;
  char strand;
};
// Kept in order of chromosome and start, because naive_count follows this list and report_sums
// sorts its rows the same way, and the two are compared by position. Even with 500 bases on each
// side the windows do not meet: the first ends at 6500 and the next begins at 8500.
const std::vector<Gene> genes = {{"chr1", 2000, 6000, '+'}, {"chr1", 9000, 12000, '-'},
                                 {"chr2", 3000, 8000, '-'}, {"chr2", 15000, 16000, '+'}};
constexpr int extension = 500;

struct MadeFragment {
  std::string chrom, name;
  int64_t start, end;
  char strand;
  std::vector<Region> blocks;
};

struct MadeSet {
  std::string sam;                      // the records, no header
  std::vector<MadeFragment> fragments;  // names without hits: ":copies:" appended below
  // Counts each placement of a name over both chromosomes, repeated ones included. It is complete
  // only after the last pair is made, so hits are looked up during counting and not stored in the
  // fragments.
  std::map<std::string, int> placements;
};

// Pairs of every shape at random places near the genes, without NH: hits
// are the placements of each name.
MadeSet made_pairs(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  MadeSet set;
  // Adds one expected fragment and one placement of its name. With two false, the second interval
  // is ignored, so callers pass zeros for it.
  auto fragment = [&](const std::string &chrom, const std::string &name, int64_t s1, int64_t e1, int64_t s2,
                      int64_t e2, char strand, bool two) {
    MadeFragment f{chrom, name, two ? std::min(s1, s2) : s1, two ? std::max(e1, e2) : e1, strand, {}};
    std::vector<Region> all{{s1, e1}};
    if (two) all.push_back({s2, e2});
    // Mate 2 can start before mate 1, and the joining below looks only at the last block, so the
    // blocks must be in order of start. Blocks that touch are joined as well, because the test is
    // <= and not <.
    std::sort(all.begin(), all.end(), [](const Region &a, const Region &b) { return a.start < b.start; });
    for (const Region &b : all)
      if (!f.blocks.empty() && b.start <= f.blocks.back().end)
        f.blocks.back().end = std::max(f.blocks.back().end, b.end);
      else
        f.blocks.push_back(b);
    set.fragments.push_back(f);
    ++set.placements[name];
  };
  for (int t = 0; t < 400; ++t) {
    const std::string chrom = pick(2) ? "chr1" : "chr2", other = chrom == "chr1" ? "chr2" : "chr1";
    const std::string name = "t" + std::to_string(t) + (pick(5) == 0 ? "_x3" : "");
    // The gap runs from -60 to 339, so mates may overlap, touch or lie apart, and mate 2 may come
    // first.
    const int64_t p1 = 1500 + pick(15000), gap = pick(400) - 60, p2 = std::max<int64_t>(1, p1 + gap);
    const bool rev1 = pick(2);
    // Each mate carries its own direction (16) and its partner's (32), so the two flags must
    // mirror each other: 99 and 147 when mate 1 is forward, 83 and 163 when it is reverse.
    const int f1 = 1 | 2 | 64 | (rev1 ? 16 : 32), f2 = 1 | 2 | 128 | (rev1 ? 32 : 16);
    const char strand = rev1 ? '-' : '+';
    // A placement written twice raises the hits of the name to at least 2, yet its equal lines
    // count once in a locus, so it adds to the totals but not to the unique sum.
    const int copies = pick(6) == 0 ? 2 : 1;  // some placements written twice
    switch (pick(6)) {
      case 0: case 1: case 2:  // proper pairs, some secondary pairs beside them
        for (int c = 0; c < copies; ++c) {
          set.sam += rec(name, f1, chrom, p1, "50M", "=", p2) + rec(name, f2, chrom, p2, "50M", "=", p1);
          fragment(chrom, name, p1 - 1, p1 + 49, p2 - 1, p2 + 49, strand, true);
        }
        if (pick(3) == 0) {
          const int64_t s = p1 + 3000;
          // The first mate covers s-1 to s+19 and s+219 to s+249, and its partner s+99 to s+149
          // lies inside the intron. The placement is on the other chromosome and raises the hits
          // of the name, so its primary pair is no longer unique.
          set.sam += rec(name, f1 | 256, other, s, "20M200N30M", "=", s + 100) +
                     rec(name, f2 | 256, other, s + 100, "50M", "=", s);
          // This call records the whole span, intron included, which is right for start and end
          // but not for the blocks; those are replaced below.
          fragment(other, name, s - 1, s + 249, s + 99, s + 149, strand, true);
          // The spliced mate's blocks: the naive union, over its two blocks.
          MadeFragment &f = set.fragments.back();
          std::vector<Region> parts{{s - 1, s + 19}, {s + 219, s + 249}, {s + 99, s + 149}};
          std::sort(parts.begin(), parts.end(), [](const Region &a, const Region &b) { return a.start < b.start; });
          f.blocks.clear();
          for (const Region &b : parts)
            if (!f.blocks.empty() && b.start <= f.blocks.back().end)
              f.blocks.back().end = std::max(f.blocks.back().end, b.end);
            else
              f.blocks.push_back(b);
        }
        break;
      case 3:  // mate unmapped: mate 1 or mate 2 alone
        if (pick(2)) {
          set.sam += rec(name, 1 | 8 | 64 | (rev1 ? 16 : 0), chrom, p1, "50M", "=", p1);
          fragment(chrom, name, p1 - 1, p1 + 49, 0, 0, strand, false);
        } else {
          // The reverse bit is set the other way round than for mate 1: a forward mate 2 stands
          // for a reverse fragment, so both branches can use the same strand.
          set.sam += rec(name, 1 | 8 | 128 | (rev1 ? 0 : 16), chrom, p1, "50M", "=", p1);
          fragment(chrom, name, p1 - 1, p1 + 49, 0, 0, strand, false);
        }
        break;
      case 4:  // chimeric: mate 1 counts alone
        set.sam += rec(name, 1 | 64 | (rev1 ? 16 : 0), chrom, p1, "50M", other, p2) +
                   rec(name, 1 | 128, other, p2, "50M", chrom, p1);
        // The mate 2 record on the other chromosome gets no fragment and no placement, so the name
        // keeps one hit.
        fragment(chrom, name, p1 - 1, p1 + 49, 0, 0, strand, false);
        break;
      case 5:  // unpaired
        set.sam += rec(name, rev1 ? 16 : 0, chrom, p1, "40M", "*", 0);
        fragment(chrom, name, p1 - 1, p1 + 39, 0, 0, strand, false);
        break;
    }
  }
  return set;
}

std::string copies_of(const std::string &name) {
  // The last _x in the name counts: t7_x3 gives 3, and a name without the ending stands for one
  // copy.
  const size_t x = name.rfind("_x");
  return x == std::string::npos ? "1" : name.substr(x + 2);
}

// Window sums of one locus: total and unique copies on each strand relation.
struct WindowSums {
  int64_t same_total = 0, opposite_total = 0, unique = 0;
  bool operator==(const WindowSums &) const = default;
};
// Lets a failed comparison print the sums by name instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const WindowSums &w) {
  return os << "same " << w.same_total << " opposite " << w.opposite_total << " unique " << w.unique;
}

// The naive count: each distinct fragment line once per locus whose window
// an aligned block touches.
std::vector<WindowSums> naive_count(const MadeSet &set, bool reverse) {
  std::vector<WindowSums> out;
  for (const Gene &g : genes) {
    WindowSums sums;
    std::set<std::string> seen;
    // The window is the gene with 500 bases on each side, cut off at 0. For the first gene,
    // 2000-6000, it is 1500-6500.
    const int64_t ws = std::max<int64_t>(0, g.start - extension), we = g.end + extension;
    for (const MadeFragment &f : set.fragments) {
      if (f.chrom != g.chrom) continue;
      bool touches = false;
      // Tests the blocks and not the whole fragment, so one whose intron or gap between mates
      // spans the window without a block in it is not counted.
      for (const Region &b : f.blocks) touches |= b.start < we && b.end > ws;
      const int hits = set.placements.at(f.name);
      // MAPQ is left out of the key because every made record has the same one.
      const std::string key = f.chrom + " " + std::to_string(f.start) + " " + std::to_string(f.end) + " " +
                              f.name + ":" + std::to_string(hits) + " " + f.strand;
      // The set is new for each gene, so a fragment counts once per locus but may count in several
      // loci. The line is entered only if it touches the window.
      if (!touches || !seen.insert(key).second) continue;
      const int64_t copies = std::stoll(copies_of(f.name));
      const char strand = reverse ? (f.strand == '+' ? '-' : '+') : f.strand;
      (strand == g.strand ? sums.same_total : sums.opposite_total) += copies;
      if (hits == 1) sums.unique += copies;
    }
    out.push_back(sums);
  }
  return out;
}

// The same sums read from a report (its rows in gene order: one gene a locus).
std::vector<WindowSums> report_sums(const std::string &report) {
  std::istringstream in(report);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  // The stream holds its own copy of the header line, so reusing the variable for the single
  // fields does not disturb the reading.
  for (std::istringstream h(line); std::getline(h, line, '\t');) names.push_back(line);
  auto column = [&](const std::string &n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  const size_t same = column("Tot_Locus(+)"), opposite = column("Tot_Locus(-)"), unique = column("Uniq_Locus"),
               start = column("Annotated_Start");
  std::vector<std::pair<std::string, WindowSums>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    for (std::istringstream r(line); std::getline(r, line, '\t');) f.push_back(line);
    // The start is padded to 12 digits so that text order equals numeric order: unpadded, 15000
    // would sort before 3000.
    rows.push_back({f[2] + ":" + std::string(12 - f[start].size(), '0') + f[start],
                    {std::stoll(f[same]), std::stoll(f[opposite]), std::stoll(f[unique])}});
  }
  std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<WindowSums> out;
  for (const auto &r : rows) out.push_back(r.second);
  return out;
}

// Whether the fragment lines of a file come chromosome by chromosome, their
// starts never going back.
bool in_position_order(const fs::path &path) {
  SamReads sam;
  if (!sam.open(path.string(), {})) return false;
  SamRead r;
  std::string chrom;
  std::set<std::string> ended;
  int64_t last = -1;
  while (sam.next(r)) {
    const std::string line(r.line);
    const size_t tab = line.find('\t');
    const std::string c = line.substr(0, tab);
    const int64_t start = std::stoll(line.substr(tab + 1));
    if (c != chrom) {
      // A chromosome is entered here when the next one begins. For chr1, chr2, chr1 the third step
      // finds chr1 among the ended ones and the answer is false. The empty name from before the
      // first line is entered too and does no harm.
      if (!ended.insert(chrom).second || ended.contains(c)) return false;
      chrom = c;
      last = -1;
    }
    if (start < last) return false;
    last = start;
  }
  // A read that broke off with an error does not pass as ordered, even if all lines before it
  // were.
  return sam.error().empty();
}

class MadePairsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bed;
    for (size_t i = 0; i < genes.size(); ++i) {
      const Gene &g = genes[i];
      // A BED line of 12 columns with a single block that covers the whole gene, so no gene has an
      // intron and each makes one transcript.
      bed += g.chrom + "\t" + std::to_string(g.start) + "\t" + std::to_string(g.end) + "\tG" + std::to_string(i) +
             "\t0\t" + g.strand + "\t" + std::to_string(g.start) + "\t" + std::to_string(g.end) + "\t0\t1\t" +
             std::to_string(g.end - g.start) + ",\t0,\n";
    }
    write(dir.path / "genes.bed", bed);
    write(dir.path / "coverage.txt", "## c chr1:1-2 a b c d e f g\n");
  }
  // The tool runs inside the test's directory, which is why the annotation and coverage files, and
  // a mapping file too, can be given by bare name.
  tool_test::ProgramOutput count(const fs::path &mapping, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-r", "genes.bed", "-v", "coverage.txt", "-m", mapping.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(dir.path, tool, args);
  }
  // The test framework builds a new fixture object for each test, so each one starts with an empty
  // directory that SetUp then fills.
  TempDir dir{"made-pairs"};
};

TEST_F(MadePairsTest, ReportsMatchTheNaiveCountInEveryOrderAndThreadCount) {
  for (unsigned seed : {1u, 2u}) {
    const MadeSet set = made_pairs(seed);
    const fs::path sam = dir.path / "pairs.sam", by_pos = dir.path / "pos.bam", by_name = dir.path / "name.bam";
    write(sam, header + set.sam);
    run("samtools sort -o " + q(by_pos) + " " + q(sam) + " 2>/dev/null");
    run("samtools sort -n -o " + q(by_name) + " " + q(sam) + " 2>/dev/null");
    EXPECT_TRUE(in_position_order(by_pos));  // so the counting needs one pass
    // Holds the first report made without --reverse-strand, against which the later ones of this
    // seed are compared. It is emptied at the end of the round because the next seed makes other
    // reads.
    std::string first;
    for (bool reverse : {false, true}) {
      const std::vector<WindowSums> expected = naive_count(set, reverse);
      for (const fs::path &file : {sam, by_pos, by_name})
        for (const char *threads : {"1", "2", "3", "8"}) {
          std::vector<std::string> extra{"--threads", threads};
          if (reverse) extra.push_back("--reverse-strand");
          const tool_test::ProgramOutput out = count(file, extra);
          SCOPED_TRACE(file.string() + " threads " + threads + (reverse ? " reverse" : ""));
          ASSERT_EQ(out.status, 0) << out.err;
          EXPECT_EQ(report_sums(out.out), expected);
          // Guards against a comparison that holds only because nothing was counted on either
          // side.
          EXPECT_GT(expected[0].same_total + expected[0].opposite_total, 20);
          if (reverse) continue;
          if (first.empty()) first = out.out;
          EXPECT_EQ(out.out, first);  // byte for byte in every order and at every thread count
        }
    }
    first.clear();
  }
}

TEST_F(MadePairsTest, MatesCountEveryRecordAndFiltersLeaveRecordsOut) {
  const fs::path sam = dir.path / "p.sam";
  // Only mate 1 of a has MAPQ 5; 1024 marks b as a duplicate and 256 marks the chr1 placement of c
  // as secondary. All pairs lie inside a gene's window, so without filters they give four
  // fragments, or eight reads with --mates.
  write(sam, header + rec("a", 99, "chr1", 2001, "50M", "=", 2101, "", 5) + rec("a", 147, "chr1", 2101, "50M", "=", 2001) +
                 rec("b", 99 | 1024, "chr1", 2201, "50M", "=", 2301) + rec("b", 147 | 1024, "chr1", 2301, "50M", "=", 2201) +
                 rec("c", 99 | 256, "chr1", 2401, "50M", "=", 2501) + rec("c", 147 | 256, "chr1", 2501, "50M", "=", 2401) +
                 rec("c", 99, "chr2", 3001, "50M", "=", 3101) + rec("c", 147, "chr2", 3101, "50M", "=", 3001));
  auto window_total = [](const std::string &report) {
    int64_t sum = 0;
    for (const WindowSums &w : report_sums(report)) sum += w.same_total + w.opposite_total;
    return sum;
  };
  EXPECT_EQ(window_total(count(sam).out), 4);
  EXPECT_EQ(window_total(count(sam, {"--mates"}).out), 8);
  const tool_test::ProgramOutput filtered =
      count(sam, {"--min-mapq", "10", "--primary", "--skip-duplicates", "--summary", "run.summary"});
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  // a loses mate 1 (MAPQ 5) and counts as mate 2 alone; b and the secondary c are left out.
  EXPECT_EQ(window_total(filtered.out), 2);
  EXPECT_NE(filtered.err.find("1 records of the mapping file were left out for a MAPQ below"), std::string::npos);
  EXPECT_NE(filtered.err.find("2 secondary records"), std::string::npos) << filtered.err;
  const std::string summary = read_file(dir.path / "run.summary");
  EXPECT_NE(summary.find("\tLow_MAPQ\tSecondary\tDuplicate\tChimeric\tLone_mate\n"), std::string::npos) << summary;
  // 2 fragment lines, 5 records left out; one lone mate.
  EXPECT_NE(summary.find("run\t7\t"), std::string::npos) << summary;
  // The columns in the order of the header above: 1 low MAPQ, 2 secondary, 2 duplicate, 0
  // chimeric, 1 lone mate. The lone mate is a's mate 2, which is counted, so it does not belong to
  // the five records left out.
  EXPECT_NE(summary.find("\t1\t2\t2\t0\t1\n"), std::string::npos) << summary;
}

TEST_F(MadePairsTest, FiltersWithBedInputEndTheRun) {
  // The first read lies in the first gene on its strand; the second, at the same place, has 150
  // hits and must not add to any sum.
  write(dir.path / "reads.bed", "chr1\t2000\t2050\tr:1:1\t0\t+\nchr1\t2000\t2050\tmany:1:150\t0\t+\n");
  for (const char *engine : {"--engine=native", "--engine=pipeline"})
    for (const std::vector<std::string> &filter :
         {std::vector<std::string>{"--min-mapq", "5"}, {"--primary"}, {"--skip-duplicates"}}) {
      std::vector<std::string> extra = filter;
      extra.push_back(engine);
      const tool_test::ProgramOutput out = count("reads.bed", extra);
      EXPECT_EQ(out.status, 2) << engine << " " << filter[0];
      EXPECT_NE(out.err.find("is no SAM, BAM or CRAM file"), std::string::npos) << out.err;
    }
  // --reverse-strand on BED reads, both engines: the strand columns trade places.
  for (const char *engine : {"--engine=native", "--engine=pipeline"}) {
    const std::vector<WindowSums> plain = report_sums(count("reads.bed", {engine}).out),
                                  reverse = report_sums(count("reads.bed", {engine, "--reverse-strand"}).out);
    ASSERT_EQ(plain.size(), genes.size());
    // One copy on the gene's strand, from a read with a single hit. Under --reverse-strand it
    // moves to the opposite column, while the unique sum, which ignores the strand, stays 1.
    EXPECT_EQ(plain[0], (WindowSums{1, 0, 1})) << engine;
    EXPECT_EQ(reverse[0], (WindowSums{0, 1, 1})) << engine;
    // The read of 150 hits is left out by the hit filter, and told.
    EXPECT_NE(count("reads.bed", {engine}).err.find("1 read lines of the mapping file have 100 or more hits"),
              std::string::npos) << engine;
  }
}

// ----- a real paired-end BAM against featureCounts ---------------------------------------

TEST(RealPairs, FragmentsAsFeatureCountsCountsThem) {
  if (std::system("featureCounts -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "featureCounts (Debian package subread) is not installed: sh scripts/setup.sh";
  TempDir dir("real-pairs");
  const std::string data = std::string(VESK_SOURCE_DIR) + "/tests/data/real/";
  // The mates share their QNAME once the ".1"/".2" ending is cut; proper
  // pairs only, where both tools count the same fragments.
  run("samtools view -h " + q(data + "degnorm_paired.bam") +
      " | sed -E 's/^([^@\\t]+)\\.[12]\\t/\\1\\t/' | samtools view -b -f 2 -o " + q(dir.path / "pe.bam") + " -");
  write(dir.path / "coverage.txt", "## c chr21:1-2 a b c d e f g\n");
  const std::vector<std::string> args{"-r", data + "degnorm_genes_chr21_9.8-10.1M.gtf", "-v", "coverage.txt", "-m", "pe.bam"};
  const tool_test::ProgramOutput plain = run_program(dir.path, tool, args);
  std::vector<std::string> reverse_args = args;
  reverse_args.push_back("--reverse-strand");
  const tool_test::ProgramOutput reverse = run_program(dir.path, tool, reverse_args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The loci's windows as SAF (1-based, inclusive), on the loci's strands.
  std::istringstream rows(plain.out);
  std::string line, saf = "GeneID\tChr\tStart\tEnd\tStrand\n";
  std::getline(rows, line);
  std::map<std::string, std::vector<std::string>> ours;
  while (std::getline(rows, line)) {
    std::vector<std::string> f;
    for (std::istringstream r(line); std::getline(r, line, '\t');) f.push_back(line);
    // Only the start is shifted: a 0-based window 1500-6500 with an exclusive end is 1501-6500
    // when counted from 1 with both ends included.
    saf += f[1] + "\t" + f[2] + "\t" + std::to_string(std::stoll(f[6]) + 1) + "\t" + f[7] + "\t" + f[3] + "\n";
    ours[f[1]] = f;
  }
  std::istringstream reverse_rows(reverse.out);
  std::getline(reverse_rows, line);
  std::map<std::string, std::string> ours_reverse;
  while (std::getline(reverse_rows, line)) {
    std::vector<std::string> f;
    for (std::istringstream r(line); std::getline(r, line, '\t');) f.push_back(line);
    ours_reverse[f[1]] = f[27];  // Uniq_Locus(+)
  }
  write(dir.path / "loci.saf", saf);
  int64_t counted = 0;
  // featureCounts -s 0/1/2 against Uniq_Locus, Uniq_Locus(+), and Uniq_Locus(+) with --reverse-strand.
  for (int s : {0, 1, 2}) {
    // -p with --countReadPairs counts fragments instead of single reads, and -O lets a fragment
    // count in each locus it overlaps, as the tool's own windows do.
    run("cd " + q(dir.path) + " && featureCounts -s " + std::to_string(s) +
        " -F SAF -a loci.saf -p --countReadPairs -O -o fc.txt pe.bam >/dev/null 2>&1");
    std::istringstream fc(read_file(dir.path / "fc.txt"));
    // Two lines come before the counts, one with the command and one with the column names.
    std::getline(fc, line);
    std::getline(fc, line);
    while (std::getline(fc, line)) {
      std::vector<std::string> f;
      for (std::istringstream r(line); std::getline(r, line, '\t');) f.push_back(line);
      // The locus name in column 0 links both tables, and column 6 of featureCounts is the count.
      // The numbers are compared as text, so both sides must print plain integers.
      const std::string &ourn = s == 0 ? ours.at(f[0])[15] : s == 1 ? ours.at(f[0])[27] : ours_reverse.at(f[0]);
      EXPECT_EQ(ourn, f[6]) << f[0] << " -s " << s;
      counted += std::stoll(f[6]);
    }
  }
  EXPECT_GT(counted, 1000);  // the file's fragments met the loci
}

}  // namespace
}  // namespace tarn
