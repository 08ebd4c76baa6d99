// Reading a SAM, BAM or CRAM mapping file as the read lines it stands for.
//
// Paired records go through the mate pairing of mate_pairs.h first: unless
// `mates` is set, the two mates of a placement become one line, the
// fragment's (lowest start, highest end, mate 1's strand), with the blocks of
// both. An unpaired record is a fragment of itself, so what follows holds for
// fragments as for records; "the kept records of a name" below are its
// placements (before the filters, which then leave out records: options.filters,
// counted in mate_counts()). The pairing follows the header's order:
// grouped by name when the records are counted by name groups (or the header
// says grouped), coordinate when it says SO:coordinate, else unsorted.
//
// The record rule is alignment_record.h's: both readers use it, SamReads and
// the BAM part decoder (bam_parts.h). Each record that is mapped and not
// supplementary (flag bits 4 and 2048 clear; secondary records are kept)
// becomes the BED line
//   RNAME \t POS-1 \t POS-1 + reference length \t name' \t MAPQ \t + or -
// where the reference length is the CIGAR's M, D, N, = and X lengths, and the
// strand is '-' when flag bit 16 is set. The record's aligned blocks are its
// reference footprint split at each N of the CIGAR (a D stays inside its
// block; I, S, H and P take no reference).
//
// name' is QNAME:copies:hits. copies is the number after the last "_x" of
// QNAME when all that follows it is digits (collapsed reads: seq_42_x117),
// written as it stands, else 1; hits is the NH tag, else the number of kept
// records with that QNAME in the file (an NH that is no integer counts as
// none; a negative one is written as it stands, so the line counts in no sum,
// as the same BED line would). QNAME is never split at its colons. With counts_in_names,
// name' is QNAME itself (the names already say id:copies:hits).
//
// Hits by name cost, in the order tried:
//  - every kept record has NH: nothing; one pass, nothing remembered.
//  - a regular file whose header says it is grouped by name (@HD SO:queryname
//    or GO:query): the records of one QNAME are buffered until the name
//    changes and counted as they pass; a compact set of the names seen proves
//    the grouping, and a name met again after its group ended is an error
//    when either group lacks NH or holds mates (they would not pair).
//  - any other regular file: at the first kept record without NH the file is
//    read once more, from the start, by a second reader that counts the kept
//    records of each name in a compact table; the main reader then goes on
//    where it was.
//  - a pipe cannot be read twice: its records are counted by name groups as
//    for a grouped file, and a record without NH whose name appears apart
//    from its group (the pipe is not grouped by name) is an error whose
//    message says how to give the file (a regular file, name-sorted, or NH).
// Both name structures hold a 64-bit hash of the name and one byte a slot,
// at most four fifths full: 11 to 17 bytes a distinct name (about 28 for the
// moment the table grows). Two names whose 64-bit hashes are equal would
// share one count: that risk (about n^2 / 2^65 for n distinct names, 3e-4 for
// 100 million) is accepted.
//
// Records left out without an error: unmapped (flag 4), supplementary (2048),
// and, counted by left_out(), a mapped flag with no reference (RNAME '*') and a
// QNAME holding a tab, line feed, carriage return or NUL (its BED line would
// have other columns). htslib itself reads a mapped SAM record without CIGAR
// or with POS 0 as unmapped. A record with no aligned block (a CIGAR of only
// N, I, S, H and P) has a BED line with end == start, which the BED rules
// leave out as malformed (and tell).
//
// A damaged file: a BGZF (BAM, bgzip SAM) or CRAM file whose end-of-file
// marker is missing is refused when it is opened, before any record is read,
// as truncated. A record that cannot be read or decoded is told as a reader
// on one thread meets it, whatever the threads (a file is read once more on
// one thread to find it); a CRAM record that decodes without its reference
// sequence but not with it blames the reference, else the file is damaged.
// htslib writes its own diagnostics (a truncated file, a bad SAM line, a
// reference it cannot fetch) to standard error as well.
//
// A CRAM file is decoded without its qualities and without the MD and NM
// tags htslib would make from the reference; its bases are decoded, so it
// needs its reference (and fails without it) as any reader would.
//
// Batches for threads (next_batch, lines_of): with read_ahead, sam_read1 runs
// on a thread of its own and copies each record raw (the fields of its core,
// its QNAME, CIGAR and tags, as htslib lays them out) into batches. The thread whose turn it is takes the
// next batch in file order and does there only what must stay in order: it
// counts the records, those left out and those with a negative NH, starts the
// count by name where a record lacks NH, and follows the coordinate order.
// The lines of such a batch are then made by lines_of on whichever thread
// took it, by the same rule as next. Records that must be paired (a mate, a
// file grouped by name, --mates, the filters) go through the pairing in file
// order as next reads them: from the first kept record with mates on, the
// batches are lines made by the taker. The lines, their order and the errors
// are those next gives.
//
// Opening a path once: htslib tells the format from the first bytes of the
// content, which on a pipe cannot be read again. So a regular file may be
// asked first (is_alignment_file), and then opened by whichever reader fits;
// a pipe is opened by SamReads only, with accept_text set: when its content
// is not SAM/BAM/CRAM, text() is true and its lines (plain, gzip or bgzip,
// decompressed) come from next_line, exactly as LineSource would give them.
#ifndef TARN_SAM_READS_H
#define TARN_SAM_READS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "counting.h"
#include "mate_pairs.h"

