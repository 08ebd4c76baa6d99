// The read lines of a file out of position order that may repeat, for
// counting identical lines once over the whole file.
//
// A hashing pass notes every line's hash in a RepeatFilter, which names the
// hashes that may have been met before: every hash that repeats, and a few
// more. RepeatedHashes is that set. The counting pass then counts every other
// line at once and holds the lines of these hashes in HeldLines, which all the
// counting threads fill at once: each distinct line is kept once, in the room
// of the thread that met it first, with the union of what its copies touch
// (two SAM records of other CIGARs, other blocks, make one line, and the line
// counts in what either touches). A slot of the hash table stands for each
// hash, and a lock for each stripe of slots: few lines are held, and seldom
// two threads meet one stripe at once.
#ifndef TARN_REPEATED_LINES_H
#define TARN_REPEATED_LINES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "counting.h"

namespace tarn {

/// The hashes that may repeat, in an open-addressing table behind a filter
/// of a few bits per hash (one 64-bit word per hash, small enough to stay in
/// the processor's cache): most lines learn from the filter alone that their
/// hash is not in the set, without the cache miss of a probe in the table.
class RepeatedHashes {
 public:
  /// Builds the set of `hashes`, each given once.
  void build(const std::vector<uint64_t> &hashes);
  void prefetch(uint64_t hash) const { __builtin_prefetch(&filter_[word_of(hash)]); }
  /// The hash's slot, below slots(), one for each hash of the set; slots() when it is not in.
  size_t slot_of(uint64_t hash) const {
    const uint64_t bits = bits_of(hash);
    if ((filter_[word_of(hash)] & bits) != bits) return slots();
    if (hash == 0) return zero_ ? table_.size() : slots();
    for (size_t at = mix(hash) & mask_;; at = (at + 1) & mask_) {
      if (table_[at] == hash) return at;
      if (table_[at] == 0) return slots();
    }
  }
  bool contains(uint64_t hash) const { return slot_of(hash) != slots(); }
  /// The number of slots (the hash 0, which marks a free slot in the table, has the last).
  size_t slots() const { return table_.size() + 1; }
  size_t size() const { return size_; }

 private:
  // The slot from other bits than the filter's word.
  static size_t mix(uint64_t h) { return static_cast<size_t>(h * 0x9e3779b97f4a7c15ull >> 17); }
  size_t word_of(uint64_t h) const { return static_cast<size_t>(h >> 20) & filter_mask_; }
  static uint64_t bits_of(uint64_t h) {
    return uint64_t{1} << (h & 63) | uint64_t{1} << (h >> 6 & 63) | uint64_t{1} << (h >> 12 & 63);
  }
  std::vector<uint64_t> table_ = std::vector<uint64_t>(1, 0);
  size_t mask_ = 0;
  std::vector<uint64_t> filter_ = std::vector<uint64_t>(1, 0);
  size_t filter_mask_ = 0;
  bool zero_ = false;
  size_t size_ = 0;
};

/// The distinct lines of the hashes of a RepeatedHashes, filled by several threads.
class HeldLines {
 public:
  /// One thread's room for the lines it holds first: it must outlive the HeldLines.
  class Room {
   public:
    Room() = default;
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

   private:
    friend class HeldLines;
    void *take(size_t size);
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0, block_size_ = 0;
    std::deque<std::vector<size_t>> more_;  // labels later copies added
  };

  explicit HeldLines(const RepeatedHashes &hashes);
  const RepeatedHashes &hashes() const { return hashes_; }
  /// Forgets every line held (a pass given up; its rooms may go).
  void clear() { std::fill(heads_.begin(), heads_.end(), nullptr); }
  /// Holds a copy of a line whose hash is in the set: its key (the line over
  /// the whole file), the labels it touches and what it counts in.
  void hold(std::string_view key, uint64_t hash, std::span<const size_t> labels, char strand,
            const NameCounts &counts, Room &room);
  /// Calls each(labels, strand, counts) once for every distinct line held,
  /// with the labels any of its copies touches, each once. Not while lines are held.
  template <class Each>
  void for_each(Each each) const {
    std::vector<size_t> all;
    for (const Line *first : heads_)
      for (const Line *line = first; line; line = line->next) {
        std::span<const size_t> labels = line->labels();
        if (line->more) {
          all.assign(labels.begin(), labels.end());
          all.insert(all.end(), line->more->begin(), line->more->end());
          labels = all;
        }
        each(labels, line->strand, line->counts);
      }
  }

 private:
  // A distinct line, its key and the labels of its first copy after it.
  struct Line {
    Line *next;  // another line of the same hash
    NameCounts counts;
    std::vector<size_t> *more;  // labels only later copies touch, in the room of the thread that added them
    uint32_t key_size, label_count;
    char strand;
    std::string_view key() const { return {reinterpret_cast<const char *>(this + 1), key_size}; }
    std::span<const size_t> labels() const;
  };
  static constexpr size_t stripes = 1024;
  const RepeatedHashes &hashes_;
  std::vector<Line *> heads_;  // by slot
  std::unique_ptr<std::array<std::mutex, stripes>> locks_ = std::make_unique<std::array<std::mutex, stripes>>();
};

}  // namespace tarn

#endif
