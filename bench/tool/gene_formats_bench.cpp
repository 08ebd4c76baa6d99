// Times the GTF/GFF3 gene-model reader on generated Ensembl-like annotation:
// every line read through the tool's line source and the converter, and the
// BED12 lines made, as a run does before it sorts the models.
//
//   gene_formats_bench DIR TRANSCRIPTS [ROUNDS [SUFFIX]]
//
// Writes DIR/genes-N.gtf, .gtf.gz and .gff3 once (two transcripts a gene, six
// exons each, CDS over the middle four, start and stop codons, UTR lines and
// Ensembl's attributes: ~14 lines a transcript, as in a human GTF), then reads
// each ROUNDS times (default 5) and prints the best and median wall times,
// the lines and transcripts, and the process's peak memory; reading the
// lines alone is timed beside each. SUFFIX (gtf,
// gtf.gz or gff3) times only that file.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gene_formats.h"
#include "line_source.h"

namespace {

struct Model {
  std::string chrom, strand, gene_id, transcript_id, name;
  long base;
  bool minus;
};

Model model_of(long t) {
  const long gene = t / 2;
  char gid[32], tid[32];
  std::snprintf(gid, sizeof gid, "ENSG%011ld", gene);
  std::snprintf(tid, sizeof tid, "ENST%011ld", t);
  const bool minus = gene % 3 == 0;
  return Model{std::to_string(1 + gene % 22), minus ? "-" : "+", gid, tid,
               "GENE" + std::to_string(gene), 10000 + (gene / 22) * 40000 + (t % 2) * 500, minus};
}

constexpr long exon_start[6] = {0, 3000, 7000, 12000, 18000, 25000};
constexpr long exon_length[6] = {300, 150, 200, 120, 180, 2500};

// Appends one transcript's lines (and its gene's line before the first of two).
void write_transcript(std::string &out, bool gff3, long t) {
  const Model m = model_of(t);
  auto line = [&](const char *type, long start, long end, const std::string &attrs) {
    out += m.chrom + "\tensembl_havana\t" + type + "\t" + std::to_string(start) + "\t" +
           std::to_string(end) + "\t.\t" + m.strand + "\t.\t" + attrs + "\n";
  };
  const std::string gtf = "gene_id \"" + m.gene_id + "\"; gene_version \"5\"; transcript_id \"" +
                          m.transcript_id + "\"; transcript_version \"1\"; gene_name \"" + m.name +
                          "\"; gene_source \"ensembl_havana\"; gene_biotype \"protein_coding\"; "
                          "transcript_name \"" + m.name + "-201\"; transcript_source \"havana\"; "
                          "transcript_biotype \"protein_coding\"; tag \"CCDS\"; ccds_id "
                          "\"CCDS30547\"; tag \"basic\";";
  const std::string parent = "Parent=transcript:" + m.transcript_id;
  const long first = m.base + 1, last = m.base + exon_start[5] + exon_length[5];
  if (t % 2 == 0)
    line("gene", first, last + 500,
         gff3 ? "ID=gene:" + m.gene_id + ";Name=" + m.name + ";biotype=protein_coding;gene_id=" +
                    m.gene_id + ";version=5"
              : "gene_id \"" + m.gene_id + "\"; gene_version \"5\"; gene_name \"" + m.name +
                    "\"; gene_source \"ensembl_havana\"; gene_biotype \"protein_coding\";");
  line(gff3 ? "mRNA" : "transcript", first, last,
       gff3 ? "ID=transcript:" + m.transcript_id + ";Parent=gene:" + m.gene_id + ";Name=" +
                  m.name + "-201;biotype=protein_coding;tag=basic;transcript_id=" +
                  m.transcript_id + ";version=1"
            : gtf);
  for (int k = 0; k < 6; ++k) {
    const long s = m.base + exon_start[k] + 1, e = s + exon_length[k] - 1;
    const std::string exon_id = "ENSE" + std::to_string(t * 6 + k);
    line("exon", s, e,
         gff3 ? parent + ";Name=" + exon_id + ";constitutive=1;rank=" + std::to_string(k + 1)
              : gtf + " exon_number \"" + std::to_string(k + 1) + "\"; exon_id \"" + exon_id +
                    "\"; exon_version \"1\";");
    const bool five = (k == 0) != m.minus;
    if (k >= 1 && k <= 4)
      line("CDS", s, e,
           gff3 ? "ID=CDS:ENSP" + std::to_string(t) + ";" + parent
                : gtf + " protein_id \"ENSP" + std::to_string(t) + "\";");
    else
      line(gff3 ? (five ? "five_prime_UTR" : "three_prime_UTR")
                : (five ? "five_prime_utr" : "three_prime_utr"),
           s, e, gff3 ? parent : gtf);
  }
  if (!gff3) {
    const long low = m.base + exon_start[1] + 1, high = m.base + exon_start[4] + exon_length[4];
    line(m.minus ? "stop_codon" : "start_codon", low, low + 2, gtf);
    line(m.minus ? "start_codon" : "stop_codon", high - 2, high, gtf);
  }
}

bool write_file(const std::string &path, bool gff3, bool gzip, long transcripts) {
  if (std::filesystem::exists(path)) return true;
  const std::string part = path + ".part";
  gzFile gz = gzip ? gzopen(part.c_str(), "wb6") : nullptr;
  FILE *plain = gzip ? nullptr : std::fopen(part.c_str(), "w");
  if (!gz && !plain) return false;
  std::string chunk = gff3 ? "##gff-version 3\n" : "#!genome-build generated\n";
  for (long t = 0; t < transcripts; ++t) {
    write_transcript(chunk, gff3, t);
    if (chunk.size() > (1u << 20) || t + 1 == transcripts) {
      if (gz) gzwrite(gz, chunk.data(), static_cast<unsigned>(chunk.size()));
      else std::fwrite(chunk.data(), 1, chunk.size(), plain);
      chunk.clear();
    }
  }
  if (gz) gzclose(gz);
  else std::fclose(plain);
  std::filesystem::rename(part, path);
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best and median of ROUNDS readings of the file; with `convert` false the
// lines are only read (the floor the converter adds to).
void time_reading(const std::string &path, tarn::GeneFormat format, int rounds, bool convert) {
  std::vector<double> times;
  size_t models = 0;
  long lines = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    tarn::LineSource source;
    if (!source.open(path)) {
      std::fprintf(stderr, "%s\n", source.error().c_str());
      return;
    }
    tarn::GeneModelConverter converter(format);
    std::string_view line;
    lines = 0;
    while (source.next(line)) {
      if (convert) converter.add_line(line);
      ++lines;
    }
    tarn::GeneFormatNotes notes;
    models = converter.finish(notes).size();
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("%-22s %-13s lines=%ld transcripts=%zu best=%.3f s median=%.3f s\n",
              std::filesystem::path(path).filename().c_str(), convert ? "converted" : "lines only",
              lines, models, times.front(), times[times.size() / 2]);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gene_formats_bench DIR TRANSCRIPTS [ROUNDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long transcripts = std::atol(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::filesystem::create_directories(dir);
  const std::string stem = dir + "/genes-" + std::to_string(transcripts);
  struct Input {
    std::string path;
    tarn::GeneFormat format;
    bool gzip;
  } inputs[] = {{stem + ".gtf", tarn::GeneFormat::gtf, false},
                {stem + ".gtf.gz", tarn::GeneFormat::gtf, true},
                {stem + ".gff3", tarn::GeneFormat::gff3, false}};
  const std::string only = argc > 4 ? argv[4] : "";
  for (const Input &in : inputs) {
    if (!only.empty() && in.path != stem + "." + only) continue;
    if (!write_file(in.path, in.format == tarn::GeneFormat::gff3, in.gzip, transcripts)) {
      std::fprintf(stderr, "cannot write %s\n", in.path.c_str());
      return 2;
    }
    std::printf("%-40s %.0f MB\n", std::filesystem::path(in.path).filename().c_str(),
                std::filesystem::file_size(in.path) / 1e6);
  }
  for (const Input &in : inputs)
    if (only.empty() || in.path == stem + "." + only)
      for (bool convert : {false, true}) time_reading(in.path, in.format, rounds, convert);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %.0f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
