// Scores, tests and p-values: against independent reference values, the
// defined neutral results, and the math kit's reports.
//
// Reference values were computed once with scipy 1.10 (scipy.stats ttest_ind,
// ttest_rel, pearsonr, hypergeom, chisquare, t; scipy.special ndtr, stdtr) and are
// written here with their inputs. Two places follow this library's definition
// rather than scipy's default, as noted at the cases: the Welch p-value uses
// the Welch-Satterthwaite degrees of freedom rounded to a whole number, and
// chi_square first rescales the expected values to the observed total.
#include "../lib/mathkit.h"
#include "vesk_stat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using vesk::NO_VALUE;
// Default relative tolerance of expect_rel. It scales with the expected value, so a p-value near
// 1e-300 is held to the same nine or so digits as one near 0.5; an absolute 1e-9 would let a deep
// tail pass as plain 0.
constexpr double REL = 1e-9;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Compares relative to |want|. An expected 0 leaves no tolerance band, so it is compared exactly.
// A NaN result fails in both branches, because neither comparison holds for NaN.
void expect_rel(double got, double want, double rel = REL) {
    if (want == 0.0) {
        EXPECT_EQ(got, 0.0);
    } else {
        EXPECT_NEAR(got, want, std::fabs(want) * rel) << "want " << want;
    }
}

