// SAM/BAM/CRAM records as read lines (see sam_reads.h for the rules).
//
// htslib decodes; this file only turns each kept record into its BED line
// and blocks, by the record rule of alignment_record.h (which the BAM part
// decoder uses too), written into buffers that are reused from record to
// record, so a record costs no allocation once the buffers have grown. Hits by name come
// from one of three places (the header explains when each is used): the NH
// tag, the size of the record's name group, or a table of counts made by a
// second reader over the whole file. Both name structures are one compact
// open-addressing table of 64-bit name hashes with a one-byte value each.
//
// Records are read in batches (RawRecords): sam_read1 fills one record that
// is copied, without its bases and qualities, into the batch. With
// read_ahead that runs on a thread of its own (ReadAhead) that does nothing
// else, a few batches ahead: decoding a record (htslib's cram_to_bam,
// bam_read1) is the one thing that cannot be spread over threads, and one
// thread that also made the lines held up every counting thread. The batches
// come in file order, and a read error travels at its place in the stream, so
// what the caller sees is what one thread would have given. A batch whose
// records need no pairing goes to a counting thread whole (next_batch), which
// makes its lines there (make_lines); the rest passes the pairing record by
// record (read_record, next_fragment).
#include "sam_reads.h"

#include "alignment_record.h"
#include "line_source.h"
#include "mate_pairs.h"
#include "name_table.h"

#include <htslib/bgzf.h>
#include <htslib/cram.h>
#include <htslib/faidx.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <htslib/thread_pool.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarn {

