// Unit tests of the tool's pieces: locus grouping, region building, read sums,
// input line rules, working-file names and shell words, option reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "counting.h"
#include "genes.h"
#include "progress.h"
#include "records.h"
#include "report.h"
#include "settings.h"
#include "output_file.h"
#include "tool_test_files.h"
#include "vesk_lib.h"

namespace {

using tarn::Entry;
using tarn::Pass;
using tarn::Region;

// Sets the annotated bounds to the same values as start and end. merge_overlaps later widens start
// and end, so a test can compare the two pairs to see what the merge changed. Thick bounds and
// block fields are not filled in here.
Entry model(int64_t start, int64_t end, std::string name = "g") {
  Entry e;
  e.start = e.ann_start = start;
  e.end = e.ann_end = end;
  e.name = std::move(name);
  e.chrom = "chr1";
  e.strand = '+';
  return e;
}

// A model from its BED columns, read as the tool reads a gene-model line.
Entry bed_model(const std::string &line) {
  int count = 0;
  char **tokens = vesk::strsplit(line.c_str(), "\t", &count);
  // A non-fatal check, because gtest's ASSERT macros return without a value and so cannot be used
  // in a function that returns an Entry.
  EXPECT_GE(count, 12) << line;
  return tarn::entry_from_tokens(tokens);
}

// Reduces entries to start/end pairs in their stored order, so one vector comparison checks the
// bounds, the number of entries and their order together. The annotated bounds are left out on
// purpose and are checked on their own.
std::vector<std::pair<int64_t, int64_t>> intervals(const std::vector<Entry> &entries) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const Entry &e : entries) out.emplace_back(e.start, e.end);
  return out;
}

// Runs a shell command and returns what it prints.
std::string shell_output(const std::string &command) {
  std::string text;
  FILE *p = popen(command.c_str(), "r");
  // A failed popen gives the same empty text as a command that prints nothing. The exit status is
  // dropped below as well, so callers can judge a command by its output alone.
  if (!p) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  pclose(p);
  return text;
}

// ----- entries and grouping --------------------------------------------------------

TEST(Entry, FilledFromTheTwelveColumns) {
  // The strand column holds "-xy" to show that just its first character is used. The one start
  // column must fill both start and ann_start, and the one end column both end and ann_end.
  const Entry e = bed_model("chr2L\t1000\t2000\tg1\t0\t-xy\t1200\t1800\t0\t2\t100,200,\t0,800,");
  EXPECT_EQ(e.chrom, "chr2L");
  EXPECT_EQ(e.start, 1000);
  EXPECT_EQ(e.ann_start, 1000);
  EXPECT_EQ(e.end, 2000);
  EXPECT_EQ(e.ann_end, 2000);
  EXPECT_EQ(e.name, "g1");
  EXPECT_EQ(e.strand, '-');
  EXPECT_EQ(e.thick_start, 1200);
  EXPECT_EQ(e.thick_end, 1800);
  EXPECT_EQ(e.block_count, 2);
  EXPECT_EQ(e.block_sizes, "100,200,");
  EXPECT_EQ(e.block_starts, "0,800,");
}

TEST(EntryCmp, LargerStartSortsFirstForAnyStarts) {
  // The expected value is right start minus left start, held within the int range: 300 - 100 gives
  // 200, which puts the smaller start later in a sort.
  struct Case {
    int64_t left, right;
    int expected_sign;
    int expected;  // the exact difference where it fits an int
  };
  // 3000000000 - 1 is 2999999999, above INT32_MAX, so the result is pinned to that limit. A plain
  // narrowing to int would turn it negative and reverse the order. In the last case the difference
  // does not even fit 64 bits.
  const Case cases[] = {
      {100, 300, 1, 200},
      {300, 100, -1, -200},
      {5, 5, 0, 0},
      // Starts past 32 bits (chromosomes over 2.1 Gb) keep the right order.
      {1, 3000000000LL, 1, INT32_MAX},
      {3000000000LL, 1, -1, INT32_MIN},
      {-2000000000LL, 2000000000LL, 1, INT32_MAX},
      {INT64_MIN, INT64_MAX, 1, INT32_MAX},
  };
  for (const Case &c : cases) {
    const int got = tarn::entry_cmp(model(c.left, c.left), model(c.right, c.right));
    // Folds the result to -1, 0 or 1, so a wrong order shows up separately from a wrong magnitude.
    EXPECT_EQ((got > 0) - (got < 0), c.expected_sign) << c.left << " vs " << c.right;
    EXPECT_EQ(got, c.expected) << c.left << " vs " << c.right;
  }
}

TEST(MergeOverlaps, EveryEntrySpansItsLocus) {
  using Spans = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char *what;
    Spans in, out;
  };
  // Touching ends join (200 and 200), but a gap of one base does not (1000 and 1001). In the
  // chain, 100-200 and 240-400 do not meet, yet both overlap 150-250, so the three share 100-400.
  // The inverted entry 15..5 joins because 0-20 covers the whole of 5..15; the inverted 50..5
  // stays alone because 0-10 does not reach 50.
  const Case cases[] = {
      {"overlapping", {{100, 500}, {400, 900}}, {{100, 900}, {100, 900}}},
      {"book-ended", {{100, 200}, {200, 300}}, {{100, 300}, {100, 300}}},
      {"chain in any order", {{240, 400}, {100, 200}, {150, 250}}, {{100, 400}, {100, 400}, {100, 400}}},
      {"apart", {{100, 200}, {300, 400}}, {{100, 200}, {300, 400}}},
      {"identical", {{100, 200}, {100, 200}}, {{100, 200}, {100, 200}}},
      {"contained", {{100, 1000}, {300, 400}, {1001, 1100}}, {{100, 1000}, {100, 1000}, {1001, 1100}}},
      // An end before the start overlaps the loci spanning end..start only.
      {"inverted inside", {{0, 10}, {10, 20}, {15, 5}}, {{0, 20}, {0, 20}, {0, 20}}},
      {"inverted alone", {{0, 10}, {50, 5}}, {{0, 10}, {50, 5}}},
      {"empty", {}, {}},
  };
  for (const Case &c : cases) {
    std::vector<Entry> entries;
    for (auto [s, e] : c.in) entries.push_back(model(s, e));
    tarn::merge_overlaps(entries);
    // Compares by position, so this also shows that the merge works in place without sorting or
    // dropping entries.
    EXPECT_EQ(intervals(entries), c.out) << c.what;
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(entries[i].ann_start, c.in[i].first) << c.what << ": annotated start kept";
  }
}

TEST(CutLoci, LociComeInDecreasingStartWithModelsInFileOrder) {
  // a (100-200) and c (150-250) overlap and b lies between them in the list, so the test covers a
  // locus whose models are not neighbours in the input.
  std::vector<Entry> entries = {model(100, 200, "a"), model(300, 400, "b"), model(150, 250, "c"),
                                model(1000, 1100, "d")};
  // The merge has to come first: it gives a and c the common span 100-250 under which they appear
  // as one locus below.
  tarn::merge_overlaps(entries);
  const auto loci = tarn::cut_loci(entries);
  // Fatal, because the lines below index three loci. Their starts are 1000, 300 and 100.
  ASSERT_EQ(loci.size(), 3u);
  EXPECT_EQ(loci[0].front().name, "d");
  EXPECT_EQ(loci[1].front().name, "b");
  ASSERT_EQ(loci[2].size(), 2u);
  EXPECT_EQ(loci[2][0].name, "a");  // stable: the locus's first model stays first
  EXPECT_EQ(loci[2][1].name, "c");
  EXPECT_EQ(loci[2][1].start, 100);
  EXPECT_EQ(loci[2][1].end, 250);
  // No entries must give no loci at all, rather than one locus without models, on which front()
  // would be undefined.
  std::vector<Entry> none;
  EXPECT_TRUE(tarn::cut_loci(none).empty());
}

