// The floor for any counting engine: read a BED file and parse each line's
// chromosome, start, end and strand, nothing more. Large reads, memchr for the
// line ends and tabs, std::from_chars for the numbers; a checksum of what was
// parsed keeps the compiler from dropping the work.
//   bare_loop FILE
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_loop FILE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  std::vector<char> buffer(size_t{1} << 20);
  size_t begin = 0, end = 0;
  uint64_t lines = 0, sum = 0, plus = 0, chrom_bytes = 0;
  for (;;) {
    const char *nl;
    while ((nl = static_cast<const char *>(std::memchr(buffer.data() + begin, '\n', end - begin)))) {
      const std::string_view line(buffer.data() + begin, nl - (buffer.data() + begin));
      begin = nl - buffer.data() + 1;
      ++lines;
      const char *p = line.data(), *e = p + line.size();
      const char *t1 = static_cast<const char *>(std::memchr(p, '\t', e - p));
      if (!t1) continue;
      chrom_bytes += t1 - p;
      int64_t start = 0, stop = 0;
      const char *q = std::from_chars(t1 + 1, e, start).ptr;
      if (q >= e) continue;
      q = std::from_chars(q + 1, e, stop).ptr;
      // Strand: the sixth field.
      int field = 3;
      while (q < e && field < 6) {
        const char *t = static_cast<const char *>(std::memchr(q, '\t', e - q));
        if (!t) break;
        q = t + 1;
        ++field;
      }
      if (field == 6 && q < e && *q == '+') ++plus;
      sum += static_cast<uint64_t>(stop - start);
    }
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
    if (end == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = read(fd, buffer.data() + end, buffer.size() - end);
    if (got <= 0) break;
    end += static_cast<size_t>(got);
  }
  close(fd);
  std::printf("%llu lines, %llu plus, checksum %llu %llu\n", static_cast<unsigned long long>(lines),
              static_cast<unsigned long long>(plus), static_cast<unsigned long long>(sum),
              static_cast<unsigned long long>(chrom_bytes));
  return 0;
}
