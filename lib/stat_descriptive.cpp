// Descriptive statistics over value arrays.
//
// Sums run in index order in a double; the variance is two-pass (mean first,
// then squared differences) with divisor n - 1. The order statistics sort a
// private work copy of n + 10 values and read positions from it: the median
// is the middle value or the mean of the middle two; the quartiles are the
// medians of the lower and upper halves (positions 0..h-1 and the last h, with
// h = n / 2), so the middle value of an odd count belongs to neither half.
// The MAD is 1.4826 times the median of the absolute deviations from the
// median, which makes it estimate the standard deviation of normal data.
//
// Where a statistic has no value the no-value sentinel is returned; nothing
// here fails or writes a message.
#include "vesk_stat.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace vesk {

namespace {

constexpr double MAD_SCALE = 1.4826;
constexpr long WORK_SLACK = 10;

// Ascending order that is a strict weak order even with NaN (NaN sorts last),
// so the sort stays within the array whatever the data. For numbers it orders
// exactly as data_cmp does.
bool sort_before(double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

// The work copy of n + 10 values; empty when it cannot be obtained.
std::unique_ptr<double[]> make_work(long n) {
    constexpr long most = static_cast<long>(PTRDIFF_MAX / sizeof(double)) - WORK_SLACK;
    if (n < 0 || n > most) return nullptr;
    return std::unique_ptr<double[]>(new (std::nothrow) double[n + WORK_SLACK]);
}

void sort_values(double *w, long n) { std::sort(w, w + n, sort_before); }

// Median of an already sorted array of n >= 1 values.
double sorted_median(const double *w, long n) {
    const long h = n / 2;
    return n % 2 != 0 ? w[h] : (w[h - 1] + w[h]) / 2.0;
}

// A sorted copy of v in work; false when the copy cannot be obtained.
bool sorted_copy(const double *v, long n, std::unique_ptr<double[]> &work) {
    work = make_work(n);
    if (!work) return false;
    std::copy(v, v + n, work.get());
    sort_values(work.get(), n);
    return true;
}

}  // namespace

double mean(const double *v, long n) {
    if (n <= 0) return NO_VALUE;
    double sum = 0.0;
    for (long i = 0; i < n; ++i) sum += v[i];
    return sum / static_cast<double>(n);
}

double minima(const double *v, long n) {
    if (n <= 0) return NO_VALUE;
    double m = v[0];
    for (long i = 1; i < n; ++i)
        if (v[i] < m) m = v[i];
    return m;
}

double maxima(const double *v, long n) {
    if (n <= 0) return -NO_VALUE;
    double m = v[0];
    for (long i = 1; i < n; ++i)
        if (v[i] > m) m = v[i];
    return m;
}

double median(const double *v, long n) {
    if (n <= 0) return NO_VALUE;
    std::unique_ptr<double[]> work;
    if (!sorted_copy(v, n, work)) return NO_VALUE;
    return sorted_median(work.get(), n);
}

double quartile(const double *v, long n, int which) {
    if (n <= 0) return NO_VALUE;
    switch (which) {
        case 0: return minima(v, n);
        case 2: return median(v, n);
        case 4: return maxima(v, n);
        case 1: case 3: break;
        default: return NO_VALUE;
    }
    // A single value has empty halves; it is its own quartile.
    if (n == 1) return v[0];
    std::unique_ptr<double[]> work;
    if (!sorted_copy(v, n, work)) return NO_VALUE;
    const double *w = work.get();
    const long h = n / 2;
    const long q = h / 2;
    if (which == 1) return h % 2 == 0 ? (w[q - 1] + w[q]) / 2.0 : w[q];
    return h % 2 == 0 ? (w[n - q - 1] + w[n - q]) / 2.0 : w[n - q - 1];
}

double variance(const double *v, long n) {
    if (n <= 0) return NO_VALUE;
    if (n == 1) return 0.0;
    const double m = mean(v, n);
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
        const double d = v[i] - m;
        sum += d * d;
    }
    return sum / static_cast<double>(n - 1);
}

double standard_deviation(const double *v, long n) { return std::sqrt(variance(v, n)); }

double mad(const double *v, long n) {
    if (n <= 0) return MAD_SCALE * NO_VALUE;
    std::unique_ptr<double[]> work;
    if (!sorted_copy(v, n, work)) return NO_VALUE;
    double *w = work.get();
    const double m = sorted_median(w, n);
    for (long i = 0; i < n; ++i) w[i] = std::fabs(v[i] - m);
    sort_values(w, n);
    return MAD_SCALE * sorted_median(w, n);
}

int data_cmp(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a);
    const double y = *static_cast<const double *>(b);
    if (x > y) return 1;
    if (y > x) return -1;
    return 0;
}

}  // namespace vesk
