// Scores, tests and p-values over value arrays.
//
// Scores standardise a value by mean and standard deviation (z) or, robustly,
// by median and scaled MAD (nz). The two-sample t statistics are the pooled
// (equal variances) and Welch (unequal variances) forms; the Welch degrees of
// freedom come from the Welch-Satterthwaite formula, rounded to a whole
// number. Two-tailed p-values come from Student's t distribution function of
// the math kit; normal tails from its normal distribution function and the
// chi-square upper tail from its upper incomplete gamma. Every upper tail is
// taken as a tail - the t and normal ones at -|t| by symmetry - and never as
// one minus a distribution value: that difference cancels to 0 or to rounding
// noise below about 1e-16, and small p-values are what gene-level tests over
// thousands of loci rank and correct. The
// hypergeometric probability is a ratio of binomial coefficients summed in
// logarithms, with no factorial table.
//
// Degenerate input gives a neutral result (0.0 for statistics, 1.0 for
// p-values, -999.0 for the Z-factor, NO_VALUE for the correlation) instead of
// a failure.
#include "mathkit.h"
#include "vesk_stat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace vesk {

namespace {

constexpr double Z_FACTOR_NONE = -999.0;

// Welch-Satterthwaite degrees of freedom from g = var(a)/na, h = var(b)/nb.
// The textbook form is used as it stands; only when its squares overflow or
// underflow (variances near the ends of the double range) is the same
// quantity taken from the shares of g and h, which is scale free.
double welch_df(double g, double h, long na, long nb) {
    const double fa = static_cast<double>(na - 1);
    const double fb = static_cast<double>(nb - 1);
    const double df = (g + h) * (g + h) / (g * g / fa + h * h / fb);
    if (std::isfinite(df) && df > 0.0) return df;
    const double rg = g / (g + h);
    const double rh = h / (g + h);
    return 1.0 / (rg * rg / fa + rh * rh / fb);
}

// Natural log of every integer from lo to hi, added to sum in increasing order.
double add_logs(double sum, long lo, long hi) {
    for (long i = lo; i <= hi; ++i) sum += std::log(static_cast<double>(i));
    return sum;
}

double sub_logs(double sum, long lo, long hi) {
    for (long i = lo; i <= hi; ++i) sum -= std::log(static_cast<double>(i));
    return sum;
}

// Smallest and largest possible count of marked items in the sample.
long hyper_low(long N, long K, long n) { return std::max(0L, n + K - N); }
long hyper_high(long K, long n) { return std::min(K, n); }

bool hyper_valid(long N, long K, long n) {
    return N >= 0 && K >= 0 && K <= N && n >= 0 && n <= N;
}

}  // namespace

double z_factor(long n1, const double *v1, long n2, const double *v2) {
    if (n1 <= 0 || n2 <= 0) return Z_FACTOR_NONE;
    const double m1 = mean(v1, n1);
    const double m2 = mean(v2, n2);
    double d;
    if (m1 > m2) d = m1 - m2;
    else if (m2 > m1) d = m2 - m1;
    else return Z_FACTOR_NONE;
    return 1.0 - 3.0 * (standard_deviation(v2, n2) + standard_deviation(v1, n1)) / d;
}

double z_score(const double *v, long n, double x) {
    const double sd = standard_deviation(v, n);
    if (sd == 0.0) return 0.0;
    return (x - mean(v, n)) / sd;
}

void z_score_set(const double *v, long n, double *out) {
    const double sd = standard_deviation(v, n);
    const double m = mean(v, n);
    for (long i = 0; i < n; ++i) out[i] = sd == 0.0 ? 0.0 : (v[i] - m) / sd;
}

double z_score_to_p_value(double z) { return mathkit::ndtr(z); }

double z_score_to_p_value_one_tailed(double z) {
    const double p = mathkit::ndtr(z);
    return p <= 0.5 ? p : mathkit::ndtr(-z);
}

double nz_score(const double *v, long n, double x) {
    const double s = mad(v, n);
    if (s == 0.0) return 0.0;
    return (x - median(v, n)) / s;
}

void nz_score_set(const double *v, long n, double *out) {
    const double s = mad(v, n);
    const double m = median(v, n);
    for (long i = 0; i < n; ++i) out[i] = s == 0.0 ? 0.0 : (v[i] - m) / s;
}

double t_test(const double *a, const double *b, long na, long nb, int kind) {
    if (na <= 0 || nb <= 0) return 0.0;
    if (kind == 0) {
        if (na + nb == 2) return 0.0;
        const double pooled = (static_cast<double>(na - 1) * variance(a, na) +
                               static_cast<double>(nb - 1) * variance(b, nb)) /
                              static_cast<double>(na + nb - 2);
        const double sp = std::sqrt(pooled);
        if (sp == 0.0) return 0.0;
        return (mean(a, na) - mean(b, nb)) /
               (std::sqrt(1.0 / static_cast<double>(nb) + 1.0 / static_cast<double>(na)) * sp);
    }
    if (kind == 1) {
        const double va = variance(a, na);
        const double vb = variance(b, nb);
        if (va == 0.0 && vb == 0.0) return 0.0;
        return (mean(a, na) - mean(b, nb)) /
               std::sqrt(vb / static_cast<double>(nb) + va / static_cast<double>(na));
    }
    return 0.0;
}

