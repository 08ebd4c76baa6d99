// vesk_stat: descriptive statistics, scores, tests and p-values over value
// arrays (a const double* with a long count). The statistics never change
// their inputs (except chi_square's expected values) and never fail: where a
// statistic has no value they return a neutral value or NO_VALUE.
#ifndef VESK_STAT_H
#define VESK_STAT_H

namespace vesk {

/// The no-value sentinel (the largest float).
constexpr double NO_VALUE = 3.4028234663852886e38;

// ===== Descriptive statistics ================================================

/// Arithmetic mean; 0.0 when n < 1.
double mean(const double *v, long n);
/// Smallest value; NO_VALUE when n < 1.
double minima(const double *v, long n);
/// Largest value; -NO_VALUE when n < 1.
double maxima(const double *v, long n);
/// Median; NO_VALUE when n < 1 or no work copy.
double median(const double *v, long n);
/// First (which = 1) or third (which = 3) quartile; NO_VALUE when none.
double quartile(const double *v, long n, int which);
/// Sample variance.
double variance(const double *v, long n);
/// Sample standard deviation.
double standard_deviation(const double *v, long n);
/// Median absolute deviation scaled by 1.4826; NO_VALUE when none.
double mad(const double *v, long n);
/// qsort comparator of doubles, ascending.
int    data_cmp(const void *a, const void *b);

// ===== Scores, tests and p-values ============================================

/// Z-factor of two samples; -999.0 when undefined.
double z_factor(long n1, const double *v1, long n2, const double *v2);
/// Z-score of x against v.
double z_score(const double *v, long n, double x);
/// Z-score of every value of v into out (n values).
void   z_score_set(const double *v, long n, double *out);
/// Two-tailed p-value of a z-score.
double z_score_to_p_value(double z);
/// One-tailed p-value of a z-score.
double z_score_to_p_value_one_tailed(double z);
/// Robust (median/MAD) score of x against v.
double nz_score(const double *v, long n, double x);
/// Robust score of every value of v into out (n values).
void   nz_score_set(const double *v, long n, double *out);
/// Two-sample t statistic (kind selects pooled or Welch).
double t_test(const double *a, const double *b, long na, long nb, int kind);
/// Two-tailed p-value of t_test.
double t_p_value(const double *a, const double *b, long na, long nb, int kind);
/// Paired t statistic.
double paired_t_test(const double *a, const double *b, long n);
/// Two-tailed p-value of paired_t_test.
double paired_t_p_value(const double *a, const double *b, long n);
/// Pearson correlation.
double correlation(const double *x, const double *y, long n);
/// Two-tailed p-value of the correlation.
double correlation_p_value(const double *x, const double *y, long n);
/// Two-tailed p-value of t with df degrees of freedom.
double p_value_2_tailed(long df, double t);
/// Hypergeometric probability of exactly k.
double hypergeometric_prob(int N, int K, int n, int k);
/// Hypergeometric probability of k or more.
double hypergeometric_cumulative_prob(int N, int K, int n, int k);
/// Chi-square statistic (expected rescaled in place); p-value through p_value.
double chi_square(long n, const double *observed, double *expected, double *p_value);

}  // namespace vesk

#endif  // VESK_STAT_H