namespace {

// ----- names -------------------------------------------------------------------

/// The QNAME of a record, without its terminating NULs.
std::string_view qname_of(const bam1_t *rec) {
  const int n = static_cast<int>(rec->core.l_qname) - 1 - rec->core.l_extranul;
  return std::string_view(bam_get_qname(rec), n > 0 ? n : 0);
}

/// An htslib record as the record rule takes it (alignment_record.h), valid
/// while the record is. Its optional fields are little-endian on any host, as
/// the rule reads them; its CIGAR is in host order, so on a big-endian host
/// the view points at a byte-swapped copy in `le_cigar`.
AlignmentRecord record_view(const bam1_t *rec, std::vector<uint32_t> &le_cigar) {
  AlignmentRecord r;
  r.tid = rec->core.tid;
  r.pos = rec->core.pos;
  r.flag = rec->core.flag;
  r.mapq = rec->core.qual;
  r.qname = qname_of(rec);
  r.n_cigar = rec->core.n_cigar;
  const uint32_t *cigar = bam_get_cigar(rec);
  if constexpr (std::endian::native == std::endian::little) {
    r.cigar = reinterpret_cast<const uint8_t *>(cigar);
  } else {
    le_cigar.resize(r.n_cigar);
    for (uint32_t i = 0; i < r.n_cigar; ++i) {
      const uint32_t c = cigar[i];
      le_cigar[i] = c >> 24 | (c >> 8 & 0xff00u) | (c << 8 & 0xff0000u) | c << 24;
    }
    r.cigar = reinterpret_cast<const uint8_t *>(le_cigar.data());
  }
  r.aux = bam_get_aux(rec);
  r.aux_size = static_cast<size_t>(std::max(0, static_cast<int>(bam_get_l_aux(rec))));
  return r;
}

bool is_regular(const std::string &path) {
  struct stat st;
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_alignment_format(const htsFormat &f) {
  return f.format == sam || f.format == bam || f.format == cram;
}


// What the `seen` table notes of a name group: met, lacking NH, with mates.
// A name met again after its group ended is an error when either group
// lacked NH (its hits would be split) or held mates (they would not pair).
constexpr uint8_t name_met = 1, name_lacks_nh = 2, name_paired = 4;

/// A value of the @SQ line of one reference, or empty.
std::string sq_tag(sam_hdr_t *hdr, const char *name, const char *tag) {
  kstring_t ks = KS_INITIALIZE;
  std::string value;
  if (sam_hdr_find_tag_id(hdr, "SQ", "SN", name, tag, &ks) == 0) value.assign(ks.s, ks.l);
  ks_free(&ks);
  return value;
}

// ----- one opened file ------------------------------------------------------------

/// What a file is said to be when it cannot be read whole.
constexpr const char *damaged = "the file is truncated or damaged";

/// The fields a record's line needs; without SAM_SEQ a CRAM record is decoded
/// without its reference.
constexpr int fields_without_sequence =
    SAM_QNAME | SAM_FLAG | SAM_RNAME | SAM_POS | SAM_MAPQ | SAM_CIGAR | SAM_AUX;

/// The fields a record's line and its pairing need, and the bases: a CRAM
/// record is decoded with its reference as without these options (it fails
/// or succeeds alike), but its qualities are not decoded.
constexpr int fields_of_lines = fields_without_sequence | SAM_RNEXT | SAM_PNEXT | SAM_SEQ;

/// An htsFile with its header, or a text stream, opened from one path.
struct Opened {
  hFILE *hf = nullptr;  // owned by fp or text once either is open
  htsFile *fp = nullptr;
  sam_hdr_t *hdr = nullptr;
  BGZF *text = nullptr;
  htsFormat format{};

  Opened() = default;
  Opened(const Opened &) = delete;
  Opened &operator=(const Opened &) = delete;
  ~Opened() { close(); }
  void close() {
    if (hdr) sam_hdr_destroy(hdr);
    if (fp) {
      (void)hts_close(fp);
    } else if (text) {
      (void)bgzf_close(text);
    } else if (hf) {
      hclose_abruptly(hf);
    }
    hdr = nullptr;
    fp = nullptr;
    text = nullptr;
    hf = nullptr;
  }
};

/// Whether the decompression under a SAM or BAM file met a broken or
/// truncated block. sam_read1 may then say only "the end" (-1): with decoding
/// threads, htslib drops the blocks still queued and ends the records early.
bool stream_failed(htsFile *fp) {
  return fp->is_bgzf && fp->fp.bgzf && fp->fp.bgzf->errcode != 0;
}

/// An ITF8 number of a CRAM header at `p` (at most `n` bytes); moves `p` on.
/// False when it does not fit.
bool read_itf8(const unsigned char *&p, size_t &n, int64_t &value) {
  if (n == 0) return false;
  const unsigned b0 = p[0];
  const size_t size = b0 < 0x80 ? 1 : b0 < 0xC0 ? 2 : b0 < 0xE0 ? 3 : b0 < 0xF0 ? 4 : 5;
  if (size > n) return false;
  uint32_t v = b0 & (size == 5 ? 0x0Fu : 0xFFu >> size);
  for (size_t i = 1; i < size; ++i) v = size == 5 && i == 4 ? (v << 4) | (p[i] & 0x0F) : (v << 8) | p[i];
  value = static_cast<int32_t>(v);
  p += size;
  n -= size;
  return true;
}

/// The records of the CRAM file at `path`, summed over its container headers,
/// every one of which must read (its checksum holding) up to the end; -1 when
/// one does not. htslib's decoding threads take a broken container for the
/// end of the file, so the count read is checked against this one.
int64_t cram_record_count(const std::string &path) {
  cram_fd *fd = cram_open(path.c_str(), "r");
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int64_t total = fd && raw >= 0 ? 0 : -1;
  while (total >= 0) {
    const off_t at = htell(cram_fd_get_fp(fd));
    cram_container *c = cram_read_container(fd);
    if (!c) {
      if (!cram_eof(fd)) total = -1;
      break;
    }
    const int32_t length = cram_container_get_length(c);
    cram_free_container(c);
    // length (4 bytes), reference id, start, span, then the records.
    unsigned char head[4 + 4 * 5];
    const ssize_t got = ::pread(raw, head, sizeof head, at);
    const unsigned char *p = head + 4;
    size_t n = got > 4 ? static_cast<size_t>(got) - 4 : 0;
    int64_t field = 0, records = 0;
    const bool parsed = read_itf8(p, n, field) && read_itf8(p, n, field) && read_itf8(p, n, field) &&
                        read_itf8(p, n, records) && records >= 0;
    if (!parsed || length < 0 || cram_seek(fd, length, SEEK_CUR) != 0) {
      total = -1;
      break;
    }
    total += records;
  }
  if (raw >= 0) ::close(raw);
  if (fd) cram_close(fd);
  return total;
}

// ----- records copied raw -------------------------------------------------------

/// What precedes each record's data in a batch: the fields of bam1_core_t
/// that the lines and the pairing read.
struct RawHead {
  int64_t pos, mpos;
  int32_t tid, mtid;
  uint32_t n_cigar, l_data;  // l_data: QNAME, CIGAR and tags (no SEQ, no QUAL)
  uint16_t flag, l_qname;
  uint8_t qual, l_extranul, unused[2];
};
static_assert(sizeof(RawHead) % 8 == 0);

/// `n` rounded up to 8 bytes, the records' alignment in a batch.
constexpr size_t raw_padded(size_t n) { return (n + 7) & ~size_t{7}; }

/// What copy_out writes at once, and the alignment it needs.
constexpr size_t stream_unit = 16;

/// Copies `size` bytes (a multiple of stream_unit) to `to` (so aligned); with
/// `past_caches`, past the caches where the machine can: a batch read on
/// another thread is written over lines that thread's cache still holds,
/// which cost the reader more than reading the record did.
void copy_out(uint8_t *to, const uint8_t *from, size_t size, bool past_caches) {
  if (size == 0) return;  // `to` may be no buffer yet
#if defined(__x86_64__)
  if (past_caches) {
    for (size_t i = 0; i < size; i += stream_unit)
      _mm_stream_si128(reinterpret_cast<__m128i *>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
    return;
  }
#else
  (void)past_caches;
#endif
  std::memcpy(to, from, size);
}

/// Bytes of records a batch is filled to (a few thousand records).
constexpr size_t raw_batch_bytes = size_t{1} << 19;
/// Lines a batch made by the pairing holds about (as many bytes).
constexpr size_t line_batch_bytes = size_t{1} << 19;

}  // namespace

/// Records as sam_read1 gave them, copied one after another: each its RawHead
/// and its data but the bases and qualities (QNAME, CIGAR, tags), padded to 8
/// bytes. They are made in a RawStage, which writes them out in runs.
struct RawRecords {
  std::vector<uint8_t> bytes;
  size_t used = 0;     // bytes of the records (the last ones may still be staged)
  size_t written = 0;  // bytes written out by the stage
  size_t count = 0;    // records
  int status = 0;      // after them: 0 more to come, -1 the end, below -1 a read error
  uint64_t file_bytes = 0;  // compressed bytes taken once they were read

  void clear() {
    used = written = count = 0;
    status = 0;
  }
  /// The record at `offset` as a bam1_t over these bytes; moves `offset` on.
  void view(size_t &offset, bam1_t &out) const {
    RawHead head;
    std::memcpy(&head, bytes.data() + offset, sizeof head);
    out.core = bam1_core_t{};
    out.core.pos = head.pos;
    out.core.mpos = head.mpos;
    out.core.tid = head.tid;
    out.core.mtid = head.mtid;
    out.core.n_cigar = head.n_cigar;
    out.core.flag = head.flag;
    out.core.l_qname = head.l_qname;
    out.core.qual = head.qual;
    out.core.l_extranul = head.l_extranul;
    out.l_data = static_cast<int>(head.l_data);
    out.m_data = head.l_data;
    out.data = const_cast<uint8_t *>(bytes.data() + offset + sizeof head);
    offset += sizeof head + raw_padded(head.l_data);
  }
};

namespace {

/// The records being copied into a batch, made first here (in the writing
/// thread's cache) and written out to the batch in runs of whole stream_units.
class RawStage {
 public:
  /// Starts a batch; `elsewhere`: it is read on another thread.
  void begin(RawRecords &into, bool elsewhere) {
    into_ = &into;
    elsewhere_ = elsewhere;
    into.clear();
    used_ = 0;
  }
  /// Appends a copy of `b`.
  void append(const bam1_t *b) {
    const size_t front = b->core.l_qname + 4 * size_t{b->core.n_cigar};
    const size_t aux = static_cast<size_t>(std::max(0, static_cast<int>(bam_get_l_aux(b))));
    const size_t data = front + aux;
    const size_t size = sizeof(RawHead) + raw_padded(data);
    uint8_t *p = room(size);
    std::memset(p + size - 8, 0, 8);  // the padding
    const bam1_core_t &c = b->core;
    const RawHead head{c.pos,  c.mpos,    c.tid,  c.mtid,       c.n_cigar, static_cast<uint32_t>(data),
                       c.flag, c.l_qname, c.qual, c.l_extranul, {}};
    std::memcpy(p, &head, sizeof head);
    std::memcpy(p + sizeof head, b->data, front);
    if (aux) std::memcpy(p + sizeof head + front, bam_get_aux(b), aux);
    into_->used += size;
    ++into_->count;
  }
  /// Writes out what is staged; `last`: all of it, and makes it seen by the
  /// thread the batch goes to.
  void flush(bool last) {
    RawRecords &r = *into_;
    const size_t n = last ? (used_ + stream_unit - 1) & ~(stream_unit - 1) : used_ & ~(stream_unit - 1);
    if (r.bytes.size() < r.written + n)
      r.bytes.resize(std::max(raw_batch_bytes + (raw_batch_bytes >> 3), 2 * (r.written + n)));
    copy_out(r.bytes.data() + r.written, bytes_.data(), n, elsewhere_);
    r.written += n;
    if (last) {
      used_ = 0;
#if defined(__x86_64__)
      _mm_sfence();
#endif
      return;
    }
    std::memmove(bytes_.data(), bytes_.data() + n, used_ - n);
    used_ -= n;
  }

 private:
  static constexpr size_t run_bytes = size_t{1} << 14;
  // Room for a record of `size` bytes at the stage's end.
  uint8_t *room(size_t size) {
    if (used_ + size > run_bytes) flush(false);
    if (bytes_.size() < used_ + size + stream_unit) bytes_.resize(used_ + size + stream_unit);
    uint8_t *p = bytes_.data() + used_;
    used_ += size;
    return p;
  }
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(run_bytes + stream_unit);
  size_t used_ = 0;
  RawRecords *into_ = nullptr;
  bool elsewhere_ = false;
};

}  // namespace

SamBatch::SamBatch() = default;
SamBatch::~SamBatch() = default;
SamBatch::SamBatch(SamBatch &&) noexcept = default;
SamBatch &SamBatch::operator=(SamBatch &&) noexcept = default;

namespace {

/// Batches no longer in use, kept for the next ones (their memory is touched
/// already); taken and given back from any thread.
class RawPool {
 public:
  std::unique_ptr<RawRecords> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<RawRecords>();
    std::unique_ptr<RawRecords> r = std::move(free_.back());
    free_.pop_back();
    return r;
  }
  void give(std::unique_ptr<RawRecords> r) {
    if (!r) return;
    std::lock_guard lock(mutex_);
    if (free_.size() < kept_most) free_.push_back(std::move(r));
  }

 private:
  static constexpr size_t kept_most = 64;
  std::mutex mutex_;
  std::vector<std::unique_ptr<RawRecords>> free_;
};

/// Fills `into` with the next records of `fp` (sam_read1 into `scratch`),
/// about raw_batch_bytes of them, or up to the end or a read error;
/// `elsewhere`: the batch is read on another thread.
void fill_raw(htsFile *fp, sam_hdr_t *hdr, hFILE *hf, bam1_t *scratch, RawRecords &into, bool elsewhere) {
  thread_local RawStage stage;
  stage.begin(into, elsewhere);
  while (into.used < raw_batch_bytes) {
    const int r = sam_read1(fp, hdr, scratch);
    if (r < 0) {
      into.status = r == -1 && stream_failed(fp) ? -2 : r;
      break;
    }
    stage.append(scratch);
  }
  stage.flush(true);
  into.file_bytes = static_cast<uint64_t>(std::max<off_t>(0, htell(hf)));
}

// ----- reading ahead ----------------------------------------------------------

/// sam_read1 over one open file on a thread of its own, a few batches ahead
/// of the takers; the thread does nothing else (it copies each record raw).
/// The last batch it makes has a status other than 0.
class ReadAhead {
 public:
  static constexpr size_t ready_most = 6;

  ReadAhead(htsFile *fp, sam_hdr_t *hdr, hFILE *hf, RawPool &pool)
      : fp_(fp), hdr_(hdr), hf_(hf), pool_(pool), scratch_(bam_init1()) {
    if (scratch_) thread_ = std::thread([this] { run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (scratch_) bam_destroy1(scratch_);
  }
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  /// Whether the thread could start.
  bool sound() const { return scratch_ != nullptr; }

  /// The next batch, in file order.
  std::unique_ptr<RawRecords> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !full_.empty(); });
    std::unique_ptr<RawRecords> b = std::move(full_.front());
    full_.pop_front();
    room_.notify_one();
    return b;
  }

 private:
  void run() {
    for (;;) {
      std::unique_ptr<RawRecords> b = pool_.take();
      fill_raw(fp_, hdr_, hf_, scratch_, *b, true);
      const bool last = b->status != 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || full_.size() < ready_most; });
        if (stopped_) return;
        full_.push_back(std::move(b));
      }
      ready_.notify_one();
      if (last) return;
    }
  }

  htsFile *fp_;
  sam_hdr_t *hdr_;
  hFILE *hf_;
  RawPool &pool_;
  bam1_t *scratch_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::unique_ptr<RawRecords>> full_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