// ----- regions ----------------------------------------------------------------------

struct RegionCase {
  const char *what;
  std::string bed;
  int window;
  std::vector<Region> utr5, cds, utr3;
};

TEST(Regions, PassesCutExonsAndStretchTheOuterOnes) {
  // In the first case the single exon 1000-2000 is stretched by 500 on both sides to 500-2500,
  // then cut at the thick bounds 1200 and 1800. On the minus strand the cuts are the same and the
  // two UTR lists trade places. With two exons just the outer edges move: window 100 turns
  // 1000-1100 into 900-1100 and 1500-2000 into 1500-2100, while the inner edges 1100 and 1500
  // stay.
  const RegionCase cases[] = {
      {"plus single exon",
       "chr2L\t1000\t2000\tg1\t0\t+\t1200\t1800\t0\t1\t1000,\t0,", 500,
       {{500, 1200}}, {{1200, 1800}}, {{1800, 2500}}},
      {"minus single exon",
       "chr2L\t1000\t2000\tg1\t0\t-\t1200\t1800\t0\t1\t1000,\t0,", 500,
       {{1800, 2500}}, {{1200, 1800}}, {{500, 1200}}},
      {"'.' strand is built as minus",
       "chr2L\t1000\t2000\tg1\t0\t.\t1200\t1800\t0\t1\t1000,\t0,", 500,
       {{1800, 2500}}, {{1200, 1800}}, {{500, 1200}}},
      {"plus model near 0: the window stops at 0",
       "chr1\t200\t900\tg\t0\t+\t300\t800\t0\t1\t700\t0", 500,
       {{0, 300}}, {{300, 800}}, {{800, 1400}}},
      {"two exons, window 100",
       "chr1\t1000\t2000\tg\t0\t+\t1050\t1600\t0\t2\t100,500\t0,500", 100,
       {{900, 1050}}, {{1050, 1100}, {1500, 1600}}, {{1600, 2100}}},
      {"two exons minus, window 100",
       "chr1\t1000\t2000\tg\t0\t-\t1050\t1600\t0\t2\t100,500\t0,500", 100,
       {{1600, 2100}}, {{1050, 1100}, {1500, 1600}}, {{900, 1050}}},
      {"coding region empty at the end",
       "chr1\t1000\t2000\tg\t0\t+\t2000\t2000\t0\t2\t100,500\t0,500", 500,
       {{500, 1100}, {1500, 2000}}, {}, {{2000, 2500}}},
      {"block_count 0 gives nothing",
       "chr1\t1000\t2000\tg\t0\t+\t1200\t1800\t0\t0\t1000,\t0,", 500, {}, {}, {}},
      {"block_count past the lists uses the complete exons",
       "chr1\t1000\t2000\tg\t0\t+\t1200\t1800\t0\t5\t100,200\t0,800,900", 500,
       {{500, 1100}}, {}, {{1800, 2500}}},
      {"window 0",
       "chr1\t1000\t2000\tg\t0\t+\t1200\t1800\t0\t1\t1000\t0", 0,
       {{1000, 1200}}, {{1200, 1800}}, {{1800, 2000}}},
  };
  for (const RegionCase &c : cases) {
    const Entry m = bed_model(c.bed);
    // The window reaches c.window bases past both ends of the model and stops at 0 on the left:
    // start 200 with window 500 gives 0, and end 900 gives 1400.
    const Region window = tarn::locus_window(m.start, m.end, c.window);
    EXPECT_EQ(tarn::model_regions(m, Pass::utr5, m.strand, window, c.window), c.utr5) << c.what;
    EXPECT_EQ(tarn::model_regions(m, Pass::cds, m.strand, window, c.window), c.cds) << c.what;
    EXPECT_EQ(tarn::model_regions(m, Pass::utr3, m.strand, window, c.window), c.utr3) << c.what;
  }
}

TEST(Regions, ExonListsAsTheLibrarySplitterCutsThem) {
  // The reference for the comparison: fields are cut by the library splitter and converted by
  // read_int32. Whatever the splitter does with leading, trailing or doubled commas therefore
  // defines the right answer for model_exons.
  auto library_values = [](const std::string &list) {
    int count = 0;
    char **tokens = vesk::strsplit(list.c_str(), ",", &count);
    std::vector<int64_t> values;
    for (int i = 0; i < count; ++i) values.push_back(tarn::read_int32(tokens[i]));
    return values;
  };
  std::vector<std::string> lists = {"", ",", ",,", "5", "5,", ",5", ",,5,,7,,", "5,,,", " 3, 4", "x,2"};
  // A fixed seed makes the same lists on each run, so a failing list can be reproduced.
  std::mt19937 rng(5);
  // The comma stands three times among eleven characters, so that empty fields turn up often.
  const std::string alphabet = ",,,0159 -+x";
  for (int i = 0; i < 5000; ++i) {
    std::string list;
    // Builds lists of 0 to 9 characters, the empty list included.
    for (int n = rng() % 10; n > 0; --n) list += alphabet[rng() % alphabet.size()];
    lists.push_back(list);
  }
  for (const std::string &starts : lists) {
    Entry e = model(1000, 5000);
    // Higher than the number of fields in any of these lists, so the lists set the number of exons
    // and block_count never does.
    e.block_count = 100;
    e.block_starts = starts;
    // Sizes are drawn independently of starts, so the two lists often differ in length.
    e.block_sizes = lists[rng() % lists.size()];
    const std::vector<int64_t> at = library_values(e.block_starts), size = library_values(e.block_sizes);
    std::vector<Region> expected;
    // The shorter list decides how many exons there are. Starts are offsets from the model's
    // start: offset 5 with size 3 gives 1005-1008. Odd values, such as negative sizes, are carried
    // through as they are.
    for (size_t j = 0; j < std::min(at.size(), size.size()); ++j)
      expected.push_back({1000 + at[j], 1000 + at[j] + size[j]});
    const std::vector<Region> got = tarn::model_exons(e);
    // Fatal, because the loop below indexes both lists by the length of one.
    ASSERT_EQ(got.size(), expected.size()) << "starts \"" << e.block_starts << "\" sizes \"" << e.block_sizes << "\"";
    for (size_t j = 0; j < got.size(); ++j)
      EXPECT_TRUE(got[j].start == expected[j].start && got[j].end == expected[j].end) << e.block_starts;
  }
}

