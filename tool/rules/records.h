// Which lines of the coverage and mapping files become clusters and reads.
//
// The rules are text rules on single lines, the same whichever engine counts:
// the pipelines apply them to the lines that grep and cut select (the ## lines
// without id:start-stop cut to columns 2, 6 and 9; the lines of one chromosome
// cut to columns 1, 2, 3, 4 and 6 whose name ends in ':' and a hit count of one
// or two digits), an in-process engine to the same lines made in memory.
#ifndef TARN_RECORDS_H
#define TARN_RECORDS_H

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

/// The cluster-file line of a cut coverage line (location, tab, column 6, tab,
/// column 9): chromosome, start and end from the location chrom:start-end,
/// split at its last ':' and the first '-' after it, then column 6, a colon and
/// column 9 as carried text. Nothing when the location is not of that form, its
/// end is not after its start, or sort-bed would not take the line as it is
/// (see is_sound_read_line): sort-bed would refuse the whole file.
std::optional<std::string> cluster_bed_line(std::string_view cut_line);

/// Whether a read line can go into a read file that sort-bed accepts: a
/// chromosome, then start and end of 1 to 12 digits, the end after the start;
/// and within sort-bed's other limits (is_sound_read_file_line in
/// read_split.h): a chromosome name of at most 127 characters, without a blank,
/// that sort-bed does not take for a header (#, @, track, browser), a name
/// field of at most 8191 characters, at most 41107 characters in all. One line
/// beyond them makes sort-bed refuse the whole file.
bool is_sound_read_line(std::string_view line);

/// Counts of input lines left out of the working files, for the notes at the end.
struct InputNotes {
  long malformed_clusters = 0;
  long malformed_reads = 0;
};

}  // namespace tarn

#endif
