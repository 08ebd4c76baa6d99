// One SAM/BAM/CRAM record as the read line it stands for. Both readers use
// this rule: the BAM part decoder (bam_parts.h) on records decoded straight
// from BAM blocks, and SamReads (sam_reads.h) on htslib's records.
//
// A record is kept when it is mapped and not supplementary (flag bits 4 and
// 2048 clear); its line is
//   RNAME \t POS-1 \t POS-1 + reference length \t name' \t MAPQ \t + or -
// where the reference length is the CIGAR's M, D, N, = and X lengths and the
// strand is '-' when flag bit 16 is set; name' is QNAME:copies:hits (or QNAME
// itself when the names carry the counts). Its aligned blocks are its
// reference footprint split at each N of the CIGAR. A kept record whose
// reference has no name fit for a field, or whose QNAME is not, has no line
// (stands_as_line).
#ifndef TARN_ALIGNMENT_RECORD_H
#define TARN_ALIGNMENT_RECORD_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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
  // n_cigar operations, 32-bit little-endian, any alignment (htslib's bam1_t
  // holds them in host order: on a big-endian host its view swaps a copy).
  const uint8_t *cigar = nullptr;
  uint32_t n_cigar = 0;
  const uint8_t *aux = nullptr;   // the optional fields, as BAM stores them
  size_t aux_size = 0;
};

/// Whether the flags keep a record: mapped (bit 4 clear), not supplementary (2048).
bool flags_keep(uint16_t flag);

/// Whether a name can stand in one tab-separated field of one line.
bool fits_one_field(std::string_view name);

/// Whether a record the flags keep has a line: its reference id is that of
/// one of `chroms` whose name is not empty (an empty name stands for one that
/// does not fit one field), and its QNAME fits one field.
bool stands_as_line(const AlignmentRecord &r, std::span<const std::string> chroms);

/// The copies of a read name: the digits after its last "_x" when nothing
/// else follows, else "1".
std::string_view copies_of(std::string_view qname);

/// What integer_tag gives for a tag that is absent, of another type, or
/// behind broken fields (and so what a record's NH stands at when it has none).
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

/// Whether blocks are one block over the whole span [start, end) of their
/// line; a read touches by its blocks whenever they are not (a leading or
/// trailing N, a spliced record).
inline bool is_whole_span(std::span<const Region> blocks, int64_t start, int64_t end) {
  return blocks.size() == 1 && blocks[0].start == start && blocks[0].end == end;
}

/// The most bytes put_read_head and put_read_tail (with a hit count) write.
inline size_t read_line_bound(std::string_view chrom, std::string_view qname) {
  return chrom.size() + 2 * qname.size() + 80;
}

/// Writes a decimal number at `w` (room for 20 characters); returns the end.
char *put_number(char *w, int64_t v);

/// Writes a read line up to its hit count: RNAME, start, end and name (with
/// ":copies:" unless the names carry the counts); returns the end.
char *put_read_head(char *w, std::string_view chrom, int64_t start, int64_t end, std::string_view qname,
                    bool counts_in_names);

/// Writes what follows the hit count: tab, MAPQ, tab, strand; returns the end.
char *put_read_tail(char *w, uint8_t mapq, char strand);

/// The strand of a record: '-' when flag bit 16 is set.
inline char strand_of(uint16_t flag) { return (flag & 16) ? '-' : '+'; }

/// put_read_head of a kept record, its reference footprint ending at `end`.
inline char *put_read_head(char *w, std::string_view chrom, const AlignmentRecord &r, int64_t end,
                           bool counts_in_names) {
  return put_read_head(w, chrom, r.pos, end, r.qname, counts_in_names);
}

/// put_read_tail of a kept record.
inline char *put_read_tail(char *w, const AlignmentRecord &r) { return put_read_tail(w, r.mapq, strand_of(r.flag)); }

}  // namespace tarn

#endif
