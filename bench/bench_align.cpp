// Global alignment throughput in matrix cells per second.
#include "vesk_lib.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The seed fixes the letters, so repeated runs with one standard library align the same strings;
// callers pass seeds 1 and 2 to get two different strings of equal length.
std::string random_dna(size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 3);
    std::string s(len, 'A');
    for (char &c : s) c = "ACGT"[pick(rng)];
    return s;
}

// The extra row and column are the matrix border: two strings of 2000 letters give 2001 * 2001 =
// 4,004,001 cells per alignment. Call it after the timing loop, since it multiplies by the
// finished iteration count and kIsRate divides by the elapsed time.
void report_cells(benchmark::State &state, size_t m, size_t n) {
    state.counters["cells/s"] = benchmark::Counter(
        static_cast<double>(m + 1) * static_cast<double>(n + 1) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

template <int (*Align)(const char *, const char *, char *, char *)>
void BM_fixed_cost(benchmark::State &state) {
    const size_t len = static_cast<size_t>(state.range(0));
    const bool rows = state.range(1) != 0;
    const std::string s = random_dna(len, 1), t = random_dna(len, 2);
    // A global alignment is longest when every letter faces a gap, 2 * len columns, plus one byte
    // for the terminator.
    std::string as(2 * len + 1, '\0'), at(2 * len + 1, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Align(s.c_str(), t.c_str(), rows ? as.data() : nullptr, rows ? at.data() : nullptr));
    report_cells(state, len, len);
}
// A second argument of 0 passes null for both row buffers.
BENCHMARK(BM_fixed_cost<vesk::seq_align>)->Name("seq_align/len/rows")
    ->Args({2000, 1})->Args({2000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fixed_cost<vesk::seq_align_open>)->Name("seq_align_open/len/rows")
    ->Args({2000, 1})->Unit(benchmark::kMillisecond);

void BM_seq_align_user_award(benchmark::State &state) {
    const size_t len = static_cast<size_t>(state.range(0));
    const std::string s = random_dna(len, 1), t = random_dna(len, 2);
    std::string as(2 * len + 1, '\0'), at(2 * len + 1, '\0');
    const std::vector<double> w(len, 1.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vesk::seq_align_user_award(s.c_str(), t.c_str(), as.data(), at.data(), w.data(), 1));
    report_cells(state, len, len);
}
BENCHMARK(BM_seq_align_user_award)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
