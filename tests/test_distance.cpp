// Edit distance with the '*' wildcard, and the longest common substring.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the edit distance, where '*' in the second string matches any stretch at no cost, and the
// longest common substring with its start positions. Each function is first held against a table
// of small cases and then against a plain reference on random strings. The generators have
// constant seeds, so repeated runs of a build see the same inputs.
TEST(SeqDistance, Table) {
    struct Case {
        const char *s, *t;
        int distance;
    };
    const Case cases[] = {
        {"GATTACA", "GCATGCT", 4}, {"ACGT", "AGT", 1},        {"ACGT", "acgt", 4},
        {"ACGT", "A*T", 0},        {"ACGTTTGA", "AC*GA", 0},  {"ACGTTTGA", "AC*GC", 1},
        {"ACG", "***", 0},         {"ACGTACGT", "*", 0},      {"", "*", 0},
        {"", "ACG", 3},            {"ACG", "", 3},            {"", "", 0},
        {"A*T", "ACT", 1},  // '*' in s is an ordinary character
        {"ACGT", "A*GT*", 0},      {"TTACG", "*ACG", 0},      {"ACGTT", "ACG*", 0},
    };
    // In ACGTTTGA against AC*GC the star takes GTTT, G matches G, and the last A against C costs
    // 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.s) + " / " + c.t);
        EXPECT_EQ(vesk::seq_distance(c.s, c.t), c.distance);
    }
}

// The dynamic program of the definition, one full matrix.
int reference_distance(const std::string &s, const std::string &t) {
    // d[i][j] is the distance between the first i characters of s and the first j of t.
    const size_t m = s.size(), n = t.size();
    std::vector<std::vector<int>> d(m + 1, std::vector<int>(n + 1));
    for (size_t i = 0; i <= m; ++i) d[i][0] = static_cast<int>(i);
    // A star also matches nothing, so it adds no cost against an empty s, while any other
    // character adds 1.
    for (size_t j = 1; j <= n; ++j) d[0][j] = d[0][j - 1] + (t[j - 1] == '*' ? 0 : 1);
    for (size_t i = 1; i <= m; ++i)
        for (size_t j = 1; j <= n; ++j) {
            const bool wild = t[j - 1] == '*';
            // In a star's column every step is free: moving down lets it take one more character
            // of s, moving right lets it match nothing. The condition of sub groups as (wild ||
            // equal) ? 0 : 1.
            const int gap = wild ? 0 : 1, sub = wild || s[i - 1] == t[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j - 1] + sub, d[i - 1][j] + gap, d[i][j - 1] + gap});
        }
    return d[m][n];
}

// The alphabet must not be empty, or size() - 1 would wrap round to a huge upper limit.
std::string random_string(std::mt19937 &rng, const std::string &alphabet, size_t len) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out(len, ' ');
    for (char &c : out) c = alphabet[pick(rng)];
    return out;
}

// Lengths around the 64-character word boundaries of the bit-parallel path,
// in both orders, over a small, a large and a high-byte alphabet.
TEST(SeqDistance, AgreesWithReferenceOnRandomInput) {
    std::mt19937 rng(424242);
    // The last alphabet has bytes that are negative where char is signed, so a table indexed by
    // character must convert to unsigned first.
    const std::string alphabets[] = {"AC", "ACGT", "ACGTNacgtn-.", "A\x80\xff"};
    const size_t lengths[] = {0, 1, 2, 5, 63, 64, 65, 127, 128, 129, 200};
    for (const std::string &alphabet : alphabets)
        for (size_t m : lengths)
            for (size_t n : lengths) {
                const std::string s = random_string(rng, alphabet, m);
                // A mutated copy keeps the distance small, a fresh string large.
                std::string t = random_string(rng, alphabet, n);
                if (n == m && n > 0)
                    for (size_t k = 0; k < n; k += 7) t[k] = s[k];
                SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n) + " over " + alphabet);
                // No alphabet contains a NUL, so the C strings have the same length as the strings
                // the reference sees.
                ASSERT_EQ(vesk::seq_distance(s.c_str(), t.c_str()), reference_distance(s, t));
            }
}

TEST(SeqDistance, WildcardPatternsAgreeWithReferenceOnRandomInput) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<size_t> len(0, 40);
    for (int round = 0; round < 2000; ++round) {
        const std::string s = random_string(rng, "ACGT", len(rng));
        // Even rounds use fewer letters, making a star one character in three on average instead
        // of one in five. Patterns have at most 20 characters, half the limit for s.
        const std::string t = random_string(rng, round % 2 ? "ACGT*" : "AC*", len(rng) / 2);
        SCOPED_TRACE(s + " / " + t);
        ASSERT_EQ(vesk::seq_distance(s.c_str(), t.c_str()), reference_distance(s, t));
    }
}

TEST(LongestCommonSubstring, Table) {
    struct Case {
        const char *a, *b;
        int length, start_a, start_b;
    };
    // Ties go to the run ending first in a: abXcd and cdYab share ab and cd, and ab wins with
    // starts 0 and 3. Without a common character the length and both starts are 0.
    const Case cases[] = {
        {"ABABC", "BABCA", 4, 1, 0}, {"abcXabc", "abc", 3, 0, 0}, {"abXcd", "cdYab", 2, 0, 3},
        {"aaaa", "aa", 2, 0, 0},     {"xyz", "abc", 0, 0, 0},     {"", "abc", 0, 0, 0},
        {"abc", "", 0, 0, 0},        {"abc", "xxabc", 3, 0, 2},   {"Abc", "abc", 2, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // No start can be -7, so this shows whether both outputs are written even when nothing
        // matches.
        int start_a = -7, start_b = -7;
        EXPECT_EQ(vesk::longest_common_substring(c.a, c.b, &start_a, &start_b), c.length);
        EXPECT_EQ(start_a, c.start_a);
        EXPECT_EQ(start_b, c.start_b);
    }
}

// The definition: first longest run by end in a, then by end in b.
TEST(LongestCommonSubstring, AgreesWithBruteForceOnRandomInput) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> len(0, 25);
    for (int round = 0; round < 2000; ++round) {
        // Two letters make equally long runs frequent, which exercises the tie rule.
        const std::string a = random_string(rng, "AB", len(rng)), b = random_string(rng, "AB", len(rng));
        int best = 0, want_a = 0, want_b = 0;
        for (size_t ea = 1; ea <= a.size(); ++ea)
            for (size_t eb = 1; eb <= b.size(); ++eb) {
                int run = 0;
                // Counts equal characters backwards from the two ends; the smaller end bounds the
                // run so neither index drops below 0.
                while (run < static_cast<int>(std::min(ea, eb)) && a[ea - 1 - run] == b[eb - 1 - run])
                    ++run;
                // The strict comparison keeps the first run of a given length, so the loop order
                // decides ties. For ABABC and BABCA the run of 4 ends at 5 and 4, giving starts 1
                // and 0.
                if (run > best) {
                    best = run;
                    want_a = static_cast<int>(ea) - run;
                    want_b = static_cast<int>(eb) - run;
                }
            }
        int got_a = -1, got_b = -1;
        SCOPED_TRACE(a + " / " + b);
        ASSERT_EQ(vesk::longest_common_substring(a.c_str(), b.c_str(), &got_a, &got_b), best);
        ASSERT_EQ(got_a, want_a);
        ASSERT_EQ(got_b, want_b);
    }
}

}  // namespace