bool is_alignment_file(const std::string &path) {
  if (!is_regular(path)) return false;
  hFILE *hf = hopen(path.c_str(), "r");
  if (!hf) return false;
  htsFormat f{};
  const bool yes = hts_detect_format2(hf, path.c_str(), &f) == 0 && is_alignment_format(f);
  hclose_abruptly(hf);
  return yes;
}

bool is_alignment_start(std::string_view head, const std::string &name) {
  if (head.empty()) return false;
  char *copy = static_cast<char *>(std::malloc(head.size()));  // the memory hFILE frees it
  if (!copy) return false;
  std::memcpy(copy, head.data(), head.size());
  hFILE *hf = hopen("mem:", "r:", copy, head.size());
  if (!hf) return false;  // the copy is freed by hopen on failure
  htsFormat f{};
  const bool yes = hts_detect_format2(hf, name.c_str(), &f) == 0 && is_alignment_format(f);
  hclose_abruptly(hf);
  return yes;
}

// ----- the reader ----------------------------------------------------------------

struct SamReads::State {
  std::string path;
  SamOptions options;
  std::string error;
  bool seekable = false;
  htsThreadPool pool{nullptr, 0};
  Opened in;
  std::vector<std::string> chroms;  // by tid; empty: records on it are left out
  bool grouped_header = false;
  bool by_groups = false;  // hits by name group (a pipe, or a header saying grouped)
  bool counts_ready = false;
  NameTable counts;  // hash -> kept records of the name, over the whole file
  NameTable seen;    // hash -> name_seen bits of the name's group, grouped order only
  uint64_t records = 0;
  uint64_t left_out = 0;
  uint64_t negative_nh = 0;
  int64_t cram_records = -1;  // a CRAM file's records by its container headers
  uint64_t records_read = 0;  // by read_record since the file was opened
  bam1_t *b = nullptr;                      // sam_read1's record when no thread reads ahead
  RawPool raw_pool;
  std::unique_ptr<ReadAhead> ahead;         // with read_ahead: sam_read1 on a thread of its own
  uint64_t file_bytes = 0;                  // of the last batch taken
  std::unique_ptr<RawRecords> raw;          // the batch read_record takes records from
  size_t raw_index = 0, raw_offset = 0;     // its next record
  bam1_t raw_record{};                      // the view of its last record taken
  bool at_end = false;
  bool flushed = false;  // the pairing was told the file ended