TEST(Regions, LocusTakesFirstModelAndStretchesToTheSharedWindow) {
  // Two isoforms merged to 1000..3000: the shorter one's outer exons reach the
  // locus edges, not just its own ends plus the window.
  std::vector<Entry> models = {
      bed_model("chr1\t1000\t3000\tlong\t0\t+\t1100\t2900\t0\t2\t300,300\t0,1700"),
      bed_model("chr1\t1500\t2500\tshort\t0\t+\t1600\t2400\t0\t1\t1000\t0"),
  };
  // Gives both models the span 1000-3000 before the locus is built, which is what makes them share
  // one window.
  tarn::merge_overlaps(models);
  const tarn::Locus locus = tarn::build_locus(models, 100);
  EXPECT_EQ(locus.name, "long");
  EXPECT_EQ(locus.start, 1000);
  EXPECT_EQ(locus.end, 3000);
  // The merged span 1000-3000 with 100 bases added on both sides.
  EXPECT_EQ(locus.window, (Region{900, 3100}));
  // The short model's single exon is both its first and its last, so it is stretched to 900-3100
  // and then cut at its own thick bounds 1600 and 2400. That gives 900-1600 here and 2400-3100 in
  // the utr3 pass.
  EXPECT_EQ(locus.pass_regions(Pass::utr5), (std::vector<Region>{{900, 1100}, {900, 1600}}));
  // Regions come model by model, in the order of the models. They are neither sorted (2700 stands
  // before 1600) nor joined where they overlap.
  EXPECT_EQ(locus.pass_regions(Pass::cds),
            (std::vector<Region>{{1100, 1300}, {2700, 2900}, {1600, 2400}}));
  EXPECT_EQ(locus.pass_regions(Pass::utr3), (std::vector<Region>{{2900, 3100}, {2400, 3100}}));
}

// ----- read sums ---------------------------------------------------------------------

TEST(NameCounts, LastTwoFieldsAsTheLibrarySplitterCutsThem) {
  // Hand-picked names: too few fields, empty fields, a trailing colon, signs, blanks, leading
  // zeros, non-numbers and a count too large for 64 bits.
  std::vector<std::string> names = {"a:5:1",  "HWI-ST1:8:1101:12:1", "a::5:1", ":5:1", "a:5:1:", "r:1",
                                     "plain",  "", "::", "x:-3:2", "x:abc:1", "x:99999999999999999999:1",
                                     "x: 7:+2", "x:0007:01"};
  std::mt19937 rng(42);
  // Three of the twelve characters are colons, so random names often have the three fields needed
  // for counts, and often have empty ones.
  const std::string alphabet = ":::ab0159 -+";
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    for (int n = rng() % 12; n > 0; --n) name += alphabet[rng() % alphabet.size()];
    names.push_back(name);
  }
  for (const std::string &name_text : names) {
    const char *name = name_text.c_str();
    int count = 0;
    char **tokens = vesk::strsplit(name, ":", &count);
    const tarn::NameCounts got = tarn::name_counts(name);
    // A count outside the 64-bit range leaves the read without counts.
    bool beyond = false;
    // Copies are the second-last field and hits the last, however many fields come before them.
    // One flag serves both conversions, so a value out of range in either field makes the expected
    // result not ok.
    const int64_t copies = count >= 3 ? tarn::read_integer(tokens[count - 2], &beyond) : 0;
    const int64_t hits = count >= 3 ? tarn::read_integer(tokens[count - 1], &beyond) : 0;
    EXPECT_EQ(got.ok, count >= 3 && !beyond) << name;
    // Without counts the copies and hits have no agreed value, so they are not compared.
    if (!got.ok) continue;
    EXPECT_EQ(got.copies, copies) << name;
    EXPECT_EQ(got.hits, hits) << name;
  }
  // Five fields: the last two are 12 and 1, and the earlier numbers 8 and 1101 play no part.
  EXPECT_EQ(tarn::name_counts("HWI-ST1:8:1101:12:1").copies, 12);
  // The 64-bit limits themselves are accepted (INT64_MAX here, INT64_MIN at the end), and one step
  // past either limit is refused.
  EXPECT_EQ(tarn::name_counts("x:9223372036854775807:1").copies, INT64_MAX);
  for (const char *beyond : {"x:9223372036854775808:1", "x:99999999999999999999:1", "x:5:99999999999999999999",
                             "x:-9223372036854775809:1"})
    EXPECT_FALSE(tarn::name_counts(beyond).ok) << beyond;
  EXPECT_TRUE(tarn::name_counts("x:-9223372036854775808:1").ok);
}

TEST(QuotientSum, ExactTermsAndNoDependenceOnOrder) {
  // Each term: floor(n / d) and the fraction to 64 bits, rounded down.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 100000; ++i) {
    // The random right shift spreads the values over all bit lengths, from tiny to the full 64
    // bits; unshifted numbers would nearly all be huge. Flipping the sign of some numerators and
    // denominators adds the mixed-sign cases.
    const int64_t n = static_cast<int64_t>(rng() >> (rng() % 64)) * (i % 7 == 0 ? -1 : 1);
    int64_t d = static_cast<int64_t>(rng() >> (rng() % 64)) * (i % 11 == 0 ? -1 : 1);
    // A zero denominator has no quotient, so it is replaced before the division.
    if (d == 0) d = 3;
    // Worked in 128 bits, so that negating INT64_MIN in the next step cannot overflow.
    __int128 wn = n, wd = d;
    // Moves the sign to the numerator, leaving a positive divisor for the floor step and the
    // fraction.
    if (wd < 0) wn = -wn, wd = -wd;
    __int128 q = wn / wd, r = wn % wd;
    // C++ division cuts towards zero, so a negative remainder is turned into a floor. For -7 / 2
    // the division gives q = -3 and r = -1, which become q = -4 and r = 1: -4 plus one half.
    if (r < 0) --q, r += wd;
    const auto t = tarn::QuotientSum::term(n, d);
    ASSERT_TRUE(t.whole == q) << n << " / " << d;
    // The remainder is smaller than the divisor, so r * 2^64 / wd is below 2^64 and fits the
    // 64-bit fraction. A remainder of 1 over 2 gives 2^63.
    ASSERT_EQ(t.fraction, static_cast<uint64_t>((static_cast<unsigned __int128>(r) << 64) /
                                                static_cast<unsigned __int128>(wd)))
        << n << " / " << d;
  }
  // The same reads in any order give the same sum, bit for bit.
  std::vector<std::pair<int64_t, int64_t>> reads;
  for (int i = 0; i < 500; ++i) reads.push_back({1 + static_cast<int64_t>(rng() % 1000), 1 + static_cast<int64_t>(rng() % 99)});
  tarn::QuotientSum forward, backward;
  double doubles_forward = 0, doubles_backward = 0;
  for (auto [c, h] : reads) forward.add(c, h), doubles_forward += double(c) / double(h);
  for (auto it = reads.rbegin(); it != reads.rend(); ++it)
    backward.add(it->first, it->second), doubles_backward += double(it->first) / double(it->second);
  // Exact equality is meant here. Each term is rounded once, by itself, and the terms are then
  // added as integers, so the order cannot change the result. The sum of doubles is only compared
  // within a tolerance.
  EXPECT_TRUE(forward == backward);
  EXPECT_EQ(forward.value(), backward.value());
  EXPECT_NEAR(forward.value(), doubles_forward, 1e-9);
  // Reads 6:8, 4:6, 4:3 and 3:16 sum to 2.9375 exactly, a rounding edge at three
  // digits: summed as doubles they print 2.937 in some orders and 2.938 in
  // others; the quotient sum prints one text in every order.
  std::vector<std::pair<int64_t, int64_t>> edge = {{3, 16}, {4, 3}, {4, 6}, {6, 8}};
  std::set<std::string> as_doubles, as_quotients;
  do {
    double d = 0;
    tarn::QuotientSum q;
    // Both sums take the terms in the same order, so a difference in the printed text comes from
    // the way of adding.
    for (auto [c, h] : edge) d += double(c) / double(h), q.add(c, h);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", d);
    as_doubles.insert(text);
    std::snprintf(text, sizeof text, "%.3f", q.value());
    as_quotients.insert(text);
  } while (std::next_permutation(edge.begin(), edge.end()));
  // Shows that the example really bites: if doubles gave one text here, the check on the quotient
  // sum below would prove nothing.
  EXPECT_EQ(as_doubles.size(), 2u);
  EXPECT_EQ(as_quotients.size(), 1u);
  (void)doubles_backward;
}

