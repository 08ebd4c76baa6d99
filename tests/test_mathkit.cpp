// The statistics' math kit: distribution functions against independent
// reference values, and its error reports byte for byte.
//
// Reference values were computed once with scipy.special (ndtr, stdtr, chdtr,
// chdtrc, gammaincc) and are written here with their inputs.
#include "../lib/mathkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

namespace mk = vesk::mathkit;

constexpr double REL = 1e-12;
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void expect_rel(double got, double want, double rel) {
    if (want == 0.0) {
        EXPECT_EQ(got, 0.0);
    } else {
        EXPECT_NEAR(got, want, std::fabs(want) * rel) << "want " << want;
    }
}

// What f writes to standard output.
std::string stdout_of(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(MathKit, NdtrMatchesReference) {
    struct Case { double x, want; };
    const Case cases[] = {
        {0.0, 0.5},
        {1.96, 0.9750021048517795},
        {-1.96, 0.024997895148220435},
        {0.5, 0.6914624612740131},
        {-3.3, 0.00048342414238377744},
        {5.0, 0.9999997133484281},
        {8.5, 1.0},
        {-10.0, 7.61985302416047e-24},
        {-37.5, 4.605353009581954e-308},
        {INF, 1.0},
        {-INF, 0.0},
    };
    mk::merror = 0;
    const std::string out = stdout_of([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.x);
            // The deep lower tail is subnormal-adjacent; allow a looser ratio there.
            expect_rel(mk::ndtr(c.x), c.want, c.x < -30 ? 1e-9 : REL);
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(mk::merror, 0);
    EXPECT_TRUE(std::isnan(mk::ndtr(NaN)));
}

TEST(MathKit, StdtrMatchesReference) {
    struct Case { int k; double t, want; };
    const Case cases[] = {
        {1, 1.0, 0.75},
        {1, -3.0, 0.10241638234956672},
        {2, -2.0, 0.09175170953613696},
        {3, 0.2, 0.5728648353768605},
        {5, 2.5, 0.9727549503288119},
        {5, -0.001, 0.4996203933860988},
        {10, 1e-09, 0.5000000003891083},
        {30, -4.5, 4.7596796960562285e-05},
        {7, 50.0, 0.9999999998324374},
        {4, -300.0, 3.7034293712840094e-10},
        {1000, 1.7, 0.9552790565203799},
        {100000, -2.2, 0.01390458696953038},
        {2147483647, 1.0, 0.8413447460122047},
        {3, 0.0, 0.5},
        {3, INF, 1.0},
        {3, -INF, 0.0},
    };
    mk::merror = 0;
    const std::string out = stdout_of([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.k << " " << c.t);
            expect_rel(mk::stdtr(c.k, c.t), c.want, REL);
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(mk::merror, 0);
    EXPECT_TRUE(std::isnan(mk::stdtr(3, NaN)));
}

TEST(MathKit, ChdtrMatchesReference) {
    struct Case { double df, x, want; };
    const Case cases[] = {
        {1.0, 0.5, 0.5204998778130466},
        {1.0, 10.0, 0.9984345977419975},
        {2.0, 3.0, 0.7768698398515702},
        {3.0, 0.01, 0.0002651650586556101},
        {10.0, 9.3, 0.4961111453718849},
        {10.0, 30.0, 0.9991433587892247},
        {100.0, 80.0, 0.07033506665939494},
        {201.0, 150.0, 0.0028585401429444515},
        {500.0, 400.0, 0.0003620704582896921},
        {4.0, 0.0, 0.0},
        {4.0, INF, 1.0},
    };
    mk::merror = 0;
    const std::string out = stdout_of([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.df << " " << c.x);
            expect_rel(mk::chdtr(c.df, c.x), c.want, REL);
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(mk::merror, 0);
}

// The upper tail far past the point where 1 - chdtr cancels to 0.
TEST(MathKit, ChdtrcMatchesReference) {
    struct Case { double df, x, want; };
    const Case cases[] = {
        {3.0, 186.9, 2.8525330418943244e-40},
        {1.0, 50.0, 1.537459794428033e-12},
        {1.0, 266.6666666666667, 6.04520682008474e-60},
        {2.0, 1400.0, 9.85967654375939e-305},
        {10.0, 300.0, 1.5546747543803087e-58},
        {100.0, 400.0, 1.6927979958857254e-37},
        {1000.0, 1500.0, 1.0454640385980825e-22},
        {10000.0, 12000.0, 1.1470065524601128e-40},
        {1000000.0, 1014142.0, 1.2158594394369966e-23},
        {10.0, 9.3, 0.5038888546281151},
        {1.0, 0.5, 0.47950012218695337},
        {3.0, 0.01, 0.9997348349413444},
        {500.0, 400.0, 0.9996379295417103},
        {4.0, 0.0, 1.0},
        {4.0, INF, 0.0},
    };
    mk::merror = 0;
    const std::string out = stdout_of([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.df << " " << c.x);
            expect_rel(mk::chdtrc(c.df, c.x), c.want, REL);
        }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(mk::merror, 0);
}

// Where one minus the distribution function is accurate (a tail well above
// rounding), the tails computed directly give the same value.
TEST(MathKit, TailsAgreeWithComplementAwayFromTheTail) {
    for (double df : {1.0, 2.0, 5.0, 30.0, 1000.0, 1e6}) {
        for (double q : {0.05, 0.5, 1.0, 1.5, 3.0}) {
            const double x = q * df;
            SCOPED_TRACE(testing::Message() << df << " " << x);
            EXPECT_NEAR(mk::chdtrc(df, x), 1.0 - mk::chdtr(df, x), 1e-15);
        }
        for (double t : {0.1, 0.5, 1.0, 2.0, 3.0}) {
            SCOPED_TRACE(testing::Message() << df << " " << t);
            const int k = static_cast<int>(df);
            EXPECT_NEAR(mk::stdtr(k, -t), 1.0 - mk::stdtr(k, t), 1e-15);
        }
    }
}

TEST(MathKit, DomainErrorsReportAndYieldZero) {
    struct Case { std::function<double()> call; const char *report; };
    const Case cases[] = {
        {[] { return mk::stdtr(0, 1.0); }, "\nstdtr domain error\n"},
        {[] { return mk::stdtr(-5, -2.0); }, "\nstdtr domain error\n"},
        {[] { return mk::stdtr(0, 0.0); }, "\nstdtr domain error\n"},
        {[] { return mk::chdtr(2.0, -0.5); }, "\nchdtr domain error\n"},
        {[] { return mk::chdtr(0.5, 3.0); }, "\nchdtr domain error\n"},
        {[] { return mk::chdtrc(2.0, -0.5); }, "\nchdtrc domain error\n"},
        {[] { return mk::chdtrc(0.5, 3.0); }, "\nchdtrc domain error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        mk::merror = 0;
        double got = -1.0;
        EXPECT_EQ(stdout_of([&] { got = c.call(); }), c.report);
        EXPECT_EQ(got, 0.0);
        EXPECT_EQ(mk::merror, mk::kit_domain);
    }
}

// The incomplete gamma underflows when a*ln(x) - x - lgamma(a) < -MAXLOG.
TEST(MathKit, IncompleteGammaUnderflowReports) {
    struct Case { std::function<double()> call; double want; const char *report; };
    const Case cases[] = {
        // Upper tail, a = 1: the prefactor log is ln(x) - x, -709.43 at 716 (inside the
        // limit, a subnormal result) and -710.42 at 717 (past it).
        {[] { return mk::igamc(1.0, 716.0); }, 1.1095604225276e-311, ""},
        {[] { return mk::igamc(1.0, 717.0); }, 0.0, "\nigamc underflow error\n"},
        // Through the chi-square function: 1 - Q, so the distribution value is 1;
        // the upper tail itself is 0.
        {[] { return mk::chdtr(2.0, 1434.0); }, 1.0, "\nigamc underflow error\n"},
        {[] { return mk::chdtrc(2.0, 1434.0); }, 0.0, "\nigamc underflow error\n"},
        // Lower tail, far below a: P underflows and the distribution value is 0.
        {[] { return mk::igam(100.0, 0.00495); }, 0.0, "\nigam underflow error\n"},
        {[] { return mk::chdtr(200.0, 0.0099); }, 0.0, "\nigam underflow error\n"},
        // The upper tail of x < a goes through the lower tail, which underflows.
        {[] { return mk::chdtrc(200.0, 0.0099); }, 1.0, "\nigam underflow error\n"},
        // The lower tail of x > a goes through the upper tail, which underflows.
        {[] { return mk::igam(1.0, 717.0); }, 1.0, "\nigamc underflow error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        mk::merror = 0;
        double got = -1.0;
        EXPECT_EQ(stdout_of([&] { got = c.call(); }), c.report);
        expect_rel(got, c.want, 1e-9);
        EXPECT_EQ(mk::merror, c.report[0] != '\0' ? mk::kit_underflow : 0);
    }
}

TEST(MathKit, MtherrWordsAndCode) {
    struct Case { int code; const char *out; };
    const Case cases[] = {
        {1, "\nfn domain error\n"},
        {2, "\nfn singularity error\n"},
        {3, "\nfn overflow error\n"},
        {4, "\nfn underflow error\n"},
        {5, "\nfn total loss of precision error\n"},
        {6, "\nfn partial loss of precision error\n"},
        {0, "\nfn unknown error\n"},
        {7, "\nfn unknown error\n"},
        {-3, "\nfn unknown error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        int rc = -1;
        EXPECT_EQ(stdout_of([&] { rc = mk::mtherr("fn", c.code); }), c.out);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mk::merror, c.code);
    }
    EXPECT_EQ(stdout_of([] { mk::mtherr(nullptr, 1); }), "\n domain error\n");
}

}  // namespace
