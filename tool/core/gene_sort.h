// The order of the gene-model lines: by name, then chromosome, then score.
//
// The order is that of the traditional sort command `sort +3 -4 +0 -1 +4 -5`
// in the run's locale, so that a gene-model file groups into the same loci in
// the same order whatever reads it. Its rules, reproduced here:
//   - Lines end at a line feed only; a carriage return or a NUL byte is text.
//   - Without a field separator a field is a run of non-blank characters with
//     the blanks before it, so field 4 of "2L\t10\t20\tg" is "\tg", and
//     field 1 of a line starting with blanks holds them. Blanks are the
//     locale's isblank characters (space and tab in every locale in use).
//   - The keys are fields 4, 1 and 5, each compared on its own: an empty key
//     sorts before any other; otherwise in the C and POSIX locales byte by
//     byte (a shorter key first when it is the other's beginning), in any
//     other locale (C.UTF-8 too) with strcoll, piece by piece between NUL
//     bytes, a key with fewer pieces first when the pieces it has are equal.
//   - Lines whose keys are all equal are compared whole by the same rule; lines
//     that are equal then (strcoll may call different bytes equal) keep their
//     order in the file: the sort program's merge sort is stable.
// In a locale other than C, every distinct key text is ranked once: sorted in
// its strxfrm order, which is nearly the strcoll order, and then put right with
// strcoll (about two calls per distinct key). strxfrm alone would not do: in
// glibc it disagrees with strcoll on some texts (punctuation next to other
// characters, say "3[C" and "3c", or bytes that are no UTF-8), and the sort
// program calls strcoll. The lines are then sorted by the ranks of their keys,
// and strcoll compares whole lines only when their keys tie (isoforms of one
// gene).
#ifndef TARN_GENE_SORT_H
#define TARN_GENE_SORT_H

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

/// Lines of text in one buffer, each followed by a NUL byte of its own (a line
/// may hold NUL bytes too).
class TextLines {
 public:
  void add(std::string_view line);
  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  /// Line i without its terminating NUL; valid until the next add().
  std::string_view operator[](size_t i) const {
    return std::string_view(text_.data() + starts_[i], starts_[i + 1] - starts_[i] - 1);
  }

 private:
  std::string text_;
  std::vector<size_t> starts_;  // line i spans starts_[i] to starts_[i + 1] - 1, then its NUL
};

/// The collation the sort program takes from the environment (LC_ALL, then
/// LC_COLLATE and LC_CTYPE, then LANG). A locale that is not installed leaves
/// the C locale, as it leaves the sort program.
class Collation {
 public:
  /// The collation of the locale the environment names now.
  static Collation from_environment();
  ~Collation();
  Collation(Collation &&other) noexcept;
  Collation(const Collation &) = delete;
  Collation &operator=(const Collation &) = delete;
  Collation &operator=(Collation &&) = delete;

  /// Whether text compares byte by byte (the C and POSIX locales).
  bool bytewise() const { return bytewise_; }
  /// Whether the byte is a blank, a field's leading part.
  bool blank(unsigned char c) const { return blanks_[c]; }
  /// The locale for strcoll_l and strxfrm_l; null when bytewise.
  locale_t locale() const { return locale_; }

 private:
  Collation() = default;
  locale_t locale_ = nullptr;
  bool bytewise_ = true;
  bool blanks_[256] = {};
};

/// The indices of the lines in the order `sort +3 -4 +0 -1 +4 -5` gives them
/// under the collation, sorted on up to `threads` threads.
std::vector<size_t> gene_sort_order(const TextLines &lines, const Collation &collation, int threads = 1);

}  // namespace tarn

#endif
