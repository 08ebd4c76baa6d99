// Descriptive statistics: sentinels, order statistics, and the caller's array.
#include "vesk_stat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using vesk::NO_VALUE;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Descriptive, SummariesTable) {
    struct Case {
        std::vector<double> v;
        double mean, min, max, var, sd;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, 2.5, 1, 4, 5.0 / 3.0, std::sqrt(5.0 / 3.0)},
        {{2, 4, 4, 4, 5, 5, 7, 9}, 5.0, 2, 9, 4.571428571428571, 2.138089935299395},
        {{-3.5}, -3.5, -3.5, -3.5, 0.0, 0.0},
        {{7, 7, 7}, 7, 7, 7, 0.0, 0.0},
        {{-1e300, 1e300, 5}, 5.0 / 3.0, -1e300, 1e300, HUGE_VAL, HUGE_VAL},  // squares overflow
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v.size());
        const long n = static_cast<long>(c.v.size());
        EXPECT_DOUBLE_EQ(vesk::mean(c.v.data(), n), c.mean);
        EXPECT_EQ(vesk::minima(c.v.data(), n), c.min);
        EXPECT_EQ(vesk::maxima(c.v.data(), n), c.max);
        EXPECT_DOUBLE_EQ(vesk::variance(c.v.data(), n), c.var);
        EXPECT_DOUBLE_EQ(vesk::standard_deviation(c.v.data(), n), c.sd);
    }
}

TEST(Descriptive, EmptyAndNegativeCountsGiveSentinels) {
    const double v[] = {1.0};
    for (long n : {0L, -1L, LONG_MIN}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(vesk::mean(v, n), 3.4028234663852886e38);
        EXPECT_EQ(vesk::minima(v, n), NO_VALUE);
        EXPECT_EQ(vesk::maxima(v, n), -3.4028234663852886e38);
        EXPECT_EQ(vesk::median(v, n), NO_VALUE);
        EXPECT_EQ(vesk::variance(v, n), NO_VALUE);
        EXPECT_DOUBLE_EQ(vesk::standard_deviation(v, n), 1.844674352395373e19);
        EXPECT_DOUBLE_EQ(vesk::mad(v, n), 5.045026071262829e38);
        for (int which = 0; which <= 4; ++which) EXPECT_EQ(vesk::quartile(v, n, which), NO_VALUE);
    }
    // A null array is never read for an empty count.
    EXPECT_EQ(vesk::mean(nullptr, 0), NO_VALUE);
    EXPECT_EQ(vesk::median(nullptr, 0), NO_VALUE);
}

TEST(Descriptive, MedianAndQuartiles) {
    struct Case {
        std::vector<double> v;
        double median, q1, q3;
    };
    const Case cases[] = {
        {{3, 1, 2}, 2, 1, 3},
        {{4, 1, 3, 2}, 2.5, 1.5, 3.5},
        {{8, 1, 7, 2, 6, 3, 5, 4}, 4.5, 2.5, 6.5},  // even halves
        {{7, 1, 6, 2, 5, 3, 4}, 4, 2, 6},           // odd count, odd halves
        {{9, 1, 8, 2, 7, 3, 6, 4, 5}, 5, 2.5, 7.5},  // odd count, even halves
        {{6, 1, 5, 2, 4, 3}, 3.5, 2, 5},            // even count, odd halves
        {{5, 1}, 3, 1, 5},
        {{4.25}, 4.25, 4.25, 4.25},  // a single value is its own quartile
        {{2, 2, 2, -1, 2}, 2, 0.5, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v.size());
        std::vector<double> v = c.v;
        const long n = static_cast<long>(v.size());
        EXPECT_DOUBLE_EQ(vesk::median(v.data(), n), c.median);
        EXPECT_DOUBLE_EQ(vesk::quartile(v.data(), n, 1), c.q1);
        EXPECT_DOUBLE_EQ(vesk::quartile(v.data(), n, 3), c.q3);
        EXPECT_EQ(vesk::quartile(v.data(), n, 0), vesk::minima(v.data(), n));
        EXPECT_EQ(vesk::quartile(v.data(), n, 2), c.median);
        EXPECT_EQ(vesk::quartile(v.data(), n, 4), vesk::maxima(v.data(), n));
        EXPECT_EQ(vesk::quartile(v.data(), n, 5), NO_VALUE);
        EXPECT_EQ(vesk::quartile(v.data(), n, -1), NO_VALUE);
        EXPECT_EQ(v, c.v) << "the caller's array keeps its order";
    }
}

TEST(Descriptive, Mad) {
    struct Case {
        std::vector<double> v;
        double want;
    };
    const Case cases[] = {
        {{1, 1, 2, 2, 4, 6, 9}, 1.4826},  // median 2, deviations 1 1 0 0 2 4 7
        {{5, 5, 5, 5}, 0.0},
        {{3.5}, 0.0},
        {{10, 1, 4, 7}, 1.4826 * 3.0},  // median 5.5, deviations 4.5 4.5 1.5 1.5
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v.size());
        std::vector<double> v = c.v;
        EXPECT_DOUBLE_EQ(vesk::mad(v.data(), static_cast<long>(v.size())), c.want);
        EXPECT_EQ(v, c.v);
    }
}

// Counts for which no work copy of n + 10 values can be had are answered with
// the sentinel before the array is read.
TEST(Descriptive, WorkCopyUnobtainable) {
    const double v[] = {1.0, 2.0, 3.0};
    for (long n : {LONG_MAX, LONG_MAX - 5, LONG_MAX / 8}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(vesk::median(v, n), NO_VALUE);
        EXPECT_EQ(vesk::mad(v, n), NO_VALUE);
        EXPECT_EQ(vesk::quartile(v, n, 1), NO_VALUE);
        EXPECT_EQ(vesk::quartile(v, n, 3), NO_VALUE);
    }
}

// NaN among the values must not derail the sort; the order statistics then
// carry no meaning, but the result is one of the values (or NaN) and the
// caller's array is untouched.
TEST(Descriptive, NanValuesAreSortedSafely) {
    std::vector<double> v;
    for (int i = 0; i < 200; ++i) v.push_back(i % 3 == 0 ? NaN : static_cast<double>((i * 37) % 101));
    const std::vector<double> before = v;
    const long n = static_cast<long>(v.size());
    const double results[] = {vesk::median(v.data(), n), vesk::quartile(v.data(), n, 1),
                              vesk::quartile(v.data(), n, 3)};
    for (double r : results) {
        if (std::isnan(r)) continue;
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 100.0);
    }
    (void)vesk::mad(v.data(), n);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_TRUE(v[i] == before[i] || (std::isnan(v[i]) && std::isnan(before[i])));
    // Without NaN the values sort as they do by data_cmp.
    std::vector<double> clean = {5, -2, 9, 0, -2, 7};
    std::vector<double> sorted = clean;
    std::qsort(sorted.data(), sorted.size(), sizeof(double), vesk::data_cmp);
    EXPECT_EQ(vesk::median(clean.data(), 6), (sorted[2] + sorted[3]) / 2.0);
}

TEST(Descriptive, DataCmp) {
    struct Case { double a, b; int want; };
    const Case cases[] = {
        {1, 2, -1}, {2, 1, 1}, {1.5, 1.5, 0}, {-0.0, 0.0, 0},
        {NaN, 1, 0}, {1, NaN, 0}, {NaN, NaN, 0},
        {-HUGE_VAL, -1e308, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(vesk::data_cmp(&c.a, &c.b), c.want);
    }
}

}  // namespace
