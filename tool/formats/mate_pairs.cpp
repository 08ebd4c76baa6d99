// Mates paired into fragments (see mate_pairs.h for the rules).
//
// A waiting mate is a slot of `slots_`, found by the key of the partner it
// expects (a hash of QNAME, both positions, the mate number, the secondary
// bit and HI; the slot's own fields are compared too, so a hash collision
// pairs nothing wrongly). In coordinate order two more structures keep the
// stream in start order: the waiting mates in arrival order (their positions
// ascend, so the first one still waiting is the lowest start a waiting mate
// can give, and the one to expire first), and a heap of finished fragments
// by (start, completion order). A
// fragment leaves the heap once no waiting mate and no later record can make
// one that starts before it. Slots and fragments are reused, so their strings
// and vectors stop allocating once they have grown.
#include "mate_pairs.h"

#include <htslib/sam.h>

#include <algorithm>
#include <functional>

namespace tarn {

namespace {

constexpr uint16_t paired_flag = 0x1, mate_unmapped_flag = 0x8, reverse_flag = 0x10, first_flag = 0x40,
                   second_flag = 0x80, secondary_flag = 0x100, duplicate_flag = 0x400;

// The place of a key in a table of mask + 1 places.
size_t home_of(uint64_t key, size_t mask) { return static_cast<size_t>(key ^ (key >> 32)) & mask; }

// A key of the identity of one mate, as its partner expects it.
uint64_t key_of(uint64_t name_hash, int32_t tid, int64_t pos, int32_t mate_tid, int64_t mate_pos, bool first,
                bool secondary, int64_t hi) {
  uint64_t h = name_hash;
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(tid)) << 32 | static_cast<uint32_t>(mate_tid)) *
       0x9e3779b97f4a7c15ULL;
  h ^= static_cast<uint64_t>(pos) * 0xc2b2ae3d27d4eb4fULL;
  h ^= static_cast<uint64_t>(mate_pos) * 0x165667b19e3779f9ULL;
  h ^= static_cast<uint64_t>(hi + 1) * 0x27d4eb2f165667c5ULL;
  h ^= (first ? 1u : 0u) | (secondary ? 2u : 0u);
  h ^= h >> 31;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h ? h : 1;  // 0 marks a free place of the table
}

}  // namespace

bool is_first_mate(uint16_t flag) { return (flag & first_flag) || !(flag & second_flag); }

uint64_t lookup_key(const MateRecord &r, uint64_t name_hash) {
  return key_of(name_hash, r.tid, r.pos, r.mate_tid, r.mate_pos, is_first_mate(r.flag), r.flag & secondary_flag,
                r.hi);
}

uint64_t waiting_key(const MateRecord &r, uint64_t name_hash) {
  // The partner's own key: its position is this one's mate position, and so on.
  return key_of(name_hash, r.mate_tid, r.mate_pos, r.tid, r.pos, !is_first_mate(r.flag), r.flag & secondary_flag,
                r.hi);
}

bool completes(const MateRecord &m, const MateRecord &r) {
  return m.qname == r.qname && m.tid == r.mate_tid && m.pos == r.mate_pos && m.mate_tid == r.tid &&
         m.mate_pos == r.pos && is_first_mate(m.flag) != is_first_mate(r.flag) &&
         (m.flag & secondary_flag) == (r.flag & secondary_flag) && m.hi == r.hi;
}

void join_blocks(std::span<const Region> a, std::span<const Region> b, std::vector<Region> &out) {
  out.clear();
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const Region next = j == b.size() || (i < a.size() && a[i].start <= b[j].start) ? a[i++] : b[j++];
    if (!out.empty() && next.start <= out.back().end)
      out.back().end = std::max(out.back().end, next.end);
    else
      out.push_back(next);
  }
}

FragmentView fragment_of(const MateRecord &one, const MateRecord *other, bool own_strand, bool keep_blocks,
                         std::vector<Region> &joined) {
  // The strand of mate 1, or of a record alone; mate 2 alone lies opposite to its mate.
  const bool reverse = one.flag & reverse_flag;
  const bool flip = !own_strand && (one.flag & paired_flag) && !is_first_mate(one.flag);
  FragmentView f;
  f.qname = one.qname;
  f.tid = one.tid;
  f.start = other ? std::min(one.pos, other->pos) : one.pos;
  f.end = other ? std::max(one.end, other->end) : one.end;
  f.nh = one.nh != no_nh || !other ? one.nh : other->nh;
  f.mapq = one.mapq;
  f.strand = reverse != flip ? '-' : '+';
  if (keep_blocks && other) {
    join_blocks(one.blocks, other->blocks, joined);
    f.blocks = joined;
  } else if (keep_blocks) {
    f.blocks = one.blocks;
  }
  return f;
}

