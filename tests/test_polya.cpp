// Poly-A tail and poly-T head trimming in place.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string rep(char c, size_t n) { return std::string(n, c); }

struct Trim {
    std::string in;
    int removed;
    std::string out;
};

// Runs f on a copy of c.in in a buffer with a guard byte before it.
template <typename F>
void check(F f, const Trim &c) {
    SCOPED_TRACE(c.in);
    std::string buf = "#" + c.in;
    EXPECT_EQ(f(buf.data() + 1), c.removed);
    EXPECT_EQ(buf[0], '#');
    EXPECT_STREQ(buf.c_str() + 1, c.out.c_str());
}

TEST(RemoveTailAndHead, Table) {
    const Trim tail[] = {{"ACGTaAA", 3, "ACGT"}, {"AAAA", 4, ""}, {"ACGT", 0, "ACGT"}, {"", 0, ""}};
    for (const Trim &c : tail) check(vesk::remove_tail_a, c);
    const Trim head[] = {{"TtTACGT", 3, "ACGT"}, {"ACGTTT", 0, "ACGTTT"}, {"tttt", 4, ""},
                         {"", 0, ""}};
    for (const Trim &c : head) check(vesk::remove_poly_t, c);
}

TEST(RemovePoly, NullSequence) {
    EXPECT_EQ(vesk::remove_tail_a(nullptr), -1);
    EXPECT_EQ(vesk::remove_poly_t(nullptr), -1);
    EXPECT_EQ(vesk::remove_poly_a(nullptr), -1);
    EXPECT_EQ(vesk::remove_poly_a2(nullptr, 10, 5), -1);
}

TEST(RemovePolyA, Table) {
    const std::string head = rep('G', 100), spacer = "CGCGCGCGCG";
    const Trim cases[] = {
        {head + "AATAAA" + spacer + rep('A', 30), 30, head + "AATAAA" + spacer},
        {head + "ATTAAA" + spacer + rep('A', 30), 30, head + "ATTAAA" + spacer},
        // Distance from signal start to run start: 10 and 40 accepted, 9 and 41 not.
        {head + "AATAAA" + "CGCG" + rep('A', 30), 30, head + "AATAAACGCG"},
        {head + "AATAAA" + "CGC" + rep('A', 30), 0, head + "AATAAA" + "CGC" + rep('A', 30)},
        {head + "AATAAA" + rep('C', 34) + rep('A', 30), 30, head + "AATAAA" + rep('C', 34)},
        {head + "AATAAA" + rep('C', 35) + rep('A', 30), 0, head + "AATAAA" + rep('C', 35) + rep('A', 30)},
        // The 30-character window needs 95 percent A.
        {head + "AATAAA" + spacer + rep('A', 20) + "C" + rep('A', 9) + "GG", 32,
         head + "AATAAA" + spacer},
        {head + "AATAAA" + spacer + rep('A', 20) + "CC" + rep('A', 8), 0,
         head + "AATAAA" + spacer + rep('A', 20) + "CC" + rep('A', 8)},
        // A short run at the end is judged on what there is.
        {head + "AATAAA" + spacer + rep('A', 14), 14, head + "AATAAA" + spacer},
        // Only upper case counts.
        {head + "aataaa" + spacer + rep('A', 30), 0, head + "aataaa" + spacer + rep('A', 30)},
        // A run in the first fifth is never taken.
        {rep('G', 5) + "AATAAA" + spacer + rep('A', 30) + rep('G', 100), 0,
         rep('G', 5) + "AATAAA" + spacer + rep('A', 30) + rep('G', 100)},
        // A rejected first occurrence of the signal moves the search on.
        {head + "AATAAA" + rep('C', 60) + "AATAAA" + spacer + rep('A', 30), 30,
         head + "AATAAA" + rep('C', 60) + "AATAAA" + spacer},
        // "ATTAAA" is only tried once "AATAAA" is exhausted.
        {head + "ATTAAA" + spacer + rep('A', 30) + "AATAAA", 36,
         head + "ATTAAA" + spacer},
        {"", 0, ""},
    };
    for (const Trim &c : cases) check(vesk::remove_poly_a, c);
}

TEST(RemovePolyA2, Table) {
    struct Case {
        Trim trim;
        int n, max_cost;
    };
    const std::string mixed = "CC" + rep('A', 5) + "CCCC" + rep('A', 10) + "CCC";
    const Case cases[] = {
        {{"GGGCCCTTAAAAAAAAAAAA", 12, "GGGCCCTT"}, 10, 5},
        {{"GGGCCCTTAAAAAAAAAAAACGT", 15, "GGGCCCTT"}, 10, 5},
        {{"GGGAAA", 5, "G"}, 5, 30},
        {{"GGGAAA", 0, "GGGAAA"}, 5, 1},
        {{"ACGTAAAAGAAAAA", 0, "ACGTAAAAGAAAAA"}, 8, 0},
        {{"ACGTAAAAGAAAAA", 10, "ACGT"}, 8, 1},
        {{mixed, 22, "CC"}, 5, 0},  // the earlier stretch wins
        {{"ACGTAAAA", 0, "ACGTAAAA"}, 0, 0},
        {{"ACGTAAAA", 0, "ACGTAAAA"}, -3, 100},
        // An empty sequence stays empty whatever the limit allows.
        {{"", 0, ""}, 5, 0},
        {{"", 0, ""}, 5, 50},
        {{"", 0, ""}, 5, 1000},
        {{"", 0, ""}, 0, 0},
        // Far longer than any fixed working buffer would hold.
        {{rep('G', 60000) + rep('A', 20), 20, rep('G', 60000)}, 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " limit " + std::to_string(c.max_cost));
        check([&](char *s) { return vesk::remove_poly_a2(s, c.n, c.max_cost); }, c.trim);
    }
}

}  // namespace