double t_p_value(const double *a, const double *b, long na, long nb, int kind) {
    if (na <= 1 || nb <= 1) return 1.0;
    const double t = t_test(a, b, na, nb, kind);
    long df;
    if (kind == 0) {
        df = na + nb - 2;
    } else if (kind == 1) {
        const double g = variance(a, na) / static_cast<double>(na);
        const double h = variance(b, nb) / static_cast<double>(nb);
        if (g == 0.0 && h == 0.0) return 1.0;
        const double f = welch_df(g, h, na, nb);
        // NaN data leave no degrees of freedom; t is NaN then too.
        if (!(f >= 0.0)) return 1.0;
        df = static_cast<long>(f + 0.5);
    } else {
        return 1.0;
    }
    return p_value_2_tailed(df, t);
}

double paired_t_test(const double *a, const double *b, long n) {
    const double ma = mean(a, n);
    const double mb = mean(b, n);
    double s = 0.0;
    for (long i = 0; i < n; ++i) {
        const double d = (a[i] - ma) - (b[i] - mb);
        s += d * d;
    }
    if (s == 0.0) return 0.0;
    const std::int64_t pairs = static_cast<std::int64_t>(n) * static_cast<std::int64_t>(n - 1);
    return std::sqrt(static_cast<double>(pairs) / s) * (ma - mb);
}

double paired_t_p_value(const double *a, const double *b, long n) {
    return p_value_2_tailed(n - 1, paired_t_test(a, b, n));
}

double correlation(const double *x, const double *y, long n) {
    if (n <= 0) return NO_VALUE;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    bool x_varies = false, y_varies = false;
    for (long i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
        x_varies = x_varies || x[i] != x[0];
        y_varies = y_varies || y[i] != y[0];
    }
    const double c = static_cast<double>(n);
    const double dx = c * sxx - sx * sx;
    const double dy = c * syy - sy * sy;
    // A constant variable has no correlation, even when rounding leaves a
    // residue in dx or dy; both are sums of squares and never truly negative.
    if (!x_varies || !y_varies || dx <= 0.0 || dy <= 0.0) return NO_VALUE;
    const double r = (c * sxy - sx * sy) / std::sqrt(dx * dy);
    // Rounding may carry a perfect correlation just past +-1.
    return std::clamp(r, -1.0, 1.0);
}

double correlation_p_value(const double *x, const double *y, long n) {
    const double r = correlation(x, y, n);
    if (r == 1.0) return 0.0;
    const double t = std::sqrt(static_cast<double>(n - 2) / (1.0 - r * r)) * r;
    return p_value_2_tailed(n - 2, t);
}

double p_value_2_tailed(long df, double t) {
    const int k = static_cast<int>(std::clamp(df, static_cast<long>(INT_MIN), static_cast<long>(INT_MAX)));
    // The lower tail at -t is the upper tail at t (the distribution is
    // symmetric), so both signs read the tail beyond |t| directly.
    double c = mathkit::stdtr(k, t > 0.0 ? -t : t);
    // Below one degree of freedom the kit has reported a domain error and its
    // value means nothing: there is no evidence either way.
    if (k < 1) return 1.0;
    c = std::clamp(c, 0.0, 1.0);
    if (t != 0.0 && !std::isnan(t)) return 2.0 * c;
    return 1.0;
}

double hypergeometric_prob(int N, int K, int n, int k) {
    const long NN = N, KK = K, nn = n, kk = k;
    if (!hyper_valid(NN, KK, nn) || kk < hyper_low(NN, KK, nn) || kk > hyper_high(KK, nn)) return 0.0;
    double sum = 0.0;
    sum = add_logs(sum, KK - kk + 1, KK);
    sum = add_logs(sum, NN - KK - nn + kk + 1, NN - KK);
    sum = add_logs(sum, nn - kk + 1, nn);
    sum = sub_logs(sum, 2, kk);
    sum = sub_logs(sum, NN - nn + 1, NN);
    return std::exp(sum);
}

double hypergeometric_cumulative_prob(int N, int K, int n, int k) {
    const long NN = N, KK = K, nn = n;
    if (!hyper_valid(NN, KK, nn)) return 0.0;
    const long high = hyper_high(KK, nn);
    // Terms below the smallest possible count are zero; start at it.
    double sum = 0.0;
    for (long i = std::max(static_cast<long>(k), hyper_low(NN, KK, nn)); i <= high; ++i)
        sum += hypergeometric_prob(N, K, n, static_cast<int>(i));
    return sum;
}

double chi_square(long n, const double *observed, double *expected, double *p_value) {
    double p_sink;
    double &p = p_value != nullptr ? *p_value : p_sink;
    p = 1.0;
    if (n <= 1) return 0.0;
    double total_obs = 0.0, total_exp = 0.0;
    for (long i = 0; i < n; ++i) {
        if (expected[i] <= 0.0 || observed[i] < 0.0) return 0.0;
        total_obs += observed[i];
        total_exp += expected[i];
    }
    if (total_obs <= 0.0) return 0.0;
    const double scale = total_obs / total_exp;
    double stat = 0.0;
    for (long i = 0; i < n; ++i) {
        expected[i] *= scale;
        const double d = observed[i] - expected[i];
        stat += d * d / expected[i];
    }
    p = mathkit::chdtrc(static_cast<double>(n - 1), stat);
    return stat;
}

}  // namespace vesk
