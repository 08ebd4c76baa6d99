// Line reader plus splitter on a large twelve-column BED file, against a
// baseline of fgets plus memchr splitting that allocates nothing per field.
// The difference is the cost of the splitter's per-token heap copies (and of
// trimming); the token list itself must not be reallocated once large enough.
#include "vesk_lib.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kLines = 1000000;

// A temporary directory holding the BED file, made once and removed at exit.
class BedFile {
public:
    // The early returns leave ok_ false, which the benchmarks test before they read. dir_ and
    // path_ are set as soon as each is known, so the destructor can clean up after a partial
    // failure too.
    BedFile() {
        char dir_template[] = "/tmp/bench_line_XXXXXX";
        if (!mkdtemp(dir_template)) return;
        dir_ = dir_template;
        path_ = dir_ + "/models.bed";
        FILE *fp = std::fopen(path_.c_str(), "w");
        if (!fp) return;
        for (long i = 0; i < kLines; ++i) {
            const long start = 10000 + i * 37;
            // Eleven tabs make twelve columns; the commas ending the last two stay inside their
            // fields. The blocks fill the model exactly: the last starts at 1160 and is 240 long,
            // which gives 1400, the distance from start to end.
            std::fprintf(fp,
                         "chr%ld\t%ld\t%ld\tNM_%06ld\t0\t%c\t%ld\t%ld\t0\t3\t120,85,240,\t0,400,1160,\n",
                         1 + i % 22, start, start + 1400, i, i % 2 ? '+' : '-', start + 60,
                         start + 1300);
        }
        // Closing flushes the last buffered lines, so ok_ turns true only if that flush succeeds.
        ok_ = std::fclose(fp) == 0;
    }
    ~BedFile() {
        // The file goes first because a directory must be empty to be removed.
        if (!path_.empty()) std::remove(path_.c_str());
        if (!dir_.empty()) std::remove(dir_.c_str());
    }
    bool ok() const { return ok_; }
    const char *path() const { return path_.c_str(); }

private:
    std::string dir_, path_;
    bool ok_ = false;
};

// The file is written on the first call and shared by both benchmarks, which call this before
// their timing loops so that its creation is not measured.
const BedFile &bed_file() {
    static BedFile file;
    return file;
}

void BM_nexttext_strsplit(benchmark::State &state) {
    const BedFile &bed = bed_file();
    if (!bed.ok()) {
        state.SkipWithError("cannot write the BED file");
        return;
    }
    std::vector<char> line(vesk::LINE_BUFFER_SIZE);
    long lines = 0, fields = 0;
    for (auto _ : state) {
        FILE *fp = std::fopen(bed.path(), "r");
        if (!fp) {
            state.SkipWithError("cannot read the BED file");
            return;
        }
        while (vesk::nexttext(line.data(), fp) > 0) {
            int count = 0;
            char **tokens = vesk::strsplit(line.data(), "\t", &count);
            benchmark::DoNotOptimize(tokens);
            fields += count;
            ++lines;
        }
        std::fclose(fp);
    }
    // Both totals run over all iterations, so the ratio must still be 12 at the end.
    if (fields != lines * 12) state.SkipWithError("wrong field count");
    state.SetItemsProcessed(lines);
}

void BM_fgets_memchr(benchmark::State &state) {
    const BedFile &bed = bed_file();
    if (!bed.ok()) {
        state.SkipWithError("cannot write the BED file");
        return;
    }
    std::vector<char> line(vesk::LINE_BUFFER_SIZE);
    const char *field[64];
    long lines = 0, fields = 0;
    for (auto _ : state) {
        FILE *fp = std::fopen(bed.path(), "r");
        if (!fp) {
            state.SkipWithError("cannot read the BED file");
            return;
        }
        while (std::fgets(line.data(), vesk::LINE_BUFFER_SIZE, fp)) {
            char *p = line.data();
            char *end = p + std::strlen(p);
            // The test for an empty string keeps end[-1] inside the buffer; a last line without a
            // line feed is left whole.
            if (end > p && end[-1] == '\n') *--end = '\0';
            int count = 0;
            for (;;) {
                // The search covers only the bytes left. After a trailing tab that is zero bytes,
                // so memchr returns null and the empty last field is still counted: "a", tab, tab
                // gives 3 fields.
                char *tab = static_cast<char *>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
                // Counting goes on past 64 fields while the pointers are dropped, so the array is
                // never overrun and the count stays true.
                if (count < 64) field[count] = p;
                ++count;
                if (!tab) break;
                *tab = '\0';
                p = tab + 1;
            }
            benchmark::DoNotOptimize(field);
            fields += count;
            ++lines;
        }
        std::fclose(fp);
    }
    if (fields != lines * 12) state.SkipWithError("wrong field count");
    state.SetItemsProcessed(lines);
}

BENCHMARK(BM_nexttext_strsplit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_fgets_memchr)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
