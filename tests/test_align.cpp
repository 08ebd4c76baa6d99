// Global alignment family: fixed-cost alignments with the '*' wildcard, the
// weighted award and penalty alignments, tie-breaks and failure on memory.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Lets the out-of-memory test see a null from the allocator under AddressSanitizer.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The score is a long double so that the int results, the double results and the reference's own
// long double sums can all be held and compared without rounding.
struct Aligned {
    long double score;
    std::string as, at;
};

using IntAlign = int (*)(const char *, const char *, char *, char *);
using WeightedAlign = double (*)(const char *, const char *, char *, char *, const double *, int);

Aligned run(IntAlign f, const std::string &s, const std::string &t) {
    // The longest possible alignment sets every character of both strings against a gap, so
    // s.size() + t.size() characters plus the NUL always fit. The '#' filling makes a missing
    // terminator show up as trailing '#' in the result.
    std::string as(s.size() + t.size() + 1, '#'), at(as.size(), '#');
    const int score = f(s.c_str(), t.c_str(), as.data(), at.data());
    // Going through c_str() cuts each string at the NUL the aligner wrote; returning the buffers
    // themselves would keep the '#' padding and no comparison would match.
    return {static_cast<long double>(score), as.c_str(), at.c_str()};
}

Aligned run(WeightedAlign f, const std::string &s, const std::string &t,
            const std::vector<double> &w, int selector) {
    // Same sizing and filling as in the overload above. The weights in w must cover the string
    // that selector picks: s for 1, t for the other values used here (0, 2 and 3).
    std::string as(s.size() + t.size() + 1, '#'), at(as.size(), '#');
    const double score = f(s.c_str(), t.c_str(), as.data(), at.data(), w.data(), selector);
    return {score, as.c_str(), at.c_str()};
}

