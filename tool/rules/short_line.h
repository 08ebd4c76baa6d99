// The common mapping-file line in one go: fewer than 64 characters, in a
// buffer that may be read past the line (the line source's lines).
//
// Four 16-byte compares give one bit per byte for the tabs, the colons and the
// digits of the line. Everything the read split and the counting need is then
// read off those masks without a branch per character: the field ends (each
// field ends at the next tab), the read split's filter (a tab with ':' and one
// or two digits before it), whether the coordinates are digits, and the read
// name's last two ':'-separated fields, the copy and hit counts. Coordinates
// and counts of up to eight digits are converted eight bytes at a time.
//
// A line this path cannot settle by these rules alone (trailing blanks, a name
// field that starts with a blank, counts that are not plain digits) goes the
// general way of read_split.h; both give the same result.
#ifndef TARN_SHORT_LINE_H
#define TARN_SHORT_LINE_H

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

/// A line of fewer than 64 characters, scanned.
struct ShortLine {
  const char *p = nullptr;
  size_t n = 0;
  uint64_t tabs = 0, colons = 0, digits = 0;  // bits 0 .. n-1
  size_t end[6] = {};  // the ends of fields 1 to 6 (n for fields the line lacks)
  int fields = 0;      // how many fields, up to six

  std::string_view first_field() const { return {p, end[0]}; }
};

/// Whether the scanned short-line path is built in (SSE2 on x86-64).
#if defined(__SSE2__)
constexpr bool short_lines_scanned = true;
#else
constexpr bool short_lines_scanned = false;
#endif

namespace short_line_detail {

inline unsigned highest_bit(uint64_t x) { return 63u - static_cast<unsigned>(__builtin_clzll(x)); }

// Up to eight digits at p (known to be digits), by multiplications: the digits
// moved to the high bytes behind '0's, byte 0 the most significant.
inline uint64_t eight_digits(const char *p, size_t n) {
  if (n == 1) return static_cast<uint64_t>(p[0] - '0');  // most counts
  uint64_t chunk;
  std::memcpy(&chunk, p, 8);
  const unsigned shift = static_cast<unsigned>(8 - n) * 8;
  chunk = (chunk << shift) | (0x3030303030303030ull & ((uint64_t{1} << shift) - 1));
  chunk -= 0x3030303030303030ull;
  chunk = chunk * 10 + (chunk >> 8);
  constexpr uint64_t mask = 0x000000FF000000FFull;
  return (((chunk & mask) * 0x000F424000000064ull) + (((chunk >> 16) & mask) * 0x0000271000000001ull)) >> 32;
}

// Bits from..to-1.
inline uint64_t span_bits(size_t from, size_t to) {
  return ((uint64_t{1} << to) - 1) & ~((uint64_t{1} << from) - 1);
}

}  // namespace short_line_detail

namespace short_line_detail {

// The masks of the 64 bytes at p: line feeds, tabs, colons and digits.
struct Masks {
  uint64_t newlines = 0, tabs = 0, colons = 0, digits = 0;
};

inline Masks masks_at(const char *p) {
  Masks m;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'), colon = _mm_set1_epi8(':');
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
#pragma GCC unroll 4
  for (int b = 0; b < 4; ++b) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * b));
    const __m128i offset = _mm_sub_epi8(block, zero);  // digits become 0 to 9
    auto bits = [](__m128i match) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(match)));
    };
    m.newlines |= bits(_mm_cmpeq_epi8(block, newline)) << (16 * b);
    m.tabs |= bits(_mm_cmpeq_epi8(block, tab)) << (16 * b);
    m.colons |= bits(_mm_cmpeq_epi8(block, colon)) << (16 * b);
    m.digits |= bits(_mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset)) << (16 * b);
  }
#else
  (void)p;
#endif
  return m;
}

}  // namespace short_line_detail

/// Fills `s` for the line of n (below 64) characters at p from its masks.
inline void scan_from_masks(const char *p, size_t n, const short_line_detail::Masks &m, ShortLine &s) {
  s.p = p;
  s.n = n;
  const uint64_t inside = (uint64_t{1} << n) - 1;
  s.tabs = m.tabs & inside;
  s.colons = m.colons & inside;
  s.digits = m.digits & inside;
  uint64_t ends = s.tabs | (uint64_t{1} << n);  // the line's end closes the last field
  s.fields = 0;
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    s.end[k] = ends ? static_cast<size_t>(__builtin_ctzll(ends)) : n;
    s.fields += ends != 0;
    ends &= ends - 1;
  }
}

/// Scans a line of fewer than 64 characters of which 64 bytes may be read.
inline void scan_short_line(std::string_view line, ShortLine &s) {
  scan_from_masks(line.data(), line.size(), short_line_detail::masks_at(line.data()), s);
}

/// The line at p when it ends within the 64 bytes there, `available` of which
/// are text (the rest may be read): its length, with `s` filled; 64 when the
/// line feed is not among them.
inline size_t scan_line_at(const char *p, size_t available, ShortLine &s) {
  const short_line_detail::Masks m = short_line_detail::masks_at(p);
  const uint64_t text = available >= 64 ? ~uint64_t{0} : (uint64_t{1} << available) - 1;
  const uint64_t newlines = m.newlines & text;
  if (newlines == 0) return 64;
  const size_t n = static_cast<size_t>(__builtin_ctzll(newlines));
  scan_from_masks(p, n, m, s);
  return n;
}

/// The copy and hit counts of the name field line[from, to) as name_counts
/// gives them, when they are plain digits of at most eight: fields cut at runs
/// of ':', at least three of them, the count fields the last two. False when
/// the name needs name_counts itself (it then may or may not have counts).
inline bool short_name_counts(const ShortLine &s, size_t from, size_t to, int64_t &copies, int64_t &hits,
                              bool &ok) {
  using namespace short_line_detail;
  const uint64_t field = span_bits(from, to);
  const uint64_t colons = s.colons & field, others = field & ~s.colons;
  ok = false;
  if (others == 0) return true;               // only colons: one empty field
  const unsigned last_end = highest_bit(others);  // the last field's last character
  const uint64_t colons_before = colons & ((uint64_t{1} << last_end) - 1);
  if (colons_before == 0) return true;        // one field
  const unsigned c1 = highest_bit(colons_before);  // the ':' before the last field
  const uint64_t before = others & ((uint64_t{1} << c1) - 1);
  if (before == 0) return true;               // "", last: two fields
  const unsigned before_end = highest_bit(before);
  const uint64_t colons_before2 = colons & ((uint64_t{1} << before_end) - 1);
  if (colons_before2 == 0) return true;       // two fields
  const unsigned c2 = highest_bit(colons_before2);
  // copies in (c2, before_end], hits in (c1, last_end]
  const size_t copies_n = before_end - c2, hits_n = last_end - c1;
  const uint64_t copies_bits = span_bits(c2 + 1, before_end + 1), hits_bits = span_bits(c1 + 1, last_end + 1);
  if (copies_n > 8 || hits_n > 8 || (s.digits & copies_bits) != copies_bits ||
      (s.digits & hits_bits) != hits_bits)
    return false;
  copies = static_cast<int64_t>(eight_digits(s.p + c2 + 1, copies_n));
  hits = static_cast<int64_t>(eight_digits(s.p + c1 + 1, hits_n));
  ok = true;
  return true;
}

}  // namespace tarn

#endif
