#include "text_parts.h"

#include "records.h"
#include "sam_reads.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarn {

namespace {

// Parts small enough that every thread gets several (a thread slowed by the
// machine's other work then holds up the others less), large enough that the
// work at their edges does not count.
constexpr uint64_t smallest_part = uint64_t{1} << 16;
constexpr int parts_per_thread = 4;
// The chunks of a stream, and how many may wait for a thread.
constexpr size_t chunk_bytes = size_t{1} << 19;
// The chunks of a text stream (a gzip file, a pipe): as large as a line may
// be, no larger (LineSource::next_chunk takes a line with no line feed in
// its target for one too long). Fewer, larger chunks: the one reader wakes
// the threads less often, and fewer parts have edges to join.
constexpr size_t text_chunk_bytes = longest_line;
// The first bytes of a pipe that tell SAM/BAM/CRAM from text: more than
// htslib looks at (a few KiB, inflated or not).
constexpr size_t pipe_head_bytes = size_t{1} << 16;

// The directory of temporary files.
std::string temporary_dir() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// read() that retries after signals; -1 on error.
ssize_t read_some(int fd, char *into, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads until `size` bytes or the end; the bytes read, or -1 on error.
ssize_t read_up_to(int fd, char *into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read_some(fd, into + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The same from the start of a file, through pread (the offset is kept).
ssize_t read_up_to_at(int fd, char *into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Writes all of `text`; false with errno set when that fails.
bool write_all(int fd, const char *text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint64_t part_size(uint64_t text, int threads) {
  if (threads <= 1) return std::max<uint64_t>(text, 1);
  return std::max(smallest_part, text / (static_cast<uint64_t>(threads) * parts_per_thread) + 1);
}

// A share of `size` bytes, at most 1; unknown (-1) for no size.
double share_of(uint64_t bytes, uint64_t size) {
  return size == 0 ? -1 : std::min(1.0, static_cast<double>(bytes) / static_cast<double>(size));
}

bool is_pipe(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Byte ranges of a plain file (or of a pipe's spill file).
class RangeFeed : public PartFeed {
 public:
  RangeFeed(int fd, std::string path, uint64_t size, int threads)
      : fd_(fd), path_(std::move(path)), size_(size), step_(part_size(size, threads)) {
    parts_ = size == 0 ? 1 : (size + step_ - 1) / step_;
  }
  bool next(size_t &part, LineSource &source, PartBlocks &) override {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    part = next_.fetch_add(1, std::memory_order_relaxed);
    if (part >= parts_) return false;
    const uint64_t begin = part * step_, limit = std::min(size_, begin + step_);
    source.open_range(fd_, path_, begin, part + 1 == parts_ ? size_ : limit);
    return true;
  }
  void stop() override { stopped_ = true; }
  double share_read(uint64_t source_bytes) const override { return share_of(source_bytes, size_); }

 private:
  int fd_;
  std::string path_;
  uint64_t size_, step_, parts_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stopped_{false};
};

// Runs of the blocks of a BGZF file.
class BlockFeed : public PartFeed {
 public:
  BlockFeed(int fd, std::string path, const std::vector<BgzfBlock> &blocks, int threads)
      : fd_(fd), path_(std::move(path)), blocks_(blocks) {
    const uint64_t text = blocks.back().text_offset + blocks.back().text_size;
    const uint64_t step = part_size(text, threads);
    firsts_.push_back(0);
    for (size_t b = 1; b < blocks.size(); ++b)
      if (blocks[b].text_offset - blocks[firsts_.back()].text_offset >= step) firsts_.push_back(b);
    text_end_ = text;
  }
  bool next(size_t &part, LineSource &source, PartBlocks &) override {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    part = next_.fetch_add(1, std::memory_order_relaxed);
    if (part >= firsts_.size()) return false;
    const uint64_t limit = part + 1 < firsts_.size() ? blocks_[firsts_[part + 1]].text_offset : text_end_;
    source.open_bgzf_range(fd_, path_, blocks_, firsts_[part], limit);
    return true;
  }
  void stop() override { stopped_ = true; }
  double share_read(uint64_t source_bytes) const override {
    return share_of(source_bytes, blocks_.back().offset + blocks_.back().size);  // compressed bytes
  }

 private:
  int fd_;
  std::string path_;
  const std::vector<BgzfBlock> &blocks_;
  std::vector<size_t> firsts_;  // the first block of each part
  uint64_t text_end_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stopped_{false};
};

// The parts of a BAM file, each decoded by the thread that takes it (in
// any order when mates are paired: BamParts numbers them).
class BamFeed : public PartFeed {
 public:
  BamFeed(std::shared_ptr<BamParts> bam, std::string path) : bam_(std::move(bam)), path_(std::move(path)) {
    bam_->begin_pass();
  }
  bool next(size_t &part, LineSource &source, PartBlocks &blocks) override {
    if (stopped_.load(std::memory_order_relaxed)) return false;
    const BamParts::Outcome outcome = bam_->next(part, text_, blocks.blocks, blocks.first);
    if (outcome == BamParts::Outcome::end) return false;
    if (outcome != BamParts::Outcome::lines) {
      stop();
      return false;
    }
    source.adopt(text_, text_.size() - LineSource::line_padding, path_);
    return true;
  }
  // The part's buffer comes back for the thread's next part: one buffer a thread.
  void finished(LineSource &source) override {
    std::vector<char> none(LineSource::line_padding);
    source.adopt(none, 0, path_);
    text_.swap(none);
  }
  void stop() override {
    stopped_ = true;
    bam_->stop();
  }
  std::string close() override { return bam_->abandoned() ? "" : bam_->error(); }
  // The parts are of about one size: the share of them taken.
  double share_read(uint64_t) const override { return bam_->share_taken(); }
  MateCounts mate_counts() const override { return bam_->mate_counts(); }

 private:
  std::shared_ptr<BamParts> bam_;
  std::string path_;
  static thread_local std::vector<char> text_;  // the lines of the thread's part
  std::atomic<bool> stopped_{false};
};

}  // namespace

thread_local std::vector<char> BamFeed::text_;

// The text of a pipe kept in an unnamed temporary file, for the passes that
// read it again. The text reaches the file through a pipe of the spill's own:
// the reader duplicates each read of a plain input pipe into it with tee(2),
// which copies nothing, or writes the text it made (an inflated gzip stream,
// an input that is no pipe); a thread of the spill moves it on to the file
// with splice(2). The reader's thread so spends nothing on the disk, and the
// spill's pipe (1 MiB) bounds what waits for it.
struct MappingInput::Spill {
  int fd = -1;  // the file
  int in = -1;  // the write end of the spill's pipe
  uint64_t size = 0;
  std::string error;  // why it could not be written, if so (final after finish())
  std::string dir;

  ~Spill() {
    finish();
    if (fd >= 0) ::close(fd);
  }
  /// The file and its pipe; `head` (bytes the reader took before teeing) is
  /// written first.
  bool make(std::string_view head) {
    dir = temporary_dir();
    std::string name = dir + "/tarnlocus-spill-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    ::unlink(name.c_str());  // gone from the directory at once; the descriptor keeps it
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      error = std::strerror(errno);
      return false;
    }
    out_ = ends[0];
    in = ends[1];
    (void)::fcntl(in, F_SETPIPE_SZ, 1 << 20);  // refused: 64 KiB, only slower
    head_.assign(head);
    mover_ = std::thread([this] { move_all(); });
    return true;
  }
  /// Writes text into the pipe (the reader's thread).
  void write(const char *text, size_t size) {
    if (writer_error_.empty() && !write_all(in, text, size)) writer_error_ = std::strerror(errno);
  }
  /// The reader could not put all of the text into the pipe.
  void failed(const std::string &why) {
    if (writer_error_.empty()) writer_error_ = why;
  }
  /// Ends the text and waits until all of it is in the file.
  void finish() {
    if (in >= 0) ::close(in);
    in = -1;
    if (mover_.joinable()) mover_.join();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (error.empty()) error = writer_error_;
  }

 private:
  // Until the pipe ends: into the file by splice(2), or through a buffer
  // where the file takes no splice; after a failure the rest is drained, so
  // that the reader never waits on a full pipe.
  void move_all() {
    write_out(head_.data(), head_.size());
    std::string().swap(head_);
    bool by_splice = true;
    std::vector<char> buffer;
    for (;;) {
      if (by_splice && error.empty()) {
        const ssize_t n = ::splice(out_, nullptr, fd, nullptr, size_t{1} << 20, SPLICE_F_MOVE);
        if (n > 0) {
          size += static_cast<uint64_t>(n);
          continue;
        }
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (errno != EINVAL) error = std::strerror(errno);
        by_splice = false;
      }
      buffer.resize(size_t{1} << 20);
      const ssize_t n = read_some(out_, buffer.data(), buffer.size());
      if (n <= 0) {
        if (n < 0 && error.empty()) error = std::strerror(errno);
        return;
      }
      write_out(buffer.data(), static_cast<size_t>(n));
    }
  }
  void write_out(const char *text, size_t size) {
    if (!error.empty()) return;
    if (!write_all(fd, text, size)) error = std::strerror(errno);
    else this->size += size;
  }

  int out_ = -1;  // the read end
  std::string head_;
  std::string writer_error_;  // the reader's thread's
  std::thread mover_;
};

namespace {

// A stream read in order into chunks of whole lines: on a thread of its own
// when there are several counting threads, else by the one thread on demand.
// A chunk: whole lines, line_padding bytes after them, and their blocks.
struct Chunk {
  std::vector<char> text;
  PartBlocks blocks;
};

// The reader of a stream: fills a chunk (false at the end or on an error),
// and says what went wrong, if anything (and, for alignments, how many
// records had a negative NH).
struct ChunkReader {
  std::function<bool(Chunk &)> read;
  std::function<std::string()> error;
  // Bytes the reader took from the file (compressed bytes), kept by `read`
  // for the progress line, which asks from another thread.
  std::shared_ptr<std::atomic<uint64_t>> file_bytes = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t file_size = 0;  // 0: unknown (a pipe)
  // A SAM/BAM/CRAM reader's pass counting records per name, while it runs.
  struct NamePass {
    std::atomic<bool> running{false};
    std::atomic<uint64_t> bytes{0};
  };
  std::shared_ptr<NamePass> name_pass = std::make_shared<NamePass>();
  std::function<MateCounts()> mate_counts;  // SAM/BAM/CRAM only
  std::function<uint64_t()> negative_hits = [] { return uint64_t{0}; };
};

class StreamFeed : public PartFeed {
 public:
  /// `spilling`: the whole stream is to be read even when the pass stops
  /// (the reader spills it); `spill`, if set, takes the text of each chunk.
  StreamFeed(ChunkReader reader, std::string path, int threads, bool spilling,
             std::function<void(const char *, size_t)> spill)
      : reader_(std::move(reader)), path_(std::move(path)), spilling_(spilling), spill_(std::move(spill)),
        waiting_most_(static_cast<size_t>(threads) + 2) {
    if (threads > 1) producer_ = std::thread([this] { produce_all(); });
  }
  ~StreamFeed() override {
    stop();
    if (producer_.joinable()) producer_.join();
  }

  bool next(size_t &part, LineSource &source, PartBlocks &blocks) override {
    if (!producer_.joinable()) {  // one thread: read the next chunk now
      if (stopped_ || !read_chunk(chunk_)) return false;
      part = made_++;
      source.adopt(chunk_.text, chunk_.text.size() - LineSource::line_padding, path_);
      std::swap(blocks, chunk_.blocks);
      return true;
    }
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || done_ || !waiting_.empty(); });
    if (stopped_ || waiting_.empty()) return false;
    auto [number, chunk] = std::move(waiting_.front());
    waiting_.pop_front();
    room_.notify_one();
    lock.unlock();
    part = number;
    source.adopt(chunk.text, chunk.text.size() - LineSource::line_padding, path_);
    std::swap(blocks, chunk.blocks);
    spare(std::move(chunk.text));
    return true;
  }
  void finished(LineSource &source) override {
    if (!producer_.joinable()) return;  // the one thread keeps its buffer
    std::vector<char> back(LineSource::line_padding);
    source.adopt(back, 0, path_);
    spare(std::move(back));
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
    room_.notify_all();
  }
  std::string close() override {
    if (producer_.joinable()) {
      producer_.join();
    } else if (spilling_) {
      while (read_chunk(chunk_)) {  // the rest of the pipe into the spill file
      }
    }
    return reader_.error();
  }
  double share_read(uint64_t) const override {
    const auto &names = *reader_.name_pass;
    const std::atomic<uint64_t> &bytes = names.running.load() ? names.bytes : *reader_.file_bytes;
    return share_of(bytes.load(std::memory_order_relaxed), reader_.file_size);
  }
  std::string inner_pass() const override {
    return reader_.name_pass->running.load() ? "counting records per name: pass 2 of 2" : "";
  }
  MateCounts mate_counts() const override {
    return reader_.mate_counts ? reader_.mate_counts() : MateCounts{};
  }
  uint64_t negative_hits() const override { return reader_.negative_hits(); }

 private:
  bool read_chunk(Chunk &chunk) {
    chunk.blocks.clear();
    if (!reader_.read(chunk)) return false;
    if (spill_) spill_(chunk.text.data(), chunk.text.size() - LineSource::line_padding);
    return true;
  }
  void spare(std::vector<char> &&buffer) {
    if (buffer.capacity() < chunk_bytes) return;
    std::lock_guard lock(mutex_);
    if (spares_.size() < waiting_most_) spares_.push_back(std::move(buffer));
  }
  void produce_all() {
    for (size_t number = 0;; ++number) {
      Chunk chunk;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ && !spilling_) break;
        if (!spares_.empty()) {
          chunk.text = std::move(spares_.back());
          spares_.pop_back();
        }
      }
      if (!read_chunk(chunk)) break;
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return stopped_ || waiting_.size() < waiting_most_; });
      if (stopped_) continue;  // only spilling now
      waiting_.emplace_back(number, std::move(chunk));
      ready_.notify_one();
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    ready_.notify_all();
  }

  ChunkReader reader_;
  std::string path_;
  const bool spilling_;
  std::function<void(const char *, size_t)> spill_;
  const size_t waiting_most_;
  std::thread producer_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::pair<size_t, Chunk>> waiting_;
  std::vector<std::vector<char>> spares_;
  bool stopped_ = false, done_ = false;
  size_t made_ = 0;
  Chunk chunk_;  // one thread: the chunk being read
};

}  // namespace

MappingInput::MappingInput() = default;
MappingInput::~MappingInput() {
  if (fd_ >= 0) ::close(fd_);
  if (!copy_name_.empty()) ::unlink(copy_name_.c_str());
}

bool MappingInput::open(const std::string &path, const AlignmentOptions &alignment) {
  path_ = path;
  alignment_ = alignment;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return open_pipe();  // a pipe (or a device)
  alignment_path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  // The format is told from the first bytes read through fd_, as for a pipe:
  // no second descriptor is needed, and a file that cannot be read to tell
  // is an error, never taken for text.
  std::string head(pipe_head_bytes, '\0');
  const ssize_t got = read_up_to_at(fd_, head.data(), head.size());
  if (got < 0) {
    error_ = path + ": cannot be read to tell its format (" + std::strerror(errno) + ")";
    return false;
  }
  head.resize(static_cast<size_t>(got));
  if (is_alignment_start(head, path)) return open_alignment();
  const bool gzip = head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b';
  if (!gzip) {
    kind_ = Kind::plain;
  } else {
    kind_ = scan_bgzf_blocks(fd_, size_, blocks_) ? Kind::bgzf : Kind::stream;
    if (kind_ == Kind::bgzf && blocks_.back().text_size != 0) {
      error_ = path + ": " + missing_eof_marker;
      return false;
    }
  }
  return true;
}

// A pipe is opened and its first bytes read: they tell text, read on by the
// first pass with those bytes in front, from SAM/BAM/CRAM, copied at once.
bool MappingInput::open_pipe() {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A pipe of 1 MiB (the most an unprivileged process may ask for by default)
  // instead of 64 KiB: the writer and the reader wake each other a sixteenth
  // as often. Not a pipe, or refused: read as it is.
  if (fd_ >= 0) (void)::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  head_.resize(pipe_head_bytes);
  const ssize_t got = fd_ < 0 ? -1 : read_up_to(fd_, head_.data(), head_.size());
  if (got < 0) {
    error_ = path_ + ": " + std::strerror(errno);
    return false;
  }
  head_.resize(static_cast<size_t>(got));
  if (!is_alignment_start(head_, path_)) {
    pipe_ = true;
    kind_ = Kind::stream;
    return true;
  }
  kind_ = Kind::alignment;
  const int from = fd_;
  fd_ = -1;
  const bool copied = copy_alignment_pipe(from);
  ::close(from);
  head_.clear();
  head_.shrink_to_fit();
  return copied && open_alignment();
}

// A SAM/BAM/CRAM file (or a pipe's copy): a BAM file that BamParts takes is
// decoded on the counting threads, anything else read through SamReads.
bool MappingInput::open_alignment() {
  kind_ = Kind::alignment;
  // The record filters and --mates are SamReads' (where records are paired).
  if (alignment_.mates || alignment_.filters.any()) return true;
  BamParts::Options options;
  options.counts_in_names = alignment_.counts_in_names;
  options.read_spans = alignment_.read_spans;
  options.threads = alignment_.threads;
  auto bam = std::make_shared<BamParts>();
  switch (bam->open(fd_, alignment_path_, path_, size_, options)) {
    case BamParts::Fit::fits:
      kind_ = Kind::bam;
      bam_ = std::move(bam);
      return true;
    case BamParts::Fit::damaged: error_ = bam->error(); return false;
    case BamParts::Fit::other: return true;
  }
  return true;
}

// The alignment pipe (its head_ taken already, the rest from `from`) into a
// temporary file, which fd_ then holds open; alignment_path_ names it.
bool MappingInput::copy_alignment_pipe(int from) {
  const std::string dir = temporary_dir();
  auto failed = [&](const std::string &why) {
    error_ = path_ + ": the SAM/BAM/CRAM stream could not be copied to a temporary file in " + dir +
             ": " + why;
    return false;
  };
  std::string name = dir + "/tarnlocus-alignment-XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return failed(std::strerror(errno));
  // Reopened by its descriptor, the copy needs no name: it goes when fd_ closes.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd_);
  const int probe = ::open(by_descriptor.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    ::unlink(name.c_str());
    alignment_path_ = by_descriptor;
  } else {
    copy_name_ = name;
    alignment_path_ = name;
  }
  if (!write_all(fd_, head_.data(), head_.size())) return failed(std::strerror(errno));
  std::vector<char> buffer(size_t{1} << 20);
  for (;;) {
    const ssize_t n = read_some(from, buffer.data(), buffer.size());
    if (n < 0) {
      error_ = path_ + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    if (!write_all(fd_, buffer.data(), static_cast<size_t>(n))) return failed(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return failed(std::strerror(errno));
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

std::unique_ptr<PartFeed> MappingInput::feed(int threads) {
  const int pass = passes_++;
  if (pipe_ && pass > 0) {
    spill_->finish();
    return std::make_unique<RangeFeed>(spill_->fd, path_, spill_->size, threads);
  }
  switch (kind_) {
    case Kind::plain: return std::make_unique<RangeFeed>(fd_, path_, size_, threads);
    case Kind::bgzf: return std::make_unique<BlockFeed>(fd_, path_, blocks_, threads);
    case Kind::alignment: return alignment_feed(threads);
    case Kind::bam: return std::make_unique<BamFeed>(bam_, path_);
    case Kind::stream: break;
  }
  auto lines = std::make_shared<LineSource>();
  lines->set_line_limit(longest_line);  // a longer line is never held whole
  // A failure shows in the reader's error() when the pass closes.
  std::string lines_head;  // a pipe's first bytes: the reader has them, not the pipe
  if (pipe_) {
    lines->open_stream(fd_, path_, head_);  // the bytes open() took come first
    fd_ = -1;
    lines_head.swap(head_);
  } else {
    lines->open(path_);
  }
  // A plain pipe is teed into the spill as it is read; other text is written
  // to it chunk by chunk (inflated text; a stream that is no pipe).
  const bool tee = pipe_ && !lines->compressed() && is_pipe(lines->descriptor());
  std::function<void(const char *, size_t)> spill;
  std::shared_ptr<Spill> teed;
  bool spilling = false;
  if (pipe_) {
    spill_ = std::make_shared<Spill>();
    if (spill_->make(tee ? std::string_view(lines_head) : std::string_view())) {
      spilling = true;
      if (tee) {
        lines->set_tee(spill_->in);
        teed = spill_;
      } else {
        spill = [s = spill_](const char *text, size_t size) { s->write(text, size); };
      }
    }
  }
  ChunkReader reader;
  // One thread parses each chunk right after reading it: one that fits its
  // cache. The reader of several hands larger ones on.
  const size_t target = threads > 1 ? text_chunk_bytes : chunk_bytes;
  reader.read = [lines, teed, target, bytes = reader.file_bytes](Chunk &c) {
    const bool read = lines->next_chunk(c.text, target);
    bytes->store(lines->file_bytes(), std::memory_order_relaxed);
    if (teed && !lines->tee_error().empty()) teed->failed(lines->tee_error());
    return read;
  };
  reader.error = [lines] { return lines->error(); };
  if (!pipe_) reader.file_size = size_;
  return std::make_unique<StreamFeed>(std::move(reader), path_, threads, spilling, std::move(spill));
}

// Whether a file is BAM or CRAM, whose decoding htslib spreads over threads;
// SAM text (plain or compressed) is read on one: htslib's threaded SAM
// parsing was seen to wait for ever on the generator's SAM files.
bool binary_alignment(const std::string &path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return false;
  char head[4] = {};
  const bool binary = gzread(gz, head, 4) == 4 &&
                      (std::memcmp(head, "BAM\1", 4) == 0 || std::memcmp(head, "CRAM", 4) == 0);
  gzclose(gz);
  return binary;
}

namespace {

// The records of a SAM/BAM/CRAM file, handed to the counting threads in
// batches (SamReads::next_batch): the threads take turns at the next batch,
// so the parts are numbered in file order, and each then makes its batch's
// lines itself (with the blocks beside the lines that have more than one:
// spliced records, mates apart). htslib decodes on `threads` threads.
class AlignmentFeed : public PartFeed {
 public:
  struct Progress {
    std::atomic<uint64_t> file_bytes{0};
    uint64_t file_size = 0;
    ChunkReader::NamePass names;  // the pass counting records per name, while it runs
  };
  AlignmentFeed(std::shared_ptr<SamReads> sam, bool opened, std::string path, std::shared_ptr<Progress> progress)
      : sam_(std::move(sam)), path_(std::move(path)), progress_(std::move(progress)), done_(!opened) {}

  bool next(size_t &part, LineSource &source, PartBlocks &blocks) override {
    Taken &t = taken_;
    {
      std::lock_guard lock(turn_);
      if (done_ || stopped_.load(std::memory_order_relaxed)) return false;
      if (!sam_->next_batch(t.batch)) {
        done_ = true;
        return false;
      }
      part = made_++;
      progress_->file_bytes.store(sam_->file_bytes(), std::memory_order_relaxed);
    }
    sam_->lines_of(t.batch, t.text, blocks.blocks, blocks.first);
    source.adopt(t.text, t.text.size() - LineSource::line_padding, path_);
    return true;
  }
  // The part's buffer comes back for the thread's next part: one buffer a thread.
  void finished(LineSource &source) override {
    std::vector<char> none(LineSource::line_padding);
    source.adopt(none, 0, path_);
    taken_.text.swap(none);
  }
  void stop() override { stopped_ = true; }
  std::string close() override {
    std::lock_guard lock(turn_);
    return sam_->error();
  }
  double share_read(uint64_t) const override {
    const auto &names = progress_->names;
    const std::atomic<uint64_t> &bytes = names.running.load() ? names.bytes : progress_->file_bytes;
    return share_of(bytes.load(std::memory_order_relaxed), progress_->file_size);
  }
  std::string inner_pass() const override {
    return progress_->names.running.load() ? "counting records per name: pass 2 of 2" : "";
  }
  MateCounts mate_counts() const override { return sam_->mate_counts(); }
  uint64_t negative_hits() const override { return sam_->negative_nh(); }

 private:
  // What a thread holds of its part: the batch taken and the lines made of it.
  struct Taken {
    SamBatch batch;
    std::vector<char> text;
  };
  static thread_local Taken taken_;
  std::shared_ptr<SamReads> sam_;
  std::string path_;
  std::shared_ptr<Progress> progress_;
  std::mutex turn_;  // one thread at a time takes a batch
  bool done_;
  std::atomic<bool> stopped_{false};
  size_t made_ = 0;
};

thread_local AlignmentFeed::Taken AlignmentFeed::taken_;

}  // namespace

std::unique_ptr<PartFeed> MappingInput::alignment_feed(int threads) {
  auto sam = std::make_shared<SamReads>();
  auto progress = std::make_shared<AlignmentFeed::Progress>();
  progress->file_size = size_;  // of the file, or of the copy a pipe was read into
  SamOptions options;
  options.counts_in_names = alignment_.counts_in_names;
  options.reference = alignment_.reference;
  options.threads = binary_alignment(alignment_path_) ? threads : 1;
  options.read_ahead = threads > 1;
  options.name = path_;
  options.name_pass_progress = [progress](uint64_t bytes, bool done) {
    progress->names.bytes.store(bytes, std::memory_order_relaxed);
    progress->names.running.store(!done);
  };
  options.mates = alignment_.mates;
  options.read_spans = alignment_.read_spans;
  options.filters = alignment_.filters;
  const bool opened = sam->open(alignment_path_, options);
  return std::make_unique<AlignmentFeed>(std::move(sam), opened, path_, std::move(progress));
}

bool MappingInput::pass_abandoned() {
  if (kind_ != Kind::bam || !bam_->abandoned()) return false;
  if (!bam_->fell_back() && bam_->needs_names()) bam_->count_names(alignment_.threads);
  if (bam_->fell_back()) {
    kind_ = Kind::alignment;
    bam_.reset();
  }
  return true;
}

bool MappingInput::can_read_again() {
  if (!pipe_) return true;
  if (spill_) spill_->finish();
  if (spill_ && spill_->fd >= 0 && spill_->error.empty()) return true;
  error_ = path_ + ": the lines are not in position order and the pipe could not be spilled to a "
                   "temporary file in " + (spill_ ? spill_->dir : std::string("TMPDIR")) + ": " +
           (spill_ ? spill_->error : std::string("no spill file"));
  return false;
}

int counting_threads(int requested) {
  // More threads than this only add their start-up: the parts get too small.
  constexpr int most = 256;
  if (requested > 0) return std::min(requested, most);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace tarn
