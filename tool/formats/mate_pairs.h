// Pairing the mates of paired-end records into fragments.
//
// The kept records of a SAM/BAM/CRAM file come in file order; each placement
// of a template becomes one fragment: the two mates of a pair, or one record
// alone (an unpaired record, a mate whose partner is unmapped or absent, the
// first mate of a pair on two chromosomes). Two records are mates when they
// share QNAME, each one's RNEXT/PNEXT is the other's RNAME/POS, one is mate 1
// and the other mate 2 (flag bits 64 and 128), both are secondary or neither,
// and their HI tags are equal (a missing HI equals a missing HI only). A
// record waits for its partner in a table keyed by the partner it expects;
// identical records wait in arrival order, so the copies an aligner wrote of
// one placement pair up copy by copy.
//
// How long a mate waits depends on the order of the file:
//  - coordinate: until the reader passes the partner's position (then the
//    partner is absent) and the mates that came before it are settled;
//    fragments are handed out in order of their start, held only while a
//    waiting mate could still make one that starts before;
//  - grouped (by name): until the caller says the name group ended;
//  - unsorted: until the end of the file.
//
// Filters (MAPQ, secondary, duplicate) act on each mate after the pairing, so
// a pair that loses one mate to a filter is a fragment of the other; the
// placements made before filtering are what counts a template's hits.
#ifndef TARN_MATE_PAIRS_H
#define TARN_MATE_PAIRS_H

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alignment_record.h"
#include "counting.h"

typedef struct sam_hdr_t sam_hdr_t;  // htslib's header

namespace tarn {

/// What a record's NH stands at when it has none: the record rule's
/// absent_tag (a negative NH is kept as it stands: its line then counts in no
/// sum).
constexpr int64_t no_nh = absent_tag;

/// One kept record, as the pairing needs it; the views are copied when kept.
struct MateRecord {
  std::string_view qname;
  int32_t tid = 0, mate_tid = -1;
  int64_t pos = 0, mate_pos = -1, end = 0;
  uint16_t flag = 0;
  int64_t hi = -1;  // HI tag, -1 when none
  int64_t nh = no_nh;  // NH tag as it stands
  uint8_t mapq = 0;
  std::span<const Region> blocks;  // in order
};

/// The record filters of a run.
struct MateFilters {
  int min_mapq = 0;
  bool primary = false;          // leave out secondary records
  bool skip_duplicates = false;  // leave out records flagged as duplicates
  bool any() const { return min_mapq > 0 || primary || skip_duplicates; }
};

/// Why a record is left out by the filters (none: kept).
enum class LeftOutBy { none, secondary, duplicate, low_mapq };
/// The first filter that leaves the record out, in the order secondary,
/// duplicate, MAPQ.
LeftOutBy left_out_by(const MateRecord &record, const MateFilters &filters);

/// Records left out by a filter, and fragments counted specially.
struct MateCounts {
  uint64_t low_mapq = 0, secondary = 0, duplicate = 0;  // records
  uint64_t chimeric = 0;   // fragments of mate 1 alone, its mate on another chromosome
  uint64_t lone_mate = 0;  // other fragments of one mate of a pair
  void count(LeftOutBy why);
};

/// One fragment: the line it stands for and its aligned blocks.
struct Fragment {
  std::string qname;
  int32_t tid = 0;
  int64_t start = 0, end = 0;
  int64_t nh = no_nh;  // of mate 1, else of mate 2; no_nh when neither has one
  int64_t hits = -1;  // grouped order: the placements of its name group
  uint8_t mapq = 0;
  char strand = '+';  // of mate 1; a lone mate 2: the opposite of its own
  std::vector<Region> blocks;  // both mates' blocks, in order, overlaps joined
  uint64_t seq = 0;            // in order of completion
};

/// A fragment as handed out: views into the pairing's storage, or into the
/// record just given to add (a record alone that nothing had to wait for).
struct FragmentView {
  std::string_view qname;
  int32_t tid = 0;
  int64_t start = 0, end = 0, nh = no_nh, hits = -1;
  uint8_t mapq = 0;
  char strand = '+';
  std::span<const Region> blocks;
};

enum class MateOrder { coordinate, grouped, unsorted };

/// What a SAM/BAM/CRAM header's @HD line says of its records' order.
struct HeaderOrder {
  bool grouped = false;     // grouped by name: SO:queryname or GO:query
  bool coordinate = false;  // SO:coordinate
};
HeaderOrder header_order(sam_hdr_t *hdr);

/// Whether a record is mate 1 (flag bit 64) or stands as one (neither 64 nor 128).
bool is_first_mate(uint16_t flag);
/// The key a record is looked up by among the waiting mates (`name_hash`:
/// any 64-bit hash of its QNAME, the same for both).
uint64_t lookup_key(const MateRecord &r, uint64_t name_hash);
/// The key a waiting record is kept under: the lookup_key of the partner it expects.
uint64_t waiting_key(const MateRecord &r, uint64_t name_hash);
/// Whether `r` is the partner `waiting` expects (keys may collide; this decides).
bool completes(const MateRecord &waiting, const MateRecord &r);
/// The union of two block lists, each in order: in order, touching or
/// overlapping blocks joined.
void join_blocks(std::span<const Region> a, std::span<const Region> b, std::vector<Region> &out);
/// The fragment of `one` (mate 1, or a record alone) and `other` (mate 2, or
/// none): start, end, NH, MAPQ and strand (`own_strand`: the record's own,
/// else a lone mate 2's is the opposite), its blocks joined into `joined`
/// when `keep_blocks` (the view's blocks, else none); hits -1.
FragmentView fragment_of(const MateRecord &one, const MateRecord *other, bool own_strand, bool keep_blocks,
                         std::vector<Region> &joined);

class MatePairs {
 public:
  /// `keep_blocks` false: fragments have no blocks (counting placements only).
  /// `mates`: every record kept is a fragment of its own, on its own strand
  /// (the pairing still counts the placements of grouped names).
  MatePairs(MateOrder order, MateFilters filters, bool keep_blocks, bool mates = false);
  MatePairs(const MatePairs &) = delete;
  MatePairs &operator=(const MatePairs &) = delete;

