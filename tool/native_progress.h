// A progress line on standard error, for people watching a long run.
//
// Shown only when standard error is a terminal, on one line that is rewritten
// in place at most a few times a second, and erased at the end; nothing at all
// is written to a log or a pipe.
#ifndef TARN_NATIVE_PROGRESS_H
#define TARN_NATIVE_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarn {

class Progress {
 public:
  /// `loci`: the number of loci being counted. Shown when standard error is a terminal.
  explicit Progress(size_t loci);
  /// Same, but shown only when `shown` is true (for tests).
  Progress(size_t loci, bool shown);
  ~Progress() { done(); }

  /// The reads (lines) read so far and the chromosomes met; redrawn when due.
  void show(uint64_t lines, size_t chromosomes);
  /// Erases the line.
  void done();

 private:
  size_t loci_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace tarn

#endif
