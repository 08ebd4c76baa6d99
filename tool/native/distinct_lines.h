// A set of short byte strings that is cheap to fill and to empty: the read
// lines met so far, for counting identical lines once.
//
// The keys lie end to end in one buffer. A key is written in place at the
// buffer's end and then either kept (when new) or dropped, so a line costs one
// copy and no allocation. While the set is small it is searched from end to
// end; from `listed` keys on, a hash table of their positions is kept.
#ifndef TARN_DISTINCT_LINES_H
#define TARN_DISTINCT_LINES_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarn {

class DistinctLines {
 public:
  /// Room for a key of `size` bytes at the end of the buffer, to be filled and
  /// then passed to keep_if_new(). Valid until the next call of reserve().
  char *reserve(size_t size) {
    if (used_ + size > bytes_.size()) grow(size);
    pending_ = used_;
    pending_size_ = size;
    return bytes_.data() + pending_;
  }
  /// Whether the key just written is not in the set yet; it is kept if so.
  bool keep_if_new() {
    if (count_ == 0 && table_.empty() && !keys_.empty()) {  // a run's first line: the usual case
      keys_[0] = {pending_, pending_size_, 0};
      count_ = 1;
      used_ = pending_ + pending_size_;
      return true;
    }
    return keep_if_new_slow();
  }
  /// After keep_if_new() said no: the index (as kept() takes it) of the key equal to it.
  size_t match() const { return match_; }
  /// The key written last (kept or not), until the next reserve().
  std::string_view last() const { return {bytes_.data() + pending_, pending_size_}; }
  /// Empties the set.
  void clear() {
    used_ = 0;
    count_ = 0;
    if (!table_.empty()) drop_table();
  }
  size_t size() const { return count_; }
  /// The i-th key kept since the last clear(), in the order they were kept.
  std::string_view kept(size_t i) const { return key(keys_[i]); }
  /// The hash the set keeps of a key.
  static uint64_t hash_of(std::string_view bytes);

 private:
  static constexpr size_t listed = 16;
  struct Key {
    size_t at, size;
    uint64_t hash;  // made when the set grows into a table
  };
  std::string_view key(const Key &k) const { return {bytes_.data() + k.at, k.size}; }
  bool find_in_table(std::string_view bytes, uint64_t hash, size_t &slot) const;
  void rebuild_table(size_t slots);
  void grow(size_t size);
  bool keep_if_new_slow();
  void drop_table();
  void add_key(uint64_t hash);  // keeps the pending key

  std::vector<char> bytes_;
  size_t used_ = 0;  // bytes of kept keys
  size_t pending_ = 0, pending_size_ = 0;
  std::vector<Key> keys_;  // the first count_ are in use; the rest keep their room
  size_t count_ = 0;
  size_t match_ = 0;
  std::vector<size_t> table_;  // 0: empty slot; else 1 + index into keys_
};

/// Hashes noted one by one, in blocks of a fixed size (no doubling of one
/// large array), and those that were noted more than once.
class HashList {
 public:
  void push(uint64_t hash) {
    if (blocks_.empty() || blocks_.back().size() == block_size) {
      blocks_.emplace_back();
      blocks_.back().reserve(block_size);
    }
    blocks_.back().push_back(hash);
  }
  /// The hashes noted twice or more, sorted, each once; empties the list.
  std::vector<uint64_t> repeated();

 private:
  static constexpr size_t block_size = size_t{1} << 20;
  std::vector<std::vector<uint64_t>> blocks_;
};

}  // namespace tarn

#endif
