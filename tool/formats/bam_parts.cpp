// BAM records decoded in parts on the counting threads (see bam_parts.h).
#include "bam_parts.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/sam.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "alignment_record.h"

namespace tarn {

namespace {

constexpr size_t bgzf_header = 18;  // with the one BC subfield (scan_bgzf_blocks checks it)
constexpr uint32_t eof_block_size = 28;
// Parts: several for every thread, and small, so that a thread holds little
// text at a time; larger ones were no faster.
constexpr uint64_t smallest_part = uint64_t{1} << 16;
constexpr uint64_t largest_part = uint64_t{1} << 19;
constexpr int parts_per_thread = 4;
constexpr size_t record_core = 32;  // the fixed fields after block_size
constexpr uint64_t max_block_text = uint64_t{1} << 16;  // BGZF's most text in a block
constexpr uint16_t flag_paired = 1;

inline uint32_t le32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool read_at(int fd, uint8_t *into, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

std::string truncated(uint64_t record) {
  return "record " + std::to_string(record) + " cannot be read: the file is truncated or damaged";
}

// The fields of one record (`p` at its refID, `size` bytes), as htslib reads
// them: a CIGAR too long for the record's 16-bit count stands in its CG tag.
// False, as for htslib, when the record's lengths do not fit in it or its
// reference or its mate's is neither -1 nor one of the `references`.
bool parse_record(const uint8_t *p, size_t size, size_t references, AlignmentRecord &r, uint32_t &l_seq) {
  r.tid = static_cast<int32_t>(le32(p));
  const int64_t mate_tid = static_cast<int32_t>(le32(p + 20));
  const int64_t refs = static_cast<int64_t>(references);
  if (r.tid < -1 || r.tid >= refs || mate_tid < -1 || mate_tid >= refs) return false;
  r.pos = static_cast<int32_t>(le32(p + 4));
  const size_t l_qname = p[8];
  r.mapq = p[9];
  r.n_cigar = le16(p + 12);
  r.flag = le16(p + 14);
  l_seq = le32(p + 16);
  const uint64_t fixed = record_core + l_qname + uint64_t{r.n_cigar} * 4 + (uint64_t{l_seq} + 1) / 2 + l_seq;
  if (l_qname == 0 || l_seq > INT32_MAX || fixed > size) return false;
  const char *name = reinterpret_cast<const char *>(p + record_core);
  r.qname = std::string_view(name, name[l_qname - 1] == '\0' ? l_qname - 1 : l_qname);
  r.cigar = p + record_core + l_qname;
  r.aux = p + fixed;
  r.aux_size = size - fixed;
  if (r.n_cigar > 0 && r.tid >= 0 && r.pos >= 0) {
    const uint32_t c0 = le32(r.cigar);
    uint32_t count = 0;
    if ((c0 & 0xf) == 4 && (c0 >> 4) == l_seq)
      if (const uint8_t *cg = integer_array_tag(r.aux, r.aux_size, "CG", count)) {
        r.cigar = cg;
        r.n_cigar = count;
      }
  }
  return true;
}

}  // namespace

// The text of a part's blocks, inflated, and of the blocks after them that
// its last record reaches into.
struct BamParts::Inflated {
  std::vector<uint8_t> text;
  size_t size = 0;          // inflated bytes in text
  uint64_t begin = 0, end = 0;  // the part's text, in the whole text
  size_t next_block = 0;    // the block to inflate next
  size_t bad_block = SIZE_MAX;  // the first block that could not be read or inflated
  std::vector<uint8_t> compressed;
  std::vector<size_t> starts;  // of the part's records, in text
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  Inflated() = default;
  Inflated(const Inflated &) = delete;
  Inflated &operator=(const Inflated &) = delete;
  ~Inflated() { libdeflate_free_decompressor(d); }
};

BamParts::Fit BamParts::open(int fd, const std::string &path, const std::string &name, uint64_t size,
                             const Options &options) {
  fd_ = fd;
  name_ = name;
  options_ = options;
  if (!scan_bgzf_blocks(fd, size, blocks_)) {
    if (blocks_.empty()) return Fit::other;
    chain_broken_ = true;  // the blocks listed are those before the break
  }
  if (!starts_as_bam()) return Fit::other;
  if (!ends_with_eof_block(size)) {
    error_ = name_ + ": " + missing_eof_marker;
    return Fit::damaged;
  }
  // A missing end-of-file block is told by the walk, once: htslib's warning
  // of it is kept quiet (nothing else runs while a file is opened).
  const enum htsLogLevel level = hts_get_log_level();
  if (chain_broken_) hts_set_log_level(HTS_LOG_ERROR);
  htsFile *fp = hts_open(path.c_str(), "r");
  const htsFormat *format = fp ? hts_get_format(fp) : nullptr;
  sam_hdr_t *hdr = fp && format->format == bam && format->compression == bgzf ? sam_hdr_read(fp) : nullptr;
  hts_set_log_level(level);
  if (!fp) return Fit::other;
  Fit fit = Fit::other;
  if (hdr && sam_hdr_nref(hdr) > 0) {
    const HeaderOrder order = header_order(hdr);
    const bool grouped = order.grouped;
    coordinate_ = order.coordinate;
    const int64_t at = bgzf_tell(fp->fp.bgzf);
    const uint64_t block_offset = static_cast<uint64_t>(at) >> 16;
    auto block = std::lower_bound(blocks_.begin(), blocks_.end(), block_offset,
                                  [](const BgzfBlock &b, uint64_t o) { return b.offset < o; });
    if ((options.counts_in_names || !grouped) && at >= 0 && block != blocks_.end() && block->offset == block_offset) {
      fit = Fit::fits;
      edges_.assign(1, Edge{true, false, block->text_offset + (static_cast<uint64_t>(at) & 0xffff), 0});
      for (int tid = 0; tid < sam_hdr_nref(hdr); ++tid) {
        const std::string_view ref = sam_hdr_tid2name(hdr, tid);
        chroms_.emplace_back(fits_one_field(ref) ? ref : std::string_view());
      }
    }
  }
  if (hdr) sam_hdr_destroy(hdr);
  hts_close(fp);
  if (fit != Fit::fits) return fit;
  const BgzfBlock &last = blocks_.back();
  text_size_ = last.text_offset + last.text_size;
  const uint64_t step = std::clamp(text_size_ / (static_cast<uint64_t>(std::max(1, options.threads)) * parts_per_thread) + 1,
                                   smallest_part, largest_part);
  part_first_.push_back(0);
  for (size_t b = 1; b < blocks_.size(); ++b)
    if (blocks_[b].text_offset - blocks_[part_first_.back()].text_offset >= step) {
      largest_part_text_ = std::max(largest_part_text_, blocks_[b].text_offset - blocks_[part_first_.back()].text_offset);
      part_first_.push_back(b);
    }
  largest_part_text_ = std::max(largest_part_text_, text_size_ - blocks_[part_first_.back()].text_offset);
  edges_.resize(part_first_.size() + 1);
  slots_ = std::make_unique<Slot[]>(part_first_.size());
  held_.resize(part_first_.size());
  return Fit::fits;
}

// Whether the file's last bytes are BGZF's empty end-of-file block (the
// block chain may have broken before them).
bool BamParts::ends_with_eof_block(uint64_t size) const {
  static constexpr uint8_t eof_block[eof_block_size] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C',
                                                        2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t tail[eof_block_size];
  return size >= eof_block_size && read_at(fd_, tail, eof_block_size, size - eof_block_size) &&
         std::memcmp(tail, eof_block, eof_block_size) == 0;
}

// Whether the text begins with the BAM magic (told before htslib opens the
// file, which would warn of a missing end-of-file block itself).
bool BamParts::starts_as_bam() const {
  Inflated in;
  size_t block = 0;
  while (in.size < 4 && block < blocks_.size())
    if (!inflate_block(block++, in)) return false;
  return in.size >= 4 && std::memcmp(in.text.data(), "BAM\1", 4) == 0;
}

void BamParts::begin_pass() {
  std::lock_guard lock(mutex_);
  stopped_ = fell_back_ = need_names_ = false;
  pairing_ = pairing_ || wants_pairs_;
  wants_pairs_ = false;
  next_part_ = 0;
  for (size_t p = 0; p < part_first_.size(); ++p) {
    slots_[p].in = nullptr;
    slots_[p].claimed = false;
    slots_[p].state.store(waiting);
  }
  error_.clear();
  error_part_ = 0;
  reset_pairing();
}

void BamParts::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_waiting();
  }
  stop_pairing();
}

