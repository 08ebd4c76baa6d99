// The interval type of the read rules and the counting: a stretch of one
// reference sequence, as aligned blocks and loci are measured.
#ifndef TARN_READ_INTERVAL_H
#define TARN_READ_INTERVAL_H

#include <cstdint>

namespace tarn {

/// A half-open stretch [start, end) of the locus chromosome.
struct Region {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const Region &) const = default;
};

}  // namespace tarn

#endif
