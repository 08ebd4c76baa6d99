// The mapping file cut into parts that counting threads read at the same time.
//
// A regular plain file is cut into byte ranges and a BGZF (bgzip) file into
// runs of its blocks; each thread reads its parts itself (LineSource's
// ranges), so nothing is copied and the blocks are inflated in parallel. What
// cannot be cut (a plain gzip file, a pipe) is read in order by one reader into
// chunks of whole lines that the threads take in turn; with more than one
// thread the reader has a thread of its own, so inflating and counting
// overlap. Parts are numbered in file order: whoever merges what the threads
// found can put it back in that order.
//
// A pipe can be read only once. Its text is written, as it is read, to a spill
// file in TMPDIR (removed from the directory at once; only its descriptor
// keeps it), so that a further pass, when the lines turn out not to be in
// position order, reads the spill file as it would a regular file. Every
// stream is spilled whole: whether its lines are in order is known only after
// its last line, and a later pass needs its first. The reader copies nothing
// for the spill: each read of a plain pipe is first duplicated with tee(2)
// into a pipe of the spill's own, which a thread of the spill moves to the
// file with splice(2). When the lines are in order, the spill file is simply
// closed: memory stays that of a regular file.
//
// A pipe may also carry SAM, BAM or CRAM (samtools view, say). Its first
// bytes, read before anything else, tell (as htslib tells them for a regular
// file); a text pipe then reads on with those bytes put back in front. An
// alignment pipe is copied whole, raw, into a temporary file in TMPDIR, and
// that file is read as a regular alignment file would be: SamReads may read
// it more than once (hits by name counted over the whole file, later passes),
// so the report is that of the same content given as a file. The copy is
// removed from the directory at once and reopened through /proc/self/fd, so
// no run, however it ends, leaves it behind (where /proc is missing it keeps
// its name until the input is closed).
#ifndef TARN_TEXT_PARTS_H
#define TARN_TEXT_PARTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bam_parts.h"
#include "line_source.h"
#include "mate_pairs.h"
#include "read_interval.h"

namespace tarn {

/// The aligned blocks of the records of a SAM/BAM/CRAM part, by line: line
/// i of the part has blocks[first[i], first[i + 1]); none (empty `first`, or
/// an empty range) means the line's own span.
struct PartBlocks {
  std::vector<Region> blocks;
  std::vector<uint32_t> first;
  std::span<const Region> of(size_t line) const {
    if (line + 1 >= first.size()) return {};
    return {blocks.data() + first[line], first[line + 1] - first[line]};
  }
  void clear() {
    blocks.clear();
    first.clear();
  }
};

/// The parts of one pass over the mapping file, handed to threads.
class PartFeed {
 public:
  virtual ~PartFeed() = default;
  /// The next part: its number, `source` opened on its lines and, for a
  /// SAM/BAM/CRAM file, the blocks of its spliced records. False when no part
  /// is left or stop() was called. Safe to call from several threads.
  virtual bool next(size_t &part, LineSource &source, PartBlocks &blocks) = 0;
  /// The thread is done with the part `source` read (its buffer may be reused).
  virtual void finished(LineSource &source) { (void)source; }
  /// No further parts are wanted (the pass is abandoned).
  virtual void stop() = 0;
  /// After the threads have ended: waits for the reader, if any. Empty, or why
  /// the input could not be read (the file named).
  virtual std::string close() { return ""; }
  /// The share of the file read so far, 0 to 1, given the bytes the parts'
  /// sources took from it (file_bytes(), summed); negative when it cannot be
  /// known (a pipe).
  virtual double share_read(uint64_t source_bytes) const {
    (void)source_bytes;
    return -1;
  }
  /// The name of a pass the reader makes on its own within this one (counting
  /// the records of each name), while it runs; "" otherwise. share_read is
  /// then that pass's share.
  virtual std::string inner_pass() const { return ""; }
  /// After close(): the records a SAM/BAM/CRAM pass left out by its filters,
  /// and its fragments counted specially (none for text).
  virtual MateCounts mate_counts() const { return {}; }
  /// After close(): the SAM/BAM/CRAM records read whose NH tag is negative.
  virtual uint64_t negative_hits() const { return 0; }
};

/// The mapping file, opened once for one or more passes.
class MappingInput {
 public:
  MappingInput();
  ~MappingInput();
  MappingInput(const MappingInput &) = delete;
  MappingInput &operator=(const MappingInput &) = delete;

  /// What a SAM/BAM/CRAM mapping file is read with.
  struct AlignmentOptions {
    bool counts_in_names = false;
    bool read_spans = false;  // every record one block over its span
    bool mates = false;       // every record a read, not the fragment of its pair
    MateFilters filters;
    std::string reference;
    int threads = 1;
  };
  /// Opens the file; false with error() set when it cannot be opened. A
  /// regular file that holds SAM, BAM or CRAM is read through SamReads, its
  /// records as the BED lines they stand for.
  bool open(const std::string &path, const AlignmentOptions &alignment);
  /// The parts of a pass for `threads` threads, from the start of the text.
  /// The first pass over a pipe reads the pipe (and spills it); a later one
  /// reads the spill file.
  std::unique_ptr<PartFeed> feed(int threads);
  /// Whether a further pass can be made (after a pipe's first pass: whether
  /// its spill file was written whole); else error() says why not.
  bool can_read_again();
  /// Whether the last pass over a BAM file was abandoned (see bam_parts.h):
  /// the pass is to be made again, once the names are counted or, when the
  /// file needs SamReads, with every later feed reading through SamReads.
  bool pass_abandoned();
  const std::string &error() const { return error_; }
  /// Whether the file holds SAM, BAM or CRAM (after open).
  bool alignment() const { return kind_ == Kind::alignment || kind_ == Kind::bam; }

 private:
  enum class Kind { plain, bgzf, stream, alignment, bam };
  struct Spill;
  bool open_pipe();
  bool copy_alignment_pipe(int from);
  std::unique_ptr<PartFeed> alignment_feed(int threads);
  bool open_alignment();

  std::string path_;
  std::string alignment_path_;  // what SamReads opens: path_, or the pipe's copy
  std::string copy_name_;       // the copy's name while it has one
  int fd_ = -1;
  std::string head_;  // a text pipe's first bytes, already read from fd_
  uint64_t size_ = 0;
  Kind kind_ = Kind::plain;
  bool pipe_ = false;
  int passes_ = 0;
  std::vector<BgzfBlock> blocks_;
  std::shared_ptr<Spill> spill_;
  std::shared_ptr<BamParts> bam_;  // a BAM file decoded on the counting threads
  AlignmentOptions alignment_;
  std::string error_;
};

/// The counting threads for --threads N: N (at most 256), or for 0 every
/// processor the process may run on.
int counting_threads(int requested);

}  // namespace tarn

#endif
