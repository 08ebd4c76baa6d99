#include "report.h"

#include <charconv>
#include <cinttypes>
#include <string>
#include <string_view>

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

// A row's text, the numbers made by std::to_chars: the same characters as
// printf's %" PRId64 " and %.3f, without parsing a format for every field.
class RowText {
 public:
  void text(std::string_view s) { text_.append(s); }
  void character(char c) { text_.push_back(c); }
  void integer(int64_t v) {
    char digits[24];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  }
  void fixed3(double v) {
    char digits[400];  // the longest double in fixed notation, 309 digits and sign, with three decimals
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 3).ptr);
  }
  /// Writes the text so far and empties it; flushes the stream when rows are flushed.
  void write(FILE *out) {
    std::fwrite(text_.data(), 1, text_.size(), out);
    text_.clear();
    if (Flush_report) std::fflush(out);
  }

 private:
  std::string text_;
};

// Twelve fields: unique, total and normalised sums of the four sets.
void add_block(RowText &row, const SetSums &sums, double rpm, bool last) {
  for (const Sums &s : sums.s) {
    row.integer(s.unique);
    row.character('\t');
  }
  for (const Sums &s : sums.s) {
    row.integer(s.total);
    row.character('\t');
  }
  for (int i = 0; i < 4; ++i) {
    row.fixed3(sums.s[i].normalised.value() * rpm);
    row.character((last && i == 3) ? '\n' : '\t');
  }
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
  thread_local RowText row;
  // Names as %s prints them: up to a NUL they may hold.
  const std::string_view name = locus.name.c_str(), chrom = locus.chrom.c_str();
  auto field = [&](int64_t v) {
    row.integer(v);
    row.character('\t');
  };
  row.text(name);
  row.character('\t');
  row.text(chrom);
  row.character(':');
  row.integer(locus.window.start);
  row.character('-');
  row.integer(locus.window.end);
  row.character('\t');
  row.text(chrom);
  row.character('\t');
  row.character(locus.strand);
  row.character('\t');
  for (int64_t v : {locus.start, locus.end, locus.window.start, locus.window.end, locus_length(locus)}) field(v);
  for (Pass p : {Pass::utr5, Pass::cds, Pass::utr3}) field(tally.length[index_of(p)]);
  const SetSums same = pick(tally, &StrandSums::same);
  const SetSums opposite = pick(tally, &StrandSums::opposite);
  add_block(row, both(same, opposite), rpm, false);
  row.write(out);
  add_block(row, same, rpm, false);
  row.write(out);
  add_block(row, opposite, rpm, true);
  row.write(out);
}

}  // namespace tarn