namespace tarn {

/// Whether the regular file at `path` holds SAM, BAM or CRAM (plain or
/// compressed), told by its content. False when it cannot be read, holds
/// anything else, or is no regular file (a pipe is not read to find out).
bool is_alignment_file(const std::string &path);

/// Whether a stream whose first bytes are `head` holds SAM, BAM or CRAM (plain
/// or compressed), told as is_alignment_file tells it: `head` must hold the
/// first 64 KiB, or the whole stream when it is shorter (htslib looks at no
/// more than a few KiB). `name` is the stream's path.
bool is_alignment_start(std::string_view head, const std::string &name);

struct SamOptions {
  bool counts_in_names = false;  // name' is QNAME itself
  std::string reference;         // a FASTA file for CRAM decoding; empty: as htslib finds it
  int threads = 1;               // BGZF/CRAM decode threads; more than 1 starts a thread pool
  bool read_ahead = false;       // sam_read1 on a thread of its own (so with threads > 1 too)
  bool accept_text = false;      // content that is not SAM/BAM/CRAM opens as text (see text())
  std::string name;              // the file as messages name it; empty: the path opened
  // Told, from the reading thread, of the pass that counts records per name:
  // the bytes its reader took from the file so far, now and then, and
  // `done` at its end.
  std::function<void(uint64_t bytes, bool done)> name_pass_progress;
  bool mates = false;            // every record a read (else the mates of a pair make one)
  bool read_spans = false;       // each record one block over its span
  MateFilters filters;           // records left out (counted in mate_counts())
};

/// One kept record as the BED line it stands for, and its aligned blocks.
/// Both views are valid until the next call on the reader.
struct SamRead {
  std::string_view line;           // no line feed; line_padding bytes from line.data() may be read
  std::span<const Region> blocks;  // [start, end) on the reference, in order; empty for length 0
  bool by_blocks = false;          // the blocks are not one block over the line's span
};

struct RawRecords;

/// A run of records in file order (next_batch): the records themselves, raw,
/// whose lines lines_of makes, or lines the pairing made already.
struct SamBatch {
  SamBatch();
  ~SamBatch();
  SamBatch(SamBatch &&) noexcept;
  SamBatch &operator=(SamBatch &&) noexcept;
  std::unique_ptr<RawRecords> records;  // none: the lines below
  std::vector<char> lines;              // each with its line feed, no padding
  std::vector<Region> blocks;           // by line, as lines_of gives them
  std::vector<uint32_t> first;
};

class SamReads {
 public:
  SamReads();
  ~SamReads();
  SamReads(const SamReads &) = delete;
  SamReads &operator=(const SamReads &) = delete;

  /// Zero bytes that follow every line handed out (by next and next_line).
  static constexpr size_t line_padding = 128;

  /// Opens the file (a path, "-" or a pipe) and reads its header. False with
  /// error() set, naming the file, when it cannot be read, holds neither
  /// SAM/BAM/CRAM nor (with accept_text) text, or its header is missing,
  /// broken or names no reference (@SQ).
  bool open(const std::string &path, const SamOptions &options);

  /// The next kept record. False at the end and on error (error() tells them
  /// apart: a broken or truncated record, a CRAM whose reference cannot be
  /// found (the message names it), a pipe that needs hits by name and is not
  /// grouped by name).
  bool next(SamRead &read);

  /// The next batch of records, in file order (see the header): false at the
  /// end and on error, as next. Callers on several threads take turns (one
  /// call at a time, in the order the batches are to be numbered).
  bool next_batch(SamBatch &batch);

  /// The lines of a batch, each with its line feed, then line_padding zero
  /// bytes, into `text`, and their blocks (line i has blocks[first[i],
  /// first[i + 1]); an empty range: the line's own span). Safe on several
  /// threads at once, beside next_batch; the batch is emptied.
  void lines_of(SamBatch &batch, std::vector<char> &text, std::vector<Region> &blocks,
                std::vector<uint32_t> &first);

  /// For a file opened as text: the next line, without its line feed (a
  /// carriage return stays), padded as above; valid until the next call.
  /// False at the end and on a read or decompression error (see error()).
  bool next_line(std::string_view &line);

  /// Starts again at the first record (or line). Only for regular files
  /// (seekable()); counts by name already made are kept.
  bool rewind();

  /// Whether the open file holds text that is not SAM (only with accept_text).
  bool text() const;
  /// Whether the file can be read a second time (a regular file, not a pipe).
  bool seekable() const;
  /// Bytes taken from the file so far (compressed bytes), for progress.
  uint64_t file_bytes() const;
  /// Records read so far by next (kept or not), in this pass.
  uint64_t records() const;
  /// Records left out although their flags keep them: no reference, or a
  /// QNAME holding a tab, line feed or carriage return.
  uint64_t left_out() const;
  /// Records left out by the filters, and fragments counted specially.
  MateCounts mate_counts() const;
  /// Kept records read so far whose NH tag is negative (their lines say so,
  /// "name:copies:-2", and count in no sum).
  uint64_t negative_nh() const;
  /// Empty unless opening or reading failed; then says why, naming the file.
  const std::string &error() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tarn

#endif