  // Batches whose lines the takers make (next_batch): until a kept record
  // with mates, in a file not grouped by name, without --mates or filters.
  bool paired_on = false;   // from here on the records go through the pairing
  bool batches_end = false; // the records ended (status below) before any pairing
  int batches_status = 0;
  // The coordinate order as the pairing would have followed it: the last
  // kept record's place, and whether one came before one already passed
  // (then the first record with mates breaks the order).
  int32_t order_tid = -1;
  int64_t order_pos = -1;
  bool order_broken = false;

  // The line handed out (its blocks are the fragment's).
  std::vector<char> line;
  size_t line_dirty = 0;  // end of the last line written into `line`
  std::vector<Region> record_blocks;  // the blocks of the record being paired (and handed on)
  std::vector<uint32_t> le_cigar;     // a big-endian host's copy of the record's CIGAR (record_view)

  // The pairing of mates into fragments (or, with --mates, of records into
  // placements), in the order the file's header gives.
  MateOrder order = MateOrder::unsorted;
  std::unique_ptr<MatePairs> pairs;
  // The name group being read (by_groups or grouped order).
  std::string group_name;
  bool group_open = false;
  uint8_t group_mark = 0;  // name_seen bits of the group

  // Text lines.
  std::vector<char> text;
  size_t text_begin = 0, text_end = 0;
  bool text_eof = false;

  ~State() {
    stop_ahead();
    in.close();
    if (b) bam_destroy1(b);
    if (pool.pool) hts_tpool_destroy(pool.pool);
  }

  bool fail(const std::string &why) {
    if (error.empty()) error = (options.name.empty() ? path : options.name) + ": " + why;
    return false;
  }

  // How open_input decodes: on the thread pool (if any), on the caller's
  // thread only, or on it without the bases (no reference needed for CRAM).
  enum class Decoding { threaded, one_thread, without_reference };
  bool open_input(Opened &o, bool allow_text, Decoding decoding = Decoding::threaded);
  bool first_failure(Opened &o, uint64_t most, uint64_t &before, int &tid);
  bool start_ahead();
  void stop_ahead();
  std::unique_ptr<RawRecords> take_raw();
  bool read_record(const bam1_t *&rec, bool &got);
  bool records_ended(int status);
  bool takers_line(const AlignmentRecord &r) const;
  size_t take_in_order(const RawRecords &batch, size_t &offset);
  void follow_order(const AlignmentRecord &r);
  bool next_batch(SamBatch &batch);
  bool paired_lines(SamBatch &batch);
  void make_lines(const RawRecords &records, std::vector<char> &text, std::vector<Region> &blocks,
                  std::vector<uint32_t> &first);
  bool read_failed();
  bool whole_at_end();
  bool kept(const AlignmentRecord &r);
  bool count_names();
  std::string cram_reference_problem(uint64_t before, int tid);
  bool given_reference_matches(int tid);

  char *reserve_line(size_t bound);
  void finish_line(char *end);
  MateRecord mate_record(const bam1_t *rec, const AlignmentRecord &r, std::vector<Region> &blocks) const;
  std::unique_ptr<MatePairs> new_pairs(bool keep_blocks) const;
  bool next_fragment(SamRead &read);
  bool pair_record(const bam1_t *rec, const AlignmentRecord &r);
  std::string unsorted_pairs(uint64_t record, std::string_view qname) const;
  bool close_group();
  bool emit_fragment(SamRead &read);
  bool fill_text();
};

// Opens the path through hFILE so the format is told from peeked bytes and
// the stream is opened only once, pipe or not. The end-of-file marker is
// checked and the header read before the decoding threads start: htslib's
// threaded reader waits for ever on a file cut inside its header.
bool SamReads::State::open_input(Opened &o, bool allow_text, Decoding decoding) {
  o.close();
  o.hf = hopen(path.c_str(), "r");
  if (!o.hf) return fail(std::string("cannot be opened (") + std::strerror(errno) + ")");
  if (hts_detect_format2(o.hf, path.c_str(), &o.format) != 0)
    return fail("cannot be read (" + std::string(std::strerror(errno)) + ")");
  if (!is_alignment_format(o.format)) {
    if (!allow_text) return fail("is not a SAM, BAM or CRAM file");
    o.text = bgzf_hopen(o.hf, "r");
    if (!o.text) return fail("cannot be read");
    return true;
  }
  o.fp = hts_hopen(o.hf, path.c_str(), "r");
  if (!o.fp) return fail("cannot be opened as SAM, BAM or CRAM");
  const int eof = hts_check_EOF(o.fp);
  if (eof == 0) return fail(missing_eof_marker);
  if (eof < 0) return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
  if (o.format.format == cram && decoding == Decoding::threaded) {
    cram_records = cram_record_count(path);
    if (cram_records < 0) return fail(std::string(damaged) + " (a container header is broken)");
  }
  // Nothing a line needs is made that the file does not hold: no qualities,
  // no MD and NM tags made from the reference.
  if (o.format.format == cram &&
      (hts_set_opt(o.fp, CRAM_OPT_REQUIRED_FIELDS,
                   decoding == Decoding::without_reference ? fields_without_sequence : fields_of_lines) != 0 ||
       hts_set_opt(o.fp, CRAM_OPT_DECODE_MD, 0) != 0))
    return fail("cannot be decoded");
  // htslib allocates and frees each container's buffers (megabytes) as it
  // decodes them. Mapped afresh each time (main() has every buffer of 128 KiB
  // and more mapped), they would cost the reader thread a page fault a page:
  // while CRAM is read, such buffers come from the heap again.
  if (o.format.format == cram) mallopt(M_MMAP_THRESHOLD, 32 << 20);
  if (o.format.format == cram && !options.reference.empty()) {
    if (access(options.reference.c_str(), R_OK) != 0)
      return fail("the reference FASTA " + options.reference + " cannot be read");
    if (hts_set_opt(o.fp, CRAM_OPT_REFERENCE, options.reference.c_str()) != 0)
      return fail("the reference FASTA " + options.reference + " cannot be used");
  }
  o.hdr = sam_hdr_read(o.fp);
  if (!o.hdr) return fail("has no readable header");
  if (sam_hdr_nref(o.hdr) <= 0)
    return fail("its header names no reference sequence (@SQ lines), so no record is mapped");
  if (decoding == Decoding::threaded && pool.pool && hts_set_opt(o.fp, HTS_OPT_THREAD_POOL, &pool) != 0)
    return fail("cannot start its decoding threads");
  return true;
}

