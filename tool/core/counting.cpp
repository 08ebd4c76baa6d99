#include "counting.h"

#include <algorithm>
#include <cmath>

#include "settings.h"
#include "vesk_lib.h"

namespace tarn {

namespace {

// The values of a comma list, fields cut as strsplit(list, ",") cuts them
// (a run of commas separates; a leading run gives one empty field), without
// its shared token list: loci are built on several threads.
std::vector<int32_t> comma_values(const std::string &list) {
  const std::string_view text(list.c_str());  // up to a NUL byte, as a C string
  std::vector<int32_t> values;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(',', at), text.size());
    values.push_back(read_int32(text.substr(at, end - at)));
    at = text.find_first_not_of(',', end);
    if (at == std::string_view::npos) break;
  }
  return values;
}

// The outer exon stretched outward by the window, never past the locus edge
// inward: towards the start it stops at Ls (and at 0), towards the end at Le.
int64_t stretch_start(int64_t es, int extend_window, const Region &window) {
  const int64_t s = add_clamped(es, -static_cast<int64_t>(extend_window));
  if (s < 0) return 0;
  return s > window.start ? window.start : s;
}

int64_t stretch_end(int64_t ee, int extend_window, const Region &window) {
  const int64_t e = add_clamped(ee, extend_window);
  return e < window.end ? window.end : e;
}

}  // namespace

Region locus_window(int64_t start, int64_t end, int window) {
  const int64_t ls = add_clamped(start, -static_cast<int64_t>(window));
  return {ls < 0 ? 0 : ls, add_clamped(end, window)};
}

std::vector<Region> model_exons(const Entry &model) {
  if (model.block_count <= 0) return {};
  const std::vector<int32_t> starts = comma_values(model.block_starts);
  const std::vector<int32_t> sizes = comma_values(model.block_sizes);
  // Only exons that have both a start and a size are used.
  const size_t n = std::min({static_cast<size_t>(model.block_count), starts.size(), sizes.size()});
  std::vector<Region> exons(n);
  for (size_t j = 0; j < n; ++j) {
    exons[j].start = add_clamped(model.ann_start, starts[j]);
    exons[j].end = add_clamped(exons[j].start, sizes[j]);
  }
  return exons;
}

std::vector<Region> model_regions(const Entry &model, Pass pass, char locus_strand,
                                  const Region &window, int extend_window) {
  std::vector<Region> exons = model_exons(model);
  if (exons.empty()) return {};
  const bool plus = locus_strand == '+';
  // Which outer exon is stretched, and towards which edge; which coding bound cuts.
  const bool stretch_first = (pass == Pass::utr5 && plus) || (pass == Pass::utr3 && !plus);
  const bool stretch_last = (pass == Pass::utr3 && plus) || (pass == Pass::utr5 && !plus);
  std::vector<Region> out;
  for (size_t j = 0; j < exons.size(); ++j) {
    Region r = exons[j];
    if (pass == Pass::cds) {
      r.start = std::max(r.start, model.thick_start);
      r.end = std::min(r.end, model.thick_end);
    } else if (stretch_first) {  // the part before the coding region, first exon to Ls
      if (j == 0) r.start = stretch_start(r.start, extend_window, window);
      r.end = std::min(r.end, model.thick_start);
    } else if (stretch_last) {   // the part after the coding region, last exon to Le
      if (j + 1 == exons.size()) r.end = stretch_end(r.end, extend_window, window);
      r.start = std::max(r.start, model.thick_end);
    }
    // No base lies below 0 (and sort-bed would refuse the whole pass for one
    // such region): a region reaching below 0 starts at 0.
    r.start = std::max<int64_t>(r.start, 0);
    if (r.start < r.end) out.push_back(r);
  }
  return out;
}

Locus build_locus(std::span<const Entry> models, int extend_window) {
  const Entry &f = models.front();
  Locus locus;
  locus.name = f.name;
  locus.chrom = f.chrom;
  locus.strand = f.strand;
  locus.start = f.start;
  locus.end = f.end;
  locus.window = locus_window(f.start, f.end, extend_window);
  for (Pass p : passes)
    for (const Entry &model : models) {
      std::vector<Region> r = model_regions(model, p, locus.strand, locus.window, extend_window);
      auto &into = locus.regions[index_of(p)];
      into.insert(into.end(), r.begin(), r.end());
    }
  return locus;
}