LeftOutBy left_out_by(const MateRecord &record, const MateFilters &filters) {
  if (filters.primary && (record.flag & secondary_flag)) return LeftOutBy::secondary;
  if (filters.skip_duplicates && (record.flag & duplicate_flag)) return LeftOutBy::duplicate;
  if (record.mapq < filters.min_mapq) return LeftOutBy::low_mapq;
  return LeftOutBy::none;
}

void MateCounts::count(LeftOutBy why) {
  switch (why) {
    case LeftOutBy::secondary: ++secondary; break;
    case LeftOutBy::duplicate: ++duplicate; break;
    case LeftOutBy::low_mapq: ++low_mapq; break;
    case LeftOutBy::none: break;
  }
}

MatePairs::MatePairs(MateOrder order, MateFilters filters, bool keep_blocks, bool mates)
    : order_(order), filters_(filters), keep_blocks_(keep_blocks), mates_(mates) {}

void MatePairs::insert_key(uint64_t key, size_t slot) {
  if (2 * (keys_used_ + 1) > by_key_.size()) {
    std::vector<KeyEntry> old(2 * by_key_.size());
    old.swap(by_key_);
    keys_used_ = 0;
    for (const KeyEntry &e : old)
      if (e.key) insert_key(e.key, e.slot);
  }
  const size_t mask = by_key_.size() - 1;
  size_t at = home_of(key, mask);
  while (by_key_[at].key) at = (at + 1) & mask;
  by_key_[at] = {key, slot};
  ++keys_used_;
}

// Removes one entry, closing the gap by moving back the entries after it
// that probed past it (so no search stops early at the gap).
void MatePairs::erase_key(uint64_t key, size_t slot) {
  const size_t mask = by_key_.size() - 1;
  size_t at = home_of(key, mask);
  while (by_key_[at].key && !(by_key_[at].key == key && by_key_[at].slot == slot)) at = (at + 1) & mask;
  if (!by_key_[at].key) return;
  --keys_used_;
  for (size_t next = (at + 1) & mask;; next = (next + 1) & mask) {
    if (!by_key_[next].key) break;
    const size_t home = home_of(by_key_[next].key, mask);
    // Move back an entry whose home is not in (at, next]: the gap lies on its probe path.
    if (((next - home) & mask) >= ((next - at) & mask)) {
      by_key_[at] = by_key_[next];
      at = next;
    }
  }
  by_key_[at] = {};
}

bool MatePairs::add(const MateRecord &r) {
  const bool paired = r.flag & paired_flag;
  current_ = &r;
  if (order_ == MateOrder::coordinate) {
    const bool back = r.tid < tid_ || (r.tid == tid_ && r.pos < pos_);
    if (back || (broken_ && paired)) {
      broken_ = true;
      if (paired || passed_pairs_) return false;
    }
    passed_pairs_ |= paired;
    if (r.tid != tid_) {  // a chromosome ends: all its fragments go first
      expire_all();
      hand_out_held();
      tid_ = r.tid;
      pos_ = -1;
    }
    if (r.pos > pos_) {
      expire_before(r.pos);
      pos_ = r.pos;
    }
  }
  if (!paired || (r.flag & mate_unmapped_flag)) {
    make_fragment(&r, nullptr, false);
  } else if (r.mate_tid != r.tid) {
    // Mate 1 alone; mate 2 is no placement (a read of its own with --mates).
    if (is_first_mate(r.flag) || mates_) make_fragment(&r, nullptr, true, is_first_mate(r.flag));
  } else if (const uint64_t name = std::hash<std::string_view>{}(r.qname), slot = find_partner(r, name);
             slot != SIZE_MAX) {
    const MateRecord partner = view_of(slots_[slot]);
    if (is_first_mate(r.flag))
      make_fragment(&r, &partner, false);
    else
      make_fragment(&partner, &r, false);
    forget(slot);
  } else if (order_ == MateOrder::coordinate && r.mate_pos < r.pos) {
    make_fragment(&r, nullptr, false);  // its partner would have come already
  } else {
    keep(r, name);
  }
  current_ = nullptr;
  release();
  return true;
}

