// Read names counted by their 64-bit hashes, in a compact table: both the BAM
// part decoder and SamReads count hits by name with it (see sam_reads.h for
// the cost and the accepted risk of two names sharing a hash).
#ifndef TARN_NAME_TABLE_H
#define TARN_NAME_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn {

inline uint64_t name_rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

/// A 64-bit hash of a read name (a 64-bit multiply-rotate mix with a final
/// avalanche); never 0, which marks an empty table slot.
inline uint64_t name_hash(std::string_view name) {
  const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ (name.size() * c2);
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t k;
    std::memcpy(&k, name.data() + i, 8);
    h ^= name_rotl(k * c1, 31) * c2;
    h = name_rotl(h, 27) * 5 + 0x52dce729;
  }
  uint64_t k = 0;
  for (size_t j = name.size(); j > i; --j) k = (k << 8) | static_cast<unsigned char>(name[j - 1]);
  h ^= name_rotl(k * c1, 31) * c2;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h ? h : 1;
}

/// Name hash -> one byte, in open addressing with linear probing. The table
/// grows by half when four fifths are used, so a name takes 9 bytes a slot,
/// 11 to 17 bytes a distinct name. As a counter, a value of 255 says that the
/// count lives in a side map (counts of 255 and more are rare).
class NameTable {
 public:
  /// The value slot of a name hash, made (0) when `make` and it is new;
  /// nullptr when absent and not made. Valid until the next make.
  uint8_t *find(uint64_t hash, bool make) {
    if (make && (used_ + 1) * 5 > keys_.size() * 4) grow();
    if (keys_.empty()) return nullptr;
    const size_t i = slot_of(hash);
    if (keys_[i] == hash) return &values_[i];
    if (!make) return nullptr;
    keys_[i] = hash;
    ++used_;
    return &values_[i];
  }
  void add_one(uint64_t hash) {
    uint8_t *v = find(hash, true);
    if (*v < 254) {
      ++*v;
    } else if (*v == 254) {
      *v = 255;
      big_[hash] = 255;
    } else {
      ++big_[hash];
    }
  }
  /// The records noted for `hash`; reads only, so threads may ask at once.
  uint64_t count(uint64_t hash) const {
    if (keys_.empty()) return 0;
    const size_t i = slot_of(hash);
    if (keys_[i] != hash) return 0;
    if (values_[i] < 255) return values_[i];
    const auto big = big_.find(hash);
    return big == big_.end() ? 255 : big->second;
  }
  void clear() {
    keys_.clear();
    keys_.shrink_to_fit();
    values_.clear();
    values_.shrink_to_fit();
    big_.clear();
    used_ = 0;
  }

 private:
  // Where `hash` is, or the empty slot where it would go (the table is never full).
  size_t slot_of(uint64_t hash) const {
    size_t i = home(hash, keys_.size());
    while (keys_[i] != 0 && keys_[i] != hash)
      if (++i == keys_.size()) i = 0;
    return i;
  }
  static size_t home(uint64_t hash, size_t n) {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * n) >> 64);
  }
  void grow() {
    const size_t n = std::max<size_t>(1024, keys_.size() + keys_.size() / 2);
    std::vector<uint64_t> keys(n, 0);
    std::vector<uint8_t> values(n, 0);
    for (size_t j = 0; j < keys_.size(); ++j) {
      if (keys_[j] == 0) continue;
      size_t i = home(keys_[j], n);
      while (keys[i] != 0) i = i + 1 == n ? 0 : i + 1;
      keys[i] = keys_[j];
      values[i] = values_[j];
    }
    keys_.swap(keys);
    values_.swap(values);
  }
  std::vector<uint64_t> keys_;
  std::vector<uint8_t> values_;
  std::unordered_map<uint64_t, uint64_t> big_;
  size_t used_ = 0;
};

}  // namespace tarn

#endif
