#include "line_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace tarn {

namespace {

// Large enough that a read() or an inflate() call is worth its overhead, small
// enough to stay in the processor's cache while its lines are parsed.
constexpr size_t initial_buffer = size_t{1} << 20;
constexpr size_t compressed_block = size_t{1} << 18;

bool gzip_magic(const unsigned char *p) { return p[0] == 0x1f && p[1] == 0x8b; }

// read() that retries after signals; -1 on error.
ssize_t read_some(int fd, void *into, size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

// zlib's state for one gzip file and the compressed bytes not yet inflated.
struct LineSource::Inflater {
  z_stream stream{};
  std::vector<unsigned char> in = std::vector<unsigned char>(compressed_block);
  bool file_done = false;    // read() has returned 0
  bool member_done = false;  // the last member inflated so far is complete

  Inflater() { inflateInit2(&stream, 16 + MAX_WBITS); }  // gzip wrapper only
  ~Inflater() { inflateEnd(&stream); }
  void restart() {
    inflateReset(&stream);
    stream.avail_in = 0;
    file_done = false;
    member_done = false;
  }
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

bool LineSource::open(const std::string &path) {
  close();
  path_ = path;
  error_.clear();
  at_end_ = false;
  begin_ = end_ = 0;
  file_bytes_ = 0;
  inflater_.reset();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail(std::strerror(errno));
  struct stat st {};
  seekable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (buffer_.size() < initial_buffer + line_padding) buffer_.resize(initial_buffer + line_padding);

  // The first two bytes decide how the rest is read.
  unsigned char head[2];
  size_t got = 0;
  while (got < 2) {
    const ssize_t n = read_some(fd_, head + got, 2 - got);
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  file_bytes_ = got;
  compressed_ = got == 2 && gzip_magic(head);
  if (compressed_) {
    inflater_ = std::make_unique<Inflater>();
    std::memcpy(inflater_->in.data(), head, 2);
    inflater_->stream.next_in = inflater_->in.data();
    inflater_->stream.avail_in = 2;
  } else {
    for (size_t i = 0; i < got; ++i) buffer_[i] = static_cast<char>(head[i]);
    end_ = got;
    if (got < 2) at_end_ = true;
  }
  return true;
}

bool LineSource::rewind() {
  if (fd_ < 0 || !seekable_) return false;
  const std::string path = path_;
  return open(path);
}

bool LineSource::read_plain() {
  const ssize_t n = read_some(fd_, buffer_.data() + end_, capacity() - end_);
  if (n < 0) return fail(std::strerror(errno));
  if (n == 0) {
    at_end_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  file_bytes_ += static_cast<uint64_t>(n);
  return true;
}

bool LineSource::read_inflated() {
  Inflater &z = *inflater_;
  z_stream &s = z.stream;
  const size_t room = capacity() - end_;
  s.next_out = reinterpret_cast<unsigned char *>(buffer_.data() + end_);
  s.avail_out = static_cast<uInt>(room);
  while (s.avail_out == room) {  // until some text comes out
    if (s.avail_in < 2 && !z.file_done) {
      // Keep an unconsumed byte, so that the magic of a next member is seen whole.
      if (s.avail_in == 1) z.in[0] = *s.next_in;
      const ssize_t n = read_some(fd_, z.in.data() + s.avail_in, z.in.size() - s.avail_in);
      if (n < 0) return fail(std::strerror(errno));
      if (n == 0) z.file_done = true;
      file_bytes_ += static_cast<uint64_t>(n);
      s.avail_in += static_cast<uInt>(n);
      s.next_in = z.in.data();
    }
    if (z.member_done) {
      // Another member follows only when the next bytes are a gzip header;
      // anything else after a complete member is ignored, as gzip does.
      if (s.avail_in < 2 || !gzip_magic(s.next_in)) {
        at_end_ = true;
        return false;
      }
      const uInt keep = s.avail_in;
      unsigned char *at = s.next_in;
      inflateReset(&s);
      s.next_in = at;
      s.avail_in = keep;
      z.member_done = false;
    }
    if (s.avail_in == 0 && z.file_done) return fail("the compressed data ends before its end");
    const int rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      z.member_done = true;
    } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) {
      return fail(std::string("corrupt compressed data (") + (s.msg ? s.msg : "zlib error") + ")");
    } else if (rc == Z_BUF_ERROR && s.avail_in == 0 && z.file_done) {
      return fail("the compressed data ends before its end");
    }
  }
  end_ += room - s.avail_out;
  return true;
}

bool LineSource::fill() {
  if (at_end_) return false;
  // Move the unread part to the front; grow when a single line fills the buffer.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity()) buffer_.resize(capacity() * 2 + line_padding);
  return compressed_ ? read_inflated() : read_plain();
}

bool LineSource::next(std::string_view &line) {
  size_t scanned = begin_;  // no line feed before this offset
  for (;;) {
    const char *base = buffer_.data();
    if (const void *nl = std::memchr(base + scanned, '\n', end_ - scanned)) {
      const size_t at = static_cast<const char *>(nl) - base;
      line = std::string_view(base + begin_, at - begin_);
      begin_ = at + 1;
      return true;
    }
    const size_t unread = end_ - begin_;
    if (!fill()) {
      if (!error_.empty() || begin_ == end_) return false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);  // last line, no line feed
      begin_ = end_;
      return true;
    }
    scanned = begin_ + unread;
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
