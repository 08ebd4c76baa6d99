// The in-place read split against a literal model of the pipelines' text path:
// cut's output joined as text, the filter as a regular expression, the line
// reader's trimming, sort-bed's limits and rewrite (as measured on
// BEDOPS 2.4.41), and the counting's split of the printed line with the
// library's splitter.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "counting.h"
#include "read_split.h"

namespace tarn {
namespace {

struct Printed {
  std::string line;  // as sort-bed prints it
  std::string name;
  char strand;
  bool operator==(const Printed &) const = default;
};

struct Split {
  std::vector<Printed> reads;
  long malformed = 0;
  bool operator==(const Split &) const = default;
};

// ----- the model --------------------------------------------------------------

std::vector<std::string> tab_fields(const std::string &line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

std::string model_cut(const std::string &line) {
  const std::vector<std::string> f = tab_fields(line);
  std::string out;
  for (size_t i : {0, 1, 2, 3, 5})
    if (i < f.size()) out += (out.empty() && i == 0 ? "" : "\t") + f[i];
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// sort-bed's view of one read-file line: refused (nullopt-like false), or printed.
bool model_sort_bed(const std::string &line, std::string &printed) {
  const std::vector<std::string> f = tab_fields(line);
  if (f.size() < 3 || f[0].empty()) return false;
  auto digits = [](const std::string &s) {
    return !s.empty() && s.size() <= 12 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(f[1]) || !digits(f[2]) || std::stoll(f[2]) <= std::stoll(f[1])) return false;
  const std::string &chrom = f[0];
  if (line.size() > 41107 || chrom.size() > 127 || chrom.find(' ') != std::string::npos) return false;
  for (const char *header : {"#", "@", "track", "browser"})
    if (chrom.rfind(header, 0) == 0) return false;
  const size_t third = line.find('\t', chrom.size() + f[1].size() + 2);
  std::string rest = third == std::string::npos ? "" : line.substr(third);
  size_t lead = 0;
  while (lead < rest.size() && space(rest[lead])) ++lead;
  rest = rest.substr(lead);
  size_t id = 0;
  while (id < rest.size() && !space(rest[id])) ++id;
  if (id > 8191) return false;
  printed = chrom + "\t" + std::to_string(std::stoll(f[1])) + "\t" + std::to_string(std::stoll(f[2])) +
            (rest.empty() ? "" : "\t" + rest);
  return true;
}

Split model_split(const std::string &line) {
  Split out;
  const std::string cut = model_cut(line);
  static const std::regex filter(":[0-9]{1,2}\t");
  if (!std::regex_search(cut, filter)) return out;
  std::string text = cut;
  while (!text.empty() && blank(text.back())) text.pop_back();
  if (text.empty()) return out;
  std::string printed;
  if (!model_sort_bed(text, printed)) {
    ++out.malformed;
    return out;
  }
  const ReadLine read = split_read_line(printed.c_str());
  out.reads.push_back({printed, read.name, read.strand});
  return out;
}

// ----- the splitter -----------------------------------------------------------

// Through the splitter; `padded`: the line lies in a buffer that may be read
// beyond its end, as the line source's lines do.
Split native_split(const std::string &line, bool padded = false) {
  Split out;
  ReadSplitter splitter;
  const std::string_view first = std::string_view(line).substr(0, line.find('\t'));
  std::string buffer = line + std::string(padded_bytes, '\t');  // tabs beyond the end must not count
  const std::string_view text(buffer.data(), line.size());
  splitter.split(padded ? text : std::string_view(line), padded, is_sound_bed_chrom(first), out.malformed,
                 [&](const ReadFileLine &read) {
    std::string rest;
    append_printed_rest(read, rest);
    const NameAndStrand ns = name_and_strand(rest);
    if (read.plain) {  // the splitter's shortcut gives the same name and strand
      EXPECT_EQ(read.name, ns.name);
      EXPECT_EQ(read.strand, ns.strand);
    }
    if (read.counted) {  // and the short-line path the same counts
      const NameCounts want = name_counts(ns.name);
      EXPECT_EQ(read.counts_ok, want.ok);
      if (want.ok) {
        EXPECT_EQ(std::pair(read.copies, read.hits), std::pair(want.copies, want.hits));
      }
    }
    out.reads.push_back({std::string(read.chrom) + "\t" + std::to_string(read.start) + "\t" +
                             std::to_string(read.end) + rest,
                         std::string(ns.name), ns.strand});
  });
  return out;
}

TEST(NativeReadSplit, KnownLines) {
  const struct {
    const char *line;
    long malformed;
    const char *printed;  // "" when no read
    const char *name;
    char strand;
  } cases[] = {
      {"chr1\t100\t136\tr7:12:3\t0\t+", 0, "chr1\t100\t136\tr7:12:3\t+", "r7:12:3", '+'},
      {"chr1\t100\t136\tr7:12:150\t0\t+", 0, "", "", 0},         // 100+ hits: filtered
      {"chr1\t0100\t0136\tr:1:1\t0\t-", 0, "chr1\t100\t136\tr:1:1\t-", "r:1:1", '-'},
      {"chr1\t100\t100\tr:1:1\t0\t+", 1, "", "", 0},             // end not after start
      {"chr1\tx\t136\tr:1:1\t0\t+", 1, "", "", 0},
      {"chr1\t100\t136\tr:1:1\t0\t+\r", 0, "chr1\t100\t136\tr:1:1\t+", "r:1:1", '+'},
      {"chr1\t100\t136\t r:1:1\t0\t+", 0, "chr1\t100\t136\tr:1:1\t+", "r:1:1", '+'},
      {"chr1\t100\t136\t\t0\t+", 0, "", "", 0},                  // no name: filter fails
      {"chr1\t100\t136\tr:1:1\t0", 0, "", "", 0},                // no sixth column
      {"chr1\t100\t136\tr:1:1\t0\t", 0, "chr1\t100\t136\tr:1:1", "r:1:1", 0},
      {"chr1\t100\t136\tr:1:1\t0\t\t+", 0, "chr1\t100\t136\tr:1:1", "r:1:1", 0},
      {"x:12\t100\t136\tname\t0\t+", 0, "x:12\t100\t136\tname\t+", "name", '+'},
      {"#x:1\t100\t136\tr:1:1\t0\t+", 1, "", "", 0},             // sort-bed reads it as a header
      {"chr 1\t100\t136\tr:1:1\t0\t+", 1, "", "", 0},            // sort-bed splits at the blank
      {"chr1\t1\t1000000000000\tr:1:1\t0\t+", 1, "", "", 0},     // 13 digits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    const Split got = native_split(c.line);
    EXPECT_EQ(got, model_split(c.line));
    EXPECT_EQ(native_split(c.line, true), got);
    EXPECT_EQ(got.malformed, c.malformed);
    if (*c.printed) {
      ASSERT_EQ(got.reads.size(), 1u);
      EXPECT_EQ(got.reads[0], (Printed{c.printed, c.name, c.strand}));
    } else {
      EXPECT_TRUE(got.reads.empty());
    }
  }
}

TEST(NativeReadSplit, SortBedLimits) {
  const std::string id(8191, 'n'), long_id(8192, 'n');
  EXPECT_EQ(native_split("chr1\t1\t2\t" + id + ":1:1\t0\t+").malformed, 1);
  EXPECT_EQ(native_split("chr1\t1\t2\t" + id.substr(4) + ":1:1\t0\t+").reads.size(), 1u);
  EXPECT_EQ(native_split("chr1\t1\t2\tr:1:1\t0\t" + long_id).reads.size(), 1u);
  const std::string chrom127(127, 'c');
  EXPECT_EQ(native_split(chrom127 + "\t1\t2\tr:1:1\t0\t+").reads.size(), 1u);
  EXPECT_EQ(native_split(chrom127 + "c\t1\t2\tr:1:1\t0\t+").malformed, 1);
  // 41107 characters in all is the longest line sort-bed takes.
  const std::string head = "chr1\t10\t20\tr:1:1\t";
  EXPECT_EQ(native_split(head + "0\t" + std::string(41107 - head.size(), 's')).reads.size(), 1u);
  EXPECT_EQ(native_split(head + "0\t" + std::string(41108 - head.size(), 's')).malformed, 1);
}

TEST(NativeReadSplit, LinesLongerThanTheLibraryLineBuffer) {
  // A long cut text is one line: no piece of it becomes a read of its own,
  // wherever the library's 163839-character buffer would have cut it.
  const std::string tail = "\tchr1\t5\t9\tq:1:1\t+";
  for (size_t filler : {163839 - 20, 163839 - 17, 163839 - 16, 163839 * 2 - 17}) {
    const std::string line = "chr1\t1\t2\tr:1:1\t0\t" + std::string(filler, 'x') + tail;
    SCOPED_TRACE(filler);
    const Split split = native_split(line);
    EXPECT_EQ(split, model_split(line));
    EXPECT_TRUE(split.reads.empty());
    EXPECT_EQ(split.malformed, 1);
  }
}

TEST(NativeReadSplit, RandomLinesAgreeWithTheTextModel) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "\t\t\t\t\t:::0123456789 \r\v+-.#ax";
  for (int round = 0; round < 200000; ++round) {
    std::string line;
    if (rng() % 2) {  // near a real line
      line = "chr1\t" + std::to_string(rng() % 300) + "\t" + std::to_string(rng() % 300) + "\tr" +
             std::string(rng() % 3, ':') + std::to_string(rng() % 4) + ":" + std::to_string(rng() % 120);
      const int extra = rng() % 4;
      for (int i = 0; i < extra; ++i) line += "\t" + std::string(1, alphabet[rng() % alphabet.size()]);
    }
    const int noise = rng() % 12;
    for (int i = 0; i < noise; ++i) {
      const size_t at = line.empty() ? 0 : rng() % (line.size() + 1);
      line.insert(at, 1, alphabet[rng() % alphabet.size()]);
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || !is_listed_chromosome(std::string_view(line).substr(0, tab)))
      continue;
    SCOPED_TRACE(::testing::PrintToString(line));
    const Split model = model_split(line);
    ASSERT_EQ(native_split(line), model);
    ASSERT_EQ(native_split(line, true), model);
  }
}

TEST(NativeReadSplit, ShortLinesReadCountsOffTheirMasks) {
  // Names of every shape in short lines: the counts the scanned path reads
  // are name_counts' own, and so are the coordinates.
  std::mt19937 rng(9);
  const std::string alphabet = "::::0123456789a +-";
  int counted = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string name;
    for (int n = rng() % 16; n > 0; --n) name += alphabet[rng() % alphabet.size()];
    const int64_t start = rng() % 2000000000, end = start + 1 + rng() % 99;
    const std::string line = "c\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t" + name + "\t0\t+";
    if (line.size() >= 64) continue;
    std::string buffer = line + std::string(padded_bytes, ':');
    ReadSplitter splitter;
    long malformed = 0;
    splitter.split(std::string_view(buffer.data(), line.size()), true, true, malformed, [&](const ReadFileLine &read) {
      ASSERT_EQ(read.start, start);
      ASSERT_EQ(read.end, end);
      if (!read.counted) return;
      ++counted;
      const NameCounts want = name_counts(read.name);
      ASSERT_EQ(read.counts_ok, want.ok) << name;
      if (want.ok) {
        ASSERT_EQ(read.copies, want.copies) << name;
        ASSERT_EQ(read.hits, want.hits) << name;
      }
    });
    ASSERT_EQ(malformed, 0) << line;
    ASSERT_EQ(native_split(line, true), model_split(line)) << line;
  }
  EXPECT_GT(counted, 1000);
}

TEST(NativeReadSplit, ChromosomeList) {
  EXPECT_TRUE(is_listed_chromosome("chr2L"));
  EXPECT_TRUE(is_listed_chromosome("chrUn-1:12"));
  EXPECT_FALSE(is_listed_chromosome(""));
  EXPECT_FALSE(is_listed_chromosome("chr1 "));
  EXPECT_FALSE(is_listed_chromosome("chr1\r"));
  EXPECT_FALSE(is_listed_chromosome("mytracks"));
  EXPECT_TRUE(is_listed_chromosome(std::string(163840, 'c')));  // read whole, however long
}

}  // namespace
}  // namespace tarn