TEST(SeqAlign, FixedCostTable) {
    struct Case {
        IntAlign f;
        const char *name, *s, *t;
        int score;
        const char *as, *at;
    };
    // A gap character costs 10, a mismatch 1, and the open variant adds 3 per gap opened. For
    // ACXGXT / ACGT two separate gaps cost 20 without the opening charge, but would cost 26 with
    // it. One gap of two plus a mismatch costs 3 + 20 + 1 = 24, so the open variant picks AC--GT.
    const Case cases[] = {
        {vesk::seq_align, "align", "ACGT", "AGT", 10, "ACGT", "A-GT"},
        {vesk::seq_align_open, "open", "ACGT", "AGT", 13, "ACGT", "A-GT"},
        {vesk::seq_align, "align", "ACXGXT", "ACGT", 20, "ACXGXT", "AC-G-T"},
        {vesk::seq_align_open, "open", "ACXGXT", "ACGT", 24, "ACXGXT", "AC--GT"},
        {vesk::seq_align, "align", "ACGT", "TGCA", 4, "ACGT", "TGCA"},
        {vesk::seq_align, "align", "ACGTTTGA", "AC*GA", 0, "AC-GTTTGA", "AC*----GA"},
        {vesk::seq_align, "align", "ACGT", "*", 0, "-ACGT", "*----"},
        {vesk::seq_align_open, "open", "ACGT", "*", 0, "ACGT", "*---"},
        {vesk::seq_align, "align", "", "AC*G", 30, "----", "AC*G"},
        {vesk::seq_align_open, "open", "", "AC*G", 33, "----", "AC*G"},
        {vesk::seq_align, "align", "", "*", 0, "-", "*"},
        {vesk::seq_align_open, "open", "", "*", 3, "-", "*"},
        {vesk::seq_align, "align", "ACGT", "", 40, "ACGT", "----"},
        {vesk::seq_align_open, "open", "ACGT", "", 43, "ACGT", "----"},
        {vesk::seq_align, "align", "", "", 0, "", ""},
        {vesk::seq_align, "align", "AC", "A", 10, "AC", "A-"},
        {vesk::seq_align, "align", "A", "AC", 10, "A-", "AC"},
        {vesk::seq_align, "align", "GAAC", "GAC", 10, "GAAC", "GA-C"},
        // Case counts, and '*' in s is an ordinary character.
        {vesk::seq_align, "align", "acgt", "ACGT", 4, "acgt", "ACGT"},
        {vesk::seq_align, "align", "A*T", "AGT", 1, "A*T", "AGT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.s + " / " + c.t);
        const Aligned r = run(c.f, c.s, c.t);
        EXPECT_EQ(r.score, c.score);
        EXPECT_EQ(r.as, c.as);
        EXPECT_EQ(r.at, c.at);
    }
}

TEST(SeqAlign, ScoreOnlyWhenEitherBufferIsNull) {
    for (IntAlign f : {vesk::seq_align, vesk::seq_align_open}) {
        // The buffer has room for any alignment of these two strings (10 characters and the NUL),
        // so a stray write changes the text and fails the check instead of running past the end.
        char buf[16] = "untouched";
        EXPECT_EQ(f("ACXGXT", "ACGT", nullptr, nullptr), run(f, "ACXGXT", "ACGT").score);
        EXPECT_EQ(f("ACXGXT", "ACGT", buf, nullptr), run(f, "ACXGXT", "ACGT").score);
        EXPECT_STREQ(buf, "untouched");
        EXPECT_EQ(f("ACXGXT", "ACGT", nullptr, buf), run(f, "ACXGXT", "ACGT").score);
        EXPECT_STREQ(buf, "untouched");
    }
}

TEST(SeqAlign, WeightedTable) {
    struct Case {
        WeightedAlign f;
        const char *name, *s, *t;
        std::vector<double> w;
        int selector;
        double score;
        const char *as, *at;
    };
    // Awards sum the weights of matched letters: ACGT / AGT with weights 1 2 3 4 on s matches A, G
    // and T for 1 + 3 + 4 = 8. Penalties sum the weights of letters left unmatched: there only C
    // is dropped, for 2.
    const Case cases[] = {
        {vesk::seq_align_user_award, "award", "ACGT", "AGT", {1, 2, 3, 4}, 1, 8.0, "ACGT", "A-GT"},
        {vesk::seq_align_user_award, "award", "ACGT", "AGT", {1, 2, 3}, 0, 6.0, "ACGT", "A-GT"},
        {vesk::seq_align_user_award, "award", "ACGT", "TGCA", {1, 1, 1, 1}, 1, 1.0, "---ACGT",
         "TGCA---"},
        {vesk::seq_align_user_award, "award", "", "", {}, 1, 0.0, "", ""},
        {vesk::seq_align_user_penalty, "penalty", "ACGT", "AGT", {1, 2, 3, 4}, 1, 2.0, "ACGT",
         "A-GT"},
        {vesk::seq_align_user_penalty, "penalty", "ACGT", "GT", {1, 2, 3, 4}, 1, 3.0, "ACGT",
         "--GT"},
        {vesk::seq_align_user_penalty, "penalty", "GT", "ACGT", {1, 2, 3, 4}, 2, 3.0, "--GT",
         "ACGT"},
        // No wildcard in the weighted variants.
        {vesk::seq_align_user_penalty, "penalty", "AG", "*", {5, 7}, 1, 12.0, "-AG", "*--"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.s + " / " + c.t);
        const Aligned r = run(c.f, c.s, c.t, c.w, c.selector);
        // The cast is needed because EXPECT_DOUBLE_EQ compares doubles, while Aligned holds a long
        // double.
        EXPECT_DOUBLE_EQ(static_cast<double>(r.score), c.score);
        EXPECT_EQ(r.as, c.as);
        EXPECT_EQ(r.at, c.at);
    }
}

// A plain reference: a score matrix and a separate code matrix, filled with
// the same moves and tie-breaks, traced back into strings built front to back.
using Moves = std::function<void(int i, int j, const std::vector<std::vector<int>> &code,
                                 long double &h, long double &v, long double &d)>;

// Fills an (m + 1) by (n + 1) matrix from the borders row0 (n + 1 values) and col0 (m + 1 values),
// asking moves for the three step costs of each cell. The moves callback sees the codes filled so
// far, so a cost may depend on how a neighbouring cell was reached.
Aligned reference(const std::string &s, const std::string &t, std::vector<long double> row0,
                  std::vector<long double> col0, bool maximise, const Moves &moves) {
    const int m = static_cast<int>(s.size()), n = static_cast<int>(t.size());
    std::vector<std::vector<long double>> score(m + 1, std::vector<long double>(n + 1));
    std::vector<std::vector<int>> code(m + 1, std::vector<int>(n + 1, -1));
    for (int j = 0; j <= n; ++j) score[0][j] = row0[j];
    // This also overwrites score[0][0], so row0[0] and col0[0] must agree; the callers leave both
    // at 0.
    for (int i = 0; i <= m; ++i) score[i][0] = col0[i];
    // The comparison is strict in both directions, so an equal candidate never replaces the one
    // already held.
    auto better = [maximise](long double a, long double b) { return maximise ? a > b : a < b; };
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j) {
            long double h, v, d;
            moves(i, j, code, h, v, d);
            // The order of the candidates is the tie-break: a letter of s against a gap (code 1)
            // wins over a letter of t against a gap (code 0), which wins over the diagonal (code
            // 2). For GAAC / GAC, both ways of dropping an A cost 10, and this order gives GA-C
            // rather than G-AC.
            long double best = score[i - 1][j] + v;
            int c = 1;
            if (better(score[i][j - 1] + h, best)) best = score[i][j - 1] + h, c = 0;
            if (better(score[i - 1][j - 1] + d, best)) best = score[i - 1][j - 1] + d, c = 2;
            score[i][j] = best;
            code[i][j] = c;
        }
    std::string as, at;
    int i = m, j = n;
    // Walks back from the last cell, so each column goes in at the front. The loop ends when
    // either string is used up, which means the border code -1 is never followed and at most one
    // of i and j is still above zero.
    while (i > 0 && j > 0) {
        const int c = code[i][j];
        as.insert(as.begin(), c == 0 ? '-' : s[i - 1]);
        at.insert(at.begin(), c == 1 ? '-' : t[j - 1]);
        if (c != 0) --i;
        if (c != 1) --j;
    }
    // Leftovers: those of t come first, then those of s, each against gaps.
    as = std::string(j, '-') + s.substr(0, i) + as;
    at = t.substr(0, j) + std::string(i, '-') + at;
    return {score[m][n], as, at};
}

