// The math kit: distribution functions over Boost.Math special functions.
//
// ndtr is half the complementary error function at -x/sqrt(2). stdtr takes
// the tail beyond |t| from the regularised incomplete beta (I_x(k/2, 1/2) / 2,
// x = k/(k+t^2)) and the distribution value from the tail. chdtr is the
// regularised lower incomplete gamma at (df/2, x/2), chdtrc the upper one,
// so that a far upper tail keeps its digits. The incomplete gamma
// pair chooses its branch as the classic kits do - the lower tail directly
// when x < 1 or x < a, otherwise one minus the upper tail - and reports an
// underflow when the log of the integrand's prefactor, a*ln(x) - x -
// lgamma(a), falls below -MAXLOG.
//
// Boost runs under a policy that ignores every error, so nothing throws; the
// kit's own argument checks and reports are made before Boost is called.
#include "mathkit.h"

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <cmath>
#include <cstdio>

namespace vesk::mathkit {

std::atomic<int> merror{0};

namespace {

namespace bp = boost::math::policies;
using quiet_policy = bp::policy<
    bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
    bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
    bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
    bp::rounding_error<bp::ignore_error>, bp::indeterminate_result_error<bp::ignore_error>>;

const char *error_word(int code) {
    switch (code) {
        case kit_domain: return "domain";
        case kit_singularity: return "singularity";
        case kit_overflow: return "overflow";
        case kit_underflow: return "underflow";
        case kit_total_loss: return "total loss of precision";
        case kit_partial_loss: return "partial loss of precision";
        default: return "unknown";
    }
}

// Log of the prefactor x^a e^-x / Gamma(a) of both incomplete gamma tails.
double log_prefactor(double a, double x) {
    return a * std::log(x) - x - boost::math::lgamma(a, quiet_policy());
}

}  // namespace

int mtherr(const char *name, int code) {
    std::printf("\n%s ", name != nullptr ? name : "");
    merror = code;
    std::printf("%s error\n", error_word(code));
    return 0;
}

double ndtr(double x) {
    return 0.5 * boost::math::erfc(-x / std::sqrt(2.0), quiet_policy());
}

double stdtr(int k, double t) {
    if (k < 1) {
        mtherr("stdtr", kit_domain);
        return 0.0;
    }
    if (t == 0.0) return 0.5;
    if (std::isnan(t)) return t;
    const double dk = k;
    const double tt = t * t;
    // One tail, P(T > |t|) = I_x(k/2, 1/2) / 2 with x = k/(k+t^2). For small t
    // x is near 1, and the same value is taken as the complement of
    // I_z(1/2, k/2) with z = t^2/(k+t^2), which keeps 1 - x exact. An infinite
    // t gives x = 0 and an empty tail.
    const double tail = tt < dk
        ? 0.5 * boost::math::ibetac(0.5, dk / 2.0, tt / (dk + tt), quiet_policy())
        : 0.5 * boost::math::ibeta(dk / 2.0, 0.5, dk / (dk + tt), quiet_policy());
    return t > 0.0 ? 1.0 - tail : tail;
}

double chdtr(double df, double x) {
    if (x < 0.0 || df < 1.0) {
        mtherr("chdtr", kit_domain);
        return 0.0;
    }
    return igam(df / 2.0, x / 2.0);
}

double chdtrc(double df, double x) {
    if (x < 0.0 || df < 1.0) {
        mtherr("chdtrc", kit_domain);
        return 0.0;
    }
    return igamc(df / 2.0, x / 2.0);
}

double igam(double a, double x) {
    if (x <= 0.0 || a <= 0.0) return 0.0;
    if (std::isinf(x)) return 1.0;
    if (x > 1.0 && x > a) return 1.0 - igamc(a, x);
    if (log_prefactor(a, x) < -MAXLOG) {
        mtherr("igam", kit_underflow);
        return 0.0;
    }
    return boost::math::gamma_p(a, x, quiet_policy());
}

double igamc(double a, double x) {
    if (x <= 0.0 || a <= 0.0) return 1.0;
    if (std::isinf(x)) return 0.0;
    if (x < 1.0 || x < a) return 1.0 - igam(a, x);
    if (log_prefactor(a, x) < -MAXLOG) {
        mtherr("igamc", kit_underflow);
        return 0.0;
    }
    return boost::math::gamma_q(a, x, quiet_policy());
}

}  // namespace vesk::mathkit
