// Reading an input file line by line, plain or gzip-compressed.
//
// A LineSource reads the file in large blocks into one buffer and hands out
// each line as a view into that buffer, so a line costs no allocation and no
// copy. A line that does not fit the buffer makes the buffer grow: there is no
// limit on line length. A file that starts with the gzip magic bytes (1f 8b)
// is inflated on the fly with zlib, member after member, so concatenated and
// block-compressed (bgzip) files read as their whole text.
#ifndef TARN_LINE_SOURCE_H
#define TARN_LINE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "short_line.h"

namespace tarn {

class LineSource {
 public:
  LineSource();
  ~LineSource();
  LineSource(const LineSource &) = delete;
  LineSource &operator=(const LineSource &) = delete;

  /// Opens the file; false with error() set when it cannot be opened or read.
  bool open(const std::string &path);

  /// The next line, without its line feed (a carriage return stays). The view
  /// is valid until the next call, and line_padding bytes from its start may
  /// be read (whatever lies beyond the line). False at the end of the input
  /// and on a read or decompression error; error() tells them apart.
  bool next(std::string_view &line);
  static constexpr size_t line_padding = 128;

  /// The same, and for a line shorter than 64 characters with its line feed
  /// in the buffer, its scan (short_line.h) made while looking for the line
  /// feed: `scanned` tells whether `s` holds it.
  bool next(std::string_view &line, ShortLine &s, bool &scanned) {
    if (short_lines_scanned && end_ - begin_ >= 64) {
      const char *p = buffer_.data() + begin_;
      const size_t n = scan_line_at(p, end_ - begin_, s);
      if (n < 64) {
        line = std::string_view(p, n);
        begin_ += n + 1;
        scanned = true;
        return true;
      }
    }
    scanned = false;
    return next(line);
  }

  /// Starts again at the first line. Only for regular files (see seekable()).
  bool rewind();

  bool compressed() const { return compressed_; }
  /// Whether the file can be read a second time (a regular file, not a pipe).
  bool seekable() const { return seekable_; }
  /// Bytes taken from the file so far (compressed bytes for a gzip file).
  uint64_t file_bytes() const { return file_bytes_; }
  /// Empty unless opening or reading failed; then says why, naming the file.
  const std::string &error() const { return error_; }

 private:
  struct Inflater;

  size_t capacity() const { return buffer_.size() - line_padding; }  // room for text
  bool fill();           // appends more text to the buffer; false at end or error
  bool read_plain();     // one read() into the free part of the buffer
  bool read_inflated();  // inflates into the free part of the buffer
  bool fail(const std::string &why);
  void close();

  int fd_ = -1;
  std::string path_;
  bool compressed_ = false;
  bool seekable_ = false;
  bool at_end_ = false;
  uint64_t file_bytes_ = 0;
  std::string error_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte of the buffer
  size_t end_ = 0;    // one past the last byte of text in the buffer
  std::unique_ptr<Inflater> inflater_;
};

/// The whole text of a file, plain or gzip; false with `error` set on failure.
bool read_whole_file(const std::string &path, std::string &text, std::string &error);

/// Whether a regular file starts with the gzip magic bytes; false when it
/// cannot be read or is no regular file (a pipe is not read to find out).
bool is_gzip_file(const std::string &path);

/// Whether the path names a regular file.
bool is_regular_file(const std::string &path);

}  // namespace tarn

#endif
