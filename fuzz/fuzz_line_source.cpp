// The line source over inputs of every shape: plain text, or gzip members
// (random levels, empty members, bytes after the last member, a damaged byte),
// from a regular file or from a pipe whose writer hands the bytes over in
// random chunk sizes, each read whole before the next is written (so the
// reader's blocks and the inflater's input end at random places). The lines
// must be the text's lines exactly (the short-line scan, where made, the scan
// of the line), a damaged input must end in an error or in lines, never in a
// crash, and a regular file read again after rewind() must give the same lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line_source.h"
#include "short_line.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string gzip_member(std::string_view text, int level) {
  z_stream z{};
  check(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  check(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(at));
      break;
    }
    lines.emplace_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return lines;
}

// Every line of the source; false when it ended in an error.
bool read_all(tarn::LineSource &source, bool scanned_too, std::vector<std::string> &lines) {
  std::string_view line;
  tarn::ShortLine s;
  bool scanned = false;
  for (;;) {
    const bool got = scanned_too ? source.next(line, s, scanned) : source.next(line);
    if (!got) break;
    unsigned sum = 0;  // the padding after a line may be read
    for (size_t i = 0; i < tarn::LineSource::line_padding; ++i) sum += static_cast<unsigned char>(line.data()[i]);
    asm volatile("" : : "r"(sum));
    if (scanned_too && scanned) {
      tarn::ShortLine again;
      tarn::scan_short_line(line, again);
      check(line.size() < 64 && s.n == line.size() && s.p == line.data());
      check(s.tabs == again.tabs && s.colons == again.colons && s.digits == again.digits);
      check(s.fields == again.fields);
      for (int k = 0; k < 6; ++k) check(s.end[k] == again.end[k]);
    }
    lines.emplace_back(line);
  }
  return source.error().empty();
}

// Writes `bytes` into the pipe in chunks, each taken whole before the next.
void feed(int write_fd, int read_fd, const std::string &bytes, uint32_t seed,
          const std::atomic<bool> &reader_done) {
  size_t at = 0;
  while (at < bytes.size() && !reader_done) {
    seed = seed * 1103515245u + 12345u;
    const size_t chunk = std::min(bytes.size() - at, size_t{1} + (seed >> 16) % 3000);
    const ssize_t n = write(write_fd, bytes.data() + at, chunk);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
    int pending = 1;
    while (!reader_done && ioctl(read_fd, FIONREAD, &pending) == 0 && pending > 0) std::this_thread::yield();
  }
  close(write_fd);
}

}  // namespace

// The input: a flags byte, a level byte, a member count, a seed byte, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  static const bool pipes_quiet = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)pipes_quiet;
  const uint8_t flags = data[0];
  const int level = data[1] % 10;
  const size_t members = 1 + data[2] % 8;
  const uint32_t seed = data[3];
  const std::string text(reinterpret_cast<const char *>(data) + 4, size - 4);
  const bool gzip = flags & 1, garbage = flags & 2, damaged = flags & 4, piped = flags & 8,
             scanned_too = flags & 16;

  std::string bytes;
  if (gzip) {
    for (size_t m = 0; m < members; ++m) {
      const size_t from = text.size() * m / members, to = text.size() * (m + 1) / members;
      bytes += gzip_member(std::string_view(text).substr(from, to - from), level);
    }
    if (garbage) bytes += std::string("\x00junk after the last member", 27);
    if (damaged && !bytes.empty()) bytes[seed % bytes.size()] ^= static_cast<char>(1 + (flags >> 5));
  } else {
    bytes = text;
  }
  // A plain text that begins like gzip data is read as gzip: nothing to expect then.
  const bool plain_as_gzip = !gzip && bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b';
  const bool exact = !(gzip && damaged) && !plain_as_gzip;

  std::vector<std::string> got;
  bool clean = false;
  if (piped) {
    int fds[2];
    check(pipe(fds) == 0);
    std::atomic<bool> done{false};
    std::thread writer(feed, fds[1], fds[0], std::cref(bytes), seed, std::cref(done));
    {
      tarn::LineSource source;
      check(source.open("/dev/fd/" + std::to_string(fds[0])));
      check(!source.seekable());
      clean = read_all(source, scanned_too, got);
    }
    done = true;
    close(fds[0]);
    writer.join();
  } else {
    const int fd = memfd_create("fuzz-line-source", 0);
    check(fd >= 0);
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      check(n > 0);
      at += static_cast<size_t>(n);
    }
    tarn::LineSource source;
    check(source.open("/proc/self/fd/" + std::to_string(fd)));
    check(source.seekable());
    if (exact) check(source.compressed() == (gzip || plain_as_gzip));
    clean = read_all(source, scanned_too, got);
    if (clean) {
      std::vector<std::string> again;
      check(source.rewind());
      check(read_all(source, !scanned_too, again) && again == got);
    }
    close(fd);
  }
  if (exact) {
    check(clean);
    check(got == lines_of(text));
  }
  return 0;
}
