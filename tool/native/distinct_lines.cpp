/*
 * Keeps distinct byte strings in one buffer, and finds 64-bit hashes noted more than once. A key
 * written at the buffer's end through reserve() is either taken in by keep_if_new(), which moves
 * used_ past it, or overwritten by the next one. Up to 16 keys are compared one by one; the 17th
 * puts them all into an open-addressing hash table, used until the set is emptied. HashList works
 * apart from this, on hashes alone.
 */
#include "distinct_lines.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>

namespace tarn {

namespace {

// A table that grew this large is released when the set is emptied, not cleared.
constexpr size_t kept_table_slots = 4096;

// Equal byte strings of one size; keys mostly differ in their first eight bytes.
bool same_bytes(const char *a, const char *b, size_t size) {
  if (size >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  return size == 0 || std::memcmp(a, b, size) == 0;
}

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 32;
  return h;
}

}  // namespace

uint64_t DistinctLines::hash_of(std::string_view bytes) {
  // The size is part of the seed because the tail is padded with zero bytes: without it, a key and
  // the same key with a NUL byte added could hash alike.
  uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = mix(h ^ word) * 0x9e3779b97f4a7c15ull;
  }
  uint64_t tail = 0;
  if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  return mix(h ^ tail);
}

// Resizing may move the buffer, which is why keys hold offsets and not pointers.
void DistinctLines::grow(size_t size) { bytes_.resize((used_ + size) * 2); }

// On a miss, slot is left at the empty place where the key belongs. The mask needs a power-of-two
// table, and the probing ends because at least half the slots stay empty.
bool DistinctLines::find_in_table(std::string_view bytes, uint64_t hash, size_t &slot) const {
  const size_t mask = table_.size() - 1;
  for (slot = hash & mask; table_[slot] != 0; slot = (slot + 1) & mask) {
    const Key &k = keys_[table_[slot] - 1];
    if (k.hash == hash && key(k) == bytes) return true;
  }
  return false;
}

void DistinctLines::rebuild_table(size_t slots) {
  table_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < count_; ++i) {
    size_t slot = keys_[i].hash & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = i + 1;
  }
}

void DistinctLines::add_key(uint64_t hash) {
  if (count_ == keys_.size()) keys_.resize(count_ * 2 + 8);
  keys_[count_++] = {pending_, pending_size_, hash};
  used_ = pending_ + pending_size_;
}

bool DistinctLines::keep_if_new_slow() {
  const std::string_view bytes = last();
  if (table_.empty()) {
    // A short list: compared as it is, hashed only when it grows into a table.
    for (size_t i = 0; i < count_; ++i) {
      const Key &k = keys_[i];
      if (k.size == bytes.size() && same_bytes(bytes_.data() + k.at, bytes.data(), k.size)) {
        match_ = i;
        return false;
      }
    }
    add_key(0);
    if (count_ > listed) {
      for (size_t i = 0; i < count_; ++i) keys_[i].hash = hash_of(key(keys_[i]));
      rebuild_table(4 * listed);
    }
    return true;
  }
  const uint64_t hash = hash_of(bytes);
  size_t slot = 0;
  if (find_in_table(bytes, hash, slot)) {
    match_ = table_[slot] - 1;
    return false;
  }
  add_key(hash);
  // The slot found above still holds, as add_key() leaves the table alone. With 64 slots the 32nd
  // key goes straight in and the 33rd doubles the table to 128.
  if (count_ * 2 <= table_.size())
    table_[slot] = count_;
  else
    rebuild_table(table_.size() * 2);
  return true;
}

// Either way table_ ends up empty, which sends the next keys back to the plain list.
void DistinctLines::drop_table() {
  if (table_.size() > kept_table_slots)
    std::vector<size_t>().swap(table_);
  else
    table_.clear();
}

std::vector<uint64_t> HashList::repeated() {
  // Each block sorted, then all merged through a heap of the blocks' fronts.
  for (std::vector<uint64_t> &block : blocks_) std::sort(block.begin(), block.end());
  using Front = std::pair<uint64_t, size_t>;  // value, block
  std::priority_queue<Front, std::vector<Front>, std::greater<>> fronts;
  std::vector<size_t> next(blocks_.size(), 0);
  for (size_t b = 0; b < blocks_.size(); ++b)
    if (!blocks_[b].empty()) fronts.push({blocks_[b][0], b});
  std::vector<uint64_t> repeated;
  bool have_last = false;
  uint64_t last = 0;
  while (!fronts.empty()) {
    const auto [value, b] = fronts.top();
    fronts.pop();
    // Merged values ascend, so equal ones are neighbours: 3, 5, 5, 5 yields a single 5.
    if (have_last && value == last && (repeated.empty() || repeated.back() != value)) repeated.push_back(value);
    last = value;
    have_last = true;
    if (++next[b] < blocks_[b].size()) fronts.push({blocks_[b][next[b]], b});
  }
  std::vector<std::vector<uint64_t>>().swap(blocks_);
  return repeated;
}

}  // namespace tarn