// Every part waiting for a walk that no thread has begun gives up (under
// mutex_); one being walked waits for the walk, which reads its text.
void BamParts::stop_waiting() {
  stopped_ = true;
  for (size_t p = 0; p < part_first_.size(); ++p) {
    int expected = waiting;
    if (slots_[p].in && !slots_[p].claimed && slots_[p].state.compare_exchange_strong(expected, given_up))
      slots_[p].state.notify_all();
  }
}

bool BamParts::fell_back() const {
  std::lock_guard lock(mutex_);
  return fell_back_;
}

std::string BamParts::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// Inflates one more block onto the text; false when it cannot be read or is
// damaged (then it is remembered as the bad block).
bool BamParts::inflate_block(size_t block, Inflated &in) const {
  const BgzfBlock &b = blocks_[block];
  in.compressed.resize(b.size);
  if (in.text.size() < in.size + b.text_size) in.text.resize(in.size + b.text_size + (in.size >> 3));
  size_t made = 0;
  const bool sound =
      read_at(fd_, in.compressed.data(), b.size, b.offset) &&
      libdeflate_deflate_decompress(in.d, in.compressed.data() + bgzf_header, b.size - bgzf_header - 8,
                                    in.text.data() + in.size, b.text_size, &made) == LIBDEFLATE_SUCCESS &&
      made == b.text_size &&
      libdeflate_crc32(0, in.text.data() + in.size, made) == le32(in.compressed.data() + b.size - 8);
  if (!sound) return false;
  in.size += made;
  return true;
}