std::string random_string(std::mt19937 &rng, const char *alphabet, int max_len) {
    const int len = std::uniform_int_distribution<int>(0, max_len)(rng);
    // The distribution includes both ends, hence k - 1 below; the alphabet must not be empty. A
    // length of 0 is allowed, so empty strings are tested too.
    const int k = static_cast<int>(std::char_traits<char>::length(alphabet));
    std::string out;
    for (int x = 0; x < len; ++x) out += alphabet[std::uniform_int_distribution<int>(0, k - 1)(rng)];
    return out;
}

Aligned reference_fixed(const std::string &s, const std::string &t, bool open) {
    const int m = static_cast<int>(s.size()), n = static_cast<int>(t.size());
    const int start = open ? 3 : 0;
    std::vector<long double> row0(n + 1, 0), col0(m + 1, 0);
    int plain = 0;
    for (int j = 1; j <= n; ++j) {
        if (t[j - 1] != '*') ++plain;
        // A wildcard adds nothing to the border, but in the open variant even a lone '*' carries
        // the opening charge of 3. For AC*G the row is 0 10 20 20 30 without the charge and 0 13
        // 23 23 33 with it.
        row0[j] = open ? start + 10 * plain : row0[j - 1] + (t[j - 1] == '*' ? 0 : 10);
    }
    for (int i = 1; i <= m; ++i) col0[i] = start + 10 * i;
    return reference(s, t, row0, col0, false,
                     [&](int i, int j, const std::vector<std::vector<int>> &code, long double &h,
                         long double &v, long double &d) {
                         // In the column of a '*' all three moves are free, so it can absorb a run
                         // of s of any length, or none at all.
                         if (t[j - 1] == '*') {
                             h = v = d = 0;
                             return;
                         }
                         d = s[i - 1] == t[j - 1] ? 0 : 1;
                         h = v = 10;
                         // A gap is charged for opening unless the neighbour was itself reached by
                         // the same kind of move. Only that neighbour's one stored move is looked
                         // at, so tie-breaks influence later scores as well as the layout. At i =
                         // 1 the step leaves the top border, whose value already contains the 3.
                         if (open && i > 1 && code[i - 1][j] != 1) v = 13;
                         if (open && j > 1 && code[i][j - 1] != 0) h = 13;
                     });
}

TEST(SeqAlign, FixedCostAgreesWithReferenceOnRandomInput) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        // The two-letter alphabets repeat letters often and so produce many ties, and AC* makes
        // wildcards more frequent. The alternation by 2 and by 3 brings up all four pairings.
        const std::string s = random_string(rng, round % 2 ? "ACGT" : "AC", 12);
        const std::string t = random_string(rng, round % 3 ? "ACGT*" : "AC*", 10);
        for (bool open : {false, true}) {
            SCOPED_TRACE((open ? "open " : "align ") + s + " / " + t);
            const Aligned want = reference_fixed(s, t, open);
            const Aligned got = run(open ? vesk::seq_align_open : vesk::seq_align, s, t);
            ASSERT_EQ(got.score, want.score);
            ASSERT_EQ(got.as, want.as);
            ASSERT_EQ(got.at, want.at);
        }
    }
}

