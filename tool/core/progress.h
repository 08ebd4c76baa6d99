// A progress line on standard error, for people watching a long run.
//
// Shown only when standard error is a terminal: one line, rewritten in place
// at most four times a second and erased at the end. Nothing is written when
// standard error is a log file or a pipe.
#ifndef TARN_PROGRESS_H
#define TARN_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tarn {

class Progress {
 public:
  /// Shown when standard error is a terminal.
  Progress();
  /// Shown on `to` when `shown` (for tests).
  Progress(FILE *to, bool shown);
  ~Progress() { done(); }
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  /// One more locus counted and written (an engine that counts locus by locus).
  void locus_counted();
  /// Reads read so far, chromosomes met and loci being counted (an engine
  /// that counts every locus in one pass over the reads).
  void reads_read(uint64_t reads, size_t chromosomes, size_t loci);
  /// Erases the line.
  void done();
  /// Names what is counted at the start of the line (a sample of many).
  void set_label(std::string label) { label_ = std::move(label); }

 private:
  bool due();  // whether to redraw now
  void draw(const char *text);

  FILE *to_;
  bool shown_;
  bool drawn_ = false;
  size_t loci_counted_ = 0;
  std::string label_;  // with ": " after it when shown
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace tarn

#endif