// The row as printf formats made it ("%s", "%" PRId64, "%.3f"): the report's
// bytes must not depend on how the numbers are turned into text.
std::string printf_row(const tarn::Locus &l, const tarn::LocusTally &t, double rpm) {
  std::string row;
  // Holds one formatted piece at a time. The longest number is a %.3f of a huge double, with up to
  // 309 digits before the point, which fits.
  char text[512];
  auto put = [&](const char *format, auto... values) {
    std::snprintf(text, sizeof text, format, values...);
    row += text;
  };
  int64_t length = 0;
  // The builtin reports a difference that does not fit 64 bits, and the length is then set to the
  // limit on that side. From INT64_MIN to INT64_MAX the length reads as INT64_MAX.
  if (__builtin_sub_overflow(l.end, l.start, &length)) length = l.end > l.start ? INT64_MAX : INT64_MIN;
  // %s stops at the first zero byte, so a name holding "ge", a zero byte and "ne" must appear as
  // "ge" in the report row.
  put("%s\t%s:%" PRId64 "-%" PRId64 "\t%s\t", l.name.c_str(), l.chrom.c_str(), l.window.start, l.window.end,
      l.chrom.c_str());
  // Added as a raw byte, so a '\0' strand still takes up one character in the row. Through %s it
  // would vanish.
  row.push_back(l.strand);
  row.push_back('\t');
  // The lengths go out in the order 0, 2, 1, the same order in which the sums below take the
  // passes. Changing one without the other would put lengths and sums under different columns.
  for (int64_t v : {l.start, l.end, l.window.start, l.window.end, length, t.length[0], t.length[2], t.length[1]})
    put("%" PRId64 "\t", v);
  using S = tarn::Sums tarn::StrandSums::*;
  // Writes twelve columns for one strand relation: unique counts, total counts, then normalised
  // sums, each for passes 0, 2, 1 and the window. Fields end in a tab, except the last field of
  // the last block, which ends the row with a newline.
  auto block = [&](auto sums, bool last) {
    const tarn::StrandSums *sets[4] = {&t.pass[0], &t.pass[2], &t.pass[1], &t.window};
    for (auto *set : sets) put("%" PRId64 "\t", sums(*set).unique);
    for (auto *set : sets) put("%" PRId64 "\t", sums(*set).total);
    for (int i = 0; i < 4; ++i) put("%.3f%c", sums(*sets[i]).normalised.value() * rpm, last && i == 3 ? '\n' : '\t');
  };
  // Turns a member pointer into a function, so that block can take the stored sums (same,
  // opposite) and the computed sum of both strands in the same way.
  auto of = [](S relation) { return [relation](const tarn::StrandSums &s) { return s.*relation; }; };
  // The counts of the two strands are added with clamping. The normalised sums are added as
  // quotient sums before the scaling by rpm, so the text is rounded once from the joint sum and
  // not from two rounded parts.
  block([](const tarn::StrandSums &s) {
    tarn::Sums both;
    both.unique = tarn::add_clamped(s.same.unique, s.opposite.unique);
    both.total = tarn::add_clamped(s.same.total, s.opposite.total);
    both.normalised = s.same.normalised;
    both.normalised += s.opposite.normalised;
    return both;
  }, false);
  block(of(&tarn::StrandSums::same), false);
  block(of(&tarn::StrandSums::opposite), true);
  return row;
}

TEST(ReportRow, SameTextAsPrintfForEdgeValues) {
  std::mt19937_64 rng(5);
  const std::vector<double> rpms = {1.0, 1e6 / 3, 1e6 / 7e9, 1e300, 1e-300, 1e6};
  // Many of these sit on or next to a rounding edge at three decimals: 1/16 is 0.0625, 47/16 is
  // 2.9375 and 1/2000 is 0.0005. The others reach the ends of the 64-bit range.
  const std::vector<std::pair<int64_t, int64_t>> quotients = {
      {1, 16}, {1, 2000}, {3, 2000}, {5, 2000}, {2, 3}, {INT64_MAX, 1}, {INT64_MIN, 3}, {-1, 2000},
      {0, 1},  {47, 16},  {INT64_MAX, 7}, {1, INT64_MAX}};
  // The edge values are switched on by remainders of different divisors, so they occur alone and
  // in many combinations. Round 0 turns on all of those tied to a remainder of 0 at once.
  for (int round = 0; round < 400; ++round) {
    tarn::Locus l;
    // The explicit length of 5 keeps the zero byte inside the name; without it the string would
    // end at "ge".
    l.name = round % 5 == 0 ? std::string("ge\0ne", 5) : "GENE" + std::to_string(round);
    l.chrom = round % 7 == 0 ? "" : "chr" + std::to_string(round % 3);
    l.strand = "+-.\0"[round % 4];
    l.start = round % 9 == 0 ? INT64_MIN : static_cast<int64_t>(rng() % 100000000);
    l.end = round % 11 == 0 ? INT64_MAX : l.start + 1 + static_cast<int64_t>(rng() % 10000);
    // Halving first keeps the window in range even when end is INT64_MAX, where adding 500
    // directly would overflow.
    l.window = {l.start / 2, l.end / 2 + 500};
    tarn::LocusTally t;
    // In every thirteenth round the lengths can fall to -2500, so negative numbers are printed
    // too.
    for (int64_t &len : t.length) len = static_cast<int64_t>(rng() % 5000) - (round % 13 == 0 ? 2500 : 0);
    auto fill = [&](tarn::Sums &s) {
      s.unique = round % 17 == 0 ? INT64_MAX : static_cast<int64_t>(rng() % 1000000);
      // add_clamped is needed because unique may already be INT64_MAX, where a plain addition
      // would overflow.
      s.total = round % 19 == 0 ? INT64_MIN : tarn::add_clamped(s.unique, static_cast<int64_t>(rng() % 1000));
      // From 0 to 3 terms; with none the normalised sum stays at its starting value.
      const int terms = static_cast<int>(rng() % 4);
      for (int k = 0; k < terms; ++k) {
        const auto [n, d] = rng() % 2 ? quotients[rng() % quotients.size()]
                                      : std::pair<int64_t, int64_t>(static_cast<int64_t>(rng() % 100000),
                                                                    1 + static_cast<int64_t>(rng() % 99));
        s.normalised.add(tarn::QuotientSum::term(n, d));
      }
    };
    for (tarn::StrandSums *set : {&t.window, &t.pass[0], &t.pass[1], &t.pass[2]}) fill(set->same), fill(set->opposite);
    const double rpm = rpms[round % rpms.size()];
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    tarn::write_row(out, l, t, rpm);
    // The stream has to be closed before text and size are read, since open_memstream brings them
    // up to date on a flush or close. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    // Built from the size and not as a C string, because the row may hold a zero byte as its
    // strand.
    const std::string got(text, size);
    std::free(text);
    ASSERT_EQ(got, printf_row(l, t, rpm)) << "round " << round;
  }
}

