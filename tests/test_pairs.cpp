// Pruning name pairs to their 2-core.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The caller's side: two arrays of heap strings. Whatever the routine leaves
// in the arrays is freed here, so a leak checker sees every removed pair's
// strings freed by the routine itself.
struct PairArrays {
    std::vector<char *> first, second;

    explicit PairArrays(const Pairs &pairs) {
        for (const auto &[a, b] : pairs) {
            first.push_back(strdup(a.c_str()));
            second.push_back(strdup(b.c_str()));
        }
    }
    ~PairArrays() {
        for (char *s : first) std::free(s);
        for (char *s : second) std::free(s);
    }
    int run() { return vesk::eliminate_singleton(first.data(), second.data(), static_cast<int>(first.size())); }

    // The first `left` slots as pairs; every slot behind them must be null.
    Pairs front(int left) const {
        Pairs out;
        for (int i = 0; i < static_cast<int>(first.size()); ++i) {
            if (i < left) {
                EXPECT_TRUE(first[i] && second[i]) << "slot " << i;
                if (first[i] && second[i]) out.emplace_back(first[i], second[i]);
            } else {
                EXPECT_EQ(first[i], nullptr) << "slot " << i;
                EXPECT_EQ(second[i], nullptr) << "slot " << i;
            }
        }
        return out;
    }
};

// The procedure spelt out step by step: normalise, remove duplicates, then
// recount every name from scratch and prune until nothing changes.
struct Reference {
    Pairs pairs;

    void remove(size_t i) {
        pairs[i] = pairs.back();
        pairs.pop_back();
    }
    static std::string trim(const std::string &s) {
        const char *blanks = " \t\r\n";
        const size_t from = s.find_first_not_of(blanks);
        if (from == std::string::npos) return "";
        return s.substr(from, s.find_last_not_of(blanks) - from + 1);
    }
    int run() {
        for (size_t i = 0; i < pairs.size();) {
            auto &[a, b] = pairs[i];
            a = trim(a);
            b = trim(b);
            if (a == b) {
                remove(i);
                continue;
            }
            if (a < b) std::swap(a, b);
            ++i;
        }
        for (size_t i = 0; i < pairs.size(); ++i)
            for (size_t j = i + 1; j < pairs.size();)
                if (pairs[j] == pairs[i]) remove(j);
                else ++j;
        for (;;) {
            std::vector<std::pair<std::string, int>> table;
            auto count = [&](const std::string &name) {
                for (auto &entry : table)
                    if (entry.first == name) return void(++entry.second);
                table.emplace_back(name, 1);
            };
            for (const auto &[a, b] : pairs) {
                count(a);
                count(b);
            }
            bool removed = false;
            for (const auto &[name, n] : table) {
                if (n > 1) continue;
                for (size_t i = 0; i < pairs.size();)
                    if (pairs[i].first == name || pairs[i].second == name) {
                        remove(i);
                        removed = true;
                    } else {
                        ++i;
                    }
            }
            if (!removed) return static_cast<int>(pairs.size());
        }
    }
};

