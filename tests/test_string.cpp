// String search and transformation.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <random>
#include <string>

namespace {

// strrev works in place and returns nothing the test uses, so the result is read back from the
// buffer it was given.
TEST(Strrev, Table) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"ACGTT", "TTGCA"}};
    for (const auto &[in, out] : cases) {
        // The literals in the table must not be written to, so each round reverses a fresh copy;
        // data() gives writable bytes ending in a NUL.
        std::string s = in;
        vesk::strrev(s.data());
        EXPECT_EQ(s, out);
    }
    vesk::strrev(nullptr);  // ignored
}

// Both functions count bytes from the end of the text: strrcspn those outside the set, strrspn
// those inside it. The last byte is either in the set or not, so at most one of the two is above
// zero. In "x\t1\t22" the last tab is at index 3 of 6 bytes, which leaves 2 behind it; in
// "GATTACA" with "AC" the tail "ACA" gives 3 and the T stops the count.
TEST(FinalSpans, Table) {
    struct Case {
        const char *s, *set;
        int cspn, spn;
    };
    const Case cases[] = {
        {"abc  ", " ", 0, 2},
        {"abc", " ", 3, 0},
        {"", " ", 0, 0},
        {"   ", " ", 0, 3},
        {"x\t1\t22", "\t", 2, 0},
        {"GATTACA", "AC", 0, 3},
        {"GATTACA", "", 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(vesk::strrcspn(c.s, c.set), c.cspn);
        EXPECT_EQ(vesk::strrspn(c.s, c.set), c.spn);
    }
    // Null gives -1 because 0 is already a valid span.
    EXPECT_EQ(vesk::strrcspn(nullptr, " "), -1);
    EXPECT_EQ(vesk::strrcspn("a", nullptr), -1);
    EXPECT_EQ(vesk::strrspn(nullptr, " "), -1);
    EXPECT_EQ(vesk::strrspn("a", nullptr), -1);
}

// A positive count rotates right, a negative one left, and only the remainder by the length
// matters: 7 % 5 is 2, so "abcde" becomes "deabc", while -7 moves two to the left and gives
// "cdeab". INT_MIN is in the table because its negation does not fit an int.
TEST(Strrot, Table) {
    const std::pair<int, const char *> cases[] = {
        {1, "eabcd"}, {-1, "bcdea"}, {5, "abcde"}, {0, "abcde"}, {7, "deabc"},
        {-7, "cdeab"}, {-5, "abcde"}, {1000001, "eabcd"},
        {INT_MAX, "deabc"},  // 2147483647 % 5 == 2, right by 2
        {INT_MIN, "deabc"},  // 2147483648 % 5 == 3, left by 3
    };
    for (const auto &[n, out] : cases) {
        SCOPED_TRACE(n);
        std::string s = "abcde";
        EXPECT_EQ(vesk::strrot(s.data(), n), s.data());
        EXPECT_EQ(s, out);
    }
    // An empty string has length 0, by which no count can be reduced, so it is a case of its own.
    std::string one = "x", none;
    EXPECT_STREQ(vesk::strrot(one.data(), 3), "x");
    EXPECT_STREQ(vesk::strrot(none.data(), -3), "");
    EXPECT_EQ(vesk::strrot(nullptr, 1), nullptr);
}

// Offset of a search result in its text, -1 for null.
long offset(const char *text, const char *hit) { return hit ? hit - text : -1; }

// Overlapping matches count, so the last "aa" in "aaa" is at 1, not 0. In "abxAbx" the pattern
// "AB" has no exact match, but ignoring case it is found first at 0 and last at 3.
TEST(Searches, Table) {
    struct Case {
        const char *s, *pattern;
        long last, case_first, case_last;  // strrstr, strcasestr, strcaserstr
    };
    const Case cases[] = {
        {"abcabc", "bc", 4, 1, 4},
        {"aaa", "aa", 1, 0, 1},
        {"abc", "x", -1, -1, -1},
        {"ab", "abc", -1, -1, -1},
        {"Hello World", "WORLD", -1, 6, 6},
        {"abxAbx", "AB", -1, 0, 3},
        {"ACGTacgt", "cg", 5, 1, 5},
        {"", "a", -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.s) + " / " + c.pattern);
        EXPECT_EQ(offset(c.s, vesk::strrstr(c.s, c.pattern)), c.last);
        EXPECT_EQ(offset(c.s, vesk::strcasestr(c.s, c.pattern)), c.case_first);
        EXPECT_EQ(offset(c.s, vesk::strcaserstr(c.s, c.pattern)), c.case_last);
    }
}