TEST(AddRead, SumsByStrandRelation) {
  tarn::StrandSums set;
  EXPECT_TRUE(tarn::add_read(set, '+', "a:5:1", '+'));
  EXPECT_TRUE(tarn::add_read(set, '+', "b:4:2", '+'));
  EXPECT_TRUE(tarn::add_read(set, '+', "c:3:3", '-'));
  EXPECT_FALSE(tarn::add_read(set, '+', "d:3:0", '+'));  // 0 hits: no sum
  EXPECT_FALSE(tarn::add_read(set, '+', "e:3", '+'));    // no third field
  // Worked through: a and b lie on the locus's strand, so the total is 5 + 4 = 9. Just a has a
  // single hit, so unique is 5. The normalised sum is 5/1 + 4/2 = 7. The refused reads d and e
  // leave no trace.
  EXPECT_EQ(set.same.total, 9);
  EXPECT_EQ(set.same.unique, 5);
  EXPECT_DOUBLE_EQ(set.same.normalised.value(), 7.0);
  EXPECT_EQ(set.opposite.total, 3);
  EXPECT_EQ(set.opposite.unique, 0);
  EXPECT_DOUBLE_EQ(set.opposite.normalised.value(), 1.0);

  tarn::StrandSums dot;  // a '.' locus: every read is on the opposite strand
  tarn::add_read(dot, '.', "a:5:1", '+');
  tarn::add_read(dot, '.', "a:5:1", '-');
  EXPECT_EQ(dot.same.total, 0);
  // Both reads count here, the '+' one and the '-' one: 5 + 5.
  EXPECT_EQ(dot.opposite.total, 10);

  tarn::StrandSums big;  // sums past 32 bits keep their value
  tarn::add_read(big, '+', "a:2000000000:1", '+');
  tarn::add_read(big, '+', "b:2000000000:1", '+');
  EXPECT_EQ(big.same.total, 4000000000LL);

  tarn::LocusTally tally;
  // A read with 0 hits cannot be divided, so it is counted in skipped_reads and adds nothing to
  // the window sums.
  tarn::add_window_read(tally, '+', "x:1:0", '+');
  tarn::add_window_read(tally, '+', "x:1:1", '+');
  EXPECT_EQ(tally.skipped_reads, 1);
  EXPECT_EQ(tally.window.same.total, 1);
}

TEST(SplitReadLine, NameAndStrandOfAQueryLine) {
  const tarn::ReadLine r = tarn::split_read_line("chr1\t100\t136\tr:2:1\t-");
  EXPECT_EQ(r.name, "r:2:1");
  EXPECT_EQ(r.strand, '-');
  // A line without a strand column gives '\0', which differs from both '+' and '-'.
  EXPECT_EQ(tarn::split_read_line("chr1\t100\t136").strand, '\0');
}

// ----- input line rules --------------------------------------------------------------

TEST(ClusterLine, LocationSplitAtTheLastColon) {
  struct Case {
    const char *cut;
    const char *expected;  // nullptr: left out
  };
  // "HLA-A*01:01:100-200" shows why the last colon counts: a split at the first would cut the
  // name. In "chrUn-1:1290-1310" the dash in the name must survive as well. The two values are
  // joined as "35:0.5", and a line without them gets three columns. Empty or backward ranges,
  // non-numeric positions and an empty name are left out.
  const Case cases[] = {
      {"chr2L:1000-2000\t35\t0.5", "chr2L\t1000\t2000\t35:0.5"},
      {"chr3R:500-800", "chr3R\t500\t800"},
      {"chrUn-1:1290-1310\t7\t1", "chrUn-1\t1290\t1310\t7:1"},
      {"HLA-A*01:01:100-200\t7\t1", "HLA-A*01:01\t100\t200\t7:1"},
      {"chr1:500-500\t1\t1", nullptr},
      {"chr1:600-500\t1\t1", nullptr},
      {"chr1:abc-500\t1\t1", nullptr},
      {"chr1-500\t1\t1", nullptr},
      {"chr1:5000000000000-5000000000001", nullptr},  // more digits than sort-bed takes
      {":1-5", nullptr},
  };
  for (const Case &c : cases) {
    const auto got = tarn::cluster_bed_line(c.cut);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << c.cut;
    } else {
      // value_or turns a missing result into a text that cannot match, so the test reports a
      // mismatch instead of reading an empty optional.
      EXPECT_EQ(got.value_or("(none)"), c.expected) << c.cut;
    }
  }
}

TEST(ClusterLine, SameAsTheSedChainForPlainNames) {
  // For names without '-' or ':' the cluster file is what a grep/cut/sed/tr
  // chain of text tools makes of the coverage file: the rule written as such a
  // chain, run by the shell.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tarn-sed-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string coverage = (dir / "cov.txt").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the commands below read it.
  std::ofstream(coverage) << "##id:start-stop\tlocation\n"
                             "##c1\tchr2L:1000-2000\tx\tx\tx\t35\tx\tx\t0.5\n"
                             "##c2\tchrX:5-90\tx\tx\tx\t7-1\tx\tx\t-2\n"
                             "##c3\tchr4:10-20\n"
                             "plain line\n";
  // The chain for c2: "chrX:5-90", "7-1" and "-2" become "chrX-5-90-7-1:-2" after the three sed
  // steps. tr then makes each dash a tab, and the last sed removes the tab after the colon, giving
  // chrX, 5, 90, 7 and "1:2". So dashes in the values split columns or disappear, and the tool has
  // to do the same.
  const std::string sed_chain =
      "grep '^##' " + coverage +
      " | grep -v 'id:start-stop' | cut -f2,6,9 | sed 's/:/-/' | sed 's/\t/-/' | sed 's/\t/:/' | "
      "tr '-' '\t' | sed -e 's/:\t/:/'";
  std::string ours;
  tarn::read_command(tarn::cluster_select_command(coverage), [&](const char *line) {
    // A line that is left out adds a marker which the shell chain never prints, so a wrongly
    // refused line fails the comparison instead of shortening both sides.
    ours += tarn::cluster_bed_line(line).value_or("(left out)") + "\n";
  });
  EXPECT_EQ(ours, shell_output(sed_chain));
  std::filesystem::remove_all(dir);
}

