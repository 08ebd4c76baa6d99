// nextfasta over a 100 MB multi-record FASTA file, against a baseline that
// reads the same file with fread in 64 KiB blocks and finds its line feeds
// with memchr. Both report bytes per second; the reader should reach at least
// a third of the baseline's rate. The file stays in the page cache between
// iterations, so the figures are of the reading code, not of the disk.
#include "vesk_lib.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr long kTargetBytes = 100L * 1000 * 1000;
constexpr int kLineWidth = 60;

// Records of 2 to 20 kb in 60-column lines, mixed case with some N, made once
// in a temporary directory and removed at exit.
class FastaFile {
public:
    FastaFile() {
        char dir_template[] = "/tmp/bench_fasta_XXXXXX";
        if (!mkdtemp(dir_template)) return;
        dir_ = dir_template;
        path_ = dir_ + "/reads.fa";
        FILE *fp = std::fopen(path_.c_str(), "w");
        if (!fp) return;
        std::mt19937 rng(42);
        const char letters[] = "ACGTACGTACGTacgtN";
        std::string line(kLineWidth, 'A');
        for (long record = 0; bytes_ < kTargetBytes; ++record) {
            bytes_ += std::fprintf(fp, ">read_%ld length and description\n", record);
            const long length = 2000 + static_cast<long>(rng() % 18000);
            for (long done = 0; done < length; done += kLineWidth) {
                const long n = std::min<long>(kLineWidth, length - done);
                for (long i = 0; i < n; ++i) line[i] = letters[rng() % 17];
                std::fwrite(line.data(), 1, n, fp);
                std::fputc('\n', fp);
                bytes_ += n + 1;
            }
            ++records_;
        }
        ok_ = std::fclose(fp) == 0;
    }
    ~FastaFile() {
        if (!path_.empty()) std::remove(path_.c_str());
        if (!dir_.empty()) std::remove(dir_.c_str());
    }
    bool ok() const { return ok_; }
    const char *path() const { return path_.c_str(); }
    long bytes() const { return bytes_; }
    long records() const { return records_; }

private:
    std::string dir_, path_;
    long bytes_ = 0, records_ = 0;
    bool ok_ = false;
};

const FastaFile &fasta_file() {
    static FastaFile file;
    return file;
}

void BM_nextfasta(benchmark::State &state) {
    const FastaFile &fa = fasta_file();
    if (!fa.ok()) {
        state.SkipWithError("cannot write the FASTA file");
        return;
    }
    std::vector<char> header(vesk::LINE_BUFFER_SIZE);
    long records = 0;
    for (auto _ : state) {
        FILE *fp = std::fopen(fa.path(), "r");
        if (!fp) {
            state.SkipWithError("cannot read the FASTA file");
            return;
        }
        while (const char *seq = vesk::nextfasta(fp, header.data())) {
            benchmark::DoNotOptimize(seq);
            ++records;
        }
        std::fclose(fp);
    }
    if (records != fa.records() * static_cast<long>(state.iterations()))
        state.SkipWithError("wrong record count");
    state.SetBytesProcessed(fa.bytes() * static_cast<long>(state.iterations()));
}
BENCHMARK(BM_nextfasta)->Unit(benchmark::kMillisecond);

void BM_nextfasta_nochange(benchmark::State &state) {
    const FastaFile &fa = fasta_file();
    if (!fa.ok()) {
        state.SkipWithError("cannot write the FASTA file");
        return;
    }
    std::vector<char> header(vesk::LINE_BUFFER_SIZE);
    for (auto _ : state) {
        FILE *fp = std::fopen(fa.path(), "r");
        if (!fp) {
            state.SkipWithError("cannot read the FASTA file");
            return;
        }
        while (const char *seq = vesk::nextfasta_nochange(fp, header.data())) benchmark::DoNotOptimize(seq);
        std::fclose(fp);
    }
    state.SetBytesProcessed(fa.bytes() * static_cast<long>(state.iterations()));
}
BENCHMARK(BM_nextfasta_nochange)->Unit(benchmark::kMillisecond);

void BM_fread_memchr_baseline(benchmark::State &state) {
    const FastaFile &fa = fasta_file();
    if (!fa.ok()) {
        state.SkipWithError("cannot write the FASTA file");
        return;
    }
    std::vector<char> block(64 * 1024);
    long lines = 0;
    for (auto _ : state) {
        FILE *fp = std::fopen(fa.path(), "r");
        if (!fp) {
            state.SkipWithError("cannot read the FASTA file");
            return;
        }
        size_t got;
        while ((got = std::fread(block.data(), 1, block.size(), fp)) > 0) {
            const char *p = block.data(), *end = block.data() + got;
            while ((p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
                ++lines;
                ++p;
            }
        }
        std::fclose(fp);
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(fa.bytes() * static_cast<long>(state.iterations()));
}
BENCHMARK(BM_fread_memchr_baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