TEST(SeqAlign, WeightedAgreeWithReferenceOnRandomInput) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> weight(0, 4);
    for (int round = 0; round < 3000; ++round) {
        const std::string s = random_string(rng, "ACG", 10), t = random_string(rng, "ACG", 10);
        const int m = static_cast<int>(s.size()), n = static_cast<int>(t.size());
        const int selector = round % 2 ? 1 : 3;
        const bool by_s = selector == 1;
        std::vector<double> w(by_s ? m : n);
        // Multiples of 0.5 up to 2 add up exactly in binary, so scores can be compared with
        // ASSERT_EQ and ties fall the same way on both sides. Zero weights add further ties.
        for (double &x : w) x = weight(rng) * 0.5;
        auto wt = [&](int i, int j) { return static_cast<long double>(w[by_s ? i - 1 : j - 1]); };

        SCOPED_TRACE(s + " / " + t + " selector " + std::to_string(selector));
        const Aligned award = reference(
            s, t, std::vector<long double>(n + 1, 0), std::vector<long double>(m + 1, 0), true,
            [&](int i, int j, auto &, long double &h, long double &v, long double &d) {
                // Gaps and mismatches earn nothing; only a match collects the weight, and the
                // reference maximises.
                h = v = 0;
                d = s[i - 1] == t[j - 1] ? wt(i, j) : 0;
            });
        Aligned got = run(vesk::seq_align_user_award, s, t, w, selector);
        ASSERT_EQ(got.score, award.score);
        ASSERT_EQ(got.as, award.as);
        ASSERT_EQ(got.at, award.at);

        std::vector<long double> row0(n + 1, 0), col0(m + 1, 0);
        // Only the weighted string pays for letters set against gaps, so the other border stays at
        // 0. With t = ACGT and weights 1 2 3 4 on t the row is 0 1 3 6 10.
        for (int j = 1; j <= n && !by_s; ++j) row0[j] = row0[j - 1] + w[j - 1];
        for (int i = 1; i <= m && by_s; ++i) col0[i] = col0[i - 1] + w[i - 1];
        const Aligned penalty = reference(
            s, t, row0, col0, false,
            [&](int i, int j, auto &, long double &h, long double &v, long double &d) {
                h = by_s ? 0 : wt(i, j);
                v = by_s ? wt(i, j) : 0;
                // A mismatch costs as much as setting the weighted letter against a gap and the
                // other letter against a free one, so it can tie with gaps but never beat them.
                d = s[i - 1] == t[j - 1] ? 0 : wt(i, j);
            });
        got = run(vesk::seq_align_user_penalty, s, t, w, selector);
        ASSERT_EQ(got.score, penalty.score);
        ASSERT_EQ(got.as, penalty.as);
        ASSERT_EQ(got.at, penalty.at);
    }
}

TEST(SeqAlign, FailsWithoutMemoryAndLeavesBuffersUntouched) {
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int overcommit = 0;
    // Under mode 1 the allocation would succeed and there would be no failure to observe. If the
    // setting cannot be read, the test still runs.
    if (mode >> overcommit && overcommit == 1)
        GTEST_SKIP() << "the kernel grants any allocation; the matrix would be filled";
    // 10^12 cells: far beyond any machine this runs on.
    const std::string s(1000000, 'A'), t(1000000, 'C');
    std::string as(s.size() + t.size() + 1, '#'), at(as);
    const std::vector<double> w(s.size(), 1.0);
    // The failure value -1 cannot be mistaken for a result, because costs and awards with these
    // weights are never negative.
    EXPECT_EQ(vesk::seq_align(s.c_str(), t.c_str(), as.data(), at.data()), -1);
    EXPECT_EQ(vesk::seq_align_open(s.c_str(), t.c_str(), as.data(), at.data()), -1);
    EXPECT_EQ(vesk::seq_align_user_award(s.c_str(), t.c_str(), as.data(), at.data(), w.data(), 1),
              -1.0);
    EXPECT_EQ(
        vesk::seq_align_user_penalty(s.c_str(), t.c_str(), as.data(), at.data(), w.data(), 1),
        -1.0);
    // Finding nothing but '#' shows that not even a terminating NUL was written before the failure
    // was returned.
    EXPECT_EQ(as.find_first_not_of('#'), std::string::npos);
    EXPECT_EQ(at.find_first_not_of('#'), std::string::npos);
}

}  // namespace