namespace {

// A count field: plain digits read directly, anything else as strtoll reads
// it; `beyond` is set when the value lies outside the 64-bit range.
inline int64_t count_value(std::string_view field, bool &beyond) {
  const size_t n = field.size();
  const unsigned d0 = n > 0 ? static_cast<unsigned char>(field[0] - '0') : 10;
  if (n == 1 && d0 < 10) return d0;  // most counts have one or two digits
  if (n == 2 && d0 < 10) {
    const unsigned d1 = static_cast<unsigned char>(field[1] - '0');
    if (d1 < 10) return d0 * 10 + d1;
  }
  if (field.empty() || field.size() > 18) return read_integer(field, &beyond);
  int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return read_integer(field, &beyond);
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

NameCounts name_counts(std::string_view name) {
  // The fields as strsplit(name, ":") cuts them: runs of ':' separate, trailing
  // ones add nothing, leading ones give one empty first field. Read from the
  // end: the last field, the one before it, and whether any ':' lies before that
  // (then there are at least three fields).
  const char *p = name.data();
  size_t i = name.size();
  while (i > 0 && p[i - 1] == ':') --i;  // trailing colons
  const size_t last_end = i;
  while (i > 0 && p[i - 1] != ':') --i;
  const size_t last_begin = i;
  while (i > 0 && p[i - 1] == ':') --i;
  const size_t before_end = i;
  while (i > 0 && p[i - 1] != ':') --i;
  const size_t before_begin = i;
  // Three fields: a ':' before the field before last, and that field not empty.
  if (last_begin == last_end || before_begin == before_end || before_begin == 0) return {};
  // A count beyond 64 bits cannot be summed as it stands: the read has no counts.
  bool beyond = false;
  const int64_t copies = count_value(name.substr(before_begin, before_end - before_begin), beyond);
  const int64_t hits = count_value(name.substr(last_begin, last_end - last_begin), beyond);
  if (beyond) return {};
  return {copies, hits, true};
}

QuotientSum::Term QuotientSum::term(int64_t numerator, int64_t denominator) {
  if (numerator >= 0 && denominator > 0) {  // the usual case, in 64 bits
    const uint64_t n = static_cast<uint64_t>(numerator), d = static_cast<uint64_t>(denominator);
    const uint64_t r = n % d;
    uint64_t fraction;
#if defined(__x86_64__)
    uint64_t rest;  // (r * 2^64) / d in one division: r < d, so the quotient fits
    __asm__("divq %[d]" : "=a"(fraction), "=d"(rest) : "a"(uint64_t{0}), "d"(r), [d] "r"(d));
#else
    fraction = static_cast<uint64_t>((static_cast<unsigned __int128>(r) << 64) / d);
#endif
    return {static_cast<__int128>(n / d), fraction};
  }
  __int128 n = numerator, d = denominator;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // floor(n / d) and the remainder in [0, d), d at most 2^63.
  __int128 q = n / d, r = n % d;
  if (r < 0) {
    --q;
    r += d;
  }
  return {q, static_cast<uint64_t>((static_cast<unsigned __int128>(r) << 64) /
                                   static_cast<unsigned __int128>(d))};
}

double QuotientSum::value() const {
  return static_cast<double>(whole_) + std::ldexp(static_cast<double>(fraction_), -64);
}


bool add_read(StrandSums &set, char locus_strand, std::string_view read_name, char read_strand) {
  const NameCounts counts = name_counts(read_name);
  if (!countable(counts)) return false;
  add_weight(set, same_strand(read_strand, locus_strand), read_weight(counts));
  return true;
}

void add_window_read(LocusTally &tally, char locus_strand, std::string_view read_name,
                     char read_strand) {
  if (!add_read(tally.window, locus_strand, read_name, read_strand)) ++tally.skipped_reads;
}

ReadLine split_read_line(const char *line) {
  int count = 0;
  char **fields = vesk::strsplit(line, "\t", &count);
  ReadLine read;
  if (count > 3) read.name = fields[3];
  if (count > 4) read.strand = fields[4][0];
  return read;
}

}  // namespace tarn
