// A BAM file decoded in parts, each on the thread that counts it.
//
// The file's BGZF blocks are listed once (their offsets and text sizes are in
// their headers and trailers) and cut into runs of blocks of about 512 KiB of
// text, the parts: a thread holds little text at a time, so memory does not
// grow much with the threads. A thread given a part reads and inflates its
// blocks itself. Records cross block edges, and nothing in a block says where
// a record begins: the first record that begins in a part is found by walking
// the record sizes of the part before it. So once a part is inflated, the
// thread that knows its edge (its owner, or the thread that walked the part
// before) walks its records (a few nanoseconds each, reading on into the
// blocks after the part for a record that straddles its end), and goes on
// through every later part already inflated and waiting; each owner then turns
// its records into read lines. The inflating and the lines, the costly work,
// run on every thread at once; the walk is the one thing done in file order,
// and it goes on without waking a thread for each part. A record belongs to
// the part where it begins.
//
// Every record goes through the same record rule as SamReads (alignment_record.h),
// so the lines are those SamReads gives. Where that cannot be done here the
// caller reads the file through SamReads instead: a header saying the records
// are grouped by name (hits by name groups), and, found while decoding (the
// pass is then abandoned, see Outcome::fall_back), a paired record (flag bit 1)
// in a file not sorted by coordinate. A kept record without NH abandons the
// pass too: its hits are the kept records of its name, which count_names
// counts over the whole file on every thread before the pass is made again.
//
// A coordinate-sorted file with paired records: the first paired record met
// abandons the pass, and the passes after it pair mates into fragments, as
// mate_pairs.h pairs them, on the threads (bam_pairs.cpp says how); their
// fragment lines are those SamReads gives, a part's in position order. A
// kept record without NH there, or records out of order, leave the file to
// SamReads.
//
// A damaged file gives one message whatever the number of threads: the record
// that reaches a block that cannot be inflated, or past the end of the blocks,
// or that is too short, is numbered from the walk, as a reader going through
// the file in order would number it. A file whose last block is not the empty
// end-of-file block is truncated.
#ifndef TARN_BAM_PARTS_H
#define TARN_BAM_PARTS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "line_source.h"
#include "mate_pairs.h"
#include "name_table.h"
#include "read_interval.h"

namespace tarn {

struct AlignmentRecord;
class WaitingMates;

class BamParts {
 public:
  BamParts();
  ~BamParts();
  BamParts(const BamParts &) = delete;
  BamParts &operator=(const BamParts &) = delete;

  struct Options {
    bool counts_in_names = false;  // name' is QNAME itself
    bool read_spans = false;       // no blocks: every record by its span
    int threads = 1;               // the threads the parts are cut for
  };
  enum class Fit {
    fits,     // decoded here
    other,    // not a BAM file this reader takes: read it through SamReads
    damaged,  // a BAM file that is truncated: error() says how
  };
  /// What decoding a part gave.
  enum class Outcome {
    lines,      // the part's lines (perhaps none)
    stopped,    // the pass was stopped, or an earlier part failed
    failed,     // the file is damaged: error() says where
    fall_back,  // the file needs SamReads: abandon the pass
    end,        // no part is left (next)
  };