TEST(Searches, CaseInsensitiveHitPointsIntoTheUnchangedText) {
    char text[] = "Hello World";
    char *hit = vesk::strcasestr(text, "WORLD");
    // Comparing pointers, not only text, shows that the hit lies in the caller's buffer and not in
    // a folded copy.
    EXPECT_EQ(hit, text + 6);
    EXPECT_STREQ(hit, "World");
    EXPECT_STREQ(text, "Hello World");
}

TEST(Searches, EmptyAndNullArgumentsGiveNoEndlessLoop) {
    const char *s = "abc";
    // The empty pattern would match at every position; the two searches for the last match answer
    // null, unlike strcasestr below.
    EXPECT_EQ(vesk::strrstr(s, ""), nullptr);
    EXPECT_EQ(vesk::strcaserstr(s, ""), nullptr);
    EXPECT_EQ(vesk::strcasestr(s, ""), s);  // as strstr: the empty pattern is at the start
    EXPECT_EQ(vesk::strrstr(nullptr, "a"), nullptr);
    EXPECT_EQ(vesk::strrstr(s, nullptr), nullptr);
    EXPECT_EQ(vesk::strcasestr(nullptr, "a"), nullptr);
    EXPECT_EQ(vesk::strcaserstr(s, nullptr), nullptr);
}

// Naive last and case-insensitive searches to check the real ones against.
long naive_find(const std::string &s, const std::string &p, bool last, bool fold) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the casts to unsigned char.
    auto eq = [fold](char a, char b) {
        return fold ? std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b))
                    : a == b;
    };
    long found = -1;
    // The bound is written as a sum because s.size() - p.size() would wrap around for a pattern
    // longer than the text. Stepping by one start at a time also finds overlapping matches.
    for (size_t i = 0; i + p.size() <= s.size(); ++i) {
        size_t k = 0;
        while (k < p.size() && eq(s[i + k], p[k])) ++k;
        if (k == p.size()) {
            found = static_cast<long>(i);
            // Without this stop each later match overwrites found, which is how the last one is
            // obtained.
            if (!last) break;
        }
    }
    return found;
}

TEST(Searches, RandomTextsMatchNaiveSearch) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(31337);
    // Two letters in two cases make hits, near misses and matches differing only in case frequent
    // in such short texts.
    const std::string alphabet = "aAbB";
    auto make = [&](size_t max) {
        std::string s;
        for (size_t n = rng() % (max + 1); n > 0; --n) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 5000; ++round) {
        const std::string s = make(16), p = make(3);
        // The naive search finds an empty pattern at the end of the text, where strrstr gives
        // null, so the two cannot be compared there.
        if (p.empty()) continue;
        SCOPED_TRACE(s + " / " + p);
        EXPECT_EQ(offset(s.c_str(), vesk::strrstr(s.c_str(), p.c_str())), naive_find(s, p, true, false));
        EXPECT_EQ(offset(s.c_str(), vesk::strcasestr(s.c_str(), p.c_str())), naive_find(s, p, false, true));
        EXPECT_EQ(offset(s.c_str(), vesk::strcaserstr(s.c_str(), p.c_str())), naive_find(s, p, true, true));
    }
}

TEST(CaseFolding, OnlyAsciiLettersChange) {
    // The last two bytes are one UTF-8 letter outside ASCII; both conversions have to leave them,
    // the digit and the punctuation as they are.
    std::string s = "acgT-n*1 Zz\xC3\xA9";
    EXPECT_EQ(vesk::strtoupper(s.data()), s.data());
    EXPECT_EQ(s, "ACGT-N*1 ZZ\xC3\xA9");
    EXPECT_EQ(vesk::strtolower(s.data()), s.data());
    EXPECT_EQ(s, "acgt-n*1 zz\xC3\xA9");
    EXPECT_EQ(vesk::strtoupper(nullptr), nullptr);
    EXPECT_EQ(vesk::strtolower(nullptr), nullptr);
}

}  // namespace
