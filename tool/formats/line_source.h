// Reading an input file line by line, plain or gzip-compressed.
//
// A LineSource reads the file in large blocks into one buffer and hands out
// each line as a view into that buffer, so a line costs no allocation and no
// copy. A line that does not fit the buffer makes the buffer grow, up to the
// source's line limit when it has one: a longer line is handed out cut to the
// limit (cut() tells), and the rest of it is read and dropped, never held. A
// file that starts with the gzip magic bytes (1f 8b)
// is inflated on the fly (gzip_inflater.h), member after member, so concatenated and
// block-compressed (bgzip) files read as their whole text; a BGZF file that
// does not end with its empty end-of-file block was cut, and fails.
//
// For reading one file on several threads a LineSource can also stand for a
// part of the text (open_range, open_bgzf_range): the part owns the lines
// whose preceding line feed lies in [begin, limit) (the file's first line
// belongs to the part that begins at 0). It skips the line it starts inside
// and reads on past `limit` to the end of its last line, so parts cut at any
// byte offsets give every line of the file exactly once. A stream that cannot
// be cut (a pipe, a plain gzip file) is read by one LineSource in chunks of
// whole lines (next_chunk) that another LineSource then reads (adopt).
#ifndef TARN_LINE_SOURCE_H
#define TARN_LINE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "short_line.h"

namespace tarn {

class GzipInflater;

/// Why a BGZF file (bgzip, BAM) or a CRAM file is refused when it does not
/// end with the end-of-file marker of its format (an empty last block).
inline constexpr const char *missing_eof_marker =
    "the file is truncated or damaged (it ends without its end-of-file marker)";

/// One block of a BGZF (bgzip) file: where it lies and the text it holds.
struct BgzfBlock {
  uint64_t offset = 0;       // in the file
  uint32_t size = 0;         // compressed bytes, header and trailer included
  uint32_t text_size = 0;    // its text (the trailer's ISIZE)
  uint64_t text_offset = 0;  // where its text begins in the whole text
};

/// The blocks of a BGZF file read through `fd` (a regular file of `file_size`
/// bytes): false unless the whole file is a chain of well-formed BGZF block
/// headers (then it is read as an ordinary gzip stream instead). The chain
/// ends with the empty end-of-file block unless the file was cut.
bool scan_bgzf_blocks(int fd, uint64_t file_size, std::vector<BgzfBlock> &blocks);

class LineSource {
 public:
  LineSource();
  ~LineSource();
  LineSource(const LineSource &) = delete;
  LineSource &operator=(const LineSource &) = delete;

  /// Opens the file; false with error() set when it cannot be opened or read.
  bool open(const std::string &path);
  /// Reads the file open on `fd` (a pipe, say), whose first bytes, `head`,
  /// were already taken from it; the source owns `fd` from now on (closed
  /// even when this fails). `path` names the file in messages.
  bool open_stream(int fd, const std::string &path, std::string_view head);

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
    if (past_limit()) return false;
    if (short_lines_scanned && end_ - begin_ >= 64) {
      const char *p = buffer_.data() + begin_;
      const size_t n = scan_line_at(p, end_ - begin_, s);
      if (n < 64) {
        line = std::string_view(p, n);
        begin_ += n + 1;
        scanned = true;
        cut_ = false;
        return true;
      }
    }
    scanned = false;
    return next(line);
  }

  /// Lines longer than `most` bytes (0: no limit, the default) are handed out
  /// cut to `most` bytes. Kept by every open.
  void set_line_limit(size_t most) { line_limit_ = most; }
  /// Whether the line handed out last was longer than the limit, and cut.
  bool cut() const { return cut_; }

  /// Starts again at the first line. Only for regular files (see seekable()).
  bool rewind();

  /// The lines of plain text read with pread() from `fd` (not owned, shared
  /// with other sources) that a part [begin, limit) owns; `path` names the
  /// file in messages.
  bool open_range(int fd, const std::string &path, uint64_t begin, uint64_t limit);
  /// The same for the text of a BGZF file: the part begins with the text of
  /// blocks[first] and ends at the text offset `limit`; the blocks after it
  /// are read as far as its last line needs. `blocks` must outlive the reading.
  bool open_bgzf_range(int fd, const std::string &path, const std::vector<BgzfBlock> &blocks,
                       size_t first, uint64_t limit);
  /// Whole lines of the rest of the input, at least `target` bytes of them
  /// unless the input ends first, into `chunk` (resized to their size plus
  /// line_padding). False at the end and on an error (see error()).
  bool next_chunk(std::vector<char> &chunk, size_t target);
  /// Reads `text_size` bytes of `chunk` (which holds line_padding more), as
  /// next_chunk made it; the source's previous buffer is left in `chunk`.
  void adopt(std::vector<char> &chunk, size_t text_size, const std::string &path);

  /// Before each read of the stream's plain text, its bytes are duplicated
  /// into the pipe `fd` (not owned) with tee(2), which copies nothing: the
  /// stream must be a pipe. When tee fails, tee_error() says why and the
  /// duplicating stops (the reading goes on).
  void set_tee(int fd) { tee_fd_ = fd; }
  const std::string &tee_error() const { return tee_error_; }
  /// The descriptor the stream is read from (-1 for a range).
  int descriptor() const { return fd_; }

  bool compressed() const { return compressed_; }
  /// Whether the file can be read a second time (a regular file, not a pipe).
  bool seekable() const { return seekable_; }
  /// Bytes taken from the file so far (compressed bytes for a gzip file).
  uint64_t file_bytes() const { return file_bytes_; }
  /// Empty unless opening or reading failed; then says why, naming the file.
  const std::string &error() const { return error_; }

 private:
  struct BlockReader;

  // A part's next line begins after its limit: it belongs to the next part.
  bool past_limit() const { return limited_ && base_ + begin_ > limit_; }
  bool next_line(std::string_view &line);  // next() without the limit

  size_t capacity() const { return buffer_.size() - line_padding; }  // room for text
  bool start(std::string_view head);  // the rest of open: how the text is read
  bool fill();           // appends more text to the buffer; false at end or error
  void drop_rest_of_line(size_t keep);  // keeps `keep` bytes of the line at begin_
  bool cut_to_limit(std::string_view &line);  // true; cuts a line beyond the limit
  bool read_plain();     // one read() into the free part of the buffer
  ssize_t read_teed(char *into, size_t size);  // read() after tee(2); -1 on error
  bool read_inflated();  // inflates into the free part of the buffer
  bool read_at();        // one pread() of a range into the buffer
  bool read_block();     // inflates the next BGZF block of a range into the buffer
  void reset(const std::string &path);
  void make_room(size_t size);  // a buffer for `size` bytes of text, at least
  void hand_over(std::vector<char> &chunk, size_t take);  // next_chunk without a copy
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
  std::unique_ptr<GzipInflater> inflater_;
  // A part of the text (open_range, open_bgzf_range).
  bool limited_ = false;
  int shared_fd_ = -1;     // read with pread(), not owned
  uint64_t read_at_ = 0;   // next file offset to read (plain ranges)
  uint64_t base_ = 0;      // text offset of buffer_[0]
  uint64_t limit_ = 0;
  std::unique_ptr<BlockReader> blocks_;
  size_t line_limit_ = 0;  // set_line_limit
  bool cut_ = false;
  int tee_fd_ = -1;  // set_tee
  std::string tee_error_;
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
