#include "native_index.h"

namespace tarn {

void merge_in_place(std::vector<Region> &regions) {
  std::sort(regions.begin(), regions.end(),
            [](const Region &x, const Region &y) { return x.start < y.start; });
  size_t kept = 0;
  for (const Region &r : regions) {
    if (kept > 0 && r.start <= regions[kept - 1].end)
      regions[kept - 1].end = std::max(regions[kept - 1].end, r.end);
    else
      regions[kept++] = r;
  }
  regions.resize(kept);
}

int64_t union_length(std::vector<Region> &regions) {
  merge_in_place(regions);
  int64_t length = 0;
  for (const Region &r : regions) length += r.end - r.start;
  return length;
}

void SegmentIndex::add(int64_t start, int64_t end, size_t label) {
  pieces_.push_back({start, end, label});
}

void SegmentIndex::build() {
  bounds_.clear();
  first_.clear();
  labels_.clear();
  hint_ = 0;
  for (const Piece &p : pieces_) {
    bounds_.push_back(p.start);
    bounds_.push_back(p.end);
  }
  std::sort(bounds_.begin(), bounds_.end());
  bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());

  // Sweep the end points: at each, the pieces ending there leave the active
  // set and those starting there join it; the segment that begins there is
  // covered by exactly the active pieces.
  std::vector<const Piece *> by_start, by_end;
  for (const Piece &p : pieces_) {
    by_start.push_back(&p);
    by_end.push_back(&p);
  }
  std::sort(by_start.begin(), by_start.end(),
            [](const Piece *x, const Piece *y) { return x->start < y->start; });
  std::sort(by_end.begin(), by_end.end(),
            [](const Piece *x, const Piece *y) { return x->end < y->end; });
  std::vector<size_t> active;
  std::vector<size_t> slot;  // position of each active label in `active`
  size_t s = 0, e = 0;
  first_.reserve(bounds_.size());
  for (size_t i = 0; i + 1 < bounds_.size(); ++i) {
    const int64_t at = bounds_[i];
    for (; e < by_end.size() && by_end[e]->end == at; ++e) {
      const size_t label = by_end[e]->label;
      const size_t k = slot[label];
      active[k] = active.back();
      slot[active[k]] = k;
      active.pop_back();
    }
    for (; s < by_start.size() && by_start[s]->start == at; ++s) {
      const size_t label = by_start[s]->label;
      if (label >= slot.size()) slot.resize(label + 1);
      slot[label] = active.size();
      active.push_back(label);
    }
    first_.push_back(labels_.size());
    labels_.insert(labels_.end(), active.begin(), active.end());
  }
  first_.push_back(labels_.size());
  pieces_.clear();
  pieces_.shrink_to_fit();
}

size_t SegmentIndex::segment_of(int64_t a, size_t &hint) const {
  const size_t last = bounds_.size() - 1;  // segments are 0 .. last - 1
  if (a < bounds_[0]) return 0;
  // Reads in position order stay in the segment of the previous read or move on by one.
  if (hint < last && bounds_[hint] <= a) {
    if (a < bounds_[hint + 1]) return hint;
    if (hint + 1 < last && a < bounds_[hint + 2]) return ++hint;
  }
  hint = static_cast<size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), a) - bounds_.begin()) - 1;
  if (hint >= last) hint = last - 1;
  return hint;
}

bool CoverSet::overlaps(int64_t a, int64_t b, size_t &hint_) const {
  if (regions_.empty()) return false;
  // The first region that ends after a; the read overlaps it when it starts before b.
  if (hint_ >= regions_.size() || regions_[hint_].end <= a ||
      (hint_ > 0 && regions_[hint_ - 1].end > a)) {
    hint_ = static_cast<size_t>(
        std::partition_point(regions_.begin(), regions_.end(),
                             [a](const Region &r) { return r.end <= a; }) -
        regions_.begin());
    if (hint_ == regions_.size()) return false;
  }
  return regions_[hint_].start < b;
}

}  // namespace tarn
