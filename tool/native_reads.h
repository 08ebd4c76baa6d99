// What the read split makes of one mapping-file line, worked out in place.
//
// The pipelines select the lines of a chromosome (first field equal to a name
// of the chromosome list), cut them to columns 1, 2, 3, 4 and 6, keep those
// whose cut text holds ':', one or two digits and a tab, read them back with
// the line reader (trailing blanks cut, a line longer than the line buffer in
// chunks), and leave out the lines sort-bed would refuse. sort-bed then writes
// each line with its coordinates as plain numbers and the blanks after the end
// coordinate as one tab; the read queries print such lines, each distinct line
// once, and the counting splits them at runs of tabs.
//
// The splitter does the same to a line of the mapping file without copying it
// in the common case: a line whose cut text needs no trimming and fits the
// line buffer is described by views into the line. Only lines that need
// trimming, or are longer than the line buffer, are cut into a buffer first.
#ifndef TARN_NATIVE_READS_H
#define TARN_NATIVE_READS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

/// Whether a first field of the mapping file is a name on the chromosome list:
/// the list is the first fields, without those holding "track", read back with
/// the line reader, which cuts trailing blanks (so a field ending in a blank is
/// not on it) and cuts a field longer than its buffer into pieces.
bool is_listed_chromosome(std::string_view first_field);

/// The fields of a line as `cut -f1,2,3,4,6` prints them: those of fields 1 to
/// 4 the line has, and field 6 when it has six or more.
struct CutFields {
  std::string_view field[5];
  int count = 0;
};
CutFields cut_read_fields(std::string_view line);

/// The read split's filter on the cut text: ':', one or two digits and a tab.
bool passes_hit_filter(const CutFields &cut);

/// One line of a chromosome's read file: its coordinates and the text after
/// the end coordinate (in one or two pieces, to be read as one), before
/// sort-bed rewrites it.
struct ReadFileLine {
  std::string_view chrom;
  int64_t start = 0;
  int64_t end = 0;
  std::string_view rest[2];
};

/// The text sort-bed prints after the end coordinate: nothing when the rest is
/// only blanks, else one tab and the rest without its leading blanks. Appended.
void append_printed_rest(const ReadFileLine &line, std::string &into);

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

/// A coordinate as sort-bed takes it: 1 to 12 decimal digits.
bool parse_coordinate(std::string_view text, int64_t &value);

/// Turns mapping-file lines into read-file lines as the read split does.
class ReadSplitter {
 public:
  /// Splits one line whose first field is on the chromosome list. Calls
  /// take(const ReadFileLine &) for each read-file line it gives (one, except
  /// for lines longer than the line buffer), and counts in `malformed` the
  /// lines the filter keeps but sort-bed would refuse. Views in the lines given
  /// to take are valid during the call.
  template <class Take>
  void split(std::string_view line, long &malformed, Take &&take) {
    const CutFields cut = cut_read_fields(line);
    if (!passes_hit_filter(cut)) return;
    ReadFileLine out;
    if (const size_t length = as_is_length(cut)) {
      if (parse_fields(cut, out) && is_sound_read_file_line(out, length))
        take(static_cast<const ReadFileLine &>(out));
      else
        ++malformed;
      return;
    }
    join(cut);
    for (size_t at = 0; at < joined_.size();) {
      const std::string_view chunk = next_chunk(at);
      if (chunk.empty()) continue;  // the line reader skips blank lines
      if (parse_line(chunk, out) && is_sound_read_file_line(out, chunk.size()))
        take(static_cast<const ReadFileLine &>(out));
      else
        ++malformed;
    }
  }

 private:
  // The length of the cut text when the line reader would give it unchanged
  // (no trailing blank, within one buffer); 0 when it must be joined and cut.
  static size_t as_is_length(const CutFields &cut);
  // Chromosome, coordinates and rest of an unchanged cut text; false when it
  // has no two tabs or its coordinates are not of 1 to 12 digits, end after start.
  static bool parse_fields(const CutFields &cut, ReadFileLine &out);
  static bool parse_line(std::string_view text, ReadFileLine &out);
  void join(const CutFields &cut);
  std::string_view next_chunk(size_t &at) const;

  std::string joined_;  // the cut text of the line, for the lines that need it
};

}  // namespace tarn

#endif
