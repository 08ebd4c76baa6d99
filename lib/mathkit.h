// The math kit of vesk_stat: the normal, Student t and chi-square
// distribution functions the statistics stand on, with the classic error
// reporting of such kits (a report line on standard output and a process-wide
// error code). It is a component of its own; the statistics reach it only
// through these names. Nothing here throws. Upper tails are computed as
// tails (chdtrc, and stdtr at -|t| by symmetry), never as one minus a
// distribution value, which cancels to 0 below about 1e-16.
#ifndef VESK_MATHKIT_H
#define VESK_MATHKIT_H

#include <atomic>

namespace vesk::mathkit {

/// Error codes of mtherr.
enum : int {
    kit_domain = 1,        ///< argument outside the function's domain
    kit_singularity = 2,   ///< argument at a singularity
    kit_overflow = 3,      ///< result too large
    kit_underflow = 4,     ///< result too small
    kit_total_loss = 5,    ///< total loss of precision
    kit_partial_loss = 6,  ///< partial loss of precision
};

/// Natural log of the largest double: below -MAXLOG an exponential underflows.
constexpr double MAXLOG = 7.09782712893383996843e2;

/// Code of the latest error report (0 until the first one); process-wide, atomic so that
/// reports from several threads do not race.
extern std::atomic<int> merror;

/// Writes "\n<name> " and "<word> error\n" for code to standard output, stores code in merror;
/// returns 0. A null name prints as an empty name.
int mtherr(const char *name, int code);

/// Standard normal distribution function: P(Z <= x), in 0..1; NaN for NaN.
double ndtr(double x);
/// Student t distribution function with k degrees of freedom: P(T <= t); 0.5 at t = 0;
/// k < 1 reports "stdtr" domain and returns 0.0.
double stdtr(int k, double t);
/// Chi-square distribution function: P(X <= x) with df degrees of freedom (igam(df/2, x/2));
/// 0.0 at x = 0; x < 0 or df < 1 reports "chdtr" domain and returns 0.0.
double chdtr(double df, double x);
/// Chi-square upper tail: P(X > x) with df degrees of freedom (igamc(df/2, x/2)), computed
/// directly; 1.0 at x = 0; x < 0 or df < 1 reports "chdtrc" domain and returns 0.0.
double chdtrc(double df, double x);
/// Regularised lower incomplete gamma P(a, x); 0.0 for x <= 0 or a <= 0; reports "igam"
/// underflow and returns 0.0 when a*ln(x) - x - lgamma(a) < -MAXLOG on the lower-tail branch.
double igam(double a, double x);
/// Regularised upper incomplete gamma Q(a, x); 1.0 for x <= 0 or a <= 0; reports "igamc"
/// underflow and returns 0.0 when a*ln(x) - x - lgamma(a) < -MAXLOG on the upper-tail branch.
double igamc(double a, double x);

}  // namespace vesk::mathkit

#endif  // VESK_MATHKIT_H
