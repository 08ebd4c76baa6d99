// vesk_stat: descriptive statistics, scores, tests and p-values over value
// arrays (a const double* with a long count). The statistics never change
// their inputs (except chi_square's expected values) and never fail: where a
// statistic has no value they return a neutral value or NO_VALUE. Upper-tail
// p-values are computed as tails, not as one minus a distribution function, so
// they keep their digits far below 1e-16.
// They keep no state and may be called from several threads at once. The one
// process-wide effect: with degrees of freedom below 1, or a chi-square
// statistic so extreme that the incomplete gamma underflows, the p-value
// routines print the math kit's error line on standard output and set its
// error code.
#ifndef VESK_STAT_H
#define VESK_STAT_H

#include "vesk_version.h"

namespace vesk {

/// The no-value sentinel (the largest float).
constexpr double NO_VALUE = 3.4028234663852886e38;

// ===== Descriptive statistics ================================================

/// Arithmetic mean of v[0..n-1]; NO_VALUE when n < 1.
double mean(const double *v, long n);
/// Smallest value of v[0..n-1]; NO_VALUE when n < 1.
double minima(const double *v, long n);
/// Largest value of v[0..n-1]; -NO_VALUE when n < 1.
double maxima(const double *v, long n);
/// Median of v[0..n-1] (v unchanged); NO_VALUE when n < 1 or no work copy of n + 10 values.
double median(const double *v, long n);
/// Quartile which (0 min, 1 first, 2 median, 3 third, 4 max) of v[0..n-1] by the median-of-halves method with the median left out of both halves for odd n (Moore and McCabe's; no interpolation, unlike R's and numpy's default): 1..8 gives 2.5, 6.5; 1..9 gives 2.5, 7.5. NO_VALUE when n < 1, which outside 0..4 or no work copy; the value itself for n = 1.
double quartile(const double *v, long n, int which);
/// Sample variance (divisor n - 1) of v[0..n-1]; 0.0 when n = 1; NO_VALUE when n < 1.
double variance(const double *v, long n);
/// Square root of variance(v, n) (sqrt(NO_VALUE) when n < 1).
double standard_deviation(const double *v, long n);
/// 1.4826 x median absolute deviation from the median; 1.4826 x NO_VALUE when n < 1; NO_VALUE when no work copy.
double mad(const double *v, long n);
/// qsort comparator of two doubles, ascending: 1, -1, or 0 for equal values or NaN.
int    data_cmp(const void *a, const void *b);

// ===== Scores, tests and p-values ============================================

/// Z-factor 1 - 3 (sd1 + sd2) / |mean1 - mean2|; -999.0 when a count is < 1 or the means are equal.
double z_factor(long n1, const double *v1, long n2, const double *v2);
/// (x - mean) / standard deviation of v[0..n-1]; 0.0 when the deviation is 0.
double z_score(const double *v, long n, double x);
/// Writes the z-score of every v[i] into out, which must hold n values; all 0.0 when the deviation is 0.
void   z_score_set(const double *v, long n, double *out);
/// Standard normal distribution function at z: P(Z <= z).
double z_score_to_p_value(double z);
/// The smaller normal tail probability of z (at most 0.5), the lower tail at -|z|.
double z_score_to_p_value_one_tailed(double z);
/// Robust score (x - median) / mad of v[0..n-1]; 0.0 when mad is 0.
double nz_score(const double *v, long n, double x);
/// Writes the robust score of every v[i] into out, which must hold n values; all 0.0 when mad is 0.
void   nz_score_set(const double *v, long n, double *out);
/// Two-sample t of a[0..na-1] against b[0..nb-1], kind 0 pooled, 1 Welch; 0.0 when degenerate or other kind.
double t_test(const double *a, const double *b, long na, long nb, int kind);
/// Two-tailed p-value of t_test (Welch df rounded to a whole number); 1.0 when a count is < 2, degenerate or other kind.
double t_p_value(const double *a, const double *b, long na, long nb, int kind);
/// Paired t statistic of a[i] - b[i] over n pairs; 0.0 when the differences do not vary.
double paired_t_test(const double *a, const double *b, long n);
/// Two-tailed p-value of paired_t_test with n - 1 degrees of freedom; 1.0 when n < 2 (after the kit's domain report).
double paired_t_p_value(const double *a, const double *b, long n);
/// Pearson correlation of x[0..n-1] and y[0..n-1], in -1..1; NO_VALUE when n < 1 or a variable is constant.
double correlation(const double *x, const double *y, long n);
/// Two-tailed p-value of the correlation with n - 2 degrees of freedom; 0.0 when r is 1.0; 1.0 when undefined.
double correlation_p_value(const double *x, const double *y, long n);
/// Two-tailed p-value of t under Student's t with df degrees of freedom; 1.0 for t = 0 or NaN; 1.0 for df < 1 (after the kit's domain report).
double p_value_2_tailed(long df, double t);
/// Probability of exactly k marked items in a sample of n from N with K marked; 0.0 for an impossible k or invalid N, K, n.
double hypergeometric_prob(int N, int K, int n, int k);
/// Probability of k or more marked items (sample n from N with K marked); 0.0 when k exceeds min(K, n).
double hypergeometric_cumulative_prob(int N, int K, int n, int k);
/// Chi-square statistic of observed against expected (n values each; expected rescaled in place to the observed total); *p_value (may be null) gets the upper-tail p-value, 1.0 when degenerate (result 0.0).
double chi_square(long n, const double *observed, double *expected, double *p_value);

}  // namespace vesk

#endif  // VESK_STAT_H