  /// Takes the next kept record. False when the coordinate order is broken
  /// where mates are concerned (a paired record before one already passed).
  bool add(const MateRecord &record);
  /// The name group (grouped) or the file (any order) ended: every waiting
  /// mate becomes a fragment of its own, and every fragment is ready.
  void flush();

  /// Whether a fragment is ready, the first one (valid until the next add
  /// or flush), and taking it.
  bool ready() const { return has_direct_ || !ready_.empty(); }
  FragmentView front() const;
  void pop();

  /// Records left out by the filters, and fragments counted specially.
  const MateCounts &counts() const { return counts_; }
  /// Records waiting for their partner now.
  size_t waiting() const { return waiting_count_; }

 private:
  struct Mate {
    std::string qname;
    int32_t tid = 0, mate_tid = -1;
    int64_t pos = 0, mate_pos = -1, end = 0;
    uint16_t flag = 0;
    int64_t hi = -1, nh = no_nh;
    uint8_t mapq = 0;
    std::vector<Region> blocks;
    uint64_t key = 0;  // of the partner it waits for
    uint64_t id = 0;   // in order of arrival; tells a reused slot from the mate it held
  };
  size_t keep(const MateRecord &record, uint64_t name_hash);
  void forget(size_t slot);
  size_t find_partner(const MateRecord &record, uint64_t name_hash);
  void expire_before(int64_t pos);
  void expire_all();
  void make_fragment(const MateRecord *first, const MateRecord *second, bool chimeric,
                     bool placement = true);
  void add_fragment(const MateRecord &one, const MateRecord *other, bool own_strand);
  void make_from_slot(size_t slot);
  void release();
  void hand_out_held();
  size_t new_fragment();
  MateRecord view_of(const Mate &m) const;

  MateOrder order_;
  MateFilters filters_;
  bool keep_blocks_;
  bool mates_;
  std::vector<Mate> slots_;
  std::vector<size_t> free_slots_;
  // Waiting slots by the key of the partner they expect: open addressing with
  // linear probing (key 0 marks a free place), at most half full; a key may
  // repeat (identical records).
  struct KeyEntry {
    uint64_t key = 0;
    size_t slot = 0;
  };
  std::vector<KeyEntry> by_key_ = std::vector<KeyEntry>(64);
  size_t keys_used_ = 0;
  void insert_key(uint64_t key, size_t slot);
  void erase_key(uint64_t key, size_t slot);
  // Coordinate order: the waiting mates in arrival order, so by position;
  // the ones paired since are dropped when they come to the front.
  struct Arrival {
    size_t slot;
    uint64_t id;
    int64_t pos, mate_pos;
  };
  std::deque<Arrival> arrivals_;
  std::vector<uint64_t> slot_ids_;  // the id of the mate waiting in each slot; 0: free
  uint64_t ids_ = 0;
  bool broken_ = false;  // coordinate order: a record came before one already passed
  size_t waiting_count_ = 0;
  int32_t tid_ = -1;
  int64_t pos_ = -1;
  bool passed_pairs_ = false;  // a paired record was met (coordinate order)

  std::vector<Fragment> pool_;
  std::vector<size_t> free_fragments_;
  // Fragments not yet handed out: coordinate order, a heap by (start, seq),
  // the lowest first; grouped, the group's in order of completion.
  struct Held {
    int64_t start;
    uint64_t seq;
    size_t at;
    bool operator>(const Held &o) const { return start != o.start ? start > o.start : seq > o.seq; }
  };
  std::vector<Held> held_;
  std::deque<size_t> ready_;
  uint64_t seq_ = 0;
  int64_t group_placements_ = 0;
  MateCounts counts_;
  // A record alone handed on as it came: when nothing is waiting or held,
  // its fragment needs no copy (most records of a single-end file).
  const MateRecord *current_ = nullptr;  // the record add() is taking
  bool has_direct_ = false;
  MateRecord direct_;
  std::vector<Region> joined_;  // the blocks of the fragment being made
  char direct_strand_ = '+';
};

}  // namespace tarn

#endif
