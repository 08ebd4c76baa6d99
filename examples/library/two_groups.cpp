// Compares two groups of measurements (t tests with equal and with unequal
// variances), correlates a response with a dose, and tests genotype counts
// against a 1:2:1 ratio.
#include <vesk/vesk_stat.h>

#include <cstdio>
#include <initializer_list>

int main() {
    const double control[] = {5.1, 4.9, 6.2, 5.8, 6.0, 5.5, 5.3, 6.1};
    const double treated[] = {4.2, 4.8, 5.0, 4.4, 4.6, 5.2, 3.9};
    const long nc = 8, nt = 7;
    std::printf("control: mean %.3f, sd %.3f\n", vesk::mean(control, nc),
                vesk::standard_deviation(control, nc));
    std::printf("treated: mean %.3f, sd %.3f\n", vesk::mean(treated, nt),
                vesk::standard_deviation(treated, nt));
    // Kind 0 pools the variances; kind 1 is Welch's test, its degrees of
    // freedom rounded to a whole number.
    for (int kind : {0, 1}) {
        std::printf("%s t = %.4f, two-tailed p = %.3g\n", kind == 0 ? "pooled" : "Welch ",
                    vesk::t_test(control, treated, nc, nt, kind),
                    vesk::t_p_value(control, treated, nc, nt, kind));
    }

    const double dose[] = {1, 2, 3, 4, 5, 6, 7};
    const double response[] = {2.1, 2.9, 4.2, 4.8, 6.1, 6.8, 8.2};
    std::printf("dose vs response: r = %.4f, p = %.3g\n", vesk::correlation(dose, response, 7),
                vesk::correlation_p_value(dose, response, 7));

    // chi_square rescales the expected values in place to the observed total.
    const double observed[] = {30, 52, 18};
    double expected[] = {1, 2, 1};
    double p = 1.0;
    const double chi2 = vesk::chi_square(3, observed, expected, &p);
    std::printf("genotypes vs 1:2:1: chi-square = %.4f, p = %.3g (expected %g %g %g)\n", chi2, p,
                expected[0], expected[1], expected[2]);
    return 0;
}
