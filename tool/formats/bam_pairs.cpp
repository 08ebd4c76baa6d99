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
  waiting_by_key_.clear();
  waiters_.clear();
  waiting_by_due_.clear();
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
// an identical record waits in an earlier part: that one lies at L, and so
// does this one. So the waiting keys of the records at L are noted
// (lead_keys); when settle finds one of them among the mates waiting from
// earlier parts, the part is paired again `strict`: every record at L open.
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
    for (uint64_t key : h.lead_keys)
      if (waiting_by_key_.count(key)) {
        pair_within(h, true);
        break;
      }
    for (uint32_t i : h.open) {
      Mate &m = h.mates[i];
      const MateRecord r = record_of(h, m);
      const uint64_t name = name_hash(r.qname);
      auto [from, to] = waiting_by_key_.equal_range(lookup_key(r, name));
      auto best = waiting_by_key_.end();
      for (auto it = from; it != to; ++it) {
        const Waiter &w = waiters_.at(it->second);
        const Held &home = *held_[w.part];
        if (completes(record_of(home, home.mates[w.mate]), r) && (best == waiting_by_key_.end() || it->second < best->second))
          best = it;
      }
      if (best != waiting_by_key_.end()) {
        const uint64_t id = best->second;
        const Waiter w = waiters_.at(id);
        Held &home = *held_[w.part];
        Mate &partner = home.mates[w.mate];
        auto [due_from, due_to] = waiting_by_due_.equal_range({partner.tid, partner.mate_pos});
        for (auto it = due_from; it != due_to; ++it)
          if (it->second == id) {
            waiting_by_due_.erase(it);
            break;
          }
        waiting_by_key_.erase(best);
        waiters_.erase(id);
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
        const uint64_t id = ++waiter_ids_;
        waiters_.emplace(id, Waiter{part, i});
        waiting_by_key_.emplace(waiting_key(r, name), id);
        waiting_by_due_.emplace(std::pair{r.tid, static_cast<int64_t>(r.mate_pos)}, id);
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
  while (!waiting_by_due_.empty() && before(waiting_by_due_.begin()->first.first, waiting_by_due_.begin()->first.second, tid, pos)) {
    const uint64_t id = waiting_by_due_.begin()->second;
    waiting_by_due_.erase(waiting_by_due_.begin());
    const Waiter w = waiters_.at(id);
    waiters_.erase(id);
    Held &home = *held_[w.part];
    Mate &m = home.mates[w.mate];
    const MateRecord r = record_of(home, m);
    auto [from, to] = waiting_by_key_.equal_range(waiting_key(r, name_hash(r.qname)));
    for (auto it = from; it != to; ++it)
      if (it->second == id) {
        waiting_by_key_.erase(it);
        break;
      }
    m.role = Role::alone;
    --home.unsettled;
    ready_if_settled(home, w.part);
  }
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