bool BamParts::kept(const AlignmentRecord &r) const { return flags_keep(r.flag) && stands_as_line(r, chroms_); }

BamParts::Outcome BamParts::need_names() {
  std::lock_guard lock(mutex_);
  need_names_ = true;
  stop_waiting();
  return Outcome::fall_back;
}

bool BamParts::needs_names() const {
  std::lock_guard lock(mutex_);
  return need_names_ && !names_ready_;
}

bool BamParts::abandoned() const {
  std::lock_guard lock(mutex_);
  return fell_back_ || need_names_ || wants_pairs_;
}

// The names pass: each thread hashes the kept names of its parts into
// buckets by the hash's low bits; each bucket is then counted into its own
// table on a thread of its own.
bool BamParts::count_names(int threads) {
  begin_pass();
  threads = std::max(1, threads);
  std::vector<std::vector<std::vector<uint64_t>>> hashes(threads, std::vector<std::vector<uint64_t>>(name_shards));
  std::atomic<size_t> next{0};
  auto each_thread = [&](auto &&work) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { work(static_cast<size_t>(t)); });
    for (std::thread &thread : pool) thread.join();
  };
  each_thread([&](size_t t) {
    for (size_t p; (p = next++) < part_first_.size();) {
      Inflated &in = thread_text();
      if (take_part(p, in) != Outcome::lines || hash_names(p, in, hashes[t]) != Outcome::lines) {
        stop();
        return;
      }
    }
  });
  next = 0;
  each_thread([&](size_t) {
    for (size_t shard; (shard = next++) < name_shards;)
      for (auto &mine : hashes)
        for (uint64_t h : mine[shard]) names_[shard].add_one(h);
  });
  std::lock_guard lock(mutex_);
  names_ready_ = true;
  return error_.empty() && !fell_back_;
}