// With read_ahead (or decoding threads), `in` is read ahead on a thread of
// its own, which only reads and copies the records.
bool SamReads::State::start_ahead() {
  if ((options.threads <= 1 && !options.read_ahead) || !in.fp) return true;
  ahead = std::make_unique<ReadAhead>(in.fp, in.hdr, in.hf, raw_pool);
  if (!ahead->sound()) return fail("out of memory");
  return true;
}

void SamReads::State::stop_ahead() {
  ahead.reset();
  raw_pool.give(std::move(raw));
  raw_index = raw_offset = 0;
}

// The next batch of records of `in`: from the thread reading ahead, or read now.
std::unique_ptr<RawRecords> SamReads::State::take_raw() {
  std::unique_ptr<RawRecords> next;
  if (ahead) {
    next = ahead->next();
  } else {
    next = raw_pool.take();
    fill_raw(in.fp, in.hdr, in.hf, b, *next, false);
  }
  file_bytes = next->file_bytes;
  return next;
}

// The next record of `in`: true with got = false at the end; false on error.
// `rec` is valid until the next call.
bool SamReads::State::read_record(const bam1_t *&rec, bool &got) {
  got = false;
  while (!raw || raw_index == raw->count) {
    if (raw && raw->status != 0) return records_ended(raw->status);
    raw_pool.give(std::move(raw));
    raw = take_raw();
    raw_index = raw_offset = 0;
  }
  raw->view(raw_offset, raw_record);
  ++raw_index;
  rec = &raw_record;
  got = true;
  ++records_read;
  return true;
}

// The records ended with sam_read1's `status`: at the end (for a CRAM file,
// after all that its containers hold), or on a read error.
bool SamReads::State::records_ended(int status) {
  if (status < -1) return read_failed();
  return whole_at_end();
}

// The records ended: for a CRAM file, all that its containers hold.
bool SamReads::State::whole_at_end() {
  if (cram_records >= 0 && records_read != static_cast<uint64_t>(cram_records)) return read_failed();
  return true;
}

// Reads at most `most` records of `o` until one fails: the records read
// before, and the reference id of the last of them (-1: none). Whether one failed.
bool SamReads::State::first_failure(Opened &o, uint64_t most, uint64_t &before, int &tid) {
  bam1_t *rec = bam_init1();
  before = 0;
  tid = -1;
  bool failed = false;
  while (before < most) {
    const int r = sam_read1(o.fp, o.hdr, rec);
    if (r == -1 && !stream_failed(o.fp)) break;
    if (r < 0) {
      failed = true;
      break;
    }
    ++before;
    tid = rec->core.tid;
  }
  bam_destroy1(rec);
  return failed;
}

// A record could not be read. Where depends on the threads (htslib's
// decoding threads drop the blocks still queued), so the file is read again
// on one thread to say what failed, the same way at every thread count.
bool SamReads::State::read_failed() {
  uint64_t before = 0;
  int tid = -1;
  {
    Opened o;
    if (!open_input(o, false, Decoding::one_thread)) return false;
    if (!first_failure(o, UINT64_MAX, before, tid)) return fail(damaged);
  }
  const std::string record = "record " + std::to_string(before + 1);
  if (in.format.format == sam) return fail(record + " is broken (not a valid SAM line)");
  if (in.format.format != cram) return fail(record + " cannot be read: " + damaged);
  // A CRAM record needs the reference for its bases only: decoded without
  // them, it tells whether the reference or the file is at fault.
  uint64_t decodable = 0;
  int next_tid = -1;
  {
    Opened o;
    if (!open_input(o, false, Decoding::without_reference)) return false;
    first_failure(o, before + 1, decodable, next_tid);
  }
  if (decodable <= before || given_reference_matches(next_tid))
    return fail(record + " cannot be decoded: " + damaged);
  return fail(cram_reference_problem(before, next_tid));
}

// Whether the FASTA given (--reference) holds the reference sequence of
// `tid` with the MD5 its @SQ line names (M5): then the reference is sound.
bool SamReads::State::given_reference_matches(int tid) {
  if (options.reference.empty() || tid < 0 || tid >= sam_hdr_nref(in.hdr)) return false;
  const char *name = sam_hdr_tid2name(in.hdr, tid);
  const std::string m5 = sq_tag(in.hdr, name, "M5");
  faidx_t *fai = m5.size() == 32 ? fai_load(options.reference.c_str()) : nullptr;
  if (!fai) return false;
  const hts_pos_t length = faidx_seq_len(fai, name);
  hts_pos_t got = 0;
  char *bases = length > 0 ? faidx_fetch_seq64(fai, name, 0, length - 1, &got) : nullptr;
  fai_destroy(fai);
  if (!bases) return false;
  // M5 is the MD5 of the bases in upper case, anything but printable letters left out.
  size_t kept = 0;
  for (hts_pos_t i = 0; i < got; ++i)
    if (bases[i] >= '!' && bases[i] <= '~') bases[kept++] = static_cast<char>(std::toupper(static_cast<unsigned char>(bases[i])));
  hts_md5_context *md5 = hts_md5_init();
  bool same = false;
  if (md5) {
    hts_md5_update(md5, bases, kept);
    unsigned char digest[16];
    hts_md5_final(digest, md5);
    char hex[33];
    hts_md5_hex(hex, digest);
    hts_md5_destroy(md5);
    same = strcasecmp(hex, m5.c_str()) == 0;
  }
  std::free(bases);
  return same;
}

// A CRAM record that decodes without its reference but not with it: the
// message names the reference htslib was looking for, and how to give it.
std::string SamReads::State::cram_reference_problem(uint64_t before, int tid) {
  if (tid < 0 || tid >= sam_hdr_nref(in.hdr)) tid = 0;
  const char *name = sam_hdr_tid2name(in.hdr, tid);
  std::string where = name ? std::string(name) : "?";
  const std::string m5 = name ? sq_tag(in.hdr, name, "M5") : "";
  const std::string ur = name ? sq_tag(in.hdr, name, "UR") : "";
  if (!m5.empty()) where += " M5:" + m5;
  if (!ur.empty()) where += " UR:" + ur;
  std::string msg = "CRAM records cannot be decoded after record " + std::to_string(before) +
                    ": the reference sequence (" + where + ") was not found or does not match";
  if (!options.reference.empty())
    msg += " in the FASTA given, " + options.reference;
  else
    msg += "; give the reference with --reference FASTA (or REF_PATH/REF_CACHE)";
  return msg;
}