  /// Opens the BAM file at `path` (read through `fd`, `size` bytes), naming
  /// it `name` in messages.
  Fit open(int fd, const std::string &path, const std::string &name, uint64_t size, const Options &options);
  /// The number of parts.
  size_t parts() const { return part_first_.size(); }
  /// Starts a pass: nothing stopped, no error (the record edges found stay known).
  void begin_pass();
  /// Decodes one part into `text` (its lines, each with its line feed, then
  /// LineSource::line_padding zero bytes) and, unless every record counts by
  /// its span, the blocks of its lines as PartBlocks holds them.
  Outcome decode(size_t part, std::vector<char> &text, std::vector<Region> &blocks,
                 std::vector<uint32_t> &first);
  /// The lines of the next part for a pass's feed: its number into `part`,
  /// the lines as decode gives them; Outcome::end when every part was given.
  /// Parts come in any order; with mates to pair, a part comes once every
  /// fragment that begins in it is known.
  Outcome next(size_t &part, std::vector<char> &text, std::vector<Region> &blocks, std::vector<uint32_t> &first);
  /// The share of the parts taken by next so far, 0 to 1.
  double share_taken() const;
  /// Fragments counted specially in this pass (chimeric, lone mates).
  MateCounts mate_counts() const;
  /// Parts waiting for a walk not yet begun give up; no part is wanted after this.
  void stop();
  /// Whether a part of this pass found that the file needs SamReads.
  bool fell_back() const;
  /// Whether a part of this pass met a kept record without NH before the
  /// names were counted (count_names).
  bool needs_names() const;
  /// Whether this pass was given up (fell_back or needs_names).
  bool abandoned() const;
  /// Counts the kept records of every name over the whole file on `threads`
  /// threads (the hits of a record without NH); false when the file turned
  /// out to need SamReads or is damaged (a pass made again then tells).
  bool count_names(int threads);
  /// Empty, or the first error of the pass in file order.
  std::string error() const;

 private:
  struct Edge {
    bool known = false, bad = false;
    uint64_t offset = 0;   // in the whole text: the first record that begins in the part
    uint64_t records = 0;  // records before it
  };
  struct Inflated;
  // A part in this pass: its owner's text once inflated, and how its walk went.
  enum State { waiting, walked, broken, given_up };
  struct Slot {
    Inflated *in = nullptr;   // set by the owner; walked by whoever knows its edge
    bool claimed = false;     // a thread walks it (under mutex_)
    std::atomic<int> state{waiting};
    uint64_t records_before = 0;
  };
  static Inflated &thread_text();
  Outcome take_part(size_t part, Inflated &in);
  bool kept(const AlignmentRecord &r) const;
  // What each_kept does with a paired record.
  enum class PairedRecord { fall_back, want_pairs, take };
  template <class Take>
  Outcome each_kept(size_t part, const Inflated &in, const std::vector<size_t> &starts,
                    uint64_t records_before, PairedRecord paired, Take take);
  Outcome want_pairs();
  Outcome hash_names(size_t part, Inflated &in, std::vector<std::vector<uint64_t>> &buckets);
  Outcome need_names();
  bool inflate_block(size_t block, Inflated &in) const;
  bool starts_as_bam() const;
  bool ends_with_eof_block(uint64_t size) const;
  void walk_on(size_t part);
  Edge walk_part(size_t part, Inflated &in, const Edge &edge);
  void stop_waiting();
  void fail(size_t part, const std::string &why);
  Outcome fall_back();
  Outcome decode_records(Inflated &in, const std::vector<size_t> &starts, uint64_t records_before,
                         size_t part, std::vector<char> &text, std::vector<Region> &blocks,
                         std::vector<uint32_t> &first);

  int fd_ = -1;
  std::string name_;
  Options options_;
  std::vector<BgzfBlock> blocks_;
  bool chain_broken_ = false;         // the blocks after the last listed cannot be read
  std::vector<size_t> part_first_;    // the first block of each part
  std::vector<std::string> chroms_;   // by reference id; empty: records on it are left out
  uint64_t text_size_ = 0;
  uint64_t largest_part_text_ = 0;

  mutable std::mutex mutex_;
  std::vector<Edge> edges_;           // edges_[p]: where part p's records begin
  std::unique_ptr<Slot[]> slots_;
  bool stopped_ = false, fell_back_ = false, need_names_ = false;
  // Kept records by name hash, in tables by the hash's low bits; read only
  // once ready (while no pass runs, count_names fills them).
  static constexpr size_t name_shards = 64;
  std::vector<NameTable> names_ = std::vector<NameTable>(name_shards);
  bool names_ready_ = false;
  size_t error_part_ = 0;
  std::string error_;
  std::atomic<size_t> next_part_{0};  // the next part for next()
  bool coordinate_ = false;   // the header says the records are sorted by coordinate
  bool pairing_ = false;      // passes pair mates (set by begin_pass once wanted)
  bool wants_pairs_ = false;  // this pass met a paired record before pairing