void MatePairs::flush() {
  expire_all();
  if (order_ == MateOrder::grouped) {
    for (const Held &h : held_) {
      pool_[h.at].hits = group_placements_;
      ready_.push_back(h.at);
    }
    held_.clear();
    group_placements_ = 0;
  } else if (order_ == MateOrder::coordinate) {
    hand_out_held();
  }
}

// Coordinate order: every held fragment, in order of start.
void MatePairs::hand_out_held() {
  while (!held_.empty()) {
    std::pop_heap(held_.begin(), held_.end(), std::greater<>());
    ready_.push_back(held_.back().at);
    held_.pop_back();
  }
}

FragmentView MatePairs::front() const {
  if (has_direct_)
    return {direct_.qname, direct_.tid, direct_.pos, direct_.end, direct_.nh, -1, direct_.mapq, direct_strand_,
            direct_.blocks};
  const Fragment &f = pool_[ready_.front()];
  return {f.qname, f.tid, f.start, f.end, f.nh, f.hits, f.mapq, f.strand, f.blocks};
}

void MatePairs::pop() {
  if (has_direct_) {
    has_direct_ = false;
    return;
  }
  free_fragments_.push_back(ready_.front());
  ready_.pop_front();
}

// ----- waiting mates ------------------------------------------------------------------

size_t MatePairs::keep(const MateRecord &r, uint64_t name_hash) {
  size_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = slots_.size();
    slots_.emplace_back();
  }
  Mate &m = slots_[slot];
  m.qname.assign(r.qname);
  m.tid = r.tid;
  m.mate_tid = r.mate_tid;
  m.pos = r.pos;
  m.mate_pos = r.mate_pos;
  m.end = r.end;
  m.flag = r.flag;
  m.hi = r.hi;
  m.nh = r.nh;
  m.mapq = r.mapq;
  if (keep_blocks_)
    m.blocks.assign(r.blocks.begin(), r.blocks.end());
  else
    m.blocks.clear();
  m.id = ++ids_;
  if (slot_ids_.size() <= slot) slot_ids_.resize(slot + 1, 0);
  slot_ids_[slot] = m.id;
  m.key = waiting_key(r, name_hash);
  insert_key(m.key, slot);
  ++waiting_count_;
  if (order_ == MateOrder::coordinate) {
    arrivals_.push_back({slot, m.id, m.pos, m.mate_pos});
  }
  return slot;
}

void MatePairs::forget(size_t slot) {
  Mate &m = slots_[slot];
  erase_key(m.key, slot);
  slot_ids_[slot] = 0;
  free_slots_.push_back(slot);
  --waiting_count_;
}

// The first waiting mate that `r` completes, or SIZE_MAX.
size_t MatePairs::find_partner(const MateRecord &r, uint64_t name_hash) {
  const uint64_t key = lookup_key(r, name_hash);
  size_t best = SIZE_MAX;
  uint64_t best_id = 0;
  const size_t mask = by_key_.size() - 1;
  for (size_t at = home_of(key, mask); by_key_[at].key; at = (at + 1) & mask) {
    if (by_key_[at].key != key) continue;
    const Mate &m = slots_[by_key_[at].slot];
    if (completes(view_of(m), r) && (best == SIZE_MAX || m.id < best_id)) {  // the copies pair in arrival order
      best = by_key_[at].slot;
      best_id = m.id;
    }
  }
  return best;
}

// Coordinate order: mates whose partner's position the reader has passed,
// taken from the front of the arrivals only. One that is overdue behind a
// mate still waiting goes later: no record can pair with it any more (its
// partner would lie where the reader has been), and the mate before it holds
// back the fragments behind both anyway.
void MatePairs::expire_before(int64_t pos) {
  while (!arrivals_.empty()) {
    const Arrival a = arrivals_.front();
    if (slot_ids_[a.slot] == a.id && a.mate_pos >= pos) break;
    arrivals_.pop_front();
    if (slot_ids_[a.slot] == a.id) make_from_slot(a.slot);
  }
}

// Every waiting mate alone, in arrival order.
void MatePairs::expire_all() {
  std::vector<std::pair<uint64_t, size_t>> alive;
  for (size_t slot = 0; slot < slot_ids_.size(); ++slot)
    if (slot_ids_[slot] != 0) alive.push_back({slot_ids_[slot], slot});
  std::sort(alive.begin(), alive.end());
  for (const auto &[id, slot] : alive) make_from_slot(slot);
  arrivals_.clear();
}

MateRecord MatePairs::view_of(const Mate &m) const {
  return {m.qname, m.tid, m.mate_tid, m.pos, m.mate_pos, m.end, m.flag, m.hi, m.nh, m.mapq, m.blocks};
}

