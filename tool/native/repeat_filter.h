// A filter of the line hashes met in one pass, shared by the counting threads,
// that tells which hashes may have come before.
//
// A blocked Bloom filter: each hash sets a few bits in one 64-bit word, with
// one atomic fetch_or, and learns from the word's bits before it whether they
// were all set already. Two copies of a hash set the same bits in the same
// word, and the atomic operations on that word come one after the other,
// whatever the threads: the later copy always sees the earlier one's bits.
// So every hash that repeats is told "maybe met" at least once; a hash met
// once is told so only by chance (other hashes set its bits), which costs a
// held line, never a wrong count. The filter takes a few bits a line, sized
// from the mapping file's size and never more than a few tens of MB, in place
// of the 8 bytes a line (and as much again to sort them) that a list of every
// hash would take.
#ifndef TARN_REPEAT_FILTER_H
#define TARN_REPEAT_FILTER_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace tarn {

class RepeatFilter {
 public:
  /// A filter for about `bytes` bytes of mapping file (bits_per_byte bits a byte, between
  /// the least and the most words).
  explicit RepeatFilter(uint64_t bytes)
      : words_(std::clamp<uint64_t>(bytes * bits_per_byte_num / bits_per_byte_den / 64, least_words, most_words)),
        size_((words_ * sizeof(uint64_t) + huge_page - 1) / huge_page * huge_page) {
    // Zeroed pages, made only where a hash is noted; in huge pages where the
    // system gives them, for the words are met at random all over.
    void *at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    ::madvise(at, size_, MADV_HUGEPAGE);
    bits_ = static_cast<uint64_t *>(at);
  }
  ~RepeatFilter() { ::munmap(bits_, size_); }
  RepeatFilter(const RepeatFilter &) = delete;
  RepeatFilter &operator=(const RepeatFilter &) = delete;
  /// Forgets every hash noted (no thread may note one meanwhile).
  void clear() { std::memset(bits_, 0, words_ * sizeof(uint64_t)); }
  /// Fetches the hash's word ahead of note().
  void prefetch(uint64_t hash) const { __builtin_prefetch(&bits_[word_of(hash)], 1); }
  /// Notes the hash; whether it may have been noted before (true for every
  /// hash noted more than once, and by chance for a few others).
  bool note(uint64_t hash) {
    const uint64_t bits = bits_of(hash);
    std::atomic_ref<uint64_t> word(bits_[word_of(hash)]);
    return (word.fetch_or(bits, std::memory_order_relaxed) & bits) == bits;
  }

 private:
  // 1.2 bits a byte of the file: 12 or more a line on a BED file of 40-byte
  // lines or on a BAM file (10 to 16 compressed bytes a record).
  static constexpr uint64_t bits_per_byte_num = 6, bits_per_byte_den = 5;
  static constexpr uint64_t least_words = 1024, most_words = uint64_t{1} << 22;  // 8 KB to 32 MB
  static constexpr int bits_per_hash = 5;

  // The word from the hash's top 32 bits (any number of words), the bits from its low 30.
  size_t word_of(uint64_t hash) const { return static_cast<size_t>((hash >> 32) * words_ >> 32); }
  static uint64_t bits_of(uint64_t hash) {
    uint64_t bits = 0;
    for (int i = 0; i < bits_per_hash; ++i) bits |= uint64_t{1} << (hash >> (6 * i) & 63);
    return bits;
  }
  static constexpr size_t huge_page = size_t{2} << 20;
  uint64_t words_;
  size_t size_;  // of the mapping, whole huge pages
  uint64_t *bits_ = nullptr;
};

}  // namespace tarn

#endif