  // ----- pairing mates on the threads (bam_pairs.cpp) -----
  // What a kept record of a part stands for in its part's lines.
  enum class Role : uint8_t {
    none,      // nothing begins here (a mate 2 whose pair begins at its mate 1, ...)
    alone,     // a fragment of itself
    chimeric,  // mate 1 alone, its mate on another chromosome
    pair,      // the pair with the record `with` of the part, later in it
    foreign,   // the pair with a mate of a later part, foreign[with]
    waiting,   // its partner is looked for within the part
    open,      // settled in file order with the records of other parts
  };
  // A kept record of a part, compact: many parts may be held at once.
  struct Mate {
    int64_t end = 0, hi = -1, nh = no_nh;
    int32_t tid = 0, mate_tid = -1, pos = 0, mate_pos = -1;
    uint32_t name_at = 0, blocks_from = 0, blocks_to = 0;
    uint32_t with = 0;
    uint16_t flag = 0;
    uint8_t mapq = 0, name_size = 0;
    Role role = Role::none;
  };
  // A part between its decoding and its lines: its kept records (the text is
  // the thread's again once they are copied).
  struct Held {
    std::vector<Mate> mates;       // its kept records, in file order
    std::string names;             // their QNAMEs
    std::vector<Region> blocks;    // theirs
    std::vector<Mate> foreign;     // mates of later parts paired with its own (copies)
    std::vector<uint32_t> open;    // the mates settled in file order
    std::vector<uint64_t> lead_keys;  // the keys of its records at its first place (pair_within)
    size_t unsettled = 0;          // open mates still waiting for a partner
    bool decoded = false, settled = false, queued = false;
  };
  static MateRecord record_of(const Held &h, const Mate &m);
  Outcome collect_mates(size_t part, Held &h);
  Outcome next_paired(size_t &part, std::vector<char> &text, std::vector<Region> &blocks,
                      std::vector<uint32_t> &first);
  Outcome decode_paired(size_t part, Held &h);
  void pair_within(Held &h, bool strict);
  bool settle_in_order(std::unique_lock<std::mutex> &lock);
  bool settle(size_t part, Held &h);
  void ready_if_settled(Held &h, size_t part);
  void expire_before(int32_t tid, int64_t pos);
  void make_lines(Held &h, std::vector<char> &text, std::vector<Region> &blocks, std::vector<uint32_t> &first);
  void reset_pairing();
  void stop_pairing();

  std::mutex pair_mutex_;  // the scheduling below
  std::condition_variable pair_changed_;
  std::vector<std::unique_ptr<Held>> held_;   // by part, while held
  std::vector<std::unique_ptr<Held>> spare_;  // held parts done with, for reuse
  std::deque<size_t> ready_;                  // parts whose lines can be made
  size_t given_ = 0;                          // parts whose lines were made
  size_t settle_next_ = 0;                    // the next part to settle
  bool pairing_stopped_ = false;
  bool settling_ = false;                     // a thread settles parts
  // The rest is the settling thread's.
  std::vector<size_t> newly_ready_;           // parts it made ready, not yet in ready_
  bool any_settled_ = false;
  int32_t settled_tid_ = -1;                  // the last kept record settled
  int64_t settled_pos_ = -1;
  std::unique_ptr<WaitingMates> waiting_;     // open mates waiting for a partner
  std::atomic<uint64_t> chimeric_{0}, lone_mates_{0};
};

}  // namespace tarn

#endif