bool SamReads::State::kept(const AlignmentRecord &r) {
  if (!flags_keep(r.flag)) return false;
  const bool sound = stands_as_line(r, chroms);
  if (!sound) ++left_out;
  return sound;
}

// The counting pass: a second reader over the whole file counts the
// placements of each name, paired as the main reader pairs them (before any
// filter). The main reader's place in the file is untouched.
bool SamReads::State::count_names() {
  Opened o;
  if (!open_input(o, false)) return false;
  bam1_t *rec = bam_init1();
  const uint64_t saved_left_out = left_out;
  MatePairs placements(order, MateFilters{}, false);
  std::vector<Region> blocks;
  std::vector<uint32_t> cigar_copy;
  bool ok = true;
  uint64_t n = 0;
  auto tell = [&](bool done) {
    if (options.name_pass_progress)
      options.name_pass_progress(static_cast<uint64_t>(std::max<off_t>(0, htell(o.hf))), done);
  };
  auto take = [&] {
    for (; placements.ready(); placements.pop()) counts.add_one(name_hash(placements.front().qname));
  };
  while (ok) {
    if ((n & 0xffff) == 0) tell(false);
    const int r = sam_read1(o.fp, o.hdr, rec);
    if (r == -1 && !stream_failed(o.fp)) break;
    if (r < 0) {
      ok = read_failed();
      break;
    }
    ++n;
    const AlignmentRecord view = record_view(rec, cigar_copy);
    if (!kept(view)) continue;
    const MateRecord m = mate_record(rec, view, blocks);
    if (!placements.add(m)) ok = fail(unsorted_pairs(n, view.qname));
    take();
  }
  placements.flush();
  take();
  tell(true);
  left_out = saved_left_out;
  bam_destroy1(rec);
  counts_ready = ok;
  return ok;
}

// Room for a line of at most `bound` bytes and its padding.
char *SamReads::State::reserve_line(size_t bound) {
  if (line.size() < bound + line_padding) line.resize(bound + line_padding + 256);
  return line.data();
}

// Zeroes what an earlier, longer line left after this one's end: every byte
// of the buffer beyond line_dirty is zero, so the padding is zero.
void SamReads::State::finish_line(char *end) {
  const size_t at = end - line.data();
  if (at < line_dirty) std::memset(end, 0, line_dirty - at);
  line_dirty = at;
}

// A kept record (`r`, the view of `rec`) as the pairing takes it, its blocks
// made in `record_blocks` (one block over its span with read_spans). A record
// with no aligned block (only N, I, S, H, P) ends at its start: its line is
// empty, which the read rules leave out as malformed.
MateRecord SamReads::State::mate_record(const bam1_t *rec, const AlignmentRecord &r,
                                        std::vector<Region> &record_blocks) const {
  MateRecord m;
  m.qname = r.qname;
  m.tid = r.tid;
  m.pos = r.pos;
  m.mate_tid = rec->core.mtid;
  m.mate_pos = rec->core.mpos;
  m.flag = r.flag;
  m.mapq = r.mapq;
  m.nh = options.counts_in_names ? no_nh : nh_of(r);
  if (m.flag & BAM_FPAIRED) {  // only mates pair by HI
    const int64_t hi = integer_tag(r.aux, r.aux_size, "HI");
    m.hi = hi == absent_tag ? -1 : hi;
  }
  record_blocks.clear();
  m.end = append_aligned_blocks(r, record_blocks);
  if (options.read_spans) {
    record_blocks.clear();
    if (m.end > m.pos) record_blocks.push_back({m.pos, m.end});
  }
  m.blocks = record_blocks;
  return m;
}

std::unique_ptr<MatePairs> SamReads::State::new_pairs(bool keep_blocks) const {
  return std::make_unique<MatePairs>(order, options.filters, keep_blocks, options.mates);
}

// Why a coordinate-sorted file's pairs cannot be trusted.
std::string SamReads::State::unsorted_pairs(uint64_t record, std::string_view qname) const {
  return "its header says the records are sorted by coordinate (@HD SO:coordinate), but record " +
         std::to_string(record) + " (" + std::string(qname) +
         ") lies before one already read, so its mate may have been passed; sort the file "
         "(samtools sort)";
}

// A name group is complete: check that its name was not met apart (where
// that matters: hits by the group, or mates to pair), remember it.
bool SamReads::State::close_group() {
  if (!group_open) return true;
  group_open = false;
  uint8_t *v = seen.find(name_hash(group_name), true);
  constexpr uint8_t needs_group = name_lacks_nh | name_paired;
  if (*v != 0 && ((*v | group_mark) & needs_group)) {
    std::string how =
        seekable ? "its header says the records are grouped by name (@HD SO:queryname or "
                   "GO:query), but "
                 : "read from a pipe, records without an NH tag or with mates need the records of "
                   "each name together, but ";
    return fail(how + "read " + group_name +
                " appears apart from its other records; give the file by its path, or sort it "
                "by name (samtools sort -n)");
  }
  *v |= group_mark;
  return true;
}

// One kept record into the pairing; a name group that ends is flushed first.
bool SamReads::State::pair_record(const bam1_t *rec, const AlignmentRecord &r) {
  const std::string_view qname = r.qname;
  if (order == MateOrder::grouped) {
    if (group_open && group_name != qname) {
      if (!close_group()) return false;
      pairs->flush();
    }
    if (!group_open) {
      group_name.assign(qname);
      group_open = true;
      group_mark = name_met;
    }
  }
  const MateRecord m = mate_record(rec, r, record_blocks);
  if (m.nh != no_nh && m.nh < 0) ++negative_nh;
  if (order == MateOrder::grouped) {
    if (m.nh == no_nh && !options.counts_in_names) group_mark |= name_lacks_nh;
    if (m.flag & BAM_FPAIRED) group_mark |= name_paired;
  }
  // The records before the first with mates were taken in batches: where one
  // of them broke the coordinate order, this record breaks the pairing's.
  if (order_broken && (m.flag & BAM_FPAIRED)) return fail(unsorted_pairs(records, qname));
  if (!pairs->add(m)) return fail(unsorted_pairs(records, qname));
  return true;
}

