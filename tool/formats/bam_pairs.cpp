// Mates of a coordinate-sorted BAM file paired on the counting threads (see
// bam_parts.h), into the fragments mate_pairs.h makes of them.
//
// In file order the pairing is a matching: a record whose partner lies
// ahead waits for it (the earliest of identical waiting records first); one
// whose partner lies behind takes the partner waiting for it, or stands
// alone. Most pairs lie within one part, so each thread pairs its own
// part's records (pair_within) and leaves open only the records this cannot
// settle: those whose partner may lie in another part. Those few are then
// settled in file order, part after part, against the mates still waiting
// from earlier parts (settle); a waiting mate whose partner's place the
// parts have passed stands alone. Pairing within the part gives the pairs
// the matching in file order gives, because of the rules for what is left
// open (pair_within says why).
//
// A fragment begins at the record of its pair that comes first, so a part's
// fragments come out in position order when each is written at that record.
// A part's lines are made once all its open mates are settled, often only
// when a later part has been decoded: a thread that asks for lines then
// either gets a part that is ready or decodes a new one (its text and records
// are held meanwhile, in a Held), so no thread waits while there is work.
#include <algorithm>
#include <cstring>

#include "alignment_record.h"
#include "bam_parts.h"

namespace tarn {

namespace {

constexpr uint16_t paired_flag = 0x1, mate_unmapped_flag = 0x8;

// Whether (tid, pos) comes before (tid2, pos2) in coordinate order.
bool before(int32_t tid, int64_t pos, int32_t tid2, int64_t pos2) {
  return tid < tid2 || (tid == tid2 && pos < pos2);
}

// A table of the records waiting within one part, by the key of the partner
// each expects: open addressing, linear probing, a taken entry marked free
// by its mate (the table lives for one part only).
class PartTable {
 public:
  void reset(size_t records) {
    size_t n = 64;
    while (n < 2 * records) n *= 2;
    entries_.assign(n, {});
  }
  void insert(uint64_t key, uint32_t mate) {
    size_t at = home(key);
    while (entries_[at].key) at = (at + 1) & (entries_.size() - 1);
    entries_[at] = {key, mate};
  }
  // The earliest waiting mate under `key` that `fits`, taken out; none: UINT32_MAX.
  template <class Fits>
  uint32_t take(uint64_t key, Fits fits) {
    size_t best = SIZE_MAX;
    for (size_t at = home(key); entries_[at].key; at = (at + 1) & (entries_.size() - 1)) {
      const Entry &e = entries_[at];
      if (e.key == key && e.mate != UINT32_MAX && fits(e.mate) && (best == SIZE_MAX || e.mate < entries_[best].mate))
        best = at;
    }
    if (best == SIZE_MAX) return UINT32_MAX;
    const uint32_t mate = entries_[best].mate;
    entries_[best].mate = UINT32_MAX;
    return mate;
  }

