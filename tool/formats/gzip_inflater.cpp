#include "gzip_inflater.h"

#include "line_source.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarn {

namespace {

// Large enough that a read() is worth its overhead.
constexpr size_t compressed_block = size_t{1} << 18;

bool gzip_magic(const uint8_t *p) { return p[0] == 0x1f && p[1] == 0x8b; }

// Whether a member starts with a BGZF header: FEXTRA, and the BC subfield first.
bool bgzf_header(const uint8_t *p, size_t n) {
  return n >= 18 && gzip_magic(p) && p[2] == 8 && (p[3] & 4) != 0 && p[10] + 256 * p[11] >= 6 &&
         p[12] == 'B' && p[13] == 'C';
}

const char *inflate_error(int rc) {
  switch (rc) {
    case ISAL_INVALID_BLOCK: return "invalid block";
    case ISAL_INVALID_SYMBOL: return "invalid symbol";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "incorrect header";
    case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
    case ISAL_NEED_DICT: return "needs a dictionary";
    default: return "inflate error";
  }
}

}  // namespace

struct GzipInflater::State {
  inflate_state stream{};
  std::vector<uint8_t> in;
  // A fresh state for the member at `next_in` (the init clears every pointer).
  void start_member(uint8_t *next_in, uint32_t avail_in) {
    uint8_t *next_out = stream.next_out;
    const uint32_t avail_out = stream.avail_out;
    isal_inflate_init(&stream);
    stream.crc_flag = ISAL_GZIP;  // the header parsed, CRC and length checked
    stream.next_in = next_in;
    stream.avail_in = avail_in;
    stream.next_out = next_out;
    stream.avail_out = avail_out;
  }
};

GzipInflater::GzipInflater(std::string_view head) : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.in.resize(std::max(compressed_block, head.size()));
  std::memcpy(s.in.data(), head.data(), head.size());
  s.start_member(s.in.data(), static_cast<uint32_t>(head.size()));
  bytes_read_ = head.size();
}

GzipInflater::~GzipInflater() = default;

bool GzipInflater::refill(int fd, std::string &why) {
  State &s = *state_;
  // Keep an unconsumed byte, so that the magic of a next member is seen whole.
  if (s.stream.avail_in == 1) s.in[0] = *s.stream.next_in;
  for (;;) {
    const ssize_t n = ::read(fd, s.in.data() + s.stream.avail_in, s.in.size() - s.stream.avail_in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (n == 0) file_done_ = true;
    bytes_read_ += static_cast<uint64_t>(n);
    s.stream.avail_in += static_cast<uint32_t>(n);
    s.stream.next_in = s.in.data();
    return true;
  }
}

// Another member follows only when the next bytes are a gzip header. A BGZF
// stream ends with its empty member, and nothing after it.
GzipInflater::Outcome GzipInflater::next_member(std::string &why) {
  State &s = *state_;
  if (s.stream.avail_in < 2 || !gzip_magic(s.stream.next_in)) {
    if (!bgzf_ || (s.stream.avail_in == 0 && last_member_empty_)) return Outcome::end;
    why = missing_eof_marker;
    return Outcome::error;
  }
  s.start_member(s.stream.next_in, s.stream.avail_in);
  member_done_ = false;
  return Outcome::text;
}

GzipInflater::Outcome GzipInflater::inflate(int fd, char *out, size_t room, size_t &made, std::string &why) {
  State &s = *state_;
  inflate_state &z = s.stream;
  z.next_out = reinterpret_cast<uint8_t *>(out);
  z.avail_out = static_cast<uint32_t>(room);
  while (z.avail_out == room) {  // until some text comes out
    if (z.avail_in < 2 && !file_done_ && !refill(fd, why)) return Outcome::error;
    if (member_done_) {
      const Outcome next = next_member(why);
      if (next != Outcome::text) return next;
    }
    if (!judged_) {  // the first member's header, whole in the buffer, tells
      while (z.avail_in < 18 && !file_done_)
        if (!refill(fd, why)) return Outcome::error;
      bgzf_ = bgzf_header(z.next_in, z.avail_in);
      judged_ = true;
    }
    if (z.avail_in == 0 && file_done_) {
      why = "the compressed data ends before its end";
      return Outcome::error;
    }
    const uint32_t before = z.avail_in;
    const int rc = isal_inflate(&z);
    if (rc < 0 || rc == ISAL_NEED_DICT) {
      why = std::string("corrupt compressed data (") + inflate_error(rc) + ")";
      return Outcome::error;
    }
    if (z.block_state == ISAL_BLOCK_FINISH) {
      member_done_ = true;
      last_member_empty_ = z.total_out == 0;
    } else if (file_done_ && z.avail_out == room && z.avail_in == before) {
      why = "the compressed data ends before its end";  // no progress on the last bytes
      return Outcome::error;
    }
  }
  made = room - z.avail_out;
  return Outcome::text;
}

}  // namespace tarn
