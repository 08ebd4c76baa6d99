// The floor for counting a BAM file: every BGZF block inflated (libdeflate)
// on THREADS threads, then every record's length and position read, nothing
// more. The blocks are cut into runs of about 1 MB of text; a thread inflates
// a run, waits for the offset of the first record in it (found by the run
// before), walks the record lengths to the next run's first record (reading
// on into the following blocks when a record straddles), and then reads each
// record's reference and position. A checksum keeps the work from being
// dropped.
//   bam_floor FILE.bam [THREADS]
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The file, mapped into memory.
struct File {
  const uint8_t *bytes;
  size_t size;
  const uint8_t *data() const { return bytes; }
};

struct Block {
  uint64_t offset, text_offset;
  uint32_t size, text_size;
};

uint32_t le(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::vector<Block> scan(const File &file) {
  std::vector<Block> blocks;
  uint64_t at = 0, text = 0;
  while (at + 26 <= file.size) {
    const uint8_t *h = file.data() + at;
    if (h[0] != 0x1f || h[1] != 0x8b || le(h + 10, 2) != 6 || h[12] != 'B' || h[13] != 'C') break;
    const uint32_t size = le(h + 16, 2) + 1, text_size = le(h + size - 4, 4);
    blocks.push_back({at, text, size, text_size});
    at += size;
    text += text_size;
  }
  return blocks;
}

struct Floor {
  const File &file;
  std::vector<Block> blocks;
  std::vector<size_t> firsts;  // first block of each run
  std::vector<int64_t> edges;  // first record of each run, in the whole text; -1 unknown
  std::mutex mutex;
  std::condition_variable known;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> records{0}, checksum{0};

  explicit Floor(const File &f) : file(f), blocks(scan(f)) {
    firsts.push_back(0);
    for (size_t b = 1; b < blocks.size(); ++b)
      if (blocks[b].text_offset - blocks[firsts.back()].text_offset >= (1u << 20)) firsts.push_back(b);
    edges.assign(firsts.size() + 1, -1);
  }
  void inflate(libdeflate_decompressor *d, size_t b, std::vector<uint8_t> &text, size_t &size) {
    const Block &k = blocks[b];
    if (text.size() < size + k.text_size) text.resize(2 * (size + k.text_size));
    size_t made = 0;
    if (libdeflate_deflate_decompress(d, file.data() + k.offset + 18, k.size - 26, text.data() + size, k.text_size,
                                      &made) != LIBDEFLATE_SUCCESS) {
      std::fprintf(stderr, "damaged block\n");
      std::exit(1);
    }
    size += made;
  }
  // The header's end: magic, text, references.
  int64_t first_record(libdeflate_decompressor *d) {
    std::vector<uint8_t> text;
    size_t size = 0, b = 0;
    auto need = [&](uint64_t n) {
      while (size < n) inflate(d, b++, text, size);
    };
    need(8);
    uint64_t at = 8 + le(text.data() + 4, 4);
    need(at + 4);
    const uint32_t refs = le(text.data() + at, 4);
    at += 4;
    for (uint32_t r = 0; r < refs; ++r) {
      need(at + 4);
      at += 4 + le(text.data() + at, 4) + 4;
    }
    return static_cast<int64_t>(at);
  }
  void work() {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> text;
    std::vector<size_t> starts;
    uint64_t my_records = 0, my_sum = 0;
    for (size_t part; (part = next++) < firsts.size();) {
      const size_t end_block = part + 1 < firsts.size() ? firsts[part + 1] : blocks.size();
      size_t size = 0, b = firsts[part];
      for (; b < end_block; ++b) inflate(d, b, text, size);
      const uint64_t begin = blocks[firsts[part]].text_offset, end = begin + size;
      int64_t edge;
      {
        std::unique_lock lock(mutex);
        known.wait(lock, [&] { return edges[part] >= 0; });
        edge = edges[part];
      }
      starts.clear();
      uint64_t at = static_cast<uint64_t>(edge);
      while (at < end) {
        while (begin + size < at + 4) inflate(d, b++, text, size);
        const uint32_t length = le(text.data() + (at - begin), 4);
        while (begin + size < at + 4 + length) inflate(d, b++, text, size);
        starts.push_back(at - begin);
        at += 4 + length;
      }
      {
        std::lock_guard lock(mutex);
        edges[part + 1] = static_cast<int64_t>(at);
        known.notify_all();
      }
      for (size_t s : starts) {
        ++my_records;
        my_sum += le(text.data() + s + 4, 4) * 31 + le(text.data() + s + 8, 4);
      }
    }
    records += my_records;
    checksum += my_sum;
    libdeflate_free_decompressor(d);
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bam_floor FILE.bam [THREADS]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
  void *mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return 1;
  const File file{static_cast<const uint8_t *>(mapped), static_cast<size_t>(st.st_size)};
  Floor floor(file);
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  floor.edges[0] = floor.first_record(d);
  libdeflate_free_decompressor(d);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&] { floor.work(); });
  for (std::thread &t : pool) t.join();
  std::printf("%llu records, checksum %llu\n", static_cast<unsigned long long>(floor.records.load()),
              static_cast<unsigned long long>(floor.checksum.load()));
  return 0;
}