TEST(ReadLine, SoundWhenSortBedTakesIt) {
  struct Case {
    std::string line;
    bool sound;
  };
  // id is the longest fourth column accepted, and one more character is refused. head is padded in
  // the cases below to whole lines of 41107 and 41108 characters, either side of the line limit.
  const std::string id(8191, 'n'), head = "chr1\t10\t20\tr:1:1\t";
  const Case cases[] = {
      // sort-bed's limits, each at its edge
      {std::string(127, 'c') + "\t1\t2\tr:1:1\t+", true},
      {std::string(128, 'c') + "\t1\t2\tr:1:1\t+", false},
      {"chr1\t1\t2\t" + id + "\t+", true},
      {"chr1\t1\t2\t" + id + "n\t+", false},
      {head + std::string(41107 - head.size(), 's'), true},
      {head + std::string(41108 - head.size(), 's'), false},
      // names sort-bed reads as headers, or cuts at a blank
      {"#chr1\t1\t2\tr:1:1\t+", false},
      {"@chr1\t1\t2\tr:1:1\t+", false},
      {"track1\t1\t2\tr:1:1\t+", false},
      {"browserX\t1\t2\tr:1:1\t+", false},
      {"chr 1\t1\t2\tr:1:1\t+", false},
      {"brow\t1\t2\tr:1:1\t+", true},

      {"chr1\t100\t136\tr:1:1\t+", true},
      {"chr1\t0\t1", true},
      {"chr1\t0100\t0200\tr\t+", true},
      {"chr1\t136\t136\tr:1:1\t+", false},
      {"chr1\t200\t136\tr:1:1\t+", false},
      {"chr1\tx\t136\tr:1:1\t+", false},
      {"chr1\t-5\t136\tr:1:1\t+", false},
      {"chr1\t\t100\t136\tr:1:1", false},
      {"chr1\t100", false},
      {"\t100\t136\tr:1:1\t+", false},
      {"chr1\t1\t1234567890123\tr:1:1\t+", false},
  };
  // The rule is what the real sort-bed does with each line as a file of its own.
  const std::string sort_bed = tarn::find_on_path("sort-bed");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tarn-sound-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const Case &c : cases) {
    // Failure messages show the first 40 characters, since some of the lines are tens of thousands
    // long.
    const std::string shown = c.line.substr(0, 40);
    EXPECT_EQ(tarn::is_sound_read_line(c.line), c.sound) << shown;
    // Without sort-bed on the PATH just the tool's own rule is checked against the table.
    if (sort_bed.empty()) continue;
    std::ofstream((dir / "line.bed").string()) << c.line << "\n";
    // Any output counts as the line being taken. Error text is sent away so that it cannot be
    // mistaken for output.
    const std::string taken =
        shell_output(tarn::shell_quote(sort_bed) + " " + (dir / "line.bed").string() + " 2>/dev/null");
    EXPECT_EQ(!taken.empty(), c.sound) << "sort-bed on " << shown;
  }
  std::filesystem::remove_all(dir);
}

// ----- shell words and working-file names ----------------------------------------------

TEST(ShellWords, QuotedTextReachesTheShellUnchanged) {
  // Each text holds something the shell would act on if it were unquoted: blanks, a command
  // separator, a single quote, command substitution, a backslash or a wildcard.
  const char *texts[] = {"plain", "with blank", "a;touch x", "it's", "$(echo no)", "`x`", "\\n", "*"};
  for (const char *text : texts)
    EXPECT_EQ(shell_output("printf '%s' " + tarn::shell_quote(text)), text) << text;
}

TEST(ShellWords, LiteralPatternMatchesOnlyItself) {
  const char *names[] = {"a*b", "x[1", "^a", "a$", "a\\b", "a.b", "a]b", "chr1"};
  // Holds near misses along with the names: read as a pattern, "a*b" would match "aab" and "a.b"
  // would match "aXb". "chr10" would match "chr1" if the end were not anchored.
  const std::string lines = "a*b\naab\nx[1\n^a\na$\na\\b\na.b\naXb\na]b\nchr1\nchr10\n";
  for (const char *name : names) {
    // The anchors are added outside bre_literal, so they keep their special meaning while a '^' or
    // '$' inside the name loses its own.
    const std::string command = "printf '%s' " + tarn::shell_quote(lines) + " | LC_ALL=C grep " +
                                tarn::shell_quote("^" + tarn::bre_literal(name) + "$");
    EXPECT_EQ(shell_output(command), std::string(name) + "\n") << name;
  }
}

TEST(WorkFiles, ChromosomeTagsAreUniqueFileNames) {
  struct Case {
    const char *chrom, *tag;
  };
  // '%' is encoded itself, so a name that already contains "%2F" cannot end up with the tag of a
  // name containing '/'. "sub" and the ending ".sorted" are changed too, since unchanged they
  // could coincide with working files such as z0-123-sub.sorted; "sub1" carries no such risk and
  // stays.
  const Case cases[] = {{"chr1", "chr1"},          {"chrUn/1", "chrUn%2F1"}, {"a%2Fb", "a%252Fb"},
                        {"sub", "%73ub"},          {"sub1", "sub1"},         {"x.sorted", "x%2Esorted"},
                        {"chr1.1", "chr1.1"},      {"a*b", "a*b"}};
  for (const Case &c : cases) EXPECT_EQ(tarn::chrom_file_tag(c.chrom), c.tag) << c.chrom;
  // A tag too long for a file name keeps its beginning and a hash of the whole
  // name: names alike but for their end get tags of their own.
  const std::string slashes(100, '/');  // 300 characters once encoded
  EXPECT_EQ(tarn::chrom_file_tag(std::string(200, 'c')), std::string(200, 'c'));
  const std::string a = tarn::chrom_file_tag(slashes + "a"), b = tarn::chrom_file_tag(slashes + "b");
  EXPECT_NE(a, b);
  // 160 characters of the encoded name, the two characters "%~" and 16 characters of hash make
  // 178.
  EXPECT_EQ(a.size(), 178u);
  std::string encoded;
  for (int i = 0; i < 100; ++i) encoded += "%2F";
  // The cut at 160 falls inside an encoded slash: 53 times "%2F" is 159 characters, and one '%'
  // follows. The "%~" mark cannot come from encoding, where hex digits follow the '%'.
  EXPECT_EQ(a.substr(0, 162), encoded.substr(0, 160) + "%~");
  const tarn::WorkFiles files{123};
  EXPECT_EQ(files.reads("chrUn/1"), "z0-123-chrUn%2F1");
  // Ownership needs the exact number and a known form of name: 1234 and 12 belong to other runs
  // although they share digits with 123, and "z1-123.bed.old" has an ending the tool does not use.
  for (const char *mine : {"z0-123-chr1", "z0-123-sub.sorted", "z-123-cluster.bed", "z1-123.bed.sorted",
                           "z2-123.bed", "z9-123"})
    EXPECT_TRUE(files.owns(mine)) << mine;
  for (const char *other : {"z0-1234-chr1", "z-12-cluster.bed", "z9-1234", "z1-123.bed.old", "genes.bed"})
    EXPECT_FALSE(files.owns(other)) << other;
}

TEST(Programs, MissingOrBrokenMergeBedIsNamed) {
  // An empty message means that the program could be run, so this test needs a working mergeBed
  // and, further down, sort-bed on the PATH.
  EXPECT_EQ(tarn::missing_program_message(tarn::default_merge_bed()), "");
  EXPECT_NE(tarn::missing_program_message("/nonexistent/mergeBed").find("/nonexistent/mergeBed"),
            std::string::npos);
  // This program exists but exits with a failure, so it is reported differently from a path that
  // is not there.
  EXPECT_NE(tarn::missing_program_message("/bin/false").find("cannot run"), std::string::npos);
  EXPECT_FALSE(tarn::find_on_path("sort-bed").empty());
  EXPECT_TRUE(tarn::find_on_path("no-such-program-here").empty());
}