// Hands `take` each kept record of the records that begin at `starts` in
// the part's text, in order (and where it begins, at its size), until it
// returns other than Outcome::lines. A record that cannot be parsed fails
// the part; a paired one is taken, or gives up the pass (`paired` says which).
template <class Take>
BamParts::Outcome BamParts::each_kept(size_t part, const Inflated &in, const std::vector<size_t> &starts,
                                      uint64_t records_before, PairedRecord paired, Take take) {
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint8_t *p = in.text.data() + starts[i];
    AlignmentRecord r;
    uint32_t l_seq = 0;
    if (!parse_record(p + 4, le32(p), chroms_.size(), r, l_seq)) {
      fail(part, truncated(records_before + i + 1));
      return Outcome::failed;
    }
    if ((r.flag & flag_paired) && paired != PairedRecord::take)
      return paired == PairedRecord::want_pairs ? want_pairs() : fall_back();
    if (!kept(r)) continue;
    if (const Outcome o = take(r, p); o != Outcome::lines) return o;
  }
  return Outcome::lines;
}

// The name hashes of the part's kept records, by bucket.
BamParts::Outcome BamParts::hash_names(size_t part, Inflated &in, std::vector<std::vector<uint64_t>> &buckets) {
  return each_kept(part, in, in.starts, slots_[part].records_before, PairedRecord::fall_back,
                   [&](const AlignmentRecord &r, const uint8_t *) {
    const uint64_t hash = name_hash(r.qname);
    buckets[hash % name_shards].push_back(hash);
    return Outcome::lines;
  });
}

BamParts::Outcome BamParts::fall_back() {
  {
    std::lock_guard lock(mutex_);
    fell_back_ = true;
    stop_waiting();
  }
  stop_pairing();
  return Outcome::fall_back;
}

// A paired record in a file sorted by coordinate: the pass is made again,
// pairing mates.
BamParts::Outcome BamParts::want_pairs() {
  {
    std::lock_guard lock(mutex_);
    wants_pairs_ = true;
    stop_waiting();
  }
  stop_pairing();
  return Outcome::fall_back;
}

void BamParts::fail(size_t part, const std::string &why) {
  std::lock_guard lock(mutex_);
  if (error_.empty() || part < error_part_) {
    error_ = name_ + ": " + why;
    error_part_ = part;
  }
}

// The text of the calling thread's part.
BamParts::Inflated &BamParts::thread_text() {
  thread_local Inflated in;
  return in;
}

BamParts::Outcome BamParts::next(size_t &part, std::vector<char> &text, std::vector<Region> &blocks,
                                 std::vector<uint32_t> &first) {
  if (pairing_) return next_paired(part, text, blocks, first);
  part = next_part_.fetch_add(1, std::memory_order_relaxed);
  if (part >= parts()) return Outcome::end;
  return decode(part, text, blocks, first);
}

double BamParts::share_taken() const {
  const size_t n = parts();
  return n == 0 ? -1 : std::min(1.0, static_cast<double>(next_part_.load(std::memory_order_relaxed)) / n);
}

MateCounts BamParts::mate_counts() const {
  MateCounts counts;
  counts.chimeric = chimeric_.load();
  counts.lone_mate = lone_mates_.load();
  return counts;
}

// The kept records of a part being paired, into h.mates: its text inflated
// and walked first. A record without NH (or with a negative one) leaves the
// file to SamReads.
BamParts::Outcome BamParts::collect_mates(size_t part, Held &h) {
  Inflated &in = thread_text();
  const Outcome taken = take_part(part, in);
  if (taken != Outcome::lines) return taken;
  h.mates.clear();
  h.names.clear();
  h.blocks.clear();
  // Exactly as many as the part has records: a vector grown by push_back
  // would double, and many parts may be held.
  if (h.mates.capacity() < in.starts.size()) {
    std::vector<Mate>().swap(h.mates);
    h.mates.reserve(in.starts.size());
  }
  return each_kept(part, in, in.starts, slots_[part].records_before, PairedRecord::take,
                   [&](const AlignmentRecord &r, const uint8_t *p) {
    Mate m;
    if (!options_.counts_in_names && (m.nh = nh_of(r)) < 0) return fall_back();
    if (!h.mates.empty()) {  // out of order: SamReads tells whether mates were passed
      const Mate &last = h.mates.back();
      if (r.tid < last.tid || (r.tid == last.tid && r.pos < last.pos)) return fall_back();
    }
    m.tid = r.tid;
    m.pos = static_cast<int32_t>(r.pos);
    m.flag = r.flag;
    m.mapq = r.mapq;
    m.mate_tid = static_cast<int32_t>(le32(p + 4 + 20));
    m.mate_pos = static_cast<int32_t>(le32(p + 4 + 24));
    m.name_at = static_cast<uint32_t>(h.names.size());
    m.name_size = static_cast<uint8_t>(r.qname.size());
    h.names.append(r.qname);
    if (r.flag & flag_paired) {  // only mates pair by HI
      const int64_t hi = integer_tag(r.aux, r.aux_size, "HI");
      m.hi = hi == absent_tag ? -1 : hi;
    }
    m.blocks_from = static_cast<uint32_t>(h.blocks.size());
    m.end = append_aligned_blocks(r, h.blocks);
    if (options_.read_spans) {
      h.blocks.resize(m.blocks_from);
      if (m.end > m.pos) h.blocks.push_back({m.pos, m.end});
    }
    m.blocks_to = static_cast<uint32_t>(h.blocks.size());
    h.mates.push_back(m);
    return Outcome::lines;
  });
}


