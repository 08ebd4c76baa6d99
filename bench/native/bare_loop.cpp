// The floor for any counting engine: read a BED file and parse each line's
// chromosome, start, end and strand, nothing more. Large reads, memchr for the
// line ends and tabs, std::from_chars for the numbers; a checksum of what was
// parsed keeps the compiler from dropping the work. With THREADS > 1 the file
// is cut into as many byte ranges, each parsed on its own thread (a line
// belongs to the range its first byte lies in).
//   bare_loop FILE [THREADS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Tally {
  uint64_t lines = 0, sum = 0, plus = 0, chrom_bytes = 0;
};

void parse_line(std::string_view line, Tally &t) {
  ++t.lines;
  const char *p = line.data(), *e = p + line.size();
  const char *t1 = static_cast<const char *>(std::memchr(p, '\t', e - p));
  if (!t1) return;
  t.chrom_bytes += t1 - p;
  int64_t start = 0, stop = 0;
  const char *q = std::from_chars(t1 + 1, e, start).ptr;
  if (q >= e) return;
  q = std::from_chars(q + 1, e, stop).ptr;
  // Strand: the sixth field.
  int field = 3;
  while (q < e && field < 6) {
    const char *tab = static_cast<const char *>(std::memchr(q, '\t', e - q));
    if (!tab) break;
    q = tab + 1;
    ++field;
  }
  if (field == 6 && q < e && *q == '+') ++t.plus;
  t.sum += static_cast<uint64_t>(stop - start);
}

// The lines whose first byte lies in [from, to).
void parse_range(int fd, off_t from, off_t to, Tally &t) {
  std::vector<char> buffer(size_t{1} << 20);
  size_t begin = 0, end = 0;
  off_t at = from;          // file offset of the next read
  off_t line_at = from;     // file offset of buffer[begin]
  bool skip = from > 0;     // the first partial line belongs to the range before
  if (skip) {               // unless the byte before starts it
    char before = 0;
    if (pread(fd, &before, 1, from - 1) == 1 && before == '\n') skip = false;
  }
  for (;;) {
    const char *nl;
    while ((nl = static_cast<const char *>(std::memchr(buffer.data() + begin, '\n', end - begin)))) {
      const size_t length = nl - (buffer.data() + begin);
      if (line_at >= to) return;
      if (!skip) parse_line(std::string_view(buffer.data() + begin, length), t);
      skip = false;
      begin += length + 1;
      line_at += static_cast<off_t>(length + 1);
    }
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
    if (end == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = pread(fd, buffer.data() + end, buffer.size() - end, at);
    if (got <= 0) break;
    at += got;
    end += static_cast<size_t>(got);
  }
  if (end > begin && line_at < to && !skip) parse_line(std::string_view(buffer.data() + begin, end - begin), t);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bare_loop FILE [THREADS]\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  const int threads = argc == 3 ? std::max(1, std::atoi(argv[2])) : 1;
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i)
    pool.emplace_back([&, i] {
      parse_range(fd, st.st_size * i / threads, st.st_size * (i + 1) / threads, tallies[i]);
    });
  for (std::thread &t : pool) t.join();
  close(fd);
  Tally all;
  for (const Tally &t : tallies) {
    all.lines += t.lines;
    all.sum += t.sum;
    all.plus += t.plus;
    all.chrom_bytes += t.chrom_bytes;
  }
  std::printf("%llu lines, %llu plus, checksum %llu %llu\n", static_cast<unsigned long long>(all.lines),
              static_cast<unsigned long long>(all.plus), static_cast<unsigned long long>(all.sum),
              static_cast<unsigned long long>(all.chrom_bytes));
  return 0;
}