// The next fragment's line: RNAME, start, end, QNAME:copies:hits (QNAME with
// counts_in_names), MAPQ, strand; and its blocks.
bool SamReads::State::emit_fragment(SamRead &read) {
  const FragmentView f = pairs->front();
  int64_t hits = -1;
  if (!options.counts_in_names) {
    hits = f.nh != no_nh ? f.nh : f.hits;
    if (f.nh == no_nh && hits < 0) {
      if (!counts_ready && !count_names()) return false;
      hits = static_cast<int64_t>(counts.count(name_hash(f.qname)));
    }
  }
  const std::string_view chrom = chroms[f.tid];
  char *w = reserve_line(read_line_bound(chrom, f.qname));
  w = put_read_head(w, chrom, f.start, f.end, f.qname, options.counts_in_names);
  if (!options.counts_in_names) w = put_number(w, hits);
  w = put_read_tail(w, f.mapq, f.strand);
  finish_line(w);
  read.line = std::string_view(line.data(), w - line.data());
  read.blocks = f.blocks;  // valid until the pairing takes the next record
  read.by_blocks = !is_whole_span(f.blocks, f.start, f.end);
  pairs->pop();
  return true;
}

bool SamReads::State::next_fragment(SamRead &read) {
  for (;;) {
    if (pairs->ready()) return emit_fragment(read);
    if (!error.empty()) return false;
    if (at_end) {
      if (flushed) return false;
      flushed = true;
      if (!close_group()) return false;
      pairs->flush();
      continue;
    }
    bool got = false;
    const bam1_t *rec = nullptr;
    if (!read_record(rec, got)) return false;
    if (!got) {
      at_end = true;
      continue;
    }
    ++records;
    const AlignmentRecord r = record_view(rec, le_cigar);
    if (kept(r) && !pair_record(rec, r)) return false;
  }
}

// ----- batches for threads -------------------------------------------------------

// Whether a kept record has a line that the takers make (no pairing).
bool SamReads::State::takers_line(const AlignmentRecord &r) const { return flags_keep(r.flag) && stands_as_line(r, chroms); }

// The coordinate order as MatePairs follows it, over the kept records taken
// in batches: the record goes back when it lies before the last one's place.
void SamReads::State::follow_order(const AlignmentRecord &r) {
  if (r.tid < order_tid || (r.tid == order_tid && r.pos < order_pos)) order_broken = true;
  if (r.tid != order_tid) {
    order_tid = r.tid;
    order_pos = -1;
  }
  order_pos = std::max(order_pos, r.pos);
}

// What must stay in file order for the records of a batch, from the first:
// counting them (read, left out, negative NH), the count by name for the
// first kept record without NH, the coordinate order. Stops at the first kept
// record with mates: its index (`offset` at it), else the batch's count.
size_t SamReads::State::take_in_order(const RawRecords &batch, size_t &offset) {
  offset = 0;
  bam1_t rec{};
  for (size_t i = 0; i < batch.count; ++i) {
    const size_t at = offset;
    batch.view(offset, rec);
    const AlignmentRecord r = record_view(&rec, le_cigar);
    if (flags_keep(r.flag) && (r.flag & BAM_FPAIRED) && stands_as_line(r, chroms)) {
      offset = at;
      return i;
    }
    ++records;
    ++records_read;
    if (!kept(r)) continue;
    if (order == MateOrder::coordinate) follow_order(r);
    if (options.counts_in_names) continue;
    const int64_t nh = nh_of(r);
    if (nh != no_nh && nh < 0) ++negative_nh;
    if (nh == no_nh && !counts_ready && !count_names()) return batch.count;
  }
  return batch.count;
}

// The next batch: raw records while no pairing is needed, then the lines the
// pairing makes. A batch with a kept record with mates is cut there: the
// records before it are handed on raw, the pairing starts at it.
bool SamReads::State::next_batch(SamBatch &batch) {
  raw_pool.give(std::move(batch.records));
  batch.lines.clear();
  batch.blocks.clear();
  batch.first.clear();
  if (!error.empty()) return false;
  const bool takers = !options.mates && !options.filters.any() && order != MateOrder::grouped;
  while (takers && !paired_on) {
    if (batches_end) {  // told once, after the last records were handed on
      const int status = batches_status;
      batches_status = 0;
      if (status != 0) records_ended(status);
      return false;
    }
    std::unique_ptr<RawRecords> next = take_raw();
    size_t offset = 0;
    const size_t cut = take_in_order(*next, offset);
    if (!error.empty()) return false;
    if (cut < next->count) {
      paired_on = true;
      if (cut > 0) {  // the records before the cut, copied
        batch.records = raw_pool.take();
        batch.records->clear();
        batch.records->bytes.assign(next->bytes.begin(), next->bytes.begin() + offset);
        batch.records->used = offset;
        batch.records->count = cut;
      }
      raw = std::move(next);
      raw_index = cut;
      raw_offset = offset;
      if (batch.records) return true;
      break;
    }
    if (next->status != 0) {
      batches_end = true;
      batches_status = next->status;
    }
    if (next->count > 0) {
      batch.records = std::move(next);
      return true;
    }
    raw_pool.give(std::move(next));
  }
  return paired_lines(batch);
}

// The lines of the next fragments as the pairing makes them, about
// line_batch_bytes of them: what next hands out, one after another.
bool SamReads::State::paired_lines(SamBatch &batch) {
  SamRead read;
  while (batch.lines.size() < line_batch_bytes && next_fragment(read)) {
    batch.lines.insert(batch.lines.end(), read.line.begin(), read.line.end());
    batch.lines.push_back('\n');
    if (batch.first.empty()) batch.first.push_back(0);
    // A record touches by its blocks whenever they are not its span.
    if (read.by_blocks) batch.blocks.insert(batch.blocks.end(), read.blocks.begin(), read.blocks.end());
    batch.first.push_back(static_cast<uint32_t>(batch.blocks.size()));
  }
  return !batch.lines.empty();
}

