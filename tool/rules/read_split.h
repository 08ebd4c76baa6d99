// What the read split makes of one mapping-file line, worked out in place.
//
// The pipelines select the lines of a chromosome (first field equal to a name
// of the chromosome list), cut them to columns 1, 2, 3, 4 and 6, keep those
// whose cut text holds ':', one or two digits and a tab, read them back with
// the tool's line reader (trailing blanks cut), and leave out the lines
// sort-bed would refuse. sort-bed then writes each line with its coordinates
// as plain numbers and the blanks after the end coordinate as one tab; the
// read queries print such lines, each distinct line once, and the counting
// splits them at runs of tabs.
//
// The splitter does the same to a line of the mapping file without copying it
// in the common case: a line whose cut text needs no trimming is described by
// views into the line. Only lines that need trimming are cut into a buffer first.
// A line shorter than 64 characters in a padded buffer (the line source's) is
// settled from its byte masks (short_line.h); the tests hold every path to
// one literal model of the text tools.
#ifndef TARN_READ_SPLIT_H
#define TARN_READ_SPLIT_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "short_line.h"

namespace tarn {

/// Whether a first field of the mapping file is a name on the chromosome list:
/// the list is the first fields, without those holding "track", read back with
/// the tool's line reader, which cuts trailing blanks (so a field ending in a
/// blank is not on it).
bool is_listed_chromosome(std::string_view first_field);

/// The line the tool's reader of command output makes of one line of text
/// (WholeLines): the text with its trailing blanks cut; empty when blank (it
/// then reads no line).
inline std::string_view reader_line(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

/// The fields of a line as `cut -f` prints the given 1-based field numbers
/// (ascending): those the line has, joined by tabs; a line without a tab whole.
std::string cut_fields(std::string_view line, std::initializer_list<int> fields);

/// The fields of a line as `cut -f1,2,3,4,6` prints them: those of fields 1 to
/// 4 the line has, and field 6 when it has six or more.
struct CutFields {
  const char *line = nullptr;
  size_t from[5] = {}, to[5] = {};  // field i is line[from[i], to[i])
  int count = 0;
  // Made from the offsets each time: copying stored views as a whole right
  // after storing their halves stalls the processor's store forwarding.
  std::string_view field(int i) const { return std::string_view(line + from[i], to[i] - from[i]); }
};
void cut_read_fields(std::string_view line, CutFields &cut);
/// The bytes that may be read from the start of a line that is `padded` (the
/// line source's lines): a line shorter than 64 characters takes the scanned
/// path of short_line.h.
constexpr size_t padded_bytes = 128;

/// The read split's filter on the cut text: ':', one or two digits and a tab.
bool passes_hit_filter(const CutFields &cut);

/// Whether a line the hit filter refused has a hit count of three or more
/// digits (100 hits or more): its name field ends in ':' and such a count.
bool has_long_hit_count(std::string_view line);

/// One line of a chromosome's read file: its coordinates and the text after
/// the end coordinate (in one or two pieces, to be read as one), before
/// sort-bed rewrites it.
struct ReadFileLine {
  std::string_view chrom;
  int64_t start = 0;
  int64_t end = 0;
  std::string_view rest[2];
  // The read name and strand as name_and_strand gives them from the printed
  // line, when the splitter saw them plainly in the cut fields (a name field
  // that starts with no blank); else `plain` is false.
  bool plain = false;
  std::string_view name;
  char strand = '\0';
  // The copy and hit counts as name_counts gives them from `name`, when the
  // short-line path read them already (`counted`).
  bool counted = false, counts_ok = false;
  int64_t copies = 0, hits = 0;
};

/// The text sort-bed prints after the end coordinate: nothing when the rest is
/// only blanks, else one tab and the rest without its leading blanks. Appended.
void append_printed_rest(const ReadFileLine &line, std::string &into);

/// The same text in pieces: a tab (when `tab`), then `first` and `second`.
struct PrintedRest {
  bool tab = false;
  std::string_view first, second;
  size_t size() const { return tab + first.size() + second.size(); }
  /// Writes the text at `out`; returns the end.
  char *write(char *out) const {
    if (tab) *out++ = '\t';
    // An empty piece may have no data at all: memcpy must not see its null pointer.
    if (!first.empty()) std::memcpy(out, first.data(), first.size());
    out += first.size();
    if (!second.empty()) std::memcpy(out, second.data(), second.size());
    return out + second.size();
  }
};
PrintedRest printed_rest_of_odd_line(const ReadFileLine &line);
inline PrintedRest printed_rest(const ReadFileLine &line) {
  if (!line.plain) return printed_rest_of_odd_line(line);
  // A tab and a name that starts with no blank, then the strand field: printed as they are.
  PrintedRest p;
  p.first = line.rest[0];
  p.second = line.rest[1];
  return p;
}

/// The read name and strand the counting takes from a printed line: its fourth
/// and fifth fields at runs of tabs ('\0' for a missing strand), given the text
/// append_printed_rest made. Views into `printed_rest`.
struct NameAndStrand {
  std::string_view name;
  char strand = '\0';
};
NameAndStrand name_and_strand(std::string_view printed_rest);

/// Whether sort-bed takes a read-file line of `length` characters whose
/// coordinates are sound: a chromosome name of at most 127 characters without
/// a blank that sort-bed does not read as a header (#, @, track, browser), a
/// name field of at most 8191 characters, at most 41107 characters in all.
bool is_sound_read_file_line(const ReadFileLine &line, size_t length);
/// The chromosome part of that: what sort-bed takes as one chromosome name.
bool is_sound_bed_chrom(std::string_view chrom);

/// A coordinate as sort-bed takes it: 1 to 12 decimal digits.
bool parse_coordinate(std::string_view text, int64_t &value);

/// Chromosome, coordinates and rest of one BED line: false when it has no two
/// tabs, an empty first field, or coordinates that are not of 1 to 12 digits
/// with the end after the start.
bool parse_bed_line(std::string_view text, ReadFileLine &out);

/// Turns mapping-file lines into read-file lines as the read split does.
class ReadSplitter {
 public:
  /// Splits one line whose first field is on the chromosome list;
  /// `chrom_sound` tells whether that field is_sound_bed_chrom. Calls
  /// take(const ReadFileLine &) for the read-file line it gives, and counts in `malformed` the
  /// lines the filter keeps but sort-bed would refuse. Views in the lines given
  /// to take are valid during the call.
  /// `padded`: padded_bytes from the line's start may be read.
  template <class Take>
  void split(std::string_view line, bool padded, bool chrom_sound, long &malformed, Take &&take) {
    if (padded && short_lines_scanned && line.size() < 64) {
      ShortLine s;
      scan_short_line(line, s);
      split_short(s, chrom_sound, malformed, take);
      return;
    }
    CutFields cut;
    cut_read_fields(line, cut);
    split_cut(cut, chrom_sound, malformed, take);
  }

  /// The same for a line already cut (its first field is cut.field(0)).
  template <class Take>
  void split_cut(const CutFields &cut, bool chrom_sound, long &malformed, Take &&take) {
    if (!passes_hit_filter(cut)) return;
    ReadFileLine out;
    if (const size_t length = as_is_length(cut)) {
      if (chrom_sound && parse_fields(cut, out) && within_limits(out, length))
        take(static_cast<const ReadFileLine &>(out));
      else
        ++malformed;
      return;
    }
    join(cut);
    const std::string_view text = reader_line(joined_);
    if (text.empty()) return;
    if (parse_bed_line(text, out) && is_sound_read_file_line(out, text.size()))
      take(static_cast<const ReadFileLine &>(out));
    else
      ++malformed;
  }

  /// The same for a scanned short line (short_line.h): the filter, the
  /// coordinates and the counts read off its masks; a line those do not
  /// settle goes the way of split_cut.
  template <class Take>
  void split_short(const ShortLine &s, bool chrom_sound, long &malformed, Take &&take) {
    using namespace short_line_detail;
    const size_t *end = s.end;
    const int f = s.fields;
    auto bit = [](size_t at) { return uint64_t{1} << at; };
    // The filter: a tab after printed fields 1 to 3, or 4 when field 6 follows,
    // with a digit before it and ':' before that, or two digits and ':'.
    const uint64_t followed = (bit(end[0]) | bit(end[1]) | bit(end[2]) | (f >= 6 ? bit(end[3]) : 0)) & s.tabs;
    if ((followed & (s.digits << 1) & ((s.colons << 2) | ((s.digits << 2) & (s.colons << 3)))) == 0) return;
    // The last printed field must end the cut text with no blank (else the
    // line reader would trim it): field 6, or the last of fields 1 to 4.
    const int last = f >= 6 ? 5 : (f < 4 ? f - 1 : 3);
    const size_t last_from = last == 0 ? 0 : end[last - 1] + 1, last_to = end[last];
    if (last_to == last_from || is_reader_blank(s.p[last_to - 1])) {
      split_cut(as_cut(s), chrom_sound, malformed, take);
      return;
    }
    ReadFileLine out;
    if (!chrom_sound || f < 3 || end[0] == 0 || !short_coordinate(s, end[0] + 1, end[1], out.start) ||
        !short_coordinate(s, end[1] + 1, end[2], out.end) || out.end <= out.start) {
      ++malformed;  // within sort-bed's length limits: shorter than 64 characters
      return;
    }
    out.chrom = std::string_view(s.p, end[0]);
    if (f >= 4) out.rest[0] = std::string_view(s.p + end[2], end[3] - end[2]);  // tab, field 4
    if (f >= 6) out.rest[1] = std::string_view(s.p + end[4], end[5] - end[4]);  // tab, field 6
    out.plain = f >= 4 && end[3] > end[2] + 1 && !is_space_char(s.p[end[2] + 1]);
    if (out.plain) {
      out.name = std::string_view(s.p + end[2] + 1, end[3] - end[2] - 1);
      out.strand = f >= 6 ? s.p[end[4] + 1] : '\0';
      out.counted = short_name_counts(s, end[2] + 1, end[3], out.copies, out.hits, out.counts_ok);
    }
    take(static_cast<const ReadFileLine &>(out));
  }

  /// The per-line part of is_sound_read_file_line: the length limits.
  static bool within_limits(const ReadFileLine &line, size_t length);

 private:
  // The length of the cut text when the line reader would give it unchanged
  // (no trailing blank); 0 when it must be joined and trimmed.
  static size_t as_is_length(const CutFields &cut);
  // Chromosome, coordinates and rest of an unchanged cut text; false when it
  // has no two tabs or its coordinates are not of 1 to 12 digits, end after start.
  static bool parse_fields(const CutFields &cut, ReadFileLine &out);
  void join(const CutFields &cut);
  static CutFields as_cut(const ShortLine &s);
  static bool is_reader_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_space_char(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  // Field [from, to) of a short line as a coordinate: 1 to 12 digits.
  static bool short_coordinate(const ShortLine &s, size_t from, size_t to, int64_t &value) {
    const size_t n = to - from;
    if (n == 0 || n > 12) return false;
    const uint64_t want = short_line_detail::span_bits(from, to);
    if ((s.digits & want) != want) return false;
    if (n <= 8) {
      value = static_cast<int64_t>(short_line_detail::eight_digits(s.p + from, n));
      return true;
    }
    return parse_coordinate(std::string_view(s.p + from, n), value);
  }

  std::string joined_;  // the cut text of the line, for the lines that need it
};

}  // namespace tarn

#endif
