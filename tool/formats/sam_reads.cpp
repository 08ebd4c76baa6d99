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
// With more than one thread, sam_read1 runs on a read-ahead thread of its
// own (ReadAhead) into batches of records that are reused, so the caller's
// thread only formats: decoding a record and formatting it cost about the
// same, and one thread doing both held up every counting thread. The batches
// come back in file order, and a read error travels at its place in the
// stream, so what the caller sees is what one thread would have given.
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
#include <fcntl.h>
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

/// A value of the htslib header's @HD line, or empty.
std::string hd_tag(sam_hdr_t *hdr, const char *tag) {
  kstring_t ks = KS_INITIALIZE;
  std::string value;
  if (sam_hdr_find_tag_hd(hdr, tag, &ks) == 0) value.assign(ks.s, ks.l);
  ks_free(&ks);
  return value;
}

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

// ----- reading ahead ----------------------------------------------------------

/// Records read by sam_read1, in file order; the bam1_t are owned and reused.
struct RecordBatch {
  std::vector<bam1_t *> records;
  size_t count = 0;    // records filled
  int status = 0;      // after them: 0 more to come, -1 the end, below -1 a read error
  uint64_t bytes = 0;  // compressed bytes taken once the batch was read
  explicit RecordBatch(size_t size) : records(size, nullptr) {
    for (bam1_t *&r : records) r = bam_init1();
  }
  ~RecordBatch() {
    for (bam1_t *r : records)
      if (r) bam_destroy1(r);
  }
  RecordBatch(const RecordBatch &) = delete;
  RecordBatch &operator=(const RecordBatch &) = delete;
};

/// sam_read1 over one open file on a thread of its own, a few batches ahead
/// of the caller. The last batch it makes has a status other than 0.
class ReadAhead {
 public:
  static constexpr size_t batch_records = 4096;
  static constexpr size_t batches = 4;

  ReadAhead(htsFile *fp, sam_hdr_t *hdr, hFILE *hf) : fp_(fp), hdr_(hdr), hf_(hf) {
    for (size_t i = 0; i < batches; ++i) {
      all_.push_back(std::make_unique<RecordBatch>(batch_records));
      free_.push_back(all_.back().get());
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  /// Whether every bam1_t could be made.
  bool sound() const {
    for (const auto &b : all_)
      for (const bam1_t *r : b->records)
        if (!r) return false;
    return true;
  }

  /// The next batch, in file order; `done` (the caller's last batch, or
  /// nullptr) goes back to be filled again, so its records are no longer valid.
  RecordBatch *next(RecordBatch *done) {
    std::unique_lock lock(mutex_);
    if (done) {
      free_.push_back(done);
      room_.notify_one();
    }
    ready_.wait(lock, [&] { return !full_.empty(); });
    RecordBatch *b = full_.front();
    full_.pop_front();
    return b;
  }

 private:
  void run() {
    for (;;) {
      RecordBatch *b;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || !free_.empty(); });
        if (stopped_) return;
        b = free_.back();
        free_.pop_back();
      }
      b->count = 0;
      b->status = 0;
      while (b->count < b->records.size()) {
        const int r = sam_read1(fp_, hdr_, b->records[b->count]);
        if (r < 0) {
          b->status = r == -1 && stream_failed(fp_) ? -2 : r;
          break;
        }
        ++b->count;
      }
      b->bytes = static_cast<uint64_t>(std::max<off_t>(0, htell(hf_)));
      {
        std::lock_guard lock(mutex_);
        full_.push_back(b);
      }
      ready_.notify_one();
      if (b->status != 0) return;
    }
  }

  htsFile *fp_;
  sam_hdr_t *hdr_;
  hFILE *hf_;
  std::vector<std::unique_ptr<RecordBatch>> all_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::vector<RecordBatch *> free_;
  std::deque<RecordBatch *> full_;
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
  bam1_t *b = nullptr;
  std::unique_ptr<ReadAhead> ahead;  // with threads: sam_read1 on a thread of its own
  RecordBatch *batch = nullptr;      // the batch being taken, from ahead
  size_t batch_at = 0;
  bool at_end = false;
  bool flushed = false;  // the pairing was told the file ended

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
  bool read_record(const bam1_t *&rec, bool &got);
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
  if (decoding == Decoding::without_reference &&
      hts_set_opt(o.fp, CRAM_OPT_REQUIRED_FIELDS, fields_without_sequence) != 0)
    return fail("cannot be decoded");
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

// With several threads, `in` is read ahead on a thread of its own (the
// caller's thread then only formats).
bool SamReads::State::start_ahead() {
  if (options.threads <= 1 || !in.fp) return true;
  ahead = std::make_unique<ReadAhead>(in.fp, in.hdr, in.hf);
  if (!ahead->sound()) return fail("out of memory");
  return true;
}

void SamReads::State::stop_ahead() {
  ahead.reset();
  batch = nullptr;
  batch_at = 0;
}

// The next record of `in`: true with got = false at the end; false on error.
// `rec` is valid until the next call (it is b, or a record of the batch).
bool SamReads::State::read_record(const bam1_t *&rec, bool &got) {
  got = false;
  if (!ahead) {
    const int r = sam_read1(in.fp, in.hdr, b);
    if (r < -1 || (r == -1 && stream_failed(in.fp))) return read_failed();
    if (r == -1) return whole_at_end();
    got = true;
    ++records_read;
    rec = b;
    return true;
  }
  while (!batch || batch_at == batch->count) {
    if (batch && batch->status != 0) return batch->status == -1 ? whole_at_end() : read_failed();
    batch = ahead->next(batch);
    batch_at = 0;
  }
  rec = batch->records[batch_at++];
  got = true;
  ++records_read;
  return true;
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
  const std::string so = hd_tag(s.in.hdr, "SO"), go = hd_tag(s.in.hdr, "GO");
  s.grouped_header = so == "queryname" || go == "query";
  s.by_groups = !options.counts_in_names && (!s.seekable || s.grouped_header);
  s.order = s.by_groups || s.grouped_header ? MateOrder::grouped
            : so == "coordinate"           ? MateOrder::coordinate
                                           : MateOrder::unsorted;
  s.pairs = s.new_pairs(true);
  return s.start_ahead();
}

bool SamReads::next(SamRead &read) {
  State &s = *s_;
  if (!s.in.fp || !s.error.empty()) return false;
  return s.next_fragment(read);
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
  s.text_begin = s.text_end = 0;
  s.text_eof = false;
  return true;
}

bool SamReads::text() const { return s_->in.text != nullptr; }
bool SamReads::seekable() const { return s_->seekable; }
uint64_t SamReads::file_bytes() const {
  if (s_->ahead) return s_->batch ? s_->batch->bytes : 0;  // hf is the read-ahead thread's
  return s_->in.hf ? static_cast<uint64_t>(std::max<off_t>(0, htell(s_->in.hf))) : 0;
}
uint64_t SamReads::records() const { return s_->records; }
uint64_t SamReads::left_out() const { return s_->left_out; }
MateCounts SamReads::mate_counts() const { return s_->pairs ? s_->pairs->counts() : MateCounts{}; }
uint64_t SamReads::negative_nh() const { return s_->negative_nh; }
const std::string &SamReads::error() const { return s_->error; }

}  // namespace tarn