BamParts::Outcome BamParts::decode(size_t part, std::vector<char> &text, std::vector<Region> &blocks,
                                   std::vector<uint32_t> &first) {
  Inflated &in = thread_text();
  const Outcome taken = take_part(part, in);
  if (taken != Outcome::lines) return taken;
  return decode_records(in, in.starts, slots_[part].records_before, part, text, blocks, first);
}

// Inflates the part and waits for its walk (made by this thread or another):
// lines when in.starts holds its records.
BamParts::Outcome BamParts::take_part(size_t part, Inflated &in) {
  const size_t first_block = part_first_[part];
  const size_t end_block = part + 1 < part_first_.size() ? part_first_[part + 1] : blocks_.size();
  in.size = 0;
  in.begin = blocks_[first_block].text_offset;
  in.end = end_block < blocks_.size() ? blocks_[end_block].text_offset : text_size_;
  in.bad_block = SIZE_MAX;
  // Room for the largest part and a block beyond it, where a straddling
  // record goes on: made once a thread, of that size (a vector grown by
  // resize would double, and every thread holds one).
  if (in.text.size() < in.end - in.begin + max_block_text) {
    std::vector<uint8_t>().swap(in.text);
    in.text.resize(largest_part_text_ + max_block_text);
  }
  for (in.next_block = first_block; in.next_block < end_block; ++in.next_block)
    if (!inflate_block(in.next_block, in)) {
      in.bad_block = in.next_block;
      break;
    }
  Slot &slot = slots_[part];
  bool walk = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return Outcome::stopped;
    slot.in = &in;
    walk = edges_[part].known && !slot.claimed;
    slot.claimed = slot.claimed || walk;
  }
  if (walk) walk_on(part);
  for (int state; (state = slot.state.load(std::memory_order_acquire)) != walked;) {
    if (state != waiting) return state == broken ? Outcome::failed : Outcome::stopped;
    slot.state.wait(waiting, std::memory_order_acquire);
  }
  return Outcome::lines;
}

// Walks the part whose edge is known, and on through the parts after it that
// are inflated and waiting, so the walk goes on without waking each owner.
void BamParts::walk_on(size_t part) {
  for (;;) {
    Edge edge;
    Inflated *in = nullptr;
    {
      std::lock_guard lock(mutex_);
      edge = edges_[part];
      in = slots_[part].in;
    }
    Edge next = edge.bad ? edge : walk_part(part, *in, edge);
    Slot &slot = slots_[part];
    slot.records_before = edge.records;
    bool go_on = false;
    {
      std::lock_guard lock(mutex_);
      edges_[part + 1] = next;
      if (slot.state.load() == waiting) slot.state.store(next.bad ? broken : walked, std::memory_order_release);
      if (part + 1 < part_first_.size() && !stopped_) {
        Slot &after = slots_[part + 1];
        go_on = after.in && !after.claimed;
        after.claimed = after.claimed || go_on;
      }
    }
    slot.state.notify_all();
    if (!go_on) return;
    ++part;
  }
}

