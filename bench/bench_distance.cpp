// seq_distance on random DNA pairs against edlib's global edit distance.
#include "vesk_lib.h"

#include <benchmark/benchmark.h>

#ifdef VESK_HAVE_EDLIB
#include <edlib.h>
#endif

#include <random>
#include <string>
#include <utility>

namespace {

// A pair of independent random DNA strings of the given length, fixed per length.
std::pair<std::string, std::string> random_pair(size_t len) {
    // Seeding with the length gives BM_seq_distance and BM_edlib_distance the same pair for the
    // same Arg, so their times and distance counters can be compared.
    std::mt19937 rng(static_cast<unsigned>(len));
    std::uniform_int_distribution<int> pick(0, 3);
    std::string a(len, 'A'), b(len, 'A');
    for (char &c : a) c = "ACGT"[pick(rng)];
    // Continues the generator where the first loop left it, which is why the two strings differ
    // despite the single seed.
    for (char &c : b) c = "ACGT"[pick(rng)];
    return {a, b};
}

void BM_seq_distance(benchmark::State &state) {
    const auto [a, b] = random_pair(static_cast<size_t>(state.range(0)));
    int d = 0;
    for (auto _ : state) {
        d = vesk::seq_distance(a.c_str(), b.c_str());
        benchmark::DoNotOptimize(d);
    }
    state.counters["distance"] = d;
}
BENCHMARK(BM_seq_distance)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The pattern holds a wildcard, so the row-by-row dynamic program runs.
void BM_seq_distance_wildcard(benchmark::State &state) {
    auto [a, b] = random_pair(static_cast<size_t>(state.range(0)));
    // Replaces the middle letter, index 50 of 100, so the length is unchanged; the length must be
    // at least 1.
    b[b.size() / 2] = '*';
    for (auto _ : state) benchmark::DoNotOptimize(vesk::seq_distance(a.c_str(), b.c_str()));
    state.counters["cells/s"] = benchmark::Counter(
        static_cast<double>(a.size()) * static_cast<double>(b.size()) *
            static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_seq_distance_wildcard)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

#ifdef VESK_HAVE_EDLIB
void BM_edlib_distance(benchmark::State &state) {
    const auto [a, b] = random_pair(static_cast<size_t>(state.range(0)));
    // A limit of -1 means no cap on the distance, so edlib gives a number even for very different
    // strings. The distance task skips the alignment path, which seq_distance does not return
    // either.
    const EdlibAlignConfig config = edlibNewAlignConfig(-1, EDLIB_MODE_NW, EDLIB_TASK_DISTANCE, nullptr, 0);
    int d = 0;
    for (auto _ : state) {
        EdlibAlignResult r = edlibAlign(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                        static_cast<int>(b.size()), config);
        d = r.editDistance;
        // The result may own heap arrays, so it is freed in each iteration, after the distance has
        // been copied out.
        edlibFreeAlignResult(r);
        benchmark::DoNotOptimize(d);
    }
    state.counters["distance"] = d;
    // The check runs after the loop, so the extra seq_distance call is not timed.
    if (d != vesk::seq_distance(a.c_str(), b.c_str())) state.SkipWithError("distances differ");
}
BENCHMARK(BM_edlib_distance)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
