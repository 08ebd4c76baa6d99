// The read line of an alignment record (see alignment_record.h).
#include "alignment_record.h"

#include <charconv>
#include <cstring>

namespace tarn {

namespace {

// Bits of the SAM flag field.
constexpr uint16_t flag_unmapped = 4, flag_supplementary = 2048;
constexpr int op_ref_skip = 3;
// Which operations take reference: M, D, N, = and X (bit i set for op i).
constexpr uint32_t takes_reference = 1u << 0 | 1u << 2 | 1u << 3 | 1u << 7 | 1u << 8;

// Builds the value byte by byte, so p needs no alignment and the host's byte order does not
// matter.
inline uint32_t le32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Writes no terminating NUL and checks no bounds: the caller provides the room and goes on at the
// returned position.
inline char *put_text(char *w, std::string_view t) {
  std::memcpy(w, t.data(), t.size());
  return w + t.size();
}

// The size of a fixed-size tag value, 0 for others.
size_t value_size(uint8_t type) {
  switch (type) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    case 'd': return 8;
    default: return 0;
  }
}

// The first optional field named `tag`: its type byte, or nullptr.
const uint8_t *find_tag(const uint8_t *aux, size_t size, const char tag[2]) {
  // Walks the fields in order, since each one's length follows from its type. A match is returned
  // before its value is checked, so callers test that the value fits. An unknown type ends the
  // search, because the next field cannot be located.
  const uint8_t *p = aux, *end = aux + size;
  while (end - p >= 3) {
    const bool match = p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1]);
    const uint8_t type = p[2];
    if (match) return p + 2;
    p += 3;
    if (const size_t n = value_size(type)) {
      p += n;
    } else if (type == 'Z' || type == 'H') {
      const void *nul = std::memchr(p, 0, end - p);
      if (!nul) return nullptr;
      p = static_cast<const uint8_t *>(nul) + 1;
    } else if (type == 'B') {
      if (end - p < 5) return nullptr;
      const size_t each = value_size(p[0]);
      // The product is taken in 64 bits, so a huge count cannot wrap past the size test. Three 'i'
      // values skip 5 + 3 * 4 = 17 bytes: element type, count and data.
      const uint64_t count = le32(p + 1);
      if (each == 0 || count * each > static_cast<uint64_t>(end - p - 5)) return nullptr;
      p += 5 + count * each;
    } else {
      return nullptr;
    }
    if (p > end) return nullptr;
  }
  return nullptr;
}

}  // namespace

// Secondary alignments (256) pass: flag 272 is kept, while 2064 (2048 + 16) is dropped.
bool flags_keep(uint16_t flag) { return (flag & (flag_unmapped | flag_supplementary)) == 0; }