// Runs f with the process's stdout redirected and returns what was printed. GoogleTest allows one
// stdout capture at a time, so calls must not nest. A failing EXPECT inside f also prints to
// stdout, so its message lands in the returned string and a following check for empty output fails
// as well.
std::string stdout_of(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

long len(const std::vector<double> &v) { return static_cast<long>(v.size()); }

// Samples shared by the t-test cases; they are const because several tests read them. C is widely
// spread around 9.18 and D lies tightly around 8.0, with 5 and 12 values, so the pooled and Welch
// statistics differ clearly for that pair (0.893 against 0.550).
const std::vector<double> A = {5.1, 4.9, 6.2, 5.8, 6.0, 5.5, 5.3, 6.1};
const std::vector<double> B = {4.2, 4.8, 5.0, 4.4, 4.6, 5.2, 3.9};
const std::vector<double> C = {12.5, 3.1, 8.7, 15.2, 6.4};
const std::vector<double> D = {7.9, 8.1, 8.0, 7.8, 8.2, 8.05, 7.95, 8.15, 7.85, 8.0, 8.1, 7.9};

// ---- Scores ---------------------------------------------------------------

TEST(Scores, ZFactor) {
    // hi has mean 12 and deviation 2, lo has mean 2 and deviation 1, so the factor is 1 - 3 * 3 /
    // 10 = 0.1. The distance of the means counts without its sign, hence the same result with the
    // groups exchanged.
    const std::vector<double> hi = {10, 12, 14}, lo = {1, 2, 3}, same = {11, 12, 13};
    EXPECT_DOUBLE_EQ(vesk::z_factor(3, hi.data(), 3, lo.data()), 1.0 - 3.0 * (1.0 + 2.0) / 10.0);
    EXPECT_DOUBLE_EQ(vesk::z_factor(3, lo.data(), 3, hi.data()), 1.0 - 3.0 * (2.0 + 1.0) / 10.0);
    // hi and same both have mean 12, so the formula would divide by zero; -999.0 is the answer for
    // that and for an empty or negative count.
    EXPECT_EQ(vesk::z_factor(3, hi.data(), 3, same.data()), -999.0);
    EXPECT_EQ(vesk::z_factor(0, hi.data(), 3, lo.data()), -999.0);
    EXPECT_EQ(vesk::z_factor(3, hi.data(), -2, lo.data()), -999.0);
    // A NaN in the data makes the mean NaN, which compares false with everything; the result must
    // still be the sentinel and not NaN.
    const double nan3[] = {NaN, 1, 2};
    EXPECT_EQ(vesk::z_factor(3, nan3, 3, lo.data()), -999.0);
}

TEST(Scores, ZAndRobustScores) {
    // v has mean 2 and deviation 1, so 5.0 scores (5 - 2) / 1 = 3. flat has neither deviation nor
    // mad, and a score against it is 0 instead of a division by zero.
    const std::vector<double> v = {1, 2, 3}, flat = {4, 4, 4, 4};
    const std::vector<double> w = {1, 1, 2, 2, 4, 6, 9};  // median 2, mad 1.4826
    EXPECT_DOUBLE_EQ(vesk::z_score(v.data(), 3, 5.0), 3.0);
    EXPECT_EQ(vesk::z_score(flat.data(), 4, 9.0), 0.0);
    EXPECT_DOUBLE_EQ(vesk::nz_score(w.data(), 7, 5.0), 3.0 / 1.4826);
    EXPECT_EQ(vesk::nz_score(flat.data(), 4, 9.0), 0.0);

    // 99.0 occurs in none of the expected results, so an element the set function failed to write
    // would show up.
    std::vector<double> out(3, 99.0);
    vesk::z_score_set(v.data(), 3, out.data());
    EXPECT_EQ(out, (std::vector<double>{-1.0, 0.0, 1.0}));
    std::vector<double> out7(7, 99.0);
    vesk::nz_score_set(w.data(), 7, out7.data());
    for (size_t i = 0; i < w.size(); ++i) EXPECT_DOUBLE_EQ(out7[i], (w[i] - 2.0) / 1.4826);
    // Both functions must keep the same signature for this list to compile. For data without
    // spread they still have to write zeros to the output, not return early and leave the 99.0 in
    // place.
    for (auto set : {vesk::z_score_set, vesk::nz_score_set}) {
        std::vector<double> o(4, 99.0);
        set(flat.data(), 4, o.data());
        EXPECT_EQ(o, std::vector<double>(4, 0.0));
    }
}

TEST(Scores, NormalTails) {
    // lower is the area below z; one_tailed is the smaller of the two areas. They agree for z <= 0
    // and add up to 1 for z > 0, as with 1.96: 0.975 and 0.025.
    struct Case { double z, lower, one_tailed; };
    const Case cases[] = {
        {0.0, 0.5, 0.5},
        {1.96, 0.9750021048517795, 0.024997895148220435},
        {-1.96, 0.024997895148220435, 0.024997895148220435},
        {-2.5, 0.006209665325776132, 0.006209665325776132},
        {3.0, 0.9986501019683699, 0.0013498980316301035},
        {-6.0, 9.865876450376946e-10, 9.865876450376946e-10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        expect_rel(vesk::z_score_to_p_value(c.z), c.lower);
        expect_rel(vesk::z_score_to_p_value_one_tailed(c.z), c.one_tailed);
    }
}

// The smaller tail is read directly: 1 - ndtr(8) would round to 6.66e-16.
TEST(Scores, NormalDeepTails) {
    // Equal results for 8 and -8 show that only |z| matters. The last row lies close to the
    // smallest normal double, about 2.2e-308, and still has to keep its digits.
    struct Case { double z, one_tailed; };
    const Case cases[] = {
        {5.5, 1.898956246588768e-08},
        {-5.5, 1.898956246588768e-08},
        {8.0, 6.22096057427174e-16},
        {-8.0, 6.22096057427174e-16},
        {10.0, 7.61985302416047e-24},
        {-20.0, 2.7536241186061556e-89},
        {37.0, 5.7255712225239266e-300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        expect_rel(vesk::z_score_to_p_value_one_tailed(c.z), c.one_tailed);
    }
}

// ---- Two-sample and paired t ----------------------------------------------

TEST(TTests, AgainstReference) {
    // The samples are held by reference, so the vectors named in the table must outlive it. Each
    // row carries both kinds of test, because the same data goes through both.
    struct Case {
        const std::vector<double> &a, &b;
        double pooled_t, pooled_p, welch_t, welch_p;
    };
    // Welch p-values: 2 * t.sf(|t|, floor(df + 0.5)), the rounded degrees of
    // freedom (12.913 -> 13, 4.002 -> 4, 4.052 -> 4); scipy's own Welch p-values
    // with fractional df are 0.0010137888, 0.6118588306 and 0.0989874953.
    const Case cases[] = {
        {A, B, 4.20244016476968, 0.0010348437080959505, 4.221138125885234, 0.0009994298596155313},
        {C, D, 0.8933909349375242, 0.38575742062159746, 0.5495397926225271, 0.6118742723695743},
        {B, C, -2.566864550403498, 0.02804107086153496, -2.133044065517847, 0.09986546621388064},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pooled_t);
        const long na = len(c.a), nb = len(c.b);
        // The last argument selects the test: 0 pools the variances, 1 is Welch. Both data
        // pointers come before both counts. The sign of t follows mean(a) - mean(b), which is why
        // the row B, C is negative.
        expect_rel(vesk::t_test(c.a.data(), c.b.data(), na, nb, 0), c.pooled_t);
        expect_rel(vesk::t_p_value(c.a.data(), c.b.data(), na, nb, 0), c.pooled_p);
        expect_rel(vesk::t_test(c.a.data(), c.b.data(), na, nb, 1), c.welch_t);
        expect_rel(vesk::t_p_value(c.a.data(), c.b.data(), na, nb, 1), c.welch_p);
    }
    // Shifted samples: t = -1 with 8 degrees of freedom for both kinds.
    const std::vector<double> x = {1, 2, 3, 4, 5}, y = {2, 3, 4, 5, 6};
    // Each sample has variance 2.5, so the standard error is sqrt(2.5 / 5 + 2.5 / 5) = 1 and the
    // means differ by 3 - 4 = -1. With equal sizes and equal variances the Welch degrees of
    // freedom come to 4 + 4 = 8, just like the pooled ones.
    for (int kind : {0, 1}) {
        EXPECT_DOUBLE_EQ(vesk::t_test(x.data(), y.data(), 5, 5, kind), -1.0);
        expect_rel(vesk::t_p_value(x.data(), y.data(), 5, 5, kind), 0.34659350708733416);
    }
}

// The Welch degrees of freedom do not depend on the scale of the data; at the
// ends of the double range the squared variance ratios must not turn them
// into NaN.
// Well separated groups: p-values far below 1e-9, for both orders of the groups.
// Welch: t = 24.34592615998041 with 9.0012 degrees of freedom, rounded to 9.
TEST(TTests, DeepTails) {
    const std::vector<double> lo = {1.2, 1.0, 1.4, 0.9, 1.1, 1.3, 1.05};
    // Exchanging the groups negates t but leaves the two-tailed p-value alone, so only the t
    // expectations are multiplied by sign.
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap);
        const std::vector<double> &a = swap ? lo : A, &b = swap ? A : lo;
        const double sign = swap ? -1.0 : 1.0;
        expect_rel(vesk::t_test(a.data(), b.data(), len(a), len(b), 0), sign * 23.040162445916557);
        expect_rel(vesk::t_p_value(a.data(), b.data(), len(a), len(b), 0), 6.326944485825916e-12);
        expect_rel(vesk::t_test(a.data(), b.data(), len(a), len(b), 1), sign * 24.34592615998041);
        expect_rel(vesk::t_p_value(a.data(), b.data(), len(a), len(b), 1), 1.5931513528101098e-09);
    }
    // The six differences are 5.1, 5.2, 4.9, 5.2, 5.1 and 5.1: mean 5.1 with a deviation of about
    // 0.11. That small spread is what drives t up to 114 with just 5 degrees of freedom.
    const std::vector<double> p1 = {10.1, 11.3, 9.8, 12.0, 10.7, 11.1};
    const std::vector<double> p2 = {5.0, 6.1, 4.9, 6.8, 5.6, 6.0};
    expect_rel(vesk::paired_t_test(p1.data(), p2.data(), 6), 114.03946685248918);
    expect_rel(vesk::paired_t_p_value(p1.data(), p2.data(), 6), 9.83264228354638e-10);
    expect_rel(vesk::paired_t_p_value(p2.data(), p1.data(), 6), 9.83264228354638e-10);
}

