// One SAM/BAM/CRAM record as the read line it stands for, as the BAM part
// decoder makes it from records decoded straight from BAM blocks; the lines
// are those SamReads makes of htslib's records (tests hold the two together).
//
// A record is kept when it is mapped and not supplementary (flag bits 4 and
// 2048 clear); its line is
//   RNAME \t POS-1 \t POS-1 + reference length \t name' \t MAPQ \t + or -
// where the reference length is the CIGAR's M, D, N, = and X lengths and the
// strand is '-' when flag bit 16 is set; name' is QNAME:copies:hits (or QNAME
// itself when the names carry the counts). Its aligned blocks are its
// reference footprint split at each N of the CIGAR.
#ifndef TARN_ALIGNMENT_RECORD_H
#define TARN_ALIGNMENT_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "read_interval.h"

namespace tarn {

/// The fields of one alignment record that its read line is made of.
struct AlignmentRecord {
  int32_t tid = -1;               // reference id; -1 for none
  int64_t pos = 0;                // 0-based leftmost position
  uint16_t flag = 0;
  uint8_t mapq = 0;
  std::string_view qname;         // without its terminating NULs
  const uint8_t *cigar = nullptr; // n_cigar operations, 32-bit little-endian, any alignment
  uint32_t n_cigar = 0;
  const uint8_t *aux = nullptr;   // the optional fields, as BAM stores them
  size_t aux_size = 0;
};

/// Whether the flags keep a record: mapped (bit 4 clear), not supplementary (2048).
bool flags_keep(uint16_t flag);

/// Whether a name can stand in one tab-separated field of one line.
bool fits_one_field(std::string_view name);

/// The copies of a read name: the digits after its last "_x" when nothing
/// else follows, else "1".
std::string_view copies_of(std::string_view qname);

/// What integer_tag gives for a tag that is absent, of another type, or
/// behind broken fields.
constexpr int64_t absent_tag = INT64_MIN;

/// The value of an integer tag (types c, C, s, S, i, I) among BAM optional
/// fields, as it stands (a negative one too), or absent_tag.
int64_t integer_tag(const uint8_t *aux, size_t size, const char tag[2]);

/// Finds a B-array tag of 32-bit integers (B:I or B:i): its elements, or
/// nullptr when absent or of another type.
const uint8_t *integer_array_tag(const uint8_t *aux, size_t size, const char tag[2], uint32_t &count);

/// The hits of a record from its NH tag, or absent_tag when it has none.
inline int64_t nh_of(const AlignmentRecord &r) { return integer_tag(r.aux, r.aux_size, "NH"); }

/// Appends the record's aligned blocks to `out`; returns the end of its
/// reference footprint, its start when it has no aligned block (only N, or
/// nothing on the reference).
int64_t append_aligned_blocks(const AlignmentRecord &r, std::vector<Region> &out);

/// The most bytes put_read_head and put_read_tail (with a hit count) write.
inline size_t read_line_bound(std::string_view chrom, std::string_view qname) {
  return chrom.size() + 2 * qname.size() + 80;
}

/// Writes a decimal number at `w` (room for 20 characters); returns the end.
char *put_number(char *w, int64_t v);

/// Writes the line of a kept record up to its hit count: RNAME, start, end
/// and name (with ":copies:" unless the names carry the counts); returns the end.
char *put_read_head(char *w, std::string_view chrom, const AlignmentRecord &r, int64_t end,
                    bool counts_in_names);

/// Writes what follows the hit count: tab, MAPQ, tab, strand; returns the end.
char *put_read_tail(char *w, const AlignmentRecord &r);

}  // namespace tarn

#endif