// A tab would split the field and a line break would end the line early. Spaces and an empty name
// pass.
bool fits_one_field(std::string_view name) {
  for (char c : name)
    if (c == '\t' || c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

bool stands_as_line(const AlignmentRecord &r, std::span<const std::string> chroms) {
  // The range tests come first, so chroms is never indexed with a negative or too large tid.
  return r.tid >= 0 && static_cast<size_t>(r.tid) < chroms.size() && !chroms[r.tid].empty() &&
         fits_one_field(r.qname);
}

// Uses the last "_x" only: "r7_x12" gives "12", while "r7_x" and "r7_x3b" give "1". The digits are
// returned as written, leading zeros included, as a view into qname or a literal.
std::string_view copies_of(std::string_view qname) {
  const size_t at = qname.rfind("_x");
  if (at == std::string_view::npos || at + 2 == qname.size()) return "1";
  std::string_view digits = qname.substr(at + 2);
  for (char c : digits)
    if (c < '0' || c > '9') return "1";
  return digits;
}

int64_t integer_tag(const uint8_t *aux, size_t size, const char tag[2]) {
  const uint8_t *v = find_tag(aux, size, tag);
  if (!v) return absent_tag;
  const uint8_t *end = aux + size, *p = v + 1;
  const size_t n = value_size(*v);
  // find_tag does not check that the matched value lies wholly inside the data.
  if (n == 0 || static_cast<size_t>(end - p) < n) return absent_tag;
  switch (*v) {
    case 'c': return static_cast<int8_t>(p[0]);
    case 'C': return p[0];
    // The cast restores the sign: bytes FF FF make 65535, which becomes -1.
    case 's': return static_cast<int16_t>(p[0] | p[1] << 8);
    case 'S': return static_cast<uint16_t>(p[0] | p[1] << 8);
    case 'i': return static_cast<int32_t>(le32(p));
    case 'I': return le32(p);
    default: return absent_tag;  // a tag of another type says nothing
  }
}

const uint8_t *integer_array_tag(const uint8_t *aux, size_t size, const char tag[2], uint32_t &count) {
  const uint8_t *v = find_tag(aux, size, tag);
  // From v on: 'B', the element type, four bytes of count, then the elements at v + 6.
  if (!v || v[0] != 'B' || aux + size - v < 6 || (v[1] != 'I' && v[1] != 'i')) return nullptr;
  count = le32(v + 2);
  if (uint64_t{count} * 4 > static_cast<uint64_t>(aux + size - v - 6)) return nullptr;
  return v + 6;
}

// Splits the alignment at reference skips only; deletions stay inside a block. From position 1000,
// 50M100N25M appends 1000-1050 and 1150-1175 and returns 1175. Insertions and clips move nothing.
int64_t append_aligned_blocks(const AlignmentRecord &r, std::vector<Region> &out) {
  const size_t before = out.size();
  int64_t at = r.pos, block_start = at;
  for (uint32_t i = 0; i < r.n_cigar; ++i) {
    const uint32_t c = le32(r.cigar + 4 * i);
    const uint32_t op = c & 0xf;
    const int64_t len = c >> 4;
    if (op == op_ref_skip) {
      // Skips that open the alignment or follow each other leave no empty block.
      if (at > block_start) out.push_back({block_start, at});
      at += len;
      block_start = at;
    } else if (op < 9 && (takes_reference >> op & 1)) {
      at += len;
    }
  }
  if (at > block_start) out.push_back({block_start, at});
  return out.size() > before ? at : r.pos;  // no aligned block: no footprint
}

// Two digits a step, the common case of read coordinates.
char *put_number(char *w, int64_t v) {
  if (v < 0) return std::to_chars(w, w + 24, v).ptr;
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  uint64_t u = static_cast<uint64_t>(v);
  // Twenty digits hold any 64-bit value. They are filled from the end: 12345 stores 45, then 23,
  // then 1.
  char digits[20];
  char *p = digits + sizeof digits;
  while (u >= 100) {
    p -= 2;
    std::memcpy(p, pairs + 2 * (u % 100), 2);
    u /= 100;
  }
  if (u >= 10) {
    p -= 2;
    std::memcpy(p, pairs + 2 * u, 2);
  } else {
    *--p = static_cast<char>('0' + u);
  }
  const size_t n = digits + sizeof digits - p;
  std::memcpy(w, p, n);
  return w + n;
}

// Without counts in the names, the copy number is added between colons: r7_x3 becomes r7_x3:3: and
// the line stays open for more text.
char *put_read_head(char *w, std::string_view chrom, int64_t start, int64_t end, std::string_view qname,
                    bool counts_in_names) {
  w = put_text(w, chrom);
  *w++ = '\t';
  w = put_number(w, start);
  *w++ = '\t';
  w = put_number(w, end);
  *w++ = '\t';
  w = put_text(w, qname);
  if (!counts_in_names) {
    *w++ = ':';
    w = put_text(w, copies_of(qname));
    *w++ = ':';
  }
  return w;
}

// Adds neither a line feed nor a NUL; the caller ends the line.
char *put_read_tail(char *w, uint8_t mapq, char strand) {
  *w++ = '\t';
  w = put_number(w, mapq);
  *w++ = '\t';
  *w++ = strand;
  return w;
}

}  // namespace tarn
