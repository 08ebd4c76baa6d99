// Which lines of the coverage and mapping files become clusters and reads.
//
// The rules are text rules on single lines, the same whichever engine counts:
// the pipelines apply them to the lines that grep and cut select (the ## lines
// without id:start-stop cut to columns 2, 6 and 9; the lines of one chromosome
// cut to columns 1, 2, 3, 4 and 6 whose name ends in ':' and a hit count of one
// or two digits), an in-process engine to the same lines made in memory.
#ifndef TARN_RECORDS_H
#define TARN_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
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

/// How the read lines of the mapping file (records, for SAM/BAM/CRAM) were
/// assigned, for the run's summary. Filled by an engine that streams the
/// reads; the same at every thread count. Every read line is in exactly one of
/// the counts after `lines`, so they add up to it.
struct ReadAssignment {
  uint64_t lines = 0;              // read lines (records) of the mapping file
  uint64_t in_window = 0;          // counted in at least one locus window
  uint64_t no_window = 0;          // kept by the rules, in no locus window
  uint64_t outside_clusters = 0;   // -l: in a window but sharing no base with a cluster
  uint64_t no_counts = 0;          // in a window, name without copy and hit counts
  uint64_t zero_hits = 0;          // in a window, hit count 0
  uint64_t many_hits = 0;          // hit count of three or more digits (the hit filter)
  uint64_t beyond_64_bits = 0;     // in a window, a count beyond 64 bits
  uint64_t malformed = 0;          // coordinates not numeric, end not after start, beyond limits
  uint64_t unsortable = 0;         // on a chromosome whose name sort-bed cannot take
  uint64_t other = 0;              // no read line at all (no tab, not on the chromosome list, ...)
  // SAM/BAM/CRAM: records left out by a filter, each a read line of its own.
  uint64_t low_mapq = 0;           // --min-mapq
  uint64_t secondary = 0;          // --primary
  uint64_t duplicate = 0;          // --skip-duplicates
  // Read lines counted specially, already in the counts above (not in the sum).
  uint64_t chimeric = 0;           // a fragment of mate 1 alone, its mate on another chromosome
  uint64_t lone_mate = 0;          // a fragment of one mate, the other unmapped, absent or filtered

  /// Adds the counts of another part of the file (a thread's).
  ReadAssignment &operator+=(const ReadAssignment &o) {
    lines += o.lines;
    in_window += o.in_window;
    no_window += o.no_window;
    outside_clusters += o.outside_clusters;
    no_counts += o.no_counts;
    zero_hits += o.zero_hits;
    many_hits += o.many_hits;
    beyond_64_bits += o.beyond_64_bits;
    malformed += o.malformed;
    unsortable += o.unsortable;
    other += o.other;
    low_mapq += o.low_mapq;
    secondary += o.secondary;
    duplicate += o.duplicate;
    chimeric += o.chimeric;
    lone_mate += o.lone_mate;
    return *this;
  }
};

/// Whether sort-bed takes [start, end) as an interval of a file: start not
/// below 0, end after start, end of at most twelve digits. One interval
/// beyond that makes sort-bed refuse the whole file.
inline bool bed_interval_ok(int64_t start, int64_t end) {
  return start >= 0 && end > start && end <= 999'999'999'999;
}

/// The longest read or cluster line: a longer one is malformed, whatever it
/// holds, and is never held whole (LineSource::set_line_limit).
inline constexpr size_t longest_line = size_t{1} << 20;

/// Whether a coverage-file line cut at longest_line, of which `head` is what
/// was kept, is a cluster line (then a malformed one): it begins with ## and
/// is no header line (id:start-stop), as far as the head shows.
inline bool is_cut_cluster_line(std::string_view head) {
  return head.starts_with("##") && head.find("id:start-stop") == std::string_view::npos;
}

/// Counts of input lines left out of the working files, for the notes at the end.
struct InputNotes {
  long malformed_clusters = 0;
  long malformed_reads = 0;
  long many_hit_reads = 0;  // read lines on listed chromosomes the hit filter left out: 100 or more hits
  long negative_hits = 0;  // SAM/BAM/CRAM records whose NH tag is negative (they count in no sum)
  // The chromosome names of the mapping file's read lines (first fields on
  // the chromosome list), for the note on names that meet no gene model.
  std::set<std::string> read_chromosomes;
  ReadAssignment assignment;  // for the summary; filled by an engine that streams the reads
};

}  // namespace tarn

#endif