TEST(EliminateSingleton, ListedCases) {
    struct Case {
        Pairs in, out;
    };
    const Case cases[] = {
        // The pair with pear goes, the triangle stays.
        {{{"kiwi", "lime"}, {"lime", "plum"}, {"plum", "kiwi"}, {"plum", "pear"}},
         {{"lime", "kiwi"}, {"plum", "lime"}, {"plum", "kiwi"}}},
        {{{"kiwi", "lime"}, {"lime", "plum"}}, {}},
        // A self-pair and a reversed duplicate go.
        {{{"kiwi", "kiwi"}, {"kiwi", "lime"}, {"lime", "kiwi"}, {"lime", "plum"}, {"plum", "kiwi"}},
         {{"plum", "kiwi"}, {"lime", "kiwi"}, {"plum", "lime"}}},
        // Names are trimmed before they are compared.
        {{{" kiwi", "lime "}, {"lime\t", "plum"}, {"plum\r\n", " kiwi "}},
         {{"lime", "kiwi"}, {"plum", "lime"}, {"plum", "kiwi"}}},
        // A chain hanging off a square goes, link by link.
        {{{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "a"}, {"d", "e"}, {"e", "f"}, {"f", "g"}},
         {{"b", "a"}, {"c", "b"}, {"d", "c"}, {"d", "a"}}},
        // Two triangles joined by a bridge keep the bridge.
        {{{"a", "b"}, {"b", "c"}, {"c", "a"}, {"c", "x"}, {"x", "y"}, {"y", "z"}, {"z", "x"}},
         {{"b", "a"}, {"c", "b"}, {"c", "a"}, {"x", "c"}, {"y", "x"}, {"z", "y"}, {"z", "x"}}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.size() << " pairs, first " << (c.in.empty() ? "" : c.in[0].first));
        PairArrays arrays(c.in);
        const int left = arrays.run();
        EXPECT_EQ(left, static_cast<int>(c.out.size()));
        EXPECT_EQ(arrays.front(left), c.out);
    }
}

TEST(EliminateSingleton, MatchesTheStepByStepProcedure) {
    std::mt19937 rng(7031);
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    const char *pads[] = {"", "", "", " ", "\t", "\r\n"};
    for (int round = 0; round < 2000; ++round) {
        const int alphabet = 2 + static_cast<int>(rng() % 11);
        const int n = static_cast<int>(rng() % 30);
        Pairs in;
        for (int i = 0; i < n; ++i) {
            auto name = [&] {
                return std::string(pads[rng() % 6]) + names[rng() % alphabet] + pads[rng() % 6];
            };
            in.emplace_back(name(), name());
        }
        testing::Message trace;
        trace << "round " << round << ":";
        for (const auto &[a, b] : in) trace << " [" << Reference::trim(a) << "|" << Reference::trim(b) << "]";
        SCOPED_TRACE(trace);
        Reference reference{in};
        const int expected = reference.run();
        PairArrays arrays(in);
        const int left = arrays.run();
        ASSERT_EQ(left, expected);
        ASSERT_EQ(arrays.front(left), reference.pairs);
    }
}

TEST(EliminateSingleton, LongChainsAndCyclesAtScale) {
    // A cycle of 20000 names with a chain of 30000 hanging off it: the
    // chain goes two links per round, the cycle stays whole.
    Pairs in;
    constexpr int kCycle = 20000, kChain = 30000;
    for (int i = 0; i < kCycle; ++i) in.emplace_back("c" + std::to_string(i), "c" + std::to_string((i + 1) % kCycle));
    in.emplace_back("c0", "t0");
    for (int i = 0; i + 1 < kChain; ++i) in.emplace_back("t" + std::to_string(i), "t" + std::to_string(i + 1));
    PairArrays arrays(in);
    const int left = arrays.run();
    EXPECT_EQ(left, kCycle);
    for (const auto &[a, b] : arrays.front(left)) {
        EXPECT_EQ(a[0], 'c');
        EXPECT_EQ(b[0], 'c');
    }
}

TEST(EliminateSingleton, EmptySlotsAndDegenerateCalls) {
    // Running again over slots that an earlier run emptied: pairs missing a
    // name are dropped like self-pairs.
    PairArrays arrays({{"kiwi", "lime"}, {"lime", "plum"}, {"plum", "kiwi"}, {"plum", "pear"}});
    ASSERT_EQ(arrays.run(), 3);
    std::free(arrays.second[0]);
    arrays.second[0] = nullptr;
    EXPECT_EQ(arrays.run(), 0);
    arrays.front(0);

    EXPECT_EQ(vesk::eliminate_singleton(nullptr, nullptr, 0), 0);
    EXPECT_EQ(vesk::eliminate_singleton(nullptr, nullptr, 3), -1);
}

}  // namespace