TEST(Programs, AMergeBedThatFailsMidRunStopsTheCount) {
  // It passes the check at the start (-i /dev/null) and then fails, as one
  // replaced or removed during a long run would: no length of 0 as if counted.
  tool_test::TempDir dir("failing-mergebed");
  const std::filesystem::path home = std::filesystem::current_path();
  // The inputs below are given by relative names, so the test works inside its own directory and
  // goes back to the earlier one at the end.
  std::filesystem::current_path(dir.path);
  std::ofstream("cov.txt") << "##id:start-stop\tlocation\n";
  std::ofstream("reads.bed") << "chr2L\t1300\t1336\ta:5:1\t0\t+\n";
  std::ofstream("mergeBed") << "#!/bin/sh\n[ \"$2\" = /dev/null ] && exit 0\nexit 3\n";
  std::filesystem::permissions("mergeBed", std::filesystem::perms::owner_all);
  tarn::Pid = 4242;
  tarn::PipelineEngine engine({"genes.bed", "cov.txt", "reads.bed"}, (dir.path / "mergeBed").string());
  tarn::InputNotes notes;
  ASSERT_TRUE(engine.prepare(notes));
  // The model is handed over directly in a job; no genes.bed is written in this directory.
  const std::vector<Entry> models = {bed_model("chr2L\t1000\t2000\tg1\t0\t+\t1200\t1800\t0\t1\t1000,\t0,")};
  tarn::LocusJob job{tarn::build_locus(models, 500), {}};
  tarn::Progress progress(stderr, false);
  // Capturing starts just before the count, so the text holds what count writes to stderr.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(engine.count(std::span<tarn::LocusJob>(&job, 1), progress));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("failed (exit status 3) on the regions of locus g1; counting stopped"), std::string::npos)
      << said;
  std::filesystem::current_path(home);
}

// ----- options -------------------------------------------------------------------------

TEST(Options, ValuesAsTheCLibraryReadsThem) {
  struct WindowCase {
    const char *text;
    int window;
  };
  // 4294967396 is 2^32 + 100, and its low 32 bits read as 100. The 20-digit number is beyond 64
  // bits and ends, like -20, at the default of 500. Text without a leading number reads as 0, and
  // "  +42x" is read up to the x.
  for (const WindowCase &c : {WindowCase{"100", 100}, {"-20", 500}, {"0", 0}, {"abc", 0},
                              {"  +42x", 42}, {"4294967396", 100}, {"99999999999999999999", 500}})
    EXPECT_EQ(tarn::extend_window_from(c.text), c.window) << c.text;
  // One million divided by the number of reads: 1000000 / 20000000 = 0.05. A negative number gives
  // the neutral factor 1, while 0 and text without a number give infinity.
  EXPECT_DOUBLE_EQ(tarn::rpm_from("20000000"), 0.05);
  EXPECT_DOUBLE_EQ(tarn::rpm_from("-5"), 1.0);
  EXPECT_TRUE(std::isinf(tarn::rpm_from("0")));
  EXPECT_TRUE(std::isinf(tarn::rpm_from("reads")));
}

TEST(Options, ReadLeftToRight) {
  using tarn::OptionOutcome;
  auto read = [](std::vector<std::string> args) { return tarn::read_options(args); };

  // -ext sets the same window as -e, so the later 200 replaces 100. -i and its value are passed
  // over without stopping the run.
  tarn::Options o = read({"-i", "reads.sam", "-r", "genes.bed", "-ext", "100", "-l", "-e", "200"});
  EXPECT_EQ(o.outcome, OptionOutcome::run);
  EXPECT_EQ(o.paths.genes, "genes.bed");
  EXPECT_EQ(o.extend_window, 200);
  EXPECT_EQ(o.cluster_only, 1);

  // The first -v is taken as the value of -r, so the second one is the option that names the
  // coverage file. Of the two -m options the last counts.
  o = read({"-r", "-v", "-v", "cov", "-m", "a", "-m", "b", "stray", "-"});
  EXPECT_EQ(o.paths.genes, "-v");  // a value is taken whatever it looks like
  EXPECT_EQ(o.paths.coverage, "cov");
  EXPECT_EQ(o.paths.mapping, "b");
  EXPECT_EQ(tarn::missing_path_message(o), "");
  EXPECT_EQ(tarn::missing_path_message(read({"-r", "g", "-m", "m"})), "");  // no clusters
  // With -l the coverage file is required; in the case above, without -l, it may be left out.
  EXPECT_NE(tarn::missing_path_message(read({"-r", "g", "-m", "m", "-l"})).find("-v"), std::string::npos);
  EXPECT_NE(tarn::missing_path_message(read({"-r", "g", "-v", "c"})).find("-m"), std::string::npos);

  o = read({"-r", "g", "-e"});
  EXPECT_EQ(o.outcome, OptionOutcome::missing_value);
  EXPECT_NE(o.message.find("-e"), std::string::npos);

  // Reading stops at -h, so the window keeps the 7 from its left and the 9 is never seen.
  o = read({"-e", "7", "-h", "-e", "9"});
  EXPECT_EQ(o.outcome, OptionOutcome::help);
  EXPECT_EQ(o.extend_window, 7);

  // -o opens nothing while the options are read: the last names the report.
  o = read({"-o", "first.tsv", "-o", "/nonexistent-dir/out.tsv", "-o", "report.tsv", "-h"});
  EXPECT_EQ(o.outcome, OptionOutcome::help);
  EXPECT_EQ(o.out_path, "report.tsv");
  // The replaced report paths are kept in the order given, including one whose directory does not
  // exist, since no path is opened at this stage.
  EXPECT_EQ(o.earlier_out_paths, (std::vector<std::string>{"first.tsv", "/nonexistent-dir/out.tsv"}));
}

