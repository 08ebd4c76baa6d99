// Whole lines of a stream, as the library's line reader cuts them.
#ifndef TARN_WHOLE_LINES_H
#define TARN_WHOLE_LINES_H

#include <cstddef>
#include <cstdio>

namespace tarn {

/// Reads a stream line by line as the library's line reader does (trailing
/// blanks cut, blank lines skipped, a line ending at a NUL byte), but whole:
/// a line longer than the library's line buffer is one line, not pieces.
class WholeLines {
 public:
  explicit WholeLines(FILE *stream) : stream_(stream) {}
  ~WholeLines();
  WholeLines(const WholeLines &) = delete;
  WholeLines &operator=(const WholeLines &) = delete;
  /// The next non-blank line, NUL-terminated and owned by the reader until the
  /// next call; null at the end of the stream.
  char *next();

 private:
  FILE *stream_;
  char *buffer_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace tarn

#endif
