#include "line_source.h"

#include "gzip_inflater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn {

namespace {

// Large enough that a read() or an inflate() call is worth its overhead, small
// enough to stay in the processor's cache while its lines are parsed.
constexpr size_t initial_buffer = size_t{1} << 20;
// A part read by one of several threads: each thread has a buffer.
constexpr size_t range_buffer = size_t{1} << 18;

bool gzip_magic(const unsigned char *p) { return p[0] == 0x1f && p[1] == 0x8b; }

// read() that retries after signals; -1 on error.
ssize_t read_some(int fd, void *into, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// pread() that retries after signals and short reads; false on error.
bool read_exactly_at(int fd, void *into, size_t size, uint64_t at) {
  auto *p = static_cast<char *>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, p, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

uint32_t little_endian(const unsigned char *p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

constexpr size_t bgzf_header = 18;  // with the one BC subfield bgzip writes
constexpr size_t bgzf_max_block = 65536;

}  // namespace

bool scan_bgzf_blocks(int fd, uint64_t file_size, std::vector<BgzfBlock> &blocks) {
  blocks.clear();
  uint64_t at = 0, text = 0;
  unsigned char head[bgzf_header];
  while (at < file_size) {
    if (file_size - at < bgzf_header + 8 || !read_exactly_at(fd, head, bgzf_header, at)) return false;
    // gzip, deflate, FEXTRA only, XLEN 6 holding BC with two bytes: BSIZE.
    if (head[0] != 0x1f || head[1] != 0x8b || head[2] != 8 || head[3] != 4 ||
        little_endian(head + 10, 2) != 6 || head[12] != 'B' || head[13] != 'C' ||
        little_endian(head + 14, 2) != 2)
      return false;
    const uint32_t size = little_endian(head + 16, 2) + 1;
    unsigned char isize[4];
    if (size < bgzf_header + 8 || size > file_size - at || !read_exactly_at(fd, isize, 4, at + size - 4))
      return false;
    const uint32_t text_size = little_endian(isize, 4);
    if (text_size > bgzf_max_block) return false;
    blocks.push_back({at, size, text_size, text});
    at += size;
    text += text_size;
  }
  return !blocks.empty();
}

// The BGZF blocks of a part, read and inflated one at a time.
struct LineSource::BlockReader {
  const std::vector<BgzfBlock> *blocks = nullptr;
  size_t next = 0;
  std::vector<unsigned char> in = std::vector<unsigned char>(bgzf_max_block);
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  BlockReader() = default;
  BlockReader(const BlockReader &) = delete;
  BlockReader &operator=(const BlockReader &) = delete;
  ~BlockReader() { libdeflate_free_decompressor(d); }
};

LineSource::LineSource() = default;
LineSource::~LineSource() { close(); }

void LineSource::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LineSource::fail(const std::string &why) {
  error_ = path_ + ": " + why;
  at_end_ = true;
  return false;
}

void LineSource::reset(const std::string &path) {
  close();
  path_ = path;
  error_.clear();
  at_end_ = false;
  cut_ = false;
  compressed_ = false;
  seekable_ = false;
  begin_ = end_ = 0;
  file_bytes_ = 0;
  inflater_.reset();
  blocks_.reset();
  limited_ = false;
  shared_fd_ = -1;
  read_at_ = base_ = limit_ = 0;
  tee_fd_ = -1;
  tee_error_.clear();
}

void LineSource::make_room(size_t size) {
  if (buffer_.size() < size + line_padding) buffer_.resize(size + line_padding);
}

bool LineSource::open_range(int fd, const std::string &path, uint64_t begin, uint64_t limit) {
  reset(path);
  make_room(range_buffer);
  limited_ = true;
  shared_fd_ = fd;
  read_at_ = base_ = begin;
  limit_ = limit;
  std::string_view skipped;
  if (begin > 0) next_line(skipped);  // the line the part starts inside belongs to the part before
  return error_.empty();
}

bool LineSource::open_bgzf_range(int fd, const std::string &path, const std::vector<BgzfBlock> &blocks,
                                 size_t first, uint64_t limit) {
  reset(path);
  make_room(range_buffer);
  limited_ = true;
  shared_fd_ = fd;
  compressed_ = true;
  blocks_ = std::make_unique<BlockReader>();
  blocks_->blocks = &blocks;
  blocks_->next = first;
  base_ = first < blocks.size() ? blocks[first].text_offset : 0;
  limit_ = limit;
  std::string_view skipped;
  if (base_ > 0) next_line(skipped);
  return error_.empty();
}

bool LineSource::next_chunk(std::vector<char> &chunk, size_t target) {
  // Room for twice the target: a fill rarely ends just past it, and each
  // chunk handed on costs its taker a wake-up and its part's edges.
  make_room(2 * target);
  for (;;) {
    const size_t unread = end_ - begin_;
    if (unread >= target || at_end_) {
      const char *from = buffer_.data() + begin_;
      const void *nl = unread ? ::memrchr(from, '\n', unread) : nullptr;
      const size_t take = nl ? static_cast<const char *>(nl) - from + 1 : (at_end_ ? unread : 0);
      if (take > 0 && begin_ == 0) {
        hand_over(chunk, take);
        return true;
      }
      if (take > 0) {
        chunk.resize(take + line_padding);
        std::memcpy(chunk.data(), from, take);
        std::memset(chunk.data() + take, 0, line_padding);
        begin_ += take;
        return true;
      }
      if (at_end_) return false;
    }
    // No line feed in more than the limit (the target is below it): a line
    // too long, kept cut to one byte beyond the limit, so its reader sees it so.
    if (line_limit_ && unread > line_limit_ + 1) {
      drop_rest_of_line(line_limit_ + 1);
      if (!error_.empty()) return false;
      continue;
    }
    if (!fill() && !error_.empty()) return false;
  }
}

// The buffer's first `take` bytes (whole lines) become the chunk without a
// copy; the chunk's storage becomes the buffer, the partial line after them
// moved to its front.
void LineSource::hand_over(std::vector<char> &chunk, size_t take) {
  const size_t size = buffer_.size(), rest = end_ - take;
  chunk.swap(buffer_);
  if (buffer_.size() < size) buffer_.resize(size);
  std::memcpy(buffer_.data(), chunk.data() + take, rest);
  base_ += take;
  begin_ = 0;
  end_ = rest;
  chunk.resize(take + line_padding);
  std::memset(chunk.data() + take, 0, line_padding);
}

void LineSource::adopt(std::vector<char> &chunk, size_t text_size, const std::string &path) {
  reset(path);
  if (chunk.size() < text_size + line_padding) chunk.resize(text_size + line_padding);
  buffer_.swap(chunk);
  end_ = text_size;
  at_end_ = true;
}

bool LineSource::open(const std::string &path) {
  reset(path);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail(std::strerror(errno));
  return start({});
}

bool LineSource::open_stream(int fd, const std::string &path, std::string_view head) {
  reset(path);
  fd_ = fd;
  return start(head);
}

// `head`: bytes already taken from fd_, the first of the file.
bool LineSource::start(std::string_view head) {
  make_room(std::max(initial_buffer, head.size()));
  struct stat st {};
  seekable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);

  // The first two bytes decide how the rest is read.
  std::string first(head.substr(0, 2));
  while (first.size() < 2) {
    char c[2];
    const ssize_t n = read_some(fd_, c, 2 - first.size());
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    first.append(c, static_cast<size_t>(n));
  }
  std::string topped;  // head, with what was read to make up its first two bytes
  if (head.size() < first.size()) head = topped = first;
  file_bytes_ = head.size();
  compressed_ = head.size() >= 2 && gzip_magic(reinterpret_cast<const unsigned char *>(head.data()));
  if (compressed_) {
    inflater_ = std::make_unique<GzipInflater>(head);
  } else {
    if (!head.empty()) std::memcpy(buffer_.data(), head.data(), head.size());  // an empty view may hold no pointer
    end_ = head.size();
    if (head.size() < 2) at_end_ = true;
  }
  return true;
}

bool LineSource::rewind() {
  if (fd_ < 0 || !seekable_) return false;
  const std::string path = path_;
  return open(path);
}

bool LineSource::read_plain() {
  char *into = buffer_.data() + end_;
  const size_t room = capacity() - end_;
  const ssize_t n = tee_fd_ >= 0 ? read_teed(into, room) : read_some(fd_, into, room);
  if (n < 0) return fail(std::strerror(errno));
  if (n == 0) {
    at_end_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  file_bytes_ += static_cast<uint64_t>(n);
  return true;
}

// tee(2) waits for bytes in the input pipe (0 at its end) and duplicates up
// to `size` of them; the read then takes exactly those.
ssize_t LineSource::read_teed(char *into, size_t size) {
  ssize_t teed;
  do teed = ::tee(fd_, tee_fd_, size, 0);
  while (teed < 0 && errno == EINTR);
  if (teed < 0) {
    tee_error_ = std::string("tee: ") + std::strerror(errno);
    tee_fd_ = -1;
    return read_some(fd_, into, size);
  }
  size_t got = 0;
  while (got < static_cast<size_t>(teed)) {
    const ssize_t n = read_some(fd_, into + got, static_cast<size_t>(teed) - got);
    if (n < 0) return -1;
    if (n == 0) break;  // cannot be: the bytes were in the pipe
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool LineSource::read_inflated() {
  size_t made = 0;
  std::string why;
  const GzipInflater::Outcome got = inflater_->inflate(fd_, buffer_.data() + end_, capacity() - end_, made, why);
  file_bytes_ = inflater_->bytes_read();
  if (got == GzipInflater::Outcome::error) return fail(why);
  if (got == GzipInflater::Outcome::end) {
    at_end_ = true;
    return false;
  }
  end_ += made;
  return true;
}

bool LineSource::read_at() {
  for (;;) {
    const ssize_t n = ::pread(shared_fd_, buffer_.data() + end_, capacity() - end_, static_cast<off_t>(read_at_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    end_ += static_cast<size_t>(n);
    read_at_ += static_cast<uint64_t>(n);
    file_bytes_ += static_cast<uint64_t>(n);
    return true;
  }
}

bool LineSource::read_block() {
  BlockReader &r = *blocks_;
  for (;;) {
    if (r.next >= r.blocks->size()) {
      at_end_ = true;
      return false;
    }
    const BgzfBlock &b = (*r.blocks)[r.next++];
    if (capacity() - end_ < b.text_size) buffer_.resize(end_ + b.text_size + line_padding);
    if (!read_exactly_at(shared_fd_, r.in.data(), b.size, b.offset))
      return fail(errno ? std::strerror(errno) : "the file ends inside a compressed block");
    file_bytes_ += b.size;
    const unsigned char *payload = r.in.data() + bgzf_header;
    const size_t payload_size = b.size - bgzf_header - 8;
    unsigned char *out = reinterpret_cast<unsigned char *>(buffer_.data() + end_);
    size_t made = 0;
    if (libdeflate_deflate_decompress(r.d, payload, payload_size, out, b.text_size, &made) !=
            LIBDEFLATE_SUCCESS ||
        made != b.text_size ||
        libdeflate_crc32(0, out, made) != little_endian(r.in.data() + b.size - 8, 4))
      return fail("corrupt compressed data (a damaged BGZF block)");
    if (made == 0) continue;  // the empty block at the end
    end_ += made;
    return true;
  }
}

bool LineSource::fill() {
  if (at_end_) return false;
  // Move the unread part to the front; grow when a single line fills the buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    base_ += begin_;
    begin_ = 0;
  }
  if (end_ == capacity()) buffer_.resize(capacity() * 2 + line_padding);
  if (blocks_) return read_block();
  if (limited_) return read_at();
  return compressed_ ? read_inflated() : read_plain();
}

bool LineSource::next(std::string_view &line) {
  if (past_limit()) return false;
  return next_line(line);
}

bool LineSource::next_line(std::string_view &line) {
  cut_ = false;
  size_t scanned = begin_;  // no line feed before this offset
  for (;;) {
    const char *base = buffer_.data();
    if (const void *nl = std::memchr(base + scanned, '\n', end_ - scanned)) {
      const size_t at = static_cast<const char *>(nl) - base;
      line = std::string_view(base + begin_, at - begin_);
      begin_ = at + 1;
      return cut_to_limit(line);
    }
    const size_t unread = end_ - begin_;
    if (line_limit_ && unread > line_limit_ && !at_end_) {
      drop_rest_of_line(line_limit_ + 1);  // its line feed (if any) now follows what is kept
      if (!error_.empty()) return false;
      scanned = begin_ + line_limit_ + 1;
      continue;
    }
    if (!fill()) {
      if (!error_.empty() || begin_ == end_) return false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);  // last line, no line feed
      begin_ = end_;
      return cut_to_limit(line);
    }
    scanned = begin_ + unread;
  }
}

bool LineSource::cut_to_limit(std::string_view &line) {
  if (line_limit_ && line.size() > line_limit_) {
    line = line.substr(0, line_limit_);
    cut_ = true;
  }
  return true;
}

// The line at begin_ has no line feed in the buffer and is longer than the
// limit: its first `keep` bytes stay; the rest is read and dropped up to its
// line feed, which then follows them (unless the input ends or fails first).
// base_ counts the dropped bytes, so the offsets of the lines after it hold.
void LineSource::drop_rest_of_line(size_t keep) {
  base_ += end_ - (begin_ + keep);
  end_ = begin_ + keep;
  while (fill()) {
    char *from = buffer_.data() + begin_ + keep;
    const size_t got = end_ - (begin_ + keep);
    if (const void *nl = std::memchr(from, '\n', got)) {
      const size_t dropped = static_cast<const char *>(nl) - from;
      std::memmove(from, nl, got - dropped);
      end_ -= dropped;
      base_ += dropped;
      return;
    }
    base_ += got;
    end_ = begin_ + keep;
  }
}

bool read_whole_file(const std::string &path, std::string &text, std::string &error) {
  LineSource source;
  text.clear();
  if (!source.open(path)) {
    error = source.error();
    return false;
  }
  std::string_view line;
  while (source.next(line)) {
    text.append(line);
    text.push_back('\n');
  }
  error = source.error();
  return error.empty();
}

bool is_regular_file(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_gzip_file(const std::string &path) {
  if (!is_regular_file(path)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[2];
  const bool gz = read_some(fd, head, 2) == 2 && gzip_magic(head);
  ::close(fd);
  return gz;
}

}  // namespace tarn