void MatePairs::make_from_slot(size_t slot) {
  const MateRecord lone = view_of(slots_[slot]);
  make_fragment(&lone, nullptr, false);
  forget(slot);
}

// ----- fragments ------------------------------------------------------------------------

size_t MatePairs::new_fragment() {
  if (!free_fragments_.empty()) {
    const size_t f = free_fragments_.back();
    free_fragments_.pop_back();
    return f;
  }
  pool_.emplace_back();
  return pool_.size() - 1;
}

// One placement: mate 1 (or a record alone) and mate 2, if any. The filters
// leave out mates; what is left makes the fragment (with --mates, each mate
// left makes one of its own). A chimeric pair's mate 2 comes here only with
// --mates, as no placement.
void MatePairs::make_fragment(const MateRecord *first, const MateRecord *second, bool chimeric,
                              bool placement) {
  if (placement) ++group_placements_;
  const MateRecord *a = first, *b = second;
  if (a && filters_.any()) {
    const LeftOutBy why = left_out_by(*a, filters_);
    counts_.count(why);
    if (why != LeftOutBy::none) a = nullptr;
  }
  if (b && filters_.any()) {
    const LeftOutBy why = left_out_by(*b, filters_);
    counts_.count(why);
    if (why != LeftOutBy::none) b = nullptr;
  }
  if (mates_) {
    if (a) add_fragment(*a, nullptr, true);
    if (b) add_fragment(*b, nullptr, true);
    return;
  }
  if (!a && !b) return;
  if (chimeric)
    ++counts_.chimeric;
  else if (((a ? a : b)->flag & paired_flag) && !(a && b))
    ++counts_.lone_mate;
  if (a)
    add_fragment(*a, b, false);
  else
    add_fragment(*b, nullptr, false);
}

// The fragment of `one` (mate 1, or a record alone) and `other` (mate 2, or
// none), into the order's waiting line.
void MatePairs::add_fragment(const MateRecord &one, const MateRecord *other, bool own_strand) {
  const FragmentView v = fragment_of(one, other, own_strand, keep_blocks_, joined_);
  const bool nothing_before = ready_.empty() && held_.empty() && !has_direct_ &&
                              (order_ == MateOrder::unsorted || (order_ == MateOrder::coordinate && waiting_count_ == 0));
  if (&one == current_ && !other && nothing_before) {
    has_direct_ = true;
    direct_ = one;
    direct_strand_ = v.strand;
    seq_++;
    return;
  }
  const size_t at = new_fragment();
  Fragment &f = pool_[at];
  f.qname.assign(v.qname);
  f.tid = v.tid;
  f.start = v.start;
  f.end = v.end;
  f.nh = v.nh;
  f.hits = -1;
  f.mapq = v.mapq;
  f.strand = v.strand;
  f.blocks.assign(v.blocks.begin(), v.blocks.end());
  f.seq = seq_++;
  switch (order_) {
    case MateOrder::unsorted: ready_.push_back(at); break;
    case MateOrder::grouped: held_.push_back({f.start, f.seq, at}); break;
    case MateOrder::coordinate:
      held_.push_back({f.start, f.seq, at});
      std::push_heap(held_.begin(), held_.end(), std::greater<>());
      break;
  }
}

// Coordinate order: hands out the held fragments that nothing can precede.
void MatePairs::release() {
  if (order_ != MateOrder::coordinate) return;
  while (!arrivals_.empty() && slot_ids_[arrivals_.front().slot] != arrivals_.front().id) arrivals_.pop_front();
  const int64_t lowest = arrivals_.empty() ? pos_ : std::min(pos_, arrivals_.front().pos);
  while (!held_.empty() && held_.front().start <= lowest) {
    std::pop_heap(held_.begin(), held_.end(), std::greater<>());
    ready_.push_back(held_.back().at);
    held_.pop_back();
  }
}

namespace {

// A value of the header's @HD line, or empty.
std::string hd_tag(sam_hdr_t *hdr, const char *tag) {
  kstring_t ks = KS_INITIALIZE;
  std::string value;
  if (sam_hdr_find_tag_hd(hdr, tag, &ks) == 0) value.assign(ks.s, ks.l);
  ks_free(&ks);
  return value;
}

}  // namespace

HeaderOrder header_order(sam_hdr_t *hdr) {
  const std::string so = hd_tag(hdr, "SO"), go = hd_tag(hdr, "GO");
  return {so == "queryname" || go == "query", so == "coordinate"};
}

}  // namespace tarn
