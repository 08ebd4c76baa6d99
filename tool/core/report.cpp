#include "report.h"

#include <cinttypes>

#include "settings.h"

namespace tarn {

void write_header(FILE *out) {
  std::fputs(
      "Gene\tLocus\tChromosome\tStrand\tAnnotated_Start\tAnnotated_Stop\tLocus_Start\t"
      "Locus_Stop\tLength\t5'UTR_Length\tCoding_Length\t3'UTR_Length\tUniq_5'UTR\tUniq_CDS\t"
      "Uniq_3'UTR\tUniq_Locus\tTot_5'UTR\tTot_CDS\tTot_3'UTR\tTot_Locus\tNor_5'UTR\tNor_CDS\t"
      "Nor_3'UTR\tNor_Locus\t",
      out);
  if (Flush_report) std::fflush(out);
  std::fputs(
      "Uniq_5'UTR(+)\tUniq_CDS(+)\tUniq_3'UTR(+)\tUniq_Locus(+)\tTot_5'UTR(+)\tTot_CDS(+)\t"
      "Tot_3'UTR(+)\tTot_Locus(+)\tNor_5'UTR(+)\tNor_CDS(+)\tNor_3'UTR(+)\tNor_Locus(+)\t",
      out);
  if (Flush_report) std::fflush(out);
  std::fputs(
      "Uniq_5'UTR(-)\tUniq_CDS(-)\tUniq_3'UTR(-)\tUniq_Locus(-)\tTot_5'UTR(-)\tTot_CDS(-)\t"
      "Tot_3'UTR(-)\tTot_Locus(-)\tNor_5'UTR(-)\tNor_CDS(-)\tNor_3'UTR(-)\tNor_Locus(-)\n",
      out);
  if (Flush_report) std::fflush(out);
}

namespace {

// The four counted sets in report order: 5' UTR, CDS, 3' UTR, locus window.
struct SetSums {
  Sums s[4];
};

SetSums pick(const LocusTally &t, Sums StrandSums::*relation) {
  return {{t.of(Pass::utr5).*relation, t.of(Pass::cds).*relation, t.of(Pass::utr3).*relation,
           t.window.*relation}};
}

SetSums both(const SetSums &a, const SetSums &b) {
  SetSums r;
  for (int i = 0; i < 4; ++i) {
    r.s[i].unique = add_clamped(a.s[i].unique, b.s[i].unique);
    r.s[i].total = add_clamped(a.s[i].total, b.s[i].total);
    r.s[i].normalised = a.s[i].normalised;
    r.s[i].normalised += b.s[i].normalised;
  }
  return r;
}

// Twelve fields: unique, total and normalised sums of the four sets.
void write_block(FILE *out, const SetSums &sums, double rpm, bool last) {
  for (const Sums &s : sums.s) std::fprintf(out, "%" PRId64 "\t", s.unique);
  for (const Sums &s : sums.s) std::fprintf(out, "%" PRId64 "\t", s.total);
  for (int i = 0; i < 4; ++i)
    std::fprintf(out, "%.3f%c", sums.s[i].normalised.value() * rpm, (last && i == 3) ? '\n' : '\t');
  if (Flush_report) std::fflush(out);
}

}  // namespace

// End minus start of the locus; clamped for absurd coordinates.
static int64_t locus_length(const Locus &locus) {
  int64_t length = 0;
  if (__builtin_sub_overflow(locus.end, locus.start, &length))
    return locus.end > locus.start ? INT64_MAX : INT64_MIN;
  return length;
}

void write_row(FILE *out, const Locus &locus, const LocusTally &tally, double rpm) {
  const char *chrom = locus.chrom.c_str();
  std::fprintf(out, "%s\t%s:%" PRId64 "-%" PRId64 "\t%s\t%c\t", locus.name.c_str(), chrom,
               locus.window.start, locus.window.end, chrom, locus.strand);
  std::fprintf(out, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", locus.start,
               locus.end, locus.window.start, locus.window.end, locus_length(locus));
  std::fprintf(out, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", tally.length[index_of(Pass::utr5)],
               tally.length[index_of(Pass::cds)], tally.length[index_of(Pass::utr3)]);
  const SetSums same = pick(tally, &StrandSums::same);
  const SetSums opposite = pick(tally, &StrandSums::opposite);
  write_block(out, both(same, opposite), rpm, false);
  write_block(out, same, rpm, false);
  write_block(out, opposite, rpm, true);
}

}  // namespace tarn
