/*
 * Hashes get slots in a table of fixed size, and each slot number also heads a chain of held
 * lines. The set must therefore be built before a HeldLines is made from it, and stay unchanged
 * while that is in use. The first copy of a line goes into the calling thread's room as one piece:
 * header, key, labels. Later copies add only labels not yet recorded.
 */
#include "repeated_lines.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarn {

void RepeatedHashes::build(const std::vector<uint64_t> &hashes) {
  size_ = hashes.size();
  // A power of two, so that masks replace division, and at least twice the hashes, so that a probe
  // meets a free slot and ends: 20 hashes give 64 slots and 8 filter words.
  size_t slots = 16;
  while (slots < 2 * size_) slots *= 2;
  table_.assign(slots, 0);
  mask_ = slots - 1;
  filter_.assign(std::max<size_t>(slots / 8, 1), 0);
  filter_mask_ = filter_.size() - 1;
  for (uint64_t h : hashes) {
    // Set for hash 0 too, since slot_of() tests the filter before anything else.
    filter_[word_of(h)] |= bits_of(h);
    if (h == 0) {
      zero_ = true;
      continue;
    }
    size_t at = mix(h) & mask_;
    while (table_[at] != 0) at = (at + 1) & mask_;
    table_[at] = h;
  }
}

// Blocks that grow with the room (64 KiB to 4 MiB): a thread that holds few
// lines takes little.
void *HeldLines::Room::take(size_t size) {
  // Keeps used_ a multiple of 8, so the next Line starts aligned.
  size = (size + 7) & ~size_t{7};
  if (blocks_.empty() || used_ + size > block_size_) {
    block_size_ = std::max(size, std::min<size_t>(size_t{4} << 20, std::max<size_t>(block_size_ * 2, 64 << 10)));
    blocks_.emplace_back(new char[block_size_]);  // not zeroed: its pages are made as lines fill them
    used_ = 0;
  }
  void *at = blocks_.back().get() + used_;
  used_ += size;
  return at;
}

std::span<const size_t> HeldLines::Line::labels() const {
  // Must match labels_at in hold(), which places the labels.
  const size_t at = (sizeof(Line) + key_size + 7) & ~size_t{7};
  return {reinterpret_cast<const size_t *>(reinterpret_cast<const char *>(this) + at), label_count};
}

HeldLines::HeldLines(const RepeatedHashes &hashes) : hashes_(hashes), heads_(hashes.slots(), nullptr) {}

void HeldLines::hold(std::string_view key, uint64_t hash, std::span<const size_t> labels, char strand,
                     const NameCounts &counts, Room &room) {
  const size_t slot = hashes_.slot_of(hash);
  // Copies of a line share a slot and so a lock, which makes search and insertion one step.
  std::lock_guard lock((*locks_)[slot % stripes]);
  for (Line *line = heads_[slot]; line; line = line->next) {
    if (line->key() != key) continue;
    // Another copy: what it touches that no copy before it did.
    const std::span<const size_t> first = line->labels();
    for (size_t label : labels) {
      if (std::find(first.begin(), first.end(), label) != first.end()) continue;
      if (line->more && std::find(line->more->begin(), line->more->end(), label) != line->more->end()) continue;
      // A deque keeps this pointer valid as more_ grows.
      if (!line->more) line->more = &room.more_.emplace_back();
      line->more->push_back(label);
    }
    return;
  }
  const size_t labels_at = (sizeof(Line) + key.size() + 7) & ~size_t{7};
  char *at = static_cast<char *>(room.take(labels_at + labels.size() * sizeof(size_t)));
  Line *line = new (at) Line{heads_[slot], counts, nullptr, static_cast<uint32_t>(key.size()),
                             static_cast<uint32_t>(labels.size()), strand};
  std::memcpy(at + sizeof(Line), key.data(), key.size());
  if (!labels.empty()) std::memcpy(at + labels_at, labels.data(), labels.size() * sizeof(size_t));
  heads_[slot] = line;
}

}  // namespace tarn
