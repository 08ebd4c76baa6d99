// Locus windows, region building and the read sums of a locus.
//
// A locus is widened by the extension window; the exons of each of its models
// are cut into 5' UTR, CDS and 3' UTR regions (one region pass per kind). Every
// read of the window, and of each pass, is added once to the sums of that set,
// split by whether its strand character is the locus's (see Locus::strand).
#ifndef TARN_COUNTING_H
#define TARN_COUNTING_H

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genes.h"
#include "read_interval.h"
#include "settings.h"

namespace tarn {

/// The region passes, in the order they run for each locus.
enum class Pass { utr5 = 0, utr3 = 1, cds = 2 };
constexpr std::array<Pass, 3> passes = {Pass::utr5, Pass::utr3, Pass::cds};
constexpr size_t index_of(Pass p) { return static_cast<size_t>(p); }


/// Everything an engine needs to know of one locus, owned (the gene-model
/// buffer it came from is gone once the locus is built).
struct Locus {
  std::string name;   // of the locus's first model
  std::string chrom;
  // '+' lays the regions out on the plus strand, any other character ('-', '.')
  // as on the minus strand (5' UTR at the high end). A read is same-strand only
  // when its strand character equals this one: at a '.' locus '+' and '-' reads
  // both count as opposite strand.
  char strand = '+';
  int64_t start = 0;  // the common interval of the locus's models
  int64_t end = 0;
  Region window;      // [Ls, Le): the interval widened by the extension window
  // The regions of each pass in the order written: models in locus order,
  // exons in list order. May repeat or overlap; a pass may have none.
  std::array<std::vector<Region>, 3> regions;

  const std::vector<Region> &pass_regions(Pass p) const { return regions[index_of(p)]; }
};

/// The locus window: the interval widened by `window` bases, not below 0.
Region locus_window(int64_t start, int64_t end, int window);

/// The exons of one model as the lists give them: ES = ann_start + start value,
/// EE = ES + size value, for as many exons as block_count names and both lists
/// hold (values read as 32-bit ints). Empty for a block_count of 0 or less.
std::vector<Region> model_exons(const Entry &model);

/// The regions one model contributes to a pass, after the exons are cut to the
/// coding bounds and the outer exon is stretched to the locus edge; exons left
/// empty or inverted give nothing.
std::vector<Region> model_regions(const Entry &model, Pass pass, char locus_strand,
                                  const Region &window, int extend_window);

/// Builds a locus from its models (the first names it), with every pass's regions.
Locus build_locus(std::span<const Entry> models, int extend_window);

// ----- read sums -----------------------------------------------------------------

/// A sum of quotients copies / hits whose value does not depend on the order
/// in which the reads come. The engines meet the reads of a set in different
/// orders (the pipelines in the text order of `sort -u`, which follows the
/// locale, the native engine in the order of the file), and a sum of doubles
/// differs between orders in its last bits, which can move a rounded
/// three-decimal value. Each quotient is kept in fixed point instead, its
/// integer part exact and its fraction to 64 bits, and added as integers.
class QuotientSum {
 public:
  /// One quotient: its floor, and its fraction in units of 2^-64 (rounded down).
  struct Term {
    __int128 whole = 0;
    uint64_t fraction = 0;
  };
  /// numerator / denominator as a term; the denominator must not be 0.
  static Term term(int64_t numerator, int64_t denominator);

  void add(const Term &t) {
    whole_ += t.whole;
    add_fraction(t.fraction);
  }
  void add(int64_t numerator, int64_t denominator) { add(term(numerator, denominator)); }
  QuotientSum &operator+=(const QuotientSum &other) {
    add(Term{other.whole_, other.fraction_});
    return *this;
  }
  /// The sum, rounded to a double.
  double value() const;
  bool operator==(const QuotientSum &) const = default;

 private:
  void add_fraction(uint64_t fraction) {
    const uint64_t before = fraction_;
    fraction_ += fraction;
    if (fraction_ < before) ++whole_;  // carry
  }
  __int128 whole_ = 0;     // the sum of the quotients' floors, and carries
  uint64_t fraction_ = 0;  // the sum of their fractions, in units of 2^-64
};

/// Sums over the reads of one set on one strand relation.
struct Sums {
  int64_t total = 0;        // copy counts
  int64_t unique = 0;       // copy counts of reads with exactly one hit
  QuotientSum normalised;   // copy count divided by hit count
};

/// Same-strand and opposite-strand sums of one set (window or a pass).
struct StrandSums {
  Sums same;
  Sums opposite;
};

/// The counts of one locus: what the report row is made of.
struct LocusTally {
  StrandSums window;
  std::array<StrandSums, 3> pass;    // by index_of(Pass)
  std::array<int64_t, 3> length{};   // union length of each pass's regions
  long skipped_reads = 0;            // window reads counted in no sum

  StrandSums &of(Pass p) { return pass[index_of(p)]; }
  const StrandSums &of(Pass p) const { return pass[index_of(p)]; }
};

/// Copy and hit count of a read name id:...:copies:hits. The name is cut at
/// runs of ':' (a leading ':' gives an empty first field); the copy count is
/// the field before the last and the hit count the last, read as decimal
/// integers. `ok` is false when the name has fewer than three fields, or a
/// count lies outside the 64-bit range.
struct NameCounts {
  int64_t copies = 0;
  int64_t hits = 0;
  bool ok = false;
};
NameCounts name_counts(std::string_view name);

/// Whether a read with these counts goes into the sums: it has copy and hit
/// counts, and its hits are not 0.
inline bool countable(const NameCounts &counts) { return counts.ok && counts.hits != 0; }

/// What one countable read adds to each set it counts in; made once per read.
struct ReadWeight {
  int64_t copies = 0;
  bool unique = false;  // exactly one hit
  QuotientSum::Term normalised;
};
inline ReadWeight read_weight(const NameCounts &counts) {
  if (counts.hits == 1) return {counts.copies, true, {counts.copies, 0}};  // most reads
  return {counts.copies, false, QuotientSum::term(counts.copies, counts.hits)};
}

/// Whether a read counts on its locus's strand: its strand character equals
/// the locus's, after '+' and '-' trade places for a reverse-stranded library
/// (Reverse_strand).
inline bool same_strand(char read_strand, char locus_strand) {
  if (Reverse_strand && (read_strand == '+' || read_strand == '-')) read_strand = read_strand == '+' ? '-' : '+';
  return read_strand == locus_strand;
}

/// Adds a countable read to the same-strand or the opposite-strand sums of a set.
inline void add_weight(StrandSums &set, bool same_strand, const ReadWeight &weight) {
  Sums &sums = same_strand ? set.same : set.opposite;
  sums.total = add_clamped(sums.total, weight.copies);
  if (weight.unique) sums.unique = add_clamped(sums.unique, weight.copies);
  sums.normalised.add(weight.normalised);
}

/// Adds one read to the sums of a set: to `same` when the read's strand is the
/// locus strand, else to `opposite`. A read without copy and hit counts, or
/// with 0 hits, is counted in no sum; returns false for it.
bool add_read(StrandSums &set, char locus_strand, std::string_view read_name, char read_strand);

/// Adds one read to the locus-window sums; skipped reads are counted in the tally.
void add_window_read(LocusTally &tally, char locus_strand, std::string_view read_name,
                     char read_strand);

/// One read line as the read queries print it (chromosome, start, end, name,
/// strand, tab-separated), split with the library's splitter.
struct ReadLine {
  std::string name;
  char strand = '\0';  // first character of the fifth field; '\0' when missing
};
ReadLine split_read_line(const char *line);

}  // namespace tarn

#endif