TEST(Options, DoubleDashArguments) {
  using tarn::EngineKind;
  using tarn::OptionOutcome;
  // Options take effect from left to right, and help, version or an error stops the reading where
  // it stands: in "-e 3 --strand reverse -e 7" the window stays 3. A bare "--" ends nothing, so
  // the -e after it still counts. After -e, "--engine=pipeline" is used up as a value, so the
  // window reads as 0 and the engine stays native.
  const struct {
    std::vector<std::string> args;
    OptionOutcome outcome;
    EngineKind engine;
    int window;  // what the options to the left made of -e
  } cases[] = {
      {{"-r", "g"}, OptionOutcome::run, EngineKind::native, 500},
      {{"--engine=pipeline", "-e", "5"}, OptionOutcome::run, EngineKind::pipeline, 5},
      {{"--engine=pipeline", "--engine=native"}, OptionOutcome::run, EngineKind::native, 500},
      {{"--engine=native", "--engine=pipeline"}, OptionOutcome::run, EngineKind::pipeline, 500},
      {{"-e", "5", "--help", "-e", "9"}, OptionOutcome::help, EngineKind::native, 5},
      {{"--version", "-h"}, OptionOutcome::version, EngineKind::native, 500},
      {{"--engine=fast"}, OptionOutcome::bad_engine, EngineKind::native, 500},
      {{"--engine", "native"}, OptionOutcome::bad_engine, EngineKind::native, 500},
      // any other "--" option is refused where it stands
      {{"-e", "3", "--strand", "reverse", "-e", "7"}, OptionOutcome::unknown_option, EngineKind::native, 3},
      {{"--e", "7"}, OptionOutcome::unknown_option, EngineKind::native, 500},
      {{"--", "-e", "3"}, OptionOutcome::run, EngineKind::native, 3},
      {{"-e", "--engine=pipeline"}, OptionOutcome::run, EngineKind::native, 0},  // a value is a value
  };
  for (const auto &c : cases) {
    const tarn::Options o = tarn::read_options(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(o.outcome, c.outcome);
    EXPECT_EQ(o.engine, c.engine);
    EXPECT_EQ(o.extend_window, c.window);
  }
  EXPECT_NE(tarn::read_options({"--engine=fast"}).message.find("--engine=native"), std::string::npos);
  // The message names the option without the part from '=' on.
  EXPECT_EQ(tarn::read_options({"--strand=reverse"}).message, "tarnlocus: unknown option --strand");
}

TEST(Options, ArgumentsPassedOverAreEachTold) {
  // An unknown option is not known to take a value, so "-s 2" gives two warnings, one for the
  // option and one for the leftover 2. Values that are not clean numbers still run, and the
  // warning tells the number actually used.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"-r", "g.bed", "-e", "250", "-o", "out"}, {}},
      {{"-x", "-s", "2", "-T", "4"},
       {"tarnlocus: -x is no option of this tool; ignored", "tarnlocus: -s is no option of this tool; ignored",
        "tarnlocus: 2: an argument that is no option's value; ignored",
        "tarnlocus: -T is no option of this tool; ignored",
        "tarnlocus: 4: an argument that is no option's value; ignored"}},
      {{"-i", "file.sam"},
       {"tarnlocus: -i is no option of this tool; ignored (the mapping file is given with -m)",
        "tarnlocus: file.sam: an argument that is no option's value; ignored"}},
      {{"-ext", "250", "-"},
       {"tarnlocus: -ext is read as -e", "tarnlocus: -: an argument that is no option's value; ignored"}},
      {{"-e", "abc"}, {"tarnlocus: -e abc is no whole number of bases; the extension window reads as 0"}},
      {{"-e", "12kb"}, {"tarnlocus: -e 12kb is no whole number of bases; the extension window reads as 12"}},
      {{"-e", "-5"}, {"tarnlocus: -e -5: a negative extension window; the default of 500 is used"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const tarn::Options o = tarn::read_options(c.args);
    EXPECT_EQ(o.outcome, tarn::OptionOutcome::run);
    // Compares the whole list, so an extra, missing or reordered warning fails as well as a
    // changed text.
    EXPECT_EQ(o.warnings, c.warnings);
  }
}

TEST(Options, LongOptionsWithValues) {
  using tarn::OptionOutcome;
  // Values are given both as the next argument and after '=', and the flags without values stand
  // between them to show that they do not swallow what follows.
  const tarn::Options o = tarn::read_options(
      {"--threads", "8", "--counts-in-names", "--read-spans", "--reference=ref.fa", "--aliases", "al.tsv",
       "--samples", "s.tsv", "--out-dir", "out", "--matrix-column", "Uni_Locus", "--summary=sum_mqc.tsv",
       "-e", "9"});
  EXPECT_EQ(o.outcome, OptionOutcome::run);
  EXPECT_EQ(o.threads, 8);
  EXPECT_TRUE(o.counts_in_names);
  EXPECT_TRUE(o.read_spans);
  EXPECT_EQ(o.reference, "ref.fa");
  EXPECT_EQ(o.aliases, "al.tsv");
  EXPECT_EQ(o.samples, "s.tsv");
  EXPECT_EQ(o.out_dir, "out");
  EXPECT_EQ(o.matrix_column, "Uni_Locus");
  EXPECT_EQ(o.summary, "sum_mqc.tsv");
  EXPECT_EQ(o.extend_window, 9);
  // --merge collects arguments until the next option, so a.tsv and b.tsv are its files and
  // --out-dir keeps its own value.
  const tarn::Options merged = tarn::read_options({"--merge", "a.tsv", "b.tsv", "--out-dir", "d"});
  EXPECT_EQ(merged.merge, (std::vector<std::string>{"a.tsv", "b.tsv"}));
  EXPECT_EQ(merged.out_dir, "d");
  EXPECT_EQ(tarn::read_options({}).threads, 1);
  // 0 is an accepted thread count and is passed on as it stands, unlike -2 or 99999 below.
  EXPECT_EQ(tarn::read_options({"--threads=0"}).threads, 0);

  // An empty value after '=' is a bad value for the number in --threads, but a missing value for
  // the path in --reference. --merge directly followed by another option has no files and counts
  // as missing its value.
  const struct {
    std::vector<std::string> args;
    OptionOutcome outcome;
  } bad[] = {
      {{"--threads"}, OptionOutcome::missing_value},
      {{"--threads", "x"}, OptionOutcome::bad_value},
      {{"--threads", "-2"}, OptionOutcome::bad_value},
      {{"--threads="}, OptionOutcome::bad_value},
      {{"--threads", "99999"}, OptionOutcome::bad_value},
      {{"--aliases"}, OptionOutcome::missing_value},
      {{"--reference="}, OptionOutcome::missing_value},
      {{"--merge", "-o", "x"}, OptionOutcome::missing_value},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const tarn::Options o = tarn::read_options(c.args);
    EXPECT_EQ(o.outcome, c.outcome);
    EXPECT_TRUE(o.message.starts_with("tarnlocus: ")) << o.message;
  }
}

TEST(Inputs, UnreadableAndCompressedFilesAreTold) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tarn-inputs-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain").string(), packed = (dir / "packed").string();
  std::ofstream(plain) << "chr1\t1\t2\n";
  // The two bytes that open a gzip file, then the code for deflate. Three bytes without any valid
  // data after them are enough to be recognised.
  std::ofstream(packed, std::ios::binary) << "\x1f\x8b\x08";
  EXPECT_EQ(tarn::inspect_input(plain, nullptr), tarn::InputState::readable);
  EXPECT_EQ(tarn::inspect_input(packed, nullptr), tarn::InputState::gzip_compressed);
  // A directory is reported in the same way as a path that does not exist.
  EXPECT_EQ(tarn::inspect_input(dir.string(), nullptr), tarn::InputState::cannot_open);
  EXPECT_EQ(tarn::inspect_input((dir / "none").string(), nullptr), tarn::InputState::cannot_open);
  // The third path is the mapping file. The first two can be read, so the message has to name the
  // third by its role and its path.
  const std::string message = tarn::unreadable_input_message({plain, plain, (dir / "none").string()});
  EXPECT_NE(message.find("mapping file"), std::string::npos);
  EXPECT_NE(message.find("none"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(PendingFile, AppearsOnlyWhenCommitted) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tarn-pending-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "report.tsv").string();
  std::string error;
  {
    // Declared in its own block so that its destructor runs before the directory is checked.
    tarn::PendingFile file;
    ASSERT_TRUE(file.open(path, error)) << error;
    std::fputs("half a report\n", file.stream());
    // Nothing may appear under the final name while the report is being written, so a reader never
    // finds half of one.
    EXPECT_FALSE(std::filesystem::exists(path));
  }  // never committed: nothing is left
  // Counts what is in the directory: zero means that dropping the file also removed whatever held
  // the unfinished text.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 0);
  tarn::PendingFile file;
  ASSERT_TRUE(file.open(path, error)) << error;
  std::fputs("whole\n", file.stream());
  ASSERT_TRUE(file.commit(error)) << error;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "whole");
  // Exactly one entry, the report itself, so the commit leaves no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  tarn::PendingFile missing;
  // The parent directory does not exist, so open itself fails and puts the path in the error text,
  // rather than leaving the failure to commit.
  EXPECT_FALSE(missing.open((dir / "no" / "x.tsv").string(), error));
  EXPECT_NE(error.find("no/x.tsv"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
