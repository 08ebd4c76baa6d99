// A progress line on standard error, for people watching a long run.
//
// Shown only when standard error is a terminal: one line, rewritten in place
// at most four times a second and erased at the end. Nothing is written when
// standard error is a log file or a pipe. While a file is read, the line shows
// the share of it read (by bytes taken from the file, compressed bytes for a
// compressed file) and the time left at the pace of the pass so far; a pass
// after the first names itself.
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
  /// that counts every locus in passes over the reads), and the share of the
  /// file read in this pass (0 to 1; negative when unknown, as for a pipe).
  void reads_read(uint64_t reads, size_t chromosomes, size_t loci, double share = -1);
  /// A further pass over the input begins; `name` says which
  /// ("counting records per name: pass 2 of 2").
  void start_pass(std::string name);
  /// The name of the pass being read ("" for the first).
  const std::string &pass() const { return pass_; }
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
  bool redraw_now_ = false;  // the next figures are drawn whenever they come
  size_t loci_counted_ = 0;
  std::string label_;  // with ": " after it when shown
  std::string pass_;   // the pass after the first being read, or ""
  std::chrono::steady_clock::time_point start_, last_, pass_start_;
};

}  // namespace tarn

#endif