TEST(TTests, WelchAtExtremeScales) {
    // The same p-value as for the unscaled A and B in AgainstReference; both have to change
    // together if those samples do.
    const double want = 0.0009994298596155313;
    // Scaling the data by 1e150 scales the variances by 1e300, which a double still holds, but
    // their squares would need 1e600. With 1e-150 the squares underflow to 0 instead. A formula
    // built on them would end in inf / inf or 0 / 0.
    for (double scale : {1e-150, 1e150}) {
        SCOPED_TRACE(scale);
        std::vector<double> a = A, b = B;
        for (double &v : a) v *= scale;
        for (double &v : b) v *= scale;
        expect_rel(vesk::t_test(a.data(), b.data(), len(a), len(b), 1), 4.221138125885234);
        expect_rel(vesk::t_p_value(a.data(), b.data(), len(a), len(b), 1), want);
    }
}

TEST(TTests, DegenerateCases) {
    const std::vector<double> one = {3.0}, two = {1.0, 2.0}, flat = {5, 5, 5}, flat2 = {7, 7};
    // The counts are separate from the vectors so that a row can claim an empty or negative group
    // while still passing a valid pointer. t and p are separate too, because a p-value of 1 does
    // not always come with t = 0.
    struct Case {
        const char *what;
        const std::vector<double> &a, &b;
        long na, nb;
        int kind;
        double t, p;
    };
    // In the single-value row the means differ by 3 - 1.5 = 1.5 and the pooled variance is 0.5
    // with one degree of freedom, so t = 1.5 / sqrt(0.5 * (1 + 1/2)) = sqrt(3). The rows without
    // spread have different means, 5 and 7, yet t is 0 and not infinite.
    const Case cases[] = {
        {"pooled, one value each", one, one, 1, 1, 0, 0.0, 1.0},
        {"pooled, empty group", two, two, 0, 2, 0, 0.0, 1.0},
        {"pooled, negative count", two, two, -1, 2, 0, 0.0, 1.0},
        {"pooled, no spread", flat, flat2, 3, 2, 0, 0.0, 1.0},
        {"welch, no spread", flat, flat2, 3, 2, 1, 0.0, 1.0},
        {"welch, empty group", two, two, 2, 0, 1, 0.0, 1.0},
        {"pooled, a single value", one, two, 1, 2, 0, std::sqrt(3.0), 1.0},
        {"unknown kind", two, flat, 2, 3, 2, 0.0, 1.0},
        {"unknown kind", two, flat, 2, 3, -1, 0.0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(vesk::t_test(c.a.data(), c.b.data(), c.na, c.nb, c.kind), c.t);
        EXPECT_EQ(vesk::t_p_value(c.a.data(), c.b.data(), c.na, c.nb, c.kind), c.p);
    }
    // NaN data: no crash, no meaningful p-value.
    const std::vector<double> bad = {1, NaN, 3};
    // The p-value alone is pinned down here; what t_test returns for NaN data is left open.
    for (int kind : {0, 1}) EXPECT_EQ(vesk::t_p_value(bad.data(), two.data(), 3, 2, kind), 1.0);
}

TEST(TTests, Paired) {
    const std::vector<double> p1 = {10.2, 11.5, 9.8, 12.1, 10.9, 11.3};
    const std::vector<double> p2 = {9.7, 11.0, 10.1, 11.2, 10.1, 10.8};
    expect_rel(vesk::paired_t_test(p1.data(), p2.data(), 6), 2.8087908103194694);
    expect_rel(vesk::paired_t_p_value(p1.data(), p2.data(), 6), 0.0376017795922938);
    // The differences are 0, 1, 2, 3: mean 1.5 and variance 5/3. The standard error is sqrt(5/3 /
    // 4) = sqrt(1 / 2.4), hence t = 1.5 * sqrt(2.4).
    const std::vector<double> a = {1, 2, 3, 4}, b = {1, 1, 1, 1};
    EXPECT_DOUBLE_EQ(vesk::paired_t_test(a.data(), b.data(), 4), std::sqrt(2.4) * 1.5);
    // Constant differences do not vary.
    const std::vector<double> shifted = {3, 4, 5, 6};
    // Every difference is -2, so their deviation is 0 and the quotient would be infinite; the
    // neutral 0 is expected, as it is for no pairs at all.
    EXPECT_EQ(vesk::paired_t_test(a.data(), shifted.data(), 4), 0.0);
    EXPECT_EQ(vesk::paired_t_test(a.data(), b.data(), 0), 0.0);
}

// ---- Correlation ----------------------------------------------------------

TEST(Correlation, AgainstReference) {
    // Four points leave 2 degrees of freedom, where the p-value is exactly 1 - |r|. The last two
    // rows can be checked by hand that way: r = 0.8 gives p = 0.2.
    struct Case {
        std::vector<double> x, y;
        double r, p;
    };
    const Case cases[] = {
        {{1.2, 2.3, 2.9, 4.1, 5.0, 6.2, 6.8}, {2.0, 2.8, 3.9, 3.7, 5.5, 6.1, 7.9},
         0.963263616425418, 0.0004870727478385048},
        {{3, 1, 4, 1, 5, 9, 2, 6, 5, 3}, {2.7, 1.8, 2.8, 1.8, 2.8, 4.5, 0.9, 0.4, 5.2, 3.5},
         0.45391769650867375, 0.1875913510255437},
        {{1, 2, 3, 4}, {4, 1, 3, 0.5}, -0.664244965389879, 0.335755034610121},
        {{1, 2, 3, 4}, {1, 3, 2, 4}, 0.8, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.r);
        expect_rel(vesk::correlation(c.x.data(), c.y.data(), len(c.x)), c.r);
        expect_rel(vesk::correlation_p_value(c.x.data(), c.y.data(), len(c.x)), c.p);
    }
}

// Near-perfect correlations of x = 1..n with y = sign * x + a * (((7 i) mod 5) - 2),
// i = 0..n-1 (scipy.stats.pearsonr on the same values).
TEST(Correlation, DeepTails) {
    struct Case { long n; double a, sign, r, p; };
    const Case cases[] = {
        {12, 0.35, 1.0, 0.9900655010971423, 7.495074018090137e-10},
        {12, 0.35, -1.0, -0.9899692281113219, 7.864079869530342e-10},
        {20, 0.5, 1.0, 0.9928886539034188, 4.3050328140614786e-18},
        {30, 0.1, -1.0, -0.9998670810483932, 1.3145304915066219e-51},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.r);
        std::vector<double> x, y;
        // The disturbance repeats every five points as -2, 0, 2, -1, 1 times a. For a = 0.35 and
        // sign 1 the first y is therefore 1 - 0.7 = 0.3. The reference values belong to exactly
        // this sequence.
        for (long i = 0; i < c.n; ++i) {
            x.push_back(static_cast<double>(i + 1));
            y.push_back(c.sign * static_cast<double>(i + 1) + static_cast<double>((i * 7) % 5 - 2) * c.a);
        }
        // r is held to a tighter tolerance than p, because p depends on 1 - r * r. In the last row
        // that is about 0.00027, so an error in r grows several thousand times on its way into the
        // p-value.
        expect_rel(vesk::correlation(x.data(), y.data(), c.n), c.r, 1e-12);
        expect_rel(vesk::correlation_p_value(x.data(), y.data(), c.n), c.p);
    }
}