// The lines of raw records, none of them with mates, by the record rule:
// what the pairing would make of each record alone. Runs on any thread: it
// reads only what stays fixed while batches are handed out (the count by
// name is made before a batch that needs it).
void SamReads::State::make_lines(const RawRecords &records, std::vector<char> &text,
                                 std::vector<Region> &blocks, std::vector<uint32_t> &first) {
  size_t len = 0;
  if (text.size() < records.used + line_padding) text.resize(records.used + line_padding);
  std::vector<Region> record_blocks;
  std::vector<uint32_t> cigar_copy;
  bam1_t rec{};
  size_t offset = 0;
  for (size_t i = 0; i < records.count; ++i) {
    records.view(offset, rec);
    const AlignmentRecord r = record_view(&rec, cigar_copy);
    if (!takers_line(r)) continue;
    int64_t hits = -1;
    if (!options.counts_in_names) {
      hits = nh_of(r);
      if (hits == no_nh) hits = static_cast<int64_t>(counts.count(name_hash(r.qname)));
    }
    record_blocks.clear();
    const int64_t end = append_aligned_blocks(r, record_blocks);
    if (options.read_spans) {
      record_blocks.clear();
      if (end > r.pos) record_blocks.push_back({r.pos, end});
    }
    const std::string_view chrom = chroms[r.tid];
    const size_t room = len + read_line_bound(chrom, r.qname) + 1 + line_padding;
    if (text.size() < room) text.resize(room + room / 4);
    char *w = put_read_head(text.data() + len, chrom, r, end, options.counts_in_names);
    if (!options.counts_in_names) w = put_number(w, hits);
    w = put_read_tail(w, r);
    *w++ = '\n';
    len = static_cast<size_t>(w - text.data());
    if (first.empty()) first.push_back(0);
    if (!is_whole_span(record_blocks, r.pos, end))
      blocks.insert(blocks.end(), record_blocks.begin(), record_blocks.end());
    first.push_back(static_cast<uint32_t>(blocks.size()));
  }
  text.resize(len + line_padding);
  std::memset(text.data() + len, 0, line_padding);
}

// Text mode: more bytes into the line buffer; false at the end or on error.
bool SamReads::State::fill_text() {
  if (text_eof) return false;
  if (text_begin > 0) {
    std::memmove(text.data(), text.data() + text_begin, text_end - text_begin);
    text_end -= text_begin;
    text_begin = 0;
  }
  if (text.size() < text_end + line_padding + 4096) text.resize(std::max<size_t>(1 << 20, 2 * text.size()));
  const size_t room = text.size() - line_padding - text_end;
  const ssize_t n = bgzf_read(in.text, text.data() + text_end, room);
  if (n < 0) {
    text_eof = true;
    return fail("cannot be read or decompressed");
  }
  if (n == 0) {
    text_eof = true;
    return false;
  }
  text_end += n;
  return true;
}

SamReads::SamReads() : s_(std::make_unique<State>()) {}
SamReads::~SamReads() = default;

bool SamReads::open(const std::string &path, const SamOptions &options) {
  s_ = std::make_unique<State>();
  State &s = *s_;
  s.path = path;
  s.options = options;
  s.seekable = is_regular(path);
  if (options.threads > 1) {
    s.pool.pool = hts_tpool_init(options.threads);
    if (!s.pool.pool) return s.fail("cannot start its decoding threads");
  }
  if (!s.open_input(s.in, options.accept_text)) return false;
  if (s.in.text) return true;
  s.b = bam_init1();
  if (!s.b) return s.fail("out of memory");
  const int n = sam_hdr_nref(s.in.hdr);
  s.chroms.resize(n);
  for (int tid = 0; tid < n; ++tid) {
    const std::string_view name = sam_hdr_tid2name(s.in.hdr, tid);
    if (fits_one_field(name)) s.chroms[tid] = name;
  }
  const HeaderOrder header = header_order(s.in.hdr);
  s.grouped_header = header.grouped;
  s.by_groups = !options.counts_in_names && (!s.seekable || s.grouped_header);
  s.order = s.by_groups || s.grouped_header ? MateOrder::grouped
            : header.coordinate             ? MateOrder::coordinate
                                           : MateOrder::unsorted;
  s.pairs = s.new_pairs(true);
  return s.start_ahead();
}

bool SamReads::next(SamRead &read) {
  State &s = *s_;
  if (!s.in.fp || !s.error.empty()) return false;
  return s.next_fragment(read);
}

bool SamReads::next_batch(SamBatch &batch) {
  State &s = *s_;
  if (!s.in.fp) return false;
  return s.next_batch(batch);
}

void SamReads::lines_of(SamBatch &batch, std::vector<char> &text, std::vector<Region> &blocks,
                        std::vector<uint32_t> &first) {
  blocks.clear();
  first.clear();
  if (batch.records) {
    s_->make_lines(*batch.records, text, blocks, first);
    s_->raw_pool.give(std::move(batch.records));
    return;
  }
  text.swap(batch.lines);
  text.resize(text.size() + line_padding, '\0');
  blocks.swap(batch.blocks);
  first.swap(batch.first);
}

bool SamReads::next_line(std::string_view &line) {
  State &s = *s_;
  if (!s.in.text) return false;
  for (;;) {
    const char *from = s.text.data() + s.text_begin;
    const size_t have = s.text_end - s.text_begin;
    const void *nl = have ? std::memchr(from, '\n', have) : nullptr;
    if (nl) {
      const size_t n = static_cast<const char *>(nl) - from;
      line = std::string_view(from, n);
      s.text_begin += n + 1;
      return true;
    }
    if (!s.fill_text()) {
      if (!s.error.empty() || s.text_begin == s.text_end) return false;
      // The last line, without a line feed: pad it in place.
      std::memset(s.text.data() + s.text_end, 0, line_padding);
      line = std::string_view(s.text.data() + s.text_begin, s.text_end - s.text_begin);
      s.text_begin = s.text_end;
      return true;
    }
  }
}

bool SamReads::rewind() {
  State &s = *s_;
  if (!s.seekable) return s.fail("cannot be read a second time (not a regular file)");
  s.error.clear();
  s.stop_ahead();
  if (!s.open_input(s.in, s.options.accept_text)) return false;
  if (!s.start_ahead()) return false;
  s.records = 0;
  s.records_read = 0;
  s.left_out = 0;
  s.negative_nh = 0;
  s.seen.clear();
  s.pairs = s.new_pairs(true);
  s.group_open = false;
  s.at_end = false;
  s.flushed = false;
  s.paired_on = s.batches_end = s.order_broken = false;
  s.order_tid = -1;
  s.order_pos = -1;
  s.text_begin = s.text_end = 0;
  s.text_eof = false;
  return true;
}

bool SamReads::text() const { return s_->in.text != nullptr; }
bool SamReads::seekable() const { return s_->seekable; }
uint64_t SamReads::file_bytes() const {
  if (s_->in.fp) return s_->file_bytes;  // hf may be the read-ahead thread's
  return s_->in.hf ? static_cast<uint64_t>(std::max<off_t>(0, htell(s_->in.hf))) : 0;
}
uint64_t SamReads::records() const { return s_->records; }
uint64_t SamReads::left_out() const { return s_->left_out; }
MateCounts SamReads::mate_counts() const { return s_->pairs ? s_->pairs->counts() : MateCounts{}; }
uint64_t SamReads::negative_nh() const { return s_->negative_nh; }
const std::string &SamReads::error() const { return s_->error; }

}  // namespace tarn
