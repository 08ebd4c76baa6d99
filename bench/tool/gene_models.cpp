// Times the gene-model step alone: the file read, sorted and cut into loci,
// as the driver does before any read is counted.
//   gene_models FILE   (the locale from the environment, as for the tool)
#include <chrono>
#include <cstdio>

#include "gene_sort.h"
#include "genes.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gene_models FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  tarn::TextLines lines;
  if (tarn::GeneFormatNotes converted; !tarn::read_gene_lines(argv[1], lines, converted)) return 2;
  const double read = seconds_since(start);
  const auto sorting = std::chrono::steady_clock::now();
  const size_t sorted = tarn::gene_sort_order(lines, tarn::Collation::from_environment()).size();
  const double sort = seconds_since(sorting);
  const auto cutting = std::chrono::steady_clock::now();
  tarn::GeneReadNotes notes;
  long loci = 0;
  tarn::loci_from_gene_lines(lines, [&](std::span<const tarn::Entry>) { ++loci; }, notes);
  const double to_loci = seconds_since(cutting);
  std::printf("models=%zu loci=%ld read=%.3f s sort=%.3f s sort+loci=%.3f s read+sort+loci=%.3f s\n",
              sorted, loci, read, sort, to_loci, read + to_loci);
  return 0;
}