TEST(Correlation, PerfectAndUndefined) {
    // At r = 1 or -1 the usual t statistic divides by 1 - r * r = 0. The p-value is expected to be
    // exactly 0, with the sign of r making no difference.
    const std::vector<double> x = {1, 2, 3}, y = {2, 4, 6}, down = {6, 4, 2};
    EXPECT_EQ(vesk::correlation(x.data(), y.data(), 3), 1.0);
    EXPECT_EQ(vesk::correlation_p_value(x.data(), y.data(), 3), 0.0);
    EXPECT_EQ(vesk::correlation(x.data(), down.data(), 3), -1.0);
    EXPECT_EQ(vesk::correlation_p_value(x.data(), down.data(), 3), 0.0);

    // Proportional data whose sums round r past 1 (to 1.0000000000000004):
    // it is still a perfect correlation.
    const std::vector<double> u = {0.9, 0.4, 0.2};
    std::vector<double> v;
    // The products are formed at run time because their rounding is what pushes r past 1. Left
    // there, 1 - r * r would be negative and its square root NaN, so r has to come back as exactly
    // 1 for the p-value to be 0.
    for (double e : u) v.push_back(e * 1.1);
    EXPECT_EQ(vesk::correlation(u.data(), v.data(), 3), 1.0);
    EXPECT_EQ(vesk::correlation_p_value(u.data(), v.data(), 3), 0.0);

    // Constant variables, including values whose sums leave a rounding residue
    // in the sum of squares (0.3 x 3: +2e-16; 0.7 x 5: -1.8e-15).
    const std::vector<std::vector<double>> flats = {{5, 5, 5}, {0.3, 0.3, 0.3}, {0.7, 0.7, 0.7, 0.7, 0.7}};
    // Long enough for the longest constant sample; the shorter ones pair with its first values,
    // since the count passed is that of f.
    const std::vector<double> ramp = {1, 2, 3, 4, 5};
    for (const auto &f : flats) {
        SCOPED_TRACE(f[0]);
        // The constant variable is tried in both positions, as each has its own sum of squares. A
        // test against exactly 0 would miss the residues and return some arbitrary r instead of
        // the sentinel.
        EXPECT_EQ(vesk::correlation(f.data(), ramp.data(), len(f)), NO_VALUE);
        EXPECT_EQ(vesk::correlation(ramp.data(), f.data(), len(f)), NO_VALUE);
        EXPECT_EQ(vesk::correlation_p_value(f.data(), ramp.data(), len(f)), 1.0);
    }
    EXPECT_EQ(vesk::correlation(x.data(), y.data(), 0), NO_VALUE);
}