// Where each record of the part begins (into in.starts), reading on into the
// blocks after the part for a record that straddles its end; the edge of the
// next part, bad (and the error told) when a record cannot be read.
BamParts::Edge BamParts::walk_part(size_t part, Inflated &in, const Edge &edge) {
  std::vector<size_t> &starts = in.starts;
  starts.clear();
  uint64_t at = edge.offset, records = edge.records;
  // Whether the text up to `until` (in the whole text) is inflated.
  auto reach = [&](uint64_t until) {
    while (in.begin + in.size < until) {
      if (in.bad_block != SIZE_MAX || in.next_block >= blocks_.size()) return false;
      if (!inflate_block(in.next_block, in)) {
        in.bad_block = in.next_block;
        return false;
      }
      ++in.next_block;
    }
    return true;
  };
  while (at < in.end) {
    bool sound = reach(at + 4);
    const uint32_t size = sound ? le32(in.text.data() + (at - in.begin)) : 0;
    sound = sound && size >= record_core && reach(at + 4 + size);
    if (!sound) break;
    starts.push_back(static_cast<size_t>(at - in.begin));
    at += 4 + size;
    ++records;
  }
  // The text after the listed blocks is missing when their chain broke.
  const bool last_part = part + 1 == part_first_.size();
  if (at < in.end || (last_part && chain_broken_)) {
    fail(part, truncated(records + 1));
    return Edge{true, true, 0, 0};
  }
  return Edge{true, false, at, records};
}

// The read lines of the records that begin at `starts` in the part's text.
BamParts::Outcome BamParts::decode_records(Inflated &in, const std::vector<size_t> &starts,
                                           uint64_t records_before, size_t part, std::vector<char> &text,
                                           std::vector<Region> &blocks, std::vector<uint32_t> &first) {
  size_t len = 0;
  // Lines are mostly shorter than their records: the largest part's text is
  // room enough, made once (as the text in take_part).
  const size_t part_text = static_cast<size_t>(in.end - in.begin);
  if (text.capacity() < part_text + LineSource::line_padding) {
    std::vector<char>().swap(text);
    text.reserve(largest_part_text_ + LineSource::line_padding);
  }
  if (text.size() < part_text + LineSource::line_padding) text.resize(part_text + LineSource::line_padding);
  blocks.clear();
  first.clear();
  std::vector<Region> record_blocks;
  const PairedRecord paired = coordinate_ ? PairedRecord::want_pairs : PairedRecord::fall_back;
  const Outcome o = each_kept(part, in, starts, records_before, paired, [&](const AlignmentRecord &r, const uint8_t *) {
    int64_t hits = -1;
    if (!options_.counts_in_names && (hits = nh_of(r)) < 0) {
      if (hits != absent_tag) return fall_back();  // a negative NH: SamReads keeps it, and tells
      if (!names_ready_) return need_names();
      const uint64_t hash = name_hash(r.qname);
      hits = static_cast<int64_t>(names_[hash % name_shards].count(hash));
    }
    record_blocks.clear();
    const int64_t end = append_aligned_blocks(r, record_blocks);
    const std::string_view chrom = chroms_[r.tid];
    const size_t room = len + read_line_bound(chrom, r.qname) + LineSource::line_padding;
    if (text.size() < room) text.resize(room + room / 4);
    char *w = put_read_head(text.data() + len, chrom, r, end, options_.counts_in_names);
    if (hits >= 0) w = put_number(w, hits);
    w = put_read_tail(w, r);
    *w++ = '\n';
    len = static_cast<size_t>(w - text.data());
    if (options_.read_spans) return Outcome::lines;
    if (first.empty()) first.push_back(0);
    if (!is_whole_span(record_blocks, r.pos, end))
      blocks.insert(blocks.end(), record_blocks.begin(), record_blocks.end());
    first.push_back(static_cast<uint32_t>(blocks.size()));
    return Outcome::lines;
  });
  if (o != Outcome::lines) return o;
  text.resize(len + LineSource::line_padding);  // within its capacity: kept for the next part
  std::memset(text.data() + len, 0, LineSource::line_padding);
  return Outcome::lines;
}

}  // namespace tarn
