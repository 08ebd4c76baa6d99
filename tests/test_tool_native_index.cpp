// The interval indexes against plain overlap tests over every interval, and
// the set of distinct lines against std::set.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "distinct_lines.h"
#include "native_index.h"

namespace tarn {
namespace {

// The ends are exclusive, so intervals that merely touch do not overlap: 100-200 against 200-300
// fails on 200 < 200. The random index tests take their expected answers from this.
bool overlap(int64_t a, int64_t b, const Region &r) { return a < r.end && r.start < b; }

TEST(NativeIndex, UnionLength) {
  const struct {
    std::vector<Region> regions;
    int64_t length;
  } cases[] = {
      {{}, 0},
      {{{500, 1200}, {1100, 1300}, {1800, 2500}}, 1500},
      {{{1800, 2500}, {500, 1200}, {1100, 1300}}, 1500},  // any order
      {{{100, 200}, {200, 300}}, 200},                    // touching
      {{{100, 200}, {100, 200}, {150, 160}}, 100},        // repeated and nested
  };
  for (auto c : cases) EXPECT_EQ(union_length(c.regions), c.length);

  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    std::vector<Region> regions;
    // One flag for each base. The largest start is 379 and the longest region 20, so no end passes
    // 399 and the marking stays inside the 400 flags.
    std::vector<bool> base(400);
    for (int i = rng() % 12; i > 0; --i) {
      const int64_t s = rng() % 380, e = s + 1 + rng() % 20;
      regions.push_back({s, e});
      for (int64_t x = s; x < e; ++x) base[x] = true;
    }
    EXPECT_EQ(union_length(regions), std::count(base.begin(), base.end(), true));
  }
}

TEST(NativeIndex, SegmentLabelsMatchEveryOverlap) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    // Labels with a few pieces each, some long (windows) and many short (exons).
    std::map<size_t, std::vector<Region>> pieces;
    const int labels = 1 + rng() % 30;
    for (size_t l = 0; l < static_cast<size_t>(labels); ++l) {
      const int64_t base = rng() % 5000;
      for (int i = 1 + rng() % 4; i > 0; --i) {
        const int64_t s = base + rng() % 2000;
        // The key steps by three, so labels have gaps (0, 3, 6) and an index that gave back a
        // label's rank instead of the label would fail.
        pieces[l * 3].push_back({s, s + 1 + static_cast<int64_t>(rng() % (rng() % 2 ? 40 : 1500))});
      }
      merge_in_place(pieces[l * 3]);
    }
    SegmentIndex index;
    for (const auto &[label, list] : pieces)
      for (const Region &r : list) index.add(r.start, r.end, label);
    index.build();

    std::vector<int64_t> starts;
    // The cast comes before the subtraction because the generator's values are unsigned and 0 -
    // 100 would wrap. Starts run from -100, ahead of every piece, to 7899.
    for (int q = 0; q < 400; ++q) starts.push_back(static_cast<int64_t>(rng() % 8000) - 100);
    if (round % 2) std::sort(starts.begin(), starts.end());  // the hinted path
    for (int64_t a : starts) {
      const int64_t b = a + 1 + rng() % (rng() % 10 ? 40 : 3000);
      // Both sides are sets, so a label reported twice for one query passes, while a missing or an
      // extra label does not.
      std::set<size_t> got, want;
      index.for_each_label(a, b, [&](size_t label) { got.insert(label); });
      for (const auto &[label, list] : pieces)
        for (const Region &r : list)
          if (overlap(a, b, r)) want.insert(label);
      ASSERT_EQ(got, want) << "round " << round << " read " << a << "-" << b;
    }
  }
}

TEST(NativeIndex, EmptyIndexAndEdges) {
  SegmentIndex none;
  none.build();
  int calls = 0;
  none.for_each_label(0, 100, [&](size_t) { ++calls; });
  EXPECT_EQ(calls, 0);

  SegmentIndex one;
  one.add(100, 200, 5);
  one.build();
  // 0-100 and 200-300 only touch the segment 100-200, while 199-300 and 0-101 share exactly one
  // base with it.
  for (auto [a, b, hit] : {std::tuple{0, 100, false}, {199, 300, true}, {200, 300, false}, {0, 101, true}}) {
    bool seen = false;
    one.for_each_label(a, b, [&](size_t label) { seen = label == 5; });
    EXPECT_EQ(seen, hit) << a << "-" << b;
  }
}

TEST(NativeIndex, CoverSetMatchesEveryOverlap) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<Region> clusters;
    CoverSet cover;
    for (int i = rng() % 15; i > 0; --i) {
      const int64_t s = rng() % 3000, e = s + 1 + rng() % 200;
      clusters.push_back({s, e});
      cover.add(s, e);
    }
    cover.build();
    std::vector<int64_t> starts;
    // Clusters end at 3199 at the latest and starts go up to 3299, so some queries can lie behind
    // the whole set. A round may also have no clusters, and then each answer must be false.
    for (int q = 0; q < 200; ++q) starts.push_back(rng() % 3300);
    if (round % 2) std::sort(starts.begin(), starts.end());
    for (int64_t a : starts) {
      const int64_t b = a + 1 + rng() % 60;
      bool want = false;
      for (const Region &r : clusters) want = want || overlap(a, b, r);
      ASSERT_EQ(cover.overlaps(a, b), want) << a << "-" << b;
    }
  }
}

TEST(DistinctLines, KeepsEachKeyOnceThroughListAndTable) {
  std::mt19937 rng(23);
  DistinctLines lines;
  for (int round = 0; round < 60; ++round) {
    std::set<std::string> seen;
    const int keys = round % 3 == 0 ? 5000 : static_cast<int>(rng() % 40);  // both regimes
    for (int i = 0; i < keys; ++i) {
      // Up to two zero bytes are appended, so 7 and 7 followed by a zero byte must stay different
      // keys: the length counts, not the end of a C string.
      std::string key = std::to_string(rng() % (keys + 1)) + std::string(rng() % 3, '\0');
      char *at = lines.reserve(key.size());
      std::copy(key.begin(), key.end(), at);
      ASSERT_EQ(lines.keep_if_new(), seen.insert(key).second) << round << " " << key;
      ASSERT_EQ(lines.last(), key);
    }
    EXPECT_EQ(lines.size(), seen.size());
    lines.clear();
    EXPECT_EQ(lines.size(), 0u);
  }
  char *at = lines.reserve(0);  // an empty key is a key too
  (void)at;
  EXPECT_TRUE(lines.keep_if_new());
  lines.reserve(0);
  EXPECT_FALSE(lines.keep_if_new());
}

TEST(DistinctLines, HashListFindsTheRepeatedHashes) {
  std::mt19937_64 rng(31);
  for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{2500000}}) {  // across blocks
    HashList list;
    std::map<uint64_t, int> times;
    for (size_t i = 0; i < n; ++i) {
      // The product wraps at 64 bits, but an odd factor maps different draws to different hashes,
      // so repeats come from repeated draws alone.
      const uint64_t h = rng() % (n + 1) * 0x9e3779b97f4a7c15ull;
      list.push(h);
      ++times[h];
    }
    // The map's order makes this list ascending, with each repeated hash in it once however often
    // it was pushed; repeated() must match that order too.
    std::vector<uint64_t> want;
    for (const auto &[h, k] : times)
      if (k > 1) want.push_back(h);
    EXPECT_EQ(list.repeated(), want) << n;
  }
}

}  // namespace
}  // namespace tarn