// ---- Student t p-values and the kit's domain report -------------------------

TEST(PValues, TwoTailed) {
    // The first row has a closed form: with one degree of freedom the two-tailed value is 1 - 2 *
    // atan(t) / pi, which is 0.5 at t = 1. NaN counts as no evidence (1.0), while an infinite t of
    // either sign gives 0.0. The last row needs a long wider than 32 bits.
    struct Case { long df; double t, want; };
    const Case cases[] = {
        {1, 1.0, 0.5},
        {2, -2.0, 0.1835034190722739},
        {8, -1.0, 0.34659350708733416},
        {8, 1.0, 0.34659350708733416},
        {5, 0.0, 1.0},
        {5, NaN, 1.0},
        {30, HUGE_VAL, 0.0},
        {30, -HUGE_VAL, 0.0},
        // Beyond the kit's int: taken as the largest int, practically normal.
        {5000000000L, 1.96, 2 * 0.024997895148220435},
    };
    // merror is shared state of the kit that keeps its last value, so it is cleared before a block
    // that must end with no error recorded.
    vesk::mathkit::merror = 0;
    const std::string out = stdout_of([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.df << " " << c.t);
            // The looser 1e-8 is for the last row: with about 2.1e9 degrees of freedom the tail at
            // 1.96 still differs from the normal one by some 2.6e-9 of its value, which is more
            // than REL allows.
            expect_rel(vesk::p_value_2_tailed(c.df, c.t), c.want, 1e-8);
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(vesk::mathkit::merror, 0);
}

// 2 * scipy.special.stdtr(df, -t) from 1 to 10^6 degrees of freedom, out to
// tails where 2 * (1 - stdtr(df, t)) is 0 or rounding noise.
TEST(PValues, TwoTailedDeepTails) {
    // Doubles just below 1 are about 1.1e-16 apart, so a tail taken as 1 - F cannot keep nine
    // digits once it falls below roughly 1e-7. Most rows are far smaller. The row 1, 1000.0 can be
    // checked by hand: the tail is close to 2 / (pi * 1000) = 0.000637.
    struct Case { long df; double t, want; };
    const Case cases[] = {
        {1, 50.0, 0.012730698201945594},
        {1, 1000.0, 0.0006366195601611177},
        {2, 1000.0, 9.999985000025e-07},
        {3, 50.0, 1.761715204127195e-05},
        {3, 1000.0, 2.2053076425765997e-09},
        {5, 50.0, 6.047757626601234e-08},
        {5, 1000.0, 1.898013113197973e-14},
        {8, 8.0, 4.3668260313280205e-05},
        {8, 20.0, 4.073918328674925e-08},
        {8, 50.0, 2.8344106450917818e-11},
        {8, 1000.0, 1.1199677445913457e-21},
        {10, 20.0, 2.1460623172042465e-09},
        {10, 50.0, 2.4743103293026876e-13},
        {20, 20.0, 1.0799864534210485e-14},
        {20, 1000.0, 1.8039133995891414e-48},
        {50, 8.0, 1.6632966028321343e-10},
        {50, 50.0, 2.318262082239529e-44},
        {100, 8.0, 2.2728648077280803e-12},
        {100, 1000.0, 7.919618607948213e-202},
        {1000, 8.0, 3.426661482391499e-15},
        {1000, 50.0, 2.7586724123248807e-274},
        {100000, 3.0, 0.0027004608840647194},
        {100000, 8.0, 1.2573919876256347e-15},
        {100000, 20.0, 8.223493910654567e-89},
        {1000000, 0.5, 0.6170751874723717},
        {1000000, 8.0, 1.245506343320247e-15},
        {1000000, 20.0, 5.7330870473904726e-89},
    };
    vesk::mathkit::merror = 0;
    const std::string out = stdout_of([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.df << " " << c.t);
            expect_rel(vesk::p_value_2_tailed(c.df, c.t), c.want);
            // The tail depends on |t| alone, so the negative argument must reach the same digits
            // and not lose them through a complement.
            expect_rel(vesk::p_value_2_tailed(c.df, -c.t), c.want);
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(vesk::mathkit::merror, 0);
}

// Away from the tails the direct tail is the old 2 * (1 - F) to rounding.
TEST(PValues, TwoTailedAgreesWithComplementAwayFromTheTail) {
    for (long df : {1L, 2L, 7L, 40L, 1000000L}) {
        for (double t : {0.05, 0.7, 1.5, 2.5, 4.0}) {
            SCOPED_TRACE(testing::Message() << df << " " << t);
            // The kit takes an int; the largest count in the list, 1000000, fits without clamping.
            const double c = vesk::mathkit::stdtr(static_cast<int>(df), t);
            // The tolerance is absolute here because the complement itself carries a rounding
            // error of about 1e-16, whatever the size of the tail. The normal check below reuses t
            // as z and does not depend on df.
            EXPECT_NEAR(vesk::p_value_2_tailed(df, t), 2.0 * (1.0 - c), 1e-15);
            EXPECT_NEAR(vesk::z_score_to_p_value_one_tailed(t), 1.0 - vesk::z_score_to_p_value(t), 1e-15);
        }
    }
}

// Below one degree of freedom the kit reports a domain error and yields 0.0,
// from which no p-value follows; the p-value is then 1.0 (not 2.0).
TEST(PValues, NoDegreesOfFreedomReportAndGiveOne) {
    // Both arrays hold three values, but the paired rows pass a count of 1 or 0, which leaves 0 or
    // -1 degrees of freedom.
    const std::vector<double> a = {1, 2, 3}, b = {3, 1, 2};
    // Two points leave no degrees of freedom, and that takes precedence over the perfect
    // correlation: the p-value is 1 with a report, unlike the silent 0 that three points in a line
    // give.
    const std::vector<double> x2 = {1, 2}, y2 = {2, 1};  // r = -1 over two points
    struct Case { const char *what; std::function<double()> call; };
    const Case cases[] = {
        {"df 0, t > 0", [] { return vesk::p_value_2_tailed(0, 2.0); }},
        {"df 0, t < 0", [] { return vesk::p_value_2_tailed(0, -2.0); }},
        {"df -7, t = 0", [] { return vesk::p_value_2_tailed(-7, 0.0); }},
        {"df below int", [] { return vesk::p_value_2_tailed(LONG_MIN, 1.0); }},
        {"paired, one pair", [&] { return vesk::paired_t_p_value(a.data(), b.data(), 1); }},
        {"paired, no pairs", [&] { return vesk::paired_t_p_value(a.data(), b.data(), 0); }},
        {"correlation, two points", [&] { return vesk::correlation_p_value(x2.data(), y2.data(), 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vesk::mathkit::merror = 0;
        // -1 is no probability, so a p left unassigned cannot pass for a result. The exact
        // comparison of the output also requires that one call reports once and not twice.
        double p = -1.0;
        EXPECT_EQ(stdout_of([&] { p = c.call(); }), "\nstdtr domain error\n");
        EXPECT_EQ(p, 1.0);
        EXPECT_EQ(vesk::mathkit::merror, 1);
    }
}

// ---- Hypergeometric ---------------------------------------------------------

TEST(Hypergeometric, AgainstReference) {
    // pmf(k) and sf(k - 1) of scipy.stats.hypergeom(M = N, n = K, N = n).
    struct Case { int N, K, n, k; double point, upper; };
    // N is the population, K the marked items in it, n the number drawn and k the marked ones
    // among those. upper includes k itself. In the first row the point is C(5,2) * C(5,3) /
    // C(10,5) = 100 / 252, and the tail leaves out k = 0 and k = 1, so it is (252 - 1 - 25) / 252.
    const Case cases[] = {
        {10, 5, 5, 2, 100.0 / 252.0, 226.0 / 252.0},
        {1000, 300, 100, 40, 0.006931507413834173, 0.01588429723208085},
        {50, 10, 12, 5, 0.03870008749967487, 0.0460249264258388},
        {20, 7, 12, 0, 0.00010319917440660477, 1.0},
        {20, 15, 10, 5, 0.016253869969040248, 1.0},  // k at its smallest possible value
        {500, 250, 250, 125, 0.07125799780088198, 0.5356289989004414},
        {100, 3, 5, 1, 0.13806431663574523, 0.14400123685837973},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << " " << c.K << " " << c.n << " " << c.k);
        expect_rel(vesk::hypergeometric_prob(c.N, c.K, c.n, c.k), c.point);
        expect_rel(vesk::hypergeometric_prob(c.N, c.n, c.K, c.k), c.point);  // symmetric in K, n
        expect_rel(vesk::hypergeometric_cumulative_prob(c.N, c.K, c.n, c.k), c.upper);
    }
}

// Counts that cannot occur have probability 0; a tail that starts below the
// smallest possible count is the whole distribution.
TEST(Hypergeometric, ImpossibleCounts) {
    // The smallest possible count is n + K - N when that is positive: 5 + 8 - 10 = 3 for the third
    // row. INT_MIN and INT_MAX are there because stepping k by one in int would overflow.
    // Arguments that describe no population at all give 0 for the tail too, not 1.
    struct Case { int N, K, n, k; double point, upper; };
    const Case cases[] = {
        {10, 5, 5, 6, 0.0, 0.0},
        {10, 5, 5, -1, 0.0, 1.0},
        {10, 8, 5, 2, 0.0, 1.0},  // at least 3 marked items must be drawn
        {10, 5, 5, INT_MIN, 0.0, 1.0},
        {10, 5, 5, INT_MAX, 0.0, 0.0},
        {10, 11, 5, 2, 0.0, 0.0},  // more marked items than the population
        {10, 5, 11, 2, 0.0, 0.0},
        {-1, 0, 0, 0, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << " " << c.K << " " << c.n << " " << c.k);
        EXPECT_EQ(vesk::hypergeometric_prob(c.N, c.K, c.n, c.k), c.point);
        // The tolerance matters for the rows with 1.0, where a summed distribution may be off by
        // rounding; the rows with 0.0 are compared exactly by expect_rel.
        expect_rel(vesk::hypergeometric_cumulative_prob(c.N, c.K, c.n, c.k), c.upper, 1e-12);
    }
}

// ---- Chi-square ---------------------------------------------------------------

TEST(ChiSquare, AgainstReference) {
    // scipy.stats.chisquare(observed, expected * sum(observed) / sum(expected)):
    // the expected values are rescaled to the observed total first.
    struct Case {
        std::vector<double> observed, expected;
        double stat, p;
        // What chi_square leaves in the caller's expected array. In the fifth row the observed
        // total is 46 and the expected total 50, so each 10 becomes 10 * 46 / 50 = 9.2.
        std::vector<double> rescaled;
    };
    // The p-values use one degree of freedom less than there are categories. With three categories
    // the tail is exp(-stat / 2), so the second row is exp(-5) = 0.0067379.
    const Case cases[] = {
        {{30, 10}, {1, 1}, 10.0, 0.001565402258002548, {20, 20}},
        {{10, 20, 30}, {1, 1, 1}, 10.0, 0.006737946999085467, {20, 20, 20}},
        {{18, 22, 29, 31}, {1, 1, 1, 1}, 4.4, 0.2213853871894879, {25, 25, 25, 25}},
        {{45, 30, 25}, {0.5, 0.3, 0.2}, 1.75, 0.41686201967850856, {50, 30, 20}},
        {{12, 7, 3, 9, 15}, {10, 10, 10, 10, 10}, 9.217391304347824, 0.055889571993735204,
         {9.2, 9.2, 9.2, 9.2, 9.2}},
        {{3, 0, 8, 14, 2, 6}, {2, 3, 4, 5, 6, 7}, 20.598701298701297, 0.0009643478857990953,
         {2.4444444444444446, 3.666666666666667, 4.888888888888889, 6.111111111111112,
          7.333333333333334, 8.555555555555557}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stat);
        // chi_square writes the rescaled values through this pointer, so it works on a copy and
        // the table stays const.
        std::vector<double> e = c.expected;
        double p = -1.0;
        const std::string out = stdout_of([&] {
            expect_rel(vesk::chi_square(len(c.observed), c.observed.data(), e.data(), &p), c.stat);
        });
        expect_rel(p, c.p);
        for (size_t i = 0; i < e.size(); ++i) EXPECT_DOUBLE_EQ(e[i], c.rescaled[i]);
        EXPECT_EQ(out, "");
    }
}

// Upper tails where 1 - chdtr is 0 (scipy.stats.chisquare, expected rescaled).
TEST(ChiSquare, DeepUpperTails) {
    struct Case { std::vector<double> observed; double stat, p; };
    std::vector<double> many;  // 1001 categories, 100 + 8 (i mod 7): 1000 degrees of freedom
    // 1001 is 143 full cycles of seven, so the mean is exactly 100 + 8 * 3 = 124 and the mean
    // squared deviation 64 * 4 = 256. The statistic follows as 1001 * 256 / 124 = 2066.58.
    for (int i = 0; i < 1001; ++i) many.push_back(100.0 + 8.0 * (i % 7));
    const Case cases[] = {
        {{100, 10, 10, 10}, 186.92307692307688, 2.819980603273286e-40},
        {{500, 100}, 266.6666666666667, 6.04520682008474e-60},
        {{40, 3, 5, 2, 60, 1, 8, 30, 2, 9}, 233.0, 3.839900003857559e-45},
        {many, 2066.58064516129, 1.7495516171379734e-76},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stat);
        // Equal weights rescale to the mean of the observed values: in the first row 130 / 4 =
        // 32.5, and (67.5^2 + 3 * 22.5^2) / 32.5 = 186.92.
        std::vector<double> e(c.observed.size(), 1.0);
        double p = -1.0;
        const std::string out = stdout_of([&] {
            expect_rel(vesk::chi_square(len(c.observed), c.observed.data(), e.data(), &p), c.stat);
        });
        expect_rel(p, c.p);
        EXPECT_EQ(out, "");
    }
}

TEST(ChiSquare, NeutralCasesLeaveExpectedAlone) {
    struct Case {
        const char *what;
        long n;
        std::vector<double> observed, expected;
    };
    // The negative rows have positive totals (2 - 1 = 1 and 1 - 2 + 3 = 2), so looking at the
    // totals alone would not catch them; the individual values have to be examined.
    const Case cases[] = {
        {"expected 0", 3, {1, 2, 3}, {1, 0, 1}},
        {"expected negative", 2, {1, 2}, {2, -1}},
        {"observed negative", 3, {1, -2, 3}, {1, 1, 1}},
        {"all observed 0", 3, {0, 0, 0}, {1, 2, 3}},
        {"one category", 1, {5}, {2}},
        {"no categories", 0, {}, {}},
        {"negative count", -3, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> e = c.expected;
        double p = -1.0;
        // For the rows without categories data() may be null, so the count has to be checked
        // before either array is read.
        EXPECT_EQ(vesk::chi_square(c.n, c.observed.data(), e.data(), &p), 0.0);
        EXPECT_EQ(p, 1.0);
        // Rejection must come before the rescaling, since a value found invalid halfway through
        // would leave the array partly changed. The p-value is written even so.
        EXPECT_EQ(e, c.expected);
    }
}

TEST(ChiSquare, TailsAndReports) {
    // Proportional: statistic 0, p-value 1, no report.
    {
        // The totals are 12 and 6, so the expected values are doubled and match the observed ones
        // exactly; this is why exact comparison works here.
        const std::vector<double> o = {2, 4, 6};
        std::vector<double> e = {1, 2, 3};
        double p = -1.0;
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(vesk::chi_square(3, o.data(), e.data(), &p), 0.0); }), "");
        EXPECT_EQ(p, 1.0);
        EXPECT_EQ(e, o);
    }
    // Far in the upper tail: the upper incomplete gamma underflows, p = 0.
    {
        // The expected values become 1500 each, and the statistic is 2 * 1500^2 / 1500 = 3000. The
        // tail is of the order of exp(-1500), far below the smallest double.
        const std::vector<double> o = {0, 3000};
        std::vector<double> e = {1, 1};
        double p = -1.0, stat = 0.0;
        EXPECT_EQ(stdout_of([&] { stat = vesk::chi_square(2, o.data(), e.data(), &p); }),
                  "\nigamc underflow error\n");
        EXPECT_DOUBLE_EQ(stat, 3000.0);
        EXPECT_EQ(p, 0.0);
        // 4 is the code recorded for an underflow, as opposed to 1 for a domain error. The kit
        // overwrites the old value when it reports, so no clearing is needed before this check.
        EXPECT_EQ(vesk::mathkit::merror, 4);
    }
    // Far in the lower tail (200 degrees of freedom, a tiny statistic): the
    // lower incomplete gamma underflows, p = 1.
    {
        // The total of 20101 spreads to about 100.005 per category. The lower incomplete gamma
        // then involves half the statistic, about 0.005, to the power of 100 and divided by 100!,
        // which no double can hold.
        std::vector<double> o(201, 100.0);
        o.back() = 101.0;
        std::vector<double> e(201, 1.0);
        double p = -1.0, stat = 0.0;
        EXPECT_EQ(stdout_of([&] { stat = vesk::chi_square(201, o.data(), e.data(), &p); }),
                  "\nigam underflow error\n");
        expect_rel(stat, 0.009949753743594846);
        expect_rel(e[0], 100.0049751243781);
        EXPECT_EQ(p, 1.0);
    }
    // The p-value pointer may be null.
    {
        const std::vector<double> o = {30, 10};
        std::vector<double> e = {1, 1};
        // The statistic is still computed and returned: (10^2 + 10^2) / 20 = 10.
        EXPECT_EQ(vesk::chi_square(2, o.data(), e.data(), nullptr), 10.0);
    }
    // NaN observed: no crash.
    {
        const std::vector<double> o = {NaN, 10};
        std::vector<double> e = {1, 1};
        double p = -1.0;
        (void)stdout_of([&] { (void)vesk::chi_square(2, o.data(), e.data(), &p); });
        // Either outcome is accepted: NaN carried through, or a proper probability. The captured
        // output is dropped because a report from the kit is neither required nor ruled out here.
        EXPECT_TRUE(std::isnan(p) || (p >= 0.0 && p <= 1.0));
    }
}

}  // namespace
