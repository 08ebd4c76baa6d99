// Interval indexes over the loci of one chromosome, for a stream of short reads.
//
// The gene models are few and the reads many, so the work goes into the index.
// SegmentIndex cuts the chromosome at every end point of its labelled
// intervals into elementary segments and keeps, for each segment, the labels
// of the intervals that cover it. A read [a, b) then costs one search for the
// segment holding a (a step from the previous read's segment when the reads
// come in position order) and a walk over the few segments before b, reading
// their labels: no interval is compared to the read at all. A label can
// appear in several segments a read touches; the caller drops the repeats.
//
// CoverSet answers only whether a read shares a base with any of a set of
// intervals (the clusters), from their merged, sorted union.
//
// Lifecycle of both: add() every interval, build() once, then query. After
// build() both are read only: queries from several threads at once are safe
// when each thread passes a cursor of its own (the segment or region of its
// previous query, which makes reads in position order cheap).
#ifndef TARN_NATIVE_INDEX_H
#define TARN_NATIVE_INDEX_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "counting.h"

namespace tarn {

/// Sorts the regions and merges those that overlap or touch, in place; the
/// merged regions are disjoint and in start order.
void merge_in_place(std::vector<Region> &regions);

/// The number of bases the regions cover (each base once); sorts them in place.
int64_t union_length(std::vector<Region> &regions);

class SegmentIndex {
 public:
  /// A half-open interval [start, end), start < end, carrying `label`. The
  /// intervals of one label must not overlap (merge them first).
  void add(int64_t start, int64_t end, size_t label);
  void build();
  bool empty() const { return bounds_.size() < 2; }

  /// Calls take(label) for each label of each segment that shares a base with
  /// [a, b), a < b; a label repeats when it covers several of those segments.
  /// `cursor`: the caller's own, 0 at first.
  template <class Take>
  void for_each_label(int64_t a, int64_t b, size_t &cursor, Take &&take) const {
    for_each_label(segments_of(a, b, cursor), take);
  }

  /// Segments [first, last) of the index; first == last for none.
  struct Span {
    size_t first = 0, last = 0;
    bool operator==(const Span &) const = default;
  };
  /// The segments that share a base with [a, b), a < b: reads that fall in
  /// the same ones touch the same labels. `cursor` as for for_each_label.
  Span segments_of(int64_t a, int64_t b, size_t &cursor) const {
    if (empty() || b <= bounds_.front() || a >= bounds_.back()) return {};
    Span s;
    s.first = s.last = segment_of(a, cursor);
    while (s.last + 1 < bounds_.size() && bounds_[s.last] < b) ++s.last;
    return s;
  }
  /// Calls take(label) for each label of each segment of `s`, in segment order.
  template <class Take>
  void for_each_label(Span s, Take &&take) const {
    if (s.first == s.last) return;
    for (size_t k = first_[s.first]; k < first_[s.last]; ++k) take(labels_[k]);
  }
  /// The same with the index's own cursor (one thread only).
  template <class Take>
  void for_each_label(int64_t a, int64_t b, Take &&take) {
    for_each_label(a, b, hint_, take);
  }

  /// Label entries kept over all segments (the index's size).
  size_t label_entries() const { return labels_.size(); }

 private:
  // The segment holding a, or segment 0 for a before the first end point.
  size_t segment_of(int64_t a, size_t &hint) const;

  struct Piece {
    int64_t start, end;
    size_t label;
  };
  std::vector<Piece> pieces_;
  std::vector<int64_t> bounds_;   // segment i is [bounds_[i], bounds_[i + 1])
  std::vector<size_t> first_;     // labels of segment i: labels_[first_[i], first_[i + 1])
  std::vector<size_t> labels_;
  size_t hint_ = 0;               // the segment of the previous query
};

class CoverSet {
 public:
  void add(int64_t start, int64_t end) { regions_.push_back({start, end}); }
  void build() { merge_in_place(regions_); }
  /// Whether [a, b) shares a base with some interval; `cursor` the caller's own.
  bool overlaps(int64_t a, int64_t b, size_t &cursor) const;
  bool overlaps(int64_t a, int64_t b) { return overlaps(a, b, hint_); }

 private:
  std::vector<Region> regions_;
  size_t hint_ = 0;
};

}  // namespace tarn

#endif