 private:
  struct Entry {
    uint64_t key = 0;
    uint32_t mate = UINT32_MAX;
  };
  size_t home(uint64_t key) const { return static_cast<size_t>(key ^ (key >> 29)) & (entries_.size() - 1); }
  std::vector<Entry> entries_;
};

}  // namespace

// The mates waiting, across parts, for their partners: slots reused, found
// by the key of the partner each expects (open addressing over the slots),
// and by the place of that partner (a heap, the nearest first, whose entries
// for mates paired since are passed over). No allocation once grown.
class WaitingMates {
 public:
  struct Mate {
    uint64_t key = 0, id = 0;  // id 0: a free slot; ids grow in file order
    size_t part = 0;
    uint32_t mate = 0;
  };
  void clear() {
    slots_.clear();
    free_.clear();
    table_.assign(64, empty);
    used_ = 0;
    due_.clear();
    ids_ = 0;
  }
  size_t add(uint64_t key, int32_t tid, int64_t due, size_t part, uint32_t mate) {
    if (2 * (used_ + 1) > table_.size()) rebuild(2 * table_.size());
    size_t slot = slots_.size();
    if (free_.empty()) {
      slots_.emplace_back();
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    slots_[slot] = {key, ++ids_, part, mate};
    place(slot);
    due_.push_back({tid, due, ids_, static_cast<uint32_t>(slot)});
    std::push_heap(due_.begin(), due_.end(), later);
    return slot;
  }
  bool any_under(uint64_t key) const {
    for (size_t at = home(key); table_[at] != empty; at = (at + 1) & (table_.size() - 1))
      if (table_[at] != gone && slots_[table_[at]].key == key) return true;
    return false;
  }
  // The earliest waiting mate under `key` that `fits`; SIZE_MAX when none.
  template <class Fits>
  size_t find(uint64_t key, Fits fits) const {
    size_t best = SIZE_MAX;
    for (size_t at = home(key); table_[at] != empty; at = (at + 1) & (table_.size() - 1)) {
      const uint32_t slot = table_[at];
      if (slot == gone || slots_[slot].key != key || !fits(slots_[slot])) continue;
      if (best == SIZE_MAX || slots_[slot].id < slots_[best].id) best = slot;
    }
    return best;
  }
  const Mate &at(size_t slot) const { return slots_[slot]; }
  void remove(size_t slot) {
    size_t at = home(slots_[slot].key);
    while (table_[at] != slot) at = (at + 1) & (table_.size() - 1);
    table_[at] = gone;
    slots_[slot].id = 0;
    free_.push_back(slot);
  }
  // Takes out the mates whose partner's place is before (tid, pos), each
  // handed to `take` before it goes.
  template <class Take>
  void expire_before(int32_t tid, int64_t pos, Take take) {
    while (!due_.empty() && before(due_.front().tid, due_.front().pos, tid, pos)) {
      const Due d = due_.front();
      std::pop_heap(due_.begin(), due_.end(), later);
      due_.pop_back();
      if (slots_[d.slot].id != d.id) continue;  // paired since
      take(slots_[d.slot]);
      remove(d.slot);
    }
  }

 private:
  static constexpr uint32_t empty = UINT32_MAX, gone = UINT32_MAX - 1;
  struct Due {
    int32_t tid;
    int64_t pos;
    uint64_t id;
    uint32_t slot;
  };
  static bool later(const Due &a, const Due &b) { return before(b.tid, b.pos, a.tid, a.pos); }
  size_t home(uint64_t key) const { return static_cast<size_t>(key ^ (key >> 31)) & (table_.size() - 1); }
  void place(size_t slot) {
    size_t at = home(slots_[slot].key);
    while (table_[at] != empty) at = (at + 1) & (table_.size() - 1);
    table_[at] = static_cast<uint32_t>(slot);
    ++used_;
  }
  // The table again with only the waiting mates (the places of those taken
  // out dropped), at least `size` places, at most half full.
  void rebuild(size_t size) {
    size_t live = 0;
    for (const Mate &m : slots_) live += m.id != 0;
    size_t n = 64;
    while (n < size || 2 * (live + 1) > n) n *= 2;
    if (4 * (live + 1) < n && n > 64) n /= 2;  // mostly places of mates gone: no need to grow
    table_.assign(n, empty);
    used_ = 0;
    for (size_t slot = 0; slot < slots_.size(); ++slot)
      if (slots_[slot].id != 0) place(slot);
  }
  std::vector<Mate> slots_;
  std::vector<size_t> free_;
  std::vector<uint32_t> table_ = std::vector<uint32_t>(64, empty);
  size_t used_ = 0;  // places taken, by waiting mates or by ones gone
  std::vector<Due> due_;
  uint64_t ids_ = 0;
};

BamParts::BamParts() : waiting_(std::make_unique<WaitingMates>()) {}
BamParts::~BamParts() = default;

inline MateRecord BamParts::record_of(const Held &h, const Mate &m) {
  MateRecord r;
  r.qname = std::string_view(h.names.data() + m.name_at, m.name_size);
  r.tid = m.tid;
  r.mate_tid = m.mate_tid;
  r.pos = m.pos;
  r.mate_pos = m.mate_pos;
  r.end = m.end;
  r.flag = m.flag;
  r.hi = m.hi;
  r.nh = m.nh;
  r.mapq = m.mapq;
  r.blocks = std::span<const Region>(h.blocks).subspan(m.blocks_from, m.blocks_to - m.blocks_from);
  return r;
}

void BamParts::reset_pairing() {
  std::lock_guard lock(pair_mutex_);
  for (auto &h : held_)
    if (h) spare_.push_back(std::move(h));
  ready_.clear();
  given_ = 0;
  settle_next_ = 0;
  settling_ = false;
  newly_ready_.clear();
  pairing_stopped_ = false;
  any_settled_ = false;
  settled_tid_ = -1;
  settled_pos_ = -1;
  waiting_->clear();
  chimeric_ = 0;
  lone_mates_ = 0;
}

void BamParts::stop_pairing() {
  std::lock_guard lock(pair_mutex_);
  pairing_stopped_ = true;
  pair_changed_.notify_all();
}

// A thread takes a part that is ready, else decodes a new one (and settles
// what it can), else waits for one of the others to make a part ready. The
// parts held are kept few: while a part taken is still being decoded (the
// one the others wait for, most often), no new part is taken beyond a few
// for each thread.
BamParts::Outcome BamParts::next_paired(size_t &part, std::vector<char> &text, std::vector<Region> &blocks,
                                        std::vector<uint32_t> &first) {
  const size_t most_held = static_cast<size_t>(std::max(1, options_.threads)) + 2;
  for (;;) {
    std::unique_ptr<Held> ready;
    Held *fresh = nullptr;
    size_t number = 0;
    {
      std::unique_lock lock(pair_mutex_);
      auto may_take = [&] {
        return next_part_ < parts() && (next_part_ - given_ < most_held || settle_next_ == next_part_);
      };
      pair_changed_.wait(lock, [&] {
        return pairing_stopped_ || !ready_.empty() || may_take() || given_ == parts();
      });
      if (pairing_stopped_) return Outcome::stopped;
      if (!ready_.empty()) {
        number = ready_.front();
        ready_.pop_front();
        ready = std::move(held_[number]);
      } else if (may_take()) {
        number = next_part_++;
        if (spare_.empty()) {
          held_[number] = std::make_unique<Held>();
        } else {
          held_[number] = std::move(spare_.back());
          spare_.pop_back();
        }
        fresh = held_[number].get();
        fresh->decoded = fresh->settled = fresh->queued = false;
      } else {
        return Outcome::end;
      }
    }
    if (ready) {
      make_lines(*ready, text, blocks, first);
      if (ready->foreign.capacity() > 4096) std::vector<Mate>().swap(ready->foreign);  // after a pile of them
      std::lock_guard lock(pair_mutex_);
      spare_.push_back(std::move(ready));
      ++given_;
      pair_changed_.notify_all();
      part = number;
      return Outcome::lines;
    }
    if (const Outcome o = decode_paired(number, *fresh); o != Outcome::lines) {
      stop_pairing();
      return o;
    }
    bool in_order = true;
    {
      std::unique_lock lock(pair_mutex_);
      fresh->decoded = true;
      in_order = settle_in_order(lock);
      pair_changed_.notify_all();
    }
    if (!in_order) return fall_back();
  }
}

// The part's records collected and paired within it.
BamParts::Outcome BamParts::decode_paired(size_t part, Held &h) {
  h.foreign.clear();
  h.open.clear();
  h.unsettled = 0;
  const Outcome o = collect_mates(part, h);
  if (o == Outcome::lines) pair_within(h, false);
  return o;
}

// Pairs the part's records that surely pair within it; the others are left
// open, in file order. With L the place of the part's first record:
//  - a record looking back to a place after L finds its partner here or
//    stands alone (every record at that place is in this part), one looking
//    back to L or before is open;
//  - a record still waiting at the end whose partner's place is before the
//    part's last record stands alone, else it is open.
// A record that pairs here takes the partner the file order gives it unless
// an identical record waits in an earlier part (that one lies at L, and so
// does this one), or it lies at L with its mate and that mate waits in an
// earlier part. So the keys of the records at L are noted (lead_keys: the
// key each waits under, and the key of the mate behind it); when settle finds
// one of them among the mates waiting from earlier parts, the part is paired
// again `strict`: every record at L open.
void BamParts::pair_within(Held &h, bool strict) {
  h.open.clear();
  h.lead_keys.clear();
  if (h.mates.empty()) return;
  thread_local PartTable table;
  table.reset(h.mates.size());
  const Mate &lead = h.mates.front(), &last = h.mates.back();
  for (uint32_t i = 0; i < h.mates.size(); ++i) {
    Mate &m = h.mates[i];
    const MateRecord r = record_of(h, m);
    if (!(r.flag & paired_flag) || (r.flag & mate_unmapped_flag)) {
      m.role = Role::alone;
      continue;
    }
    if (r.mate_tid != r.tid) {
      m.role = is_first_mate(r.flag) ? Role::chimeric : Role::none;
      continue;
    }
    const uint64_t name = name_hash(r.qname);
    if (r.tid == lead.tid && r.pos == lead.pos) {
      if (strict) {
        m.role = Role::open;
        continue;
      }
      h.lead_keys.push_back(waiting_key(r, name));
      if (r.mate_pos == r.pos) h.lead_keys.push_back(lookup_key(r, name));  // its partner may be behind
    }
    const uint32_t partner = table.take(lookup_key(r, name), [&](uint32_t j) { return completes(record_of(h, h.mates[j]), r); });
    if (partner != UINT32_MAX) {
      h.mates[partner].role = Role::pair;
      h.mates[partner].with = i;
      m.role = Role::none;
    } else if (r.mate_pos < r.pos) {
      m.role = before(lead.tid, lead.pos, r.tid, r.mate_pos) ? Role::alone : Role::open;
    } else {
      m.role = Role::waiting;
      table.insert(waiting_key(r, name), i);
    }
  }
  for (uint32_t i = 0; i < h.mates.size(); ++i) {
    Mate &m = h.mates[i];
    if (m.role == Role::waiting) m.role = before(m.tid, m.mate_pos, last.tid, last.pos) ? Role::alone : Role::open;
    if (m.role == Role::open) h.open.push_back(i);
  }
}

// Settles the decoded parts in file order, from the first not yet settled;
// after the last, every mate still waiting stands alone. One thread settles
// at a time, without holding `lock` (pair_mutex_) while it does: the others
// go on making lines and decoding, and a part decoded meanwhile is settled
// by it too. Only the settling thread touches the waiting mates and the held
// parts' roles (no part with a mate waiting is ready). False when the
// records are out of order (the pairing is stopped then).
bool BamParts::settle_in_order(std::unique_lock<std::mutex> &lock) {
  if (settling_) return true;
  settling_ = true;
  bool in_order = true;
  while (in_order && !pairing_stopped_ && settle_next_ < parts() && held_[settle_next_] &&
         held_[settle_next_]->decoded) {
    const size_t part = settle_next_;
    Held &h = *held_[part];
    lock.unlock();
    in_order = settle(part, h);
    if (in_order && part + 1 == parts()) expire_before(INT32_MAX, INT64_MAX);
    lock.lock();
    for (size_t p : newly_ready_) ready_.push_back(p);
    newly_ready_.clear();
    if (in_order) ++settle_next_;
  }
  settling_ = false;
  if (!in_order) pairing_stopped_ = true;
  return in_order;
}

// The part is ready once settled with no mate waiting (by the settling thread).
void BamParts::ready_if_settled(Held &h, size_t part) {
  if (h.settled && h.unsettled == 0 && !h.queued) {
    h.queued = true;
    newly_ready_.push_back(part);
  }
}

// A part's open mates against those waiting from earlier parts, in file
// order, as mate_pairs.h pairs them; false when the part's records lie before
// those settled already (the file then goes to SamReads).
bool BamParts::settle(size_t part, Held &h) {
  if (!h.mates.empty()) {
    const Mate &lead = h.mates.front(), &last = h.mates.back();
    if (any_settled_ && before(lead.tid, lead.pos, settled_tid_, settled_pos_)) return false;
    const bool identical_waits = std::any_of(h.lead_keys.begin(), h.lead_keys.end(),
                                             [&](uint64_t key) { return waiting_->any_under(key); });
    if (identical_waits) pair_within(h, true);
    for (uint32_t i : h.open) {
      Mate &m = h.mates[i];
      const MateRecord r = record_of(h, m);
      const uint64_t name = name_hash(r.qname);
      const size_t found = waiting_->find(lookup_key(r, name), [&](const WaitingMates::Mate &w) {
        const Held &home = *held_[w.part];
        return completes(record_of(home, home.mates[w.mate]), r);
      });
      if (found != SIZE_MAX) {
        const WaitingMates::Mate w = waiting_->at(found);
        waiting_->remove(found);
        Held &home = *held_[w.part];
        Mate &partner = home.mates[w.mate];
        if (&home == &h) {
          partner.role = Role::pair;
          partner.with = i;
        } else {  // a copy of the mate in its partner's part, named by the partner's QNAME
          Mate copy = m;
          copy.name_at = partner.name_at;
          copy.name_size = partner.name_size;
          copy.blocks_from = static_cast<uint32_t>(home.blocks.size());
          home.blocks.insert(home.blocks.end(), r.blocks.begin(), r.blocks.end());
          copy.blocks_to = static_cast<uint32_t>(home.blocks.size());
          partner.role = Role::foreign;
          partner.with = static_cast<uint32_t>(home.foreign.size());
          home.foreign.push_back(copy);
        }
        m.role = Role::none;
        --home.unsettled;
        ready_if_settled(home, w.part);
      } else if (r.mate_pos < r.pos) {
        m.role = Role::alone;
      } else {
        waiting_->add(waiting_key(r, name), r.tid, r.mate_pos, part, i);
        ++h.unsettled;
      }
    }
    any_settled_ = true;
    settled_tid_ = last.tid;
    settled_pos_ = last.pos;
  }
  h.settled = true;
  if (!h.mates.empty()) expire_before(settled_tid_, settled_pos_);
  ready_if_settled(h, part);
  return true;
}

// Mates waiting for a partner at a place before (tid, pos), which the
// settled parts have passed: each stands alone.
void BamParts::expire_before(int32_t tid, int64_t pos) {
  waiting_->expire_before(tid, pos, [&](const WaitingMates::Mate &w) {
    Held &home = *held_[w.part];
    home.mates[w.mate].role = Role::alone;
    --home.unsettled;
    ready_if_settled(home, w.part);
  });
}

// The part's fragment lines, each at the record where it begins, with their
// blocks as decode gives them; the fragments counted specially are counted.
void BamParts::make_lines(Held &h, std::vector<char> &text, std::vector<Region> &blocks,
                          std::vector<uint32_t> &first) {
  size_t len = 0;
  blocks.clear();
  first.assign(1, 0);
  thread_local std::vector<Region> scratch;
  uint64_t chimeric = 0, lone = 0;
  for (uint32_t i = 0; i < h.mates.size(); ++i) {
    const Mate &m = h.mates[i];
    if (m.role == Role::none) continue;
    const MateRecord record = record_of(h, m);
    const MateRecord *one = &record, *other = nullptr;
    MateRecord partner;
    switch (m.role) {
      case Role::none: continue;
      case Role::chimeric: ++chimeric; break;
      case Role::alone: lone += (m.flag & paired_flag) != 0; break;
      case Role::pair:
        partner = record_of(h, h.mates[m.with]);
        other = &partner;
        break;
      case Role::foreign:
        partner = record_of(h, h.foreign[m.with]);
        other = &partner;
        break;
      case Role::waiting:
      case Role::open: continue;  // never left so once settled
    }
    if (other && !is_first_mate(one->flag)) std::swap(one, other);
    const FragmentView f = fragment_of(*one, other, false, true, scratch);
    const std::string_view chrom = chroms_[f.tid];
    const size_t room = len + read_line_bound(chrom, f.qname) + LineSource::line_padding;
    if (text.size() < room) {
      if (text.capacity() < room) text.reserve(std::max(room + room / 4, largest_part_text_));
      text.resize(text.capacity());
    }
    char *w = put_read_head(text.data() + len, chrom, f.start, f.end, f.qname, options_.counts_in_names);
    if (!options_.counts_in_names) w = put_number(w, f.nh);
    w = put_read_tail(w, f.mapq, f.strand);
    *w++ = '\n';
    len = static_cast<size_t>(w - text.data());
    if (!is_whole_span(f.blocks, f.start, f.end)) blocks.insert(blocks.end(), f.blocks.begin(), f.blocks.end());
    first.push_back(static_cast<uint32_t>(blocks.size()));
  }
  text.resize(len + LineSource::line_padding);
  std::memset(text.data() + len, 0, LineSource::line_padding);
  chimeric_ += chimeric;
  lone_mates_ += lone;
}

}  // namespace tarn
