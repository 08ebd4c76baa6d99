#include "native_engine.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <map>
#include <set>
#include <unordered_set>

#include "aliases.h"
#include "distinct_lines.h"
#include "line_source.h"
#include "native_index.h"
#include "parallel.h"
#include "read_split.h"
#include "records.h"
#include "repeat_filter.h"
#include "repeated_lines.h"
#include "settings.h"
#include "text_parts.h"

namespace tarn {

namespace {

// ----- labels -----------------------------------------------------------------------
//
// Every locus has four labelled sets: its three passes (by index_of) and its window.
constexpr size_t window_set = 3;
constexpr size_t label_of(size_t locus, size_t set) { return locus * 4 + set; }

// Lookup of std::string keys by std::string_view without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Equality of short texts (chromosome names) without a library call.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Says on standard error that an input could not be read; false.
bool cannot_read(const char *what, const std::string &error) {
  std::fprintf(stderr, "tarnlocus: cannot read %s file %s\n", what, error.c_str());
  return false;
}

}  // namespace

// The record filters the options ask for.
MateFilters record_filters(const Options &options) {
  MateFilters filters;
  filters.min_mapq = options.min_mapq;
  filters.primary = options.primary;
  filters.skip_duplicates = options.skip_duplicates;
  return filters;
}

NativeOptions native_options(const Options &options) {
  NativeOptions native;
  native.threads = options.threads;
  native.counts_in_names = options.counts_in_names;
  native.read_spans = options.read_spans;
  native.reference = options.reference;
  native.mates = options.mates;
  native.filters = record_filters(options);
  return native;
}

// ----- clusters -----------------------------------------------------------------------

struct ClusterSets {
  TextMap<CoverSet> by_chrom;
};

NativeEngine::NativeEngine(InputPaths paths, NativeOptions options)
    : paths_(std::move(paths)), options_(std::move(options)), clusters_(std::make_unique<ClusterSets>()) {}
NativeEngine::~NativeEngine() = default;

bool NativeEngine::prepare(InputNotes &notes) {
  notes_ = &notes;
  return read_clusters(notes);
}

// The cluster lines as the cluster command selects and cuts them: lines that
// begin with ##, without id:start-stop, cut to columns 2, 6 and 9.
bool NativeEngine::use_mapping(const std::string &mapping, InputNotes &notes) {
  paths_.mapping = mapping;
  notes_ = &notes;
  return true;
}

int NativeEngine::threads() const { return counting_threads(options_.threads); }

bool NativeEngine::read_clusters(InputNotes &notes) {
  if (paths_.coverage.empty()) return true;  // no coverage file: no clusters
  LineSource source;
  source.set_line_limit(longest_line);
  if (!source.open(paths_.coverage)) return cannot_read("coverage", source.error());
  std::string_view line;
  while (source.next(line)) {
    if (source.cut()) {
      notes.malformed_clusters += is_cut_cluster_line(line);
      continue;
    }
    if (!line.starts_with("##") || line.find("id:start-stop") != std::string_view::npos) continue;
    const std::string cut = cut_fields(line, {2, 6, 9});
    const std::string_view text = reader_line(cut);
    if (text.empty()) continue;
    const std::optional<std::string> bed = cluster_bed_line(text);
    if (!bed) {
      ++notes.malformed_clusters;
      continue;
    }
    ReadFileLine parsed;
    parse_bed_line(*bed, parsed);  // a cluster line is a sound BED line
    clusters_->by_chrom[std::string(parsed.chrom)].add(parsed.start, parsed.end);
  }
  if (!source.error().empty()) return cannot_read("coverage", source.error());
  for (auto &[chrom, set] : clusters_->by_chrom) set.build();
  return true;
}

// ----- the loci, indexed ------------------------------------------------------------------

namespace {

// The loci of one chromosome, indexed; read only once built.
struct ChromLoci {
  SegmentIndex index;
  const CoverSet *clusters = nullptr;  // -l: the chromosome's clusters, or none
};

// The index of every locus of the run, shared by the threads.
struct LociIndex {
  std::span<LocusJob> jobs;
  TextMap<ChromLoci> by_chrom;
  std::vector<char> strand;  // each locus's strand, packed for the sums
  // Each locus's place in position order (chromosome, window start) and the
  // locus at each place: a thread that reads one stretch of a sorted file
  // adds to loci whose places lie together.
  std::vector<uint32_t> place_of, locus_at;

  void build(std::span<LocusJob> all, const ClusterSets *clusters, int threads);
};

// The pass's regions as sort-bed and mergeBed see them: none when one is refused.
bool pass_regions_ok(const std::vector<Region> &regions) {
  for (const Region &r : regions)
    if (!bed_interval_ok(r.start, r.end)) return false;
  return true;
}

// Each chromosome's loci in file order, the chromosomes in name order.
std::map<std::string_view, std::vector<uint32_t>> loci_by_chromosome(std::span<const LocusJob> jobs) {
  std::map<std::string_view, std::vector<uint32_t>> by_name;
  std::vector<uint32_t> *last = nullptr;
  std::string_view last_name;
  for (uint32_t i = 0; i < jobs.size(); ++i) {
    const std::string_view chrom = jobs[i].locus.chrom;
    if (!last || chrom != last_name) {  // a sorted file names one chromosome many times in a row
      last = &by_name[chrom];
      last_name = chrom;
    }
    last->push_back(i);
  }
  return by_name;
}

// One chromosome's loci into its index (none for a name sort-bed refuses),
// their tallies emptied and their pass lengths set.
void index_chromosome(std::span<LocusJob> jobs, const std::vector<uint32_t> &loci, ChromLoci *chrom) {
  for (uint32_t i : loci) {
    const Locus &locus = jobs[i].locus;
    LocusTally &tally = jobs[i].tally;
    tally = {};
    if (!chrom) continue;  // sort-bed takes none of its lines
    const bool window_ok = bed_interval_ok(locus.window.start, locus.window.end);
    if (window_ok) chrom->index.add(locus.window.start, locus.window.end, label_of(i, window_set));
    for (Pass p : passes) {
      std::vector<Region> regions = locus.pass_regions(p);
      if (regions.empty() || !pass_regions_ok(regions)) continue;
      tally.length[index_of(p)] = union_length(regions);  // merges them, too
      if (!window_ok) continue;  // the pass reads come from the window's reads
      for (const Region &r : regions) chrom->index.add(r.start, r.end, label_of(i, index_of(p)));
    }
  }
  if (chrom) chrom->index.build();
}

void LociIndex::build(std::span<LocusJob> all, const ClusterSets *clusters, int threads) {
  jobs = all;
  const std::map<std::string_view, std::vector<uint32_t>> by_name = loci_by_chromosome(jobs);
  // The map of indexes is made whole first: each chromosome is then built on a thread of its own.
  struct Chromosome {
    const std::vector<uint32_t> *loci;
    ChromLoci *index;
  };
  std::vector<Chromosome> chroms;
  for (const auto &[name, loci] : by_name) {
    ChromLoci *index = nullptr;
    if (is_sound_bed_chrom(name)) {
      auto &[key, chrom] = *by_chrom.try_emplace(std::string(name)).first;
      index = &chrom;
      if (clusters)
        if (auto found = clusters->by_chrom.find(key); found != clusters->by_chrom.end()) index->clusters = &found->second;
    }
    chroms.push_back({&loci, index});
  }
  in_parallel(chroms.size(), threads, [&](size_t c) { index_chromosome(jobs, *chroms[c].loci, chroms[c].index); });
  strand.resize(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) strand[i] = jobs[i].locus.strand;
  // Position order: by chromosome name, window start, then file order.
  locus_at.clear();
  locus_at.reserve(jobs.size());
  for (const auto &[name, loci] : by_name) {
    const size_t from = locus_at.size();
    locus_at.insert(locus_at.end(), loci.begin(), loci.end());
    std::stable_sort(locus_at.begin() + static_cast<std::ptrdiff_t>(from), locus_at.end(), [&](uint32_t a, uint32_t b) {
      return jobs[a].locus.window.start < jobs[b].locus.window.start;
    });
  }
  place_of.resize(jobs.size());
  for (uint32_t p = 0; p < jobs.size(); ++p) place_of[locus_at[p]] = p;
  // The builds' scratch memory, freed in the arenas of the threads that
  // made it, goes back to the system before the counting threads start.
  malloc_trim(0);
}

// ----- a thread's tallies -----------------------------------------------------------------

// The sums of every locus one thread has added to, in blocks made on first
// use, the loci in position order (LociIndex::place_of): a thread that reads
// one stretch of a sorted file touches few blocks.
class TallyBlocks {
 public:
  explicit TallyBlocks(const LociIndex &loci) : loci_(loci), blocks_((loci.jobs.size() + block - 1) / block) {}
  LocusTally &at(size_t locus) {
    const size_t place = loci_.place_of[locus];
    std::unique_ptr<LocusTally[]> &b = blocks_[place / block];
    if (!b) b = std::make_unique<LocusTally[]>(block);
    return b[place % block];
  }
  /// Adds every sum into the jobs' tallies.
  void add_into(std::span<LocusJob> jobs) const;
  /// Makes every block anew, its sums 0, so that at() makes none (for tallies the threads share).
  void make_all() {
    for (auto &b : blocks_) b = std::make_unique<LocusTally[]>(block);
  }
  size_t block_of(size_t locus) const { return loci_.place_of[locus] / block; }
  size_t blocks() const { return blocks_.size(); }

 private:
  static constexpr size_t block = 16;
  const LociIndex &loci_;
  std::vector<std::unique_ptr<LocusTally[]>> blocks_;
};

void add_sums(Sums &into, const Sums &from) {
  into.total = add_clamped(into.total, from.total);
  into.unique = add_clamped(into.unique, from.unique);
  into.normalised += from.normalised;
}

void TallyBlocks::add_into(std::span<LocusJob> jobs) const {
  for (size_t b = 0; b < blocks_.size(); ++b) {
    if (!blocks_[b]) continue;
    for (size_t k = 0; k < block && b * block + k < jobs.size(); ++k) {
      const LocusTally &from = blocks_[b][k];
      LocusTally &into = jobs[loci_.locus_at[b * block + k]].tally;
      auto add = [](StrandSums &i, const StrandSums &f) {
        add_sums(i.same, f.same);
        add_sums(i.opposite, f.opposite);
      };
      add(into.window, from.window);
      for (size_t p = 0; p < 3; ++p) add(into.pass[p], from.pass[p]);
      into.skipped_reads += from.skipped_reads;
    }
  }
}

// The tallies of a counting pass over a file out of position order, shared
// by the threads: each thread's reads fall on every locus, and a copy of every
// locus's sums on each thread would make the memory grow with the threads. A
// lock for each block of loci; a read takes the lock of the block it adds to.
struct SharedTallies {
  explicit SharedTallies(const LociIndex &loci) : sums(loci), locks(std::make_unique<std::mutex[]>(sums.blocks())) {
    sums.make_all();
  }
  TallyBlocks sums;
  std::unique_ptr<std::mutex[]> locks;
};

// One read's view of shared tallies: it holds the lock of the block it adds
// to, one block at a time, until it is done.
class LockedTallies {
 public:
  explicit LockedTallies(SharedTallies &shared) : shared_(shared) {}
  ~LockedTallies() {
    if (held_) held_->unlock();
  }
  LockedTallies(const LockedTallies &) = delete;
  LockedTallies &operator=(const LockedTallies &) = delete;
  LocusTally &at(size_t locus) {
    std::mutex &lock = shared_.locks[shared_.sums.block_of(locus)];
    if (&lock != held_) {
      if (held_) held_->unlock();
      lock.lock();
      held_ = &lock;
    }
    return shared_.sums.at(locus);
  }

 private:
  SharedTallies &shared_;
  std::mutex *held_ = nullptr;
};

// One label of a read resolved: the tally of its locus, its set (a pass's
// index or window_set) and the locus strand.
struct SumTarget {
  LocusTally *tally;
  uint32_t set;
  char strand;
};

// Whether a label of a read's distinct labels counts: a window label does,
// and a pass label when its locus's window label is among them (a pass counts
// the reads of the window that touch its regions).
bool label_counts(std::span<const size_t> labels, size_t label) {
  return label % 4 == window_set ||
         std::find(labels.begin(), labels.end(), label_of(label / 4, window_set)) != labels.end();
}

// One read added at one set of a locus: a read without countable counts is
// noted as skipped in the window and adds nothing.
void add_at(LocusTally &tally, size_t set, bool same, bool counts_ok, const ReadWeight &weight) {
  if (set == window_set) {
    if (counts_ok)
      add_weight(tally.window, same, weight);
    else
      ++tally.skipped_reads;
  } else if (counts_ok) {
    add_weight(tally.pass[set], same, weight);
  }
}

// The targets of a read's distinct labels, those that count. Appended to `into`.
void resolve_targets(TallyBlocks &tallies, const LociIndex &loci, std::span<const size_t> labels,
                     std::vector<SumTarget> &into) {
  for (size_t label : labels)
    if (label_counts(labels, label))
      into.push_back({&tallies.at(label / 4), static_cast<uint32_t>(label % 4), loci.strand[label / 4]});
}

// One read added at its targets, by its strand and counts.
void add_to_targets(std::span<const SumTarget> targets, char strand, const NameCounts &counts) {
  const bool counts_ok = countable(counts);
  const ReadWeight weight = counts_ok ? read_weight(counts) : ReadWeight{};
  for (const SumTarget &t : targets) add_at(*t.tally, t.set, same_strand(strand, t.strand), counts_ok, weight);
}

// One read's place in the sums: the labels it touches, its strand and counts.
template <class Tallies>
void add_to_sums(Tallies &tallies, const LociIndex &loci, std::span<const size_t> labels, char strand,
                 const NameCounts &counts) {
  // Each label added as it is resolved: shared tallies hold only the lock of
  // the block in hand.
  const bool counts_ok = countable(counts);
  const ReadWeight weight = counts_ok ? read_weight(counts) : ReadWeight{};
  for (size_t label : labels)
    if (label_counts(labels, label)) {
      const size_t locus = label / 4;
      add_at(tallies.at(locus), label % 4, same_strand(strand, loci.strand[locus]), counts_ok, weight);
    }
}

// ----- what the parts hand to the merge ---------------------------------------------------

// A distinct line held back for the merge, with what it counts in.
struct HeldLine {
  std::string key;
  std::vector<size_t> labels;
  char strand = '\0';
  NameCounts counts;
};

// Held lines counted once each, in the order first met, where any of their
// copies touches: two SAM records of other CIGARs (other blocks) may make
// one line, and the line counts in what either touches, whatever their order.
class DistinctHeld {
 public:
  void add(const HeldLine &line) {
    const auto [at, fresh] = index_.try_emplace(line.key, lines_.size());
    if (fresh) {
      lines_.push_back({&line, {}});
      return;
    }
    Joined &joined = lines_[at->second];
    for (size_t label : line.labels)
      if (!has(joined.first->labels, label) && !has(joined.more, label)) joined.more.push_back(label);
  }
  /// Adds every line to the sums and empties the set.
  void count_into(TallyBlocks &tallies, const LociIndex &loci);

 private:
  static bool has(const std::vector<size_t> &labels, size_t label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }
  struct Joined {
    const HeldLine *first;
    std::vector<size_t> more;  // labels only later copies touch
  };
  std::unordered_map<std::string_view, size_t> index_;
  std::vector<Joined> lines_;
};

// A run of read lines of one chromosome and start that may go on in the next
// or the previous part: its distinct lines (keyed by end and printed rest).
struct EdgeRun {
  std::string chrom;
  int64_t start = 0;
  std::vector<HeldLine> lines;
};

// The chromosomes a part met in order (lines in windows only), with the
// first and last start of each stretch.
struct Stretch {
  std::string chrom;
  int64_t first = 0, last = 0;
};

struct PartResult {
  size_t part = 0;
  std::vector<Stretch> stretches;
  std::vector<EdgeRun> edges;  // the part's first run, and its last when that is another
  bool out_of_order = false;
  std::string error;
};

// What the threads share during a pass.
struct PassShared {
  PartFeed *feed = nullptr;
  SharedTallies *tallies = nullptr;     // counting: the sums, else each thread's own
  std::atomic<uint64_t> lines{0};       // read so far, for the progress line
  std::atomic<uint64_t> bytes{0};       // taken from the file by the parts' sources, the same
  std::atomic<size_t> chromosomes{0};   // first fields on the list met, most of any thread
};

// ----- one thread's counting --------------------------------------------------------------

enum class Mode {
  in_order,  // the file is in position order: the lines of the current run kept
  hashing,   // no counting: the hash of every line on a chromosome with loci noted in
             // the shared filter, those it may have met before kept
  counting,  // counted, lines whose hash may repeat held for the merge (HeldLines)
};

// A first field of the mapping file, as one thread met it.
struct FirstField {
  bool listed = false;               // on the chromosome list
  bool sound = false;                // a chromosome name sort-bed takes
  const ChromLoci *loci = nullptr;   // the loci on that chromosome, if any
  std::string_view chrom;            // the loci's chromosome: the field, or the name it is an alias of
  bool finished = false;             // its run of lines in windows has ended (in-order check)
  uint32_t id = 0;                   // in the thread's order of meeting
  size_t index_cursor = 0, cover_cursor = 0;  // the thread's own cursors in the indexes
};

// What a first field of a read line stands for: whether it is on the
// chromosome list, a name sort-bed takes, and the loci it reads into. Every
// first field is resolved here and only here.
FirstField resolve_first_field(std::string_view first, const LociIndex &loci) {
  FirstField f;
  f.listed = is_listed_chromosome(first);
  f.sound = is_sound_bed_chrom(first);
  if (auto found = loci.by_chrom.find(run_aliases().model_chromosome(first)); found != loci.by_chrom.end()) {
    f.loci = &found->second;
    f.chrom = found->first;  // the index's key outlives every line
  }
  return f;
}

// Whether two names of the mapping file read into one chromosome's loci (by
// --aliases): their identical lines, which the pipelines count once under
// the gene models' name, are found only over the whole file.
bool aliases_meet(const std::set<std::string> &listed, const LociIndex &loci) {
  std::set<std::string_view> chromosomes;
  for (const std::string &name : listed) {
    const std::string_view model = run_aliases().model_chromosome(name);
    if (auto found = loci.by_chrom.find(model); found != loci.by_chrom.end())
      if (!chromosomes.insert(found->first).second) return true;
  }
  return false;
}

// Whether a name has three fields at runs of ':' (as name_counts cuts it): a
// name that has them but no counts has a count beyond 64 bits.
bool has_count_fields(std::string_view name) {
  size_t i = name.size();
  while (i > 0 && name[i - 1] == ':') --i;
  const size_t last_end = i;
  while (i > 0 && name[i - 1] != ':') --i;
  const size_t last_begin = i;
  while (i > 0 && name[i - 1] == ':') --i;
  const size_t before_end = i;
  while (i > 0 && name[i - 1] != ':') --i;
  return last_begin != last_end && i != before_end && i != 0;
}

void DistinctHeld::count_into(TallyBlocks &tallies, const LociIndex &loci) {
  std::vector<size_t> all;
  for (const Joined &j : lines_) {
    const HeldLine &line = *j.first;
    if (j.more.empty()) {
      add_to_sums(tallies, loci, line.labels, line.strand, line.counts);
      continue;
    }
    all = line.labels;
    all.insert(all.end(), j.more.begin(), j.more.end());
    add_to_sums(tallies, loci, all, line.strand, line.counts);
  }
  index_.clear();
  lines_.clear();
}

class ThreadCounter {
 public:
  ThreadCounter(const LociIndex &loci, Mode mode, PassShared &shared, HeldLines *held, RepeatFilter *filter)
      : loci_(loci), mode_(mode), shared_(shared), held_lines_(held), filter_(filter), tallies_(loci) {}

  /// Reads the lines of one part (`blocks`: those of its spliced records).
  void read_part(size_t part, LineSource &source, const PartBlocks &blocks);
  // Adds what the part's source took from the file since the last call to the pass's bytes.
  void publish_bytes(const LineSource &source) {
    shared_.bytes.fetch_add(source.file_bytes() - published_bytes_, std::memory_order_relaxed);
    published_bytes_ = source.file_bytes();
  }

  TallyBlocks &tallies() { return tallies_; }
  std::vector<PartResult> &results() { return results_; }
  /// Hashing: the hashes the filter may have met before, perhaps some more than once.
  std::vector<uint64_t> &maybe_repeated() { return maybe_repeated_; }
  const ReadAssignment &assignment() const { return assignment_; }
  long malformed() const { return malformed_; }
  /// The first fields met that are on the chromosome list.
  void add_listed(std::set<std::string> &into) const {
    for (const auto &[name, field] : fields_)
      if (field.listed) into.insert(name);
  }

 private:
  // A read on a chromosome with loci, waiting in a chunk to be looked up.
  struct Pending {
    uint32_t field;
    int64_t start, end;
    char strand;
    bool held;                    // its hash may repeat: the line goes to held_lines_
    NameCounts counts;
    uint64_t hash;                // of its key over the whole file
    uint32_t key_from, key_size;  // a held line's key, in chunk_keys_
    uint32_t blocks_from, blocks_size;  // a spliced record's blocks, in chunk_blocks_
  };
  static constexpr size_t chunk_reads = size_t{1} << 15;

  /// The first field's entry (name and what it stands for), made when first met.
  TextMap<FirstField>::value_type &field_of(std::string_view first);
  void take_read(FirstField &field, std::string_view chrom, const ReadFileLine &read);
  // The labels a read touches, by its blocks when it has them, into hits_;
  // whether one is a window's.
  bool labels_of(FirstField &field, int64_t start, int64_t end, std::span<const Region> blocks);
  bool in_clusters(FirstField &field, int64_t start, int64_t end, std::span<const Region> blocks);
  void assign_in_window(const NameCounts &counts, std::string_view name);
  void in_order_read(FirstField &field, std::string_view chrom, const ReadFileLine &read,
                     const PrintedRest &rest, char strand, const NameCounts &counts);
  void end_run();
  struct RunLine;
  void join_labels(RunLine &line);
  uint32_t store_group(std::span<const size_t> labels);
  uint32_t hits_group();
  EdgeRun run_as_edge() const;
  std::string_view whole_key(std::string_view chrom, const ReadFileLine &read, const PrintedRest &rest);
  void note_hash(uint64_t hash);
  void note_waiting_hashes();
  void pend_read(Pending &p, std::string_view chrom, const ReadFileLine &read, const PrintedRest &rest);
  void decide_held(size_t i);
  void count_chunk();

  const LociIndex &loci_;
  const Mode mode_;
  PassShared &shared_;
  HeldLines *held_lines_;
  HeldLines::Room room_;  // for the lines this thread holds first
  RepeatFilter *filter_;
  TallyBlocks tallies_;
  ReadAssignment assignment_;
  long malformed_ = 0;
  TextMap<FirstField> fields_;
  std::vector<FirstField *> by_id_;
  size_t listed_ = 0;  // first fields of fields_ on the chromosome list
  uint64_t published_bytes_ = 0;  // of the current part's source, added to shared_.bytes
  static constexpr size_t recent_most = 16;
  std::vector<std::pair<std::string_view, FirstField *>> recent_;
  ReadSplitter splitter_;
  std::vector<size_t> hits_;  // the labels a read touches, each once (a read touches few)
  // Reads in position order fall in the same segments of the index many times
  // over: hits_ stands while they do, and its group (below) with it.
  static constexpr uint32_t no_group = UINT32_MAX;
  const SegmentIndex *hits_index_ = nullptr;  // none: hits_ is not of a span (a spliced read's)
  SegmentIndex::Span hits_span_;
  bool hits_window_ = false;
  uint32_t hits_group_ = no_group;  // hits_ stored as a group, once it is
  std::string rest_text_, key_;

  // The part being read.
  PartResult *result_ = nullptr;
  // In order: the current run, its distinct lines held until the run ends
  // (the part's first run and its last go to the merge).
  FirstField *run_field_ = nullptr;
  std::string_view run_chrom_;
  int64_t run_start_ = 0;
  bool first_run_ended_ = false;
  DistinctLines lines_;
  struct RunLine {
    uint32_t group;  // its labels and their targets
    char strand;
    NameCounts counts;
  };
  std::vector<RunLine> run_lines_;
  // The label sets of run lines, each with its targets resolved: kept over
  // runs (a set stands for many reads of a sorted file) and emptied between
  // runs once they grow beyond group_room labels.
  struct LabelGroup {
    uint32_t labels_from, labels_to, targets_from, targets_to;
  };
  static constexpr size_t group_room = size_t{1} << 10;
  std::vector<LabelGroup> groups_;
  std::vector<size_t> group_labels_;
  std::vector<SumTarget> group_targets_;
  std::span<const size_t> group_labels(uint32_t g) const {
    return {group_labels_.data() + groups_[g].labels_from, groups_[g].labels_to - groups_[g].labels_from};
  }
  std::span<const SumTarget> group_targets(uint32_t g) const {
    return {group_targets_.data() + groups_[g].targets_from, groups_[g].targets_to - groups_[g].targets_from};
  }
  // Consecutive run lines of one group added together: their copies, unique
  // copies and quotients summed by read strand, then added at each target
  // once. Only reads of '+' or '-' whose copies lie in [0, 2^32) are summed,
  // at most 2^20 of them: the sums are then exact, and adding such a sum
  // clamps as adding its reads one by one does (their partial sums only
  // grow). Any other read is added alone, after the batch.
  struct Batch {
    uint32_t group = no_group;
    uint32_t reads = 0;
    Sums by_strand[2];  // '+', '-'
  };
  static constexpr uint32_t batch_most = uint32_t{1} << 20;
  Batch batch_;
  void add_run_line(const RunLine &line);
  void flush_batch();
  void clear_groups() {
    flush_batch();
    groups_.clear();
    group_labels_.clear();
    group_targets_.clear();
    hits_group_ = no_group;
  }
  // Hashing: the last hashes, their words fetched ahead, waiting to be noted
  // in the filter (a ring), and those it may have met.
  static constexpr size_t noting_ahead = 16;
  std::array<uint64_t, noting_ahead> waiting_hashes_{};
  size_t hashes_met_ = 0;
  std::vector<uint64_t> maybe_repeated_;
  // Counting: the chunk of reads to look up (the keys of those held), and
  // the keys of the last reads, waiting for their hashes' words in the
  // repeated set's filter to come in (a ring).
  static constexpr size_t deciding_ahead = 16;
  std::array<std::string, deciding_ahead> deciding_keys_;
  std::vector<Pending> chunk_;
  std::string chunk_keys_;
  std::vector<Region> chunk_blocks_;
  std::span<const Region> blocks_;  // the blocks of the current line, if a spliced record
  std::vector<std::pair<uint64_t, uint32_t>> order_, order_spare_;

  std::vector<PartResult> results_;
};

TextMap<FirstField>::value_type &ThreadCounter::field_of(std::string_view first) {
  auto found = fields_.find(first);
  if (found == fields_.end()) {
    FirstField f = resolve_first_field(first, loci_);
    f.id = static_cast<uint32_t>(by_id_.size());
    found = fields_.emplace(std::string(first), f).first;
    by_id_.push_back(&found->second);
    if (f.listed) {
      const size_t listed = ++listed_;
      size_t seen = shared_.chromosomes.load(std::memory_order_relaxed);
      while (listed > seen && !shared_.chromosomes.compare_exchange_weak(seen, listed)) {
      }
    }
  }
  return *found;
}

void ThreadCounter::read_part(size_t part, LineSource &source, const PartBlocks &blocks) {
  const bool spliced = !blocks.first.empty();
  blocks_ = {};
  size_t line_index = 0;
  published_bytes_ = 0;
  results_.emplace_back();
  result_ = &results_.back();
  result_->part = part;
  run_field_ = nullptr;
  first_run_ended_ = false;
  lines_.clear();
  run_lines_.clear();
  clear_groups();
  hits_index_ = nullptr;
  std::string_view line, last_name;
  FirstField *field = nullptr;
  uint64_t lines = 0;
  CutFields cut;
  ShortLine scanned;
  bool scanned_line = false;
  while (source.next(line, scanned, scanned_line)) {
    if ((++lines & 0xffff) == 0) {
      shared_.lines.fetch_add(0x10000, std::memory_order_relaxed);
      publish_bytes(source);
    }
    ++assignment_.lines;
    if (spliced) blocks_ = blocks.of(line_index++);
    if (source.cut()) {  // too long to be a read line
      ++malformed_;
      ++assignment_.malformed;
      continue;
    }
    // The read split needs a tab after the name: a line without one is never selected.
    const bool short_line = scanned_line || (short_lines_scanned && line.size() < 64);
    if (short_line) {
      if (!scanned_line) scan_short_line(line, scanned);
      if (scanned.fields < 2) {
        ++assignment_.other;
        continue;
      }
    } else {
      cut_read_fields(line, cut);
      if (cut.count < 2) {
        ++assignment_.other;
        continue;
      }
    }
    const std::string_view first = short_line ? scanned.first_field() : cut.field(0);
    if (!field || !same_text(first, last_name)) {
      // Lines out of order switch between a few chromosomes all the time:
      // those met last are found without hashing the name.
      field = nullptr;
      for (const auto &[name, met] : recent_)
        if (same_text(first, name)) {
          field = met;
          last_name = name;
          break;
        }
      if (!field) {
        auto &[name, met] = field_of(first);
        field = &met;
        last_name = name;  // the map's key outlives the line
        if (recent_.size() == recent_most) recent_.erase(recent_.begin());
        recent_.emplace_back(last_name, field);
      }
    }
    if (!field->listed) {
      ++assignment_.other;
      continue;
    }
    bool taken = false;
    const long malformed_before = malformed_;
    auto take = [&](const ReadFileLine &read) {
      taken = true;
      take_read(*field, field->loci ? field->chrom : last_name, read);
    };
    if (short_line)
      splitter_.split_short(scanned, field->sound, malformed_, take);
    else
      splitter_.split_cut(cut, field->sound, malformed_, take);
    if (!taken) {
      if (malformed_ != malformed_before)
        ++(field->sound ? assignment_.malformed : assignment_.unsortable);
      else
        ++(has_long_hit_count(line) ? assignment_.many_hits : assignment_.other);
    }
    if (result_->out_of_order) {
      shared_.feed->stop();
      return;
    }
  }
  shared_.lines.fetch_add(lines & 0xffff, std::memory_order_relaxed);
  publish_bytes(source);
  if (!source.error().empty()) result_->error = source.error();
  // The part's last run (or its only one, first and last at once) goes to the merge.
  if (mode_ == Mode::in_order && run_field_) result_->edges.push_back(run_as_edge());
  if (mode_ == Mode::hashing) note_waiting_hashes();
  flush_batch();
  if (mode_ == Mode::counting) count_chunk();
}

void ThreadCounter::take_read(FirstField &field, std::string_view chrom, const ReadFileLine &read) {
  if (!field.loci) {
    ++assignment_.no_window;
    return;
  }
  const PrintedRest rest = printed_rest(read);
  if (mode_ == Mode::hashing) {
    note_hash(DistinctLines::hash_of(whole_key(chrom, read, rest)));
    return;
  }
  NameAndStrand name;
  if (read.plain) {
    name = {read.name, read.strand};
  } else {
    rest_text_.resize(rest.size());
    rest.write(rest_text_.data());
    name = name_and_strand(rest_text_);
  }
  const NameCounts counts =
      read.counted ? NameCounts{read.copies, read.hits, read.counts_ok} : name_counts(name.name);
  if (mode_ == Mode::counting) {
    Pending p{field.id, read.start, read.end, name.strand, false, counts, 0, 0, 0,
              static_cast<uint32_t>(chunk_blocks_.size()), static_cast<uint32_t>(blocks_.size())};
    if (!read.counted && !counts.ok && has_count_fields(name.name)) p.counts.copies = 1;  // beyond 64 bits
    pend_read(p, chrom, read, rest);
    return;
  }
  // In order.
  if (Cluster_only && !in_clusters(field, read.start, read.end, blocks_)) {
    ++(labels_of(field, read.start, read.end, blocks_) ? assignment_.outside_clusters : assignment_.no_window);
    return;
  }
  const bool window = labels_of(field, read.start, read.end, blocks_);
  if (hits_.empty()) {
    ++assignment_.no_window;
    return;
  }
  in_order_read(field, chrom, read, rest, name.strand, counts);
  if (!result_->out_of_order) {
    if (window) assign_in_window(counts, name.name);
    else ++assignment_.no_window;
  }
}

bool ThreadCounter::labels_of(FirstField &field, int64_t start, int64_t end, std::span<const Region> blocks) {
  const SegmentIndex &index = field.loci->index;
  SegmentIndex::Span span;
  if (blocks.empty()) {
    span = index.segments_of(start, end, field.index_cursor);
    if (&index == hits_index_ && span == hits_span_) return hits_window_;
  }
  hits_.clear();
  hits_group_ = no_group;
  bool window = false;
  auto take = [&](size_t label) {
    for (size_t seen : hits_)
      if (seen == label) return;
    hits_.push_back(label);
    window |= label % 4 == window_set;
  };
  if (blocks.empty()) {
    index.for_each_label(span, take);
    hits_index_ = &index;
    hits_span_ = span;
    hits_window_ = window;
  } else {
    for (const Region &b : blocks) index.for_each_label(b.start, b.end, field.index_cursor, take);
    hits_index_ = nullptr;
  }
  return window;
}

// -l: whether the read (one of its blocks) shares a base with a cluster.
bool ThreadCounter::in_clusters(FirstField &field, int64_t start, int64_t end, std::span<const Region> blocks) {
  const CoverSet *clusters = field.loci->clusters;
  if (!clusters) return false;
  if (blocks.empty()) return clusters->overlaps(start, end, field.cover_cursor);
  for (const Region &b : blocks)
    if (clusters->overlaps(b.start, b.end, field.cover_cursor)) return true;
  return false;
}

void ThreadCounter::assign_in_window(const NameCounts &counts, std::string_view name) {
  if (!counts.ok)
    ++(has_count_fields(name) ? assignment_.beyond_64_bits : assignment_.no_counts);
  else if (counts.hits == 0)
    ++assignment_.zero_hits;
  else
    ++assignment_.in_window;
}

// A read in position order. Identical lines share the chromosome and the
// start, so only the current run's lines are kept for the check; its
// distinct lines are counted when the run ends, but the part's first and
// last runs go to the merge, which joins them with the runs they continue.
void ThreadCounter::in_order_read(FirstField &field, std::string_view chrom, const ReadFileLine &read,
                                  const PrintedRest &rest, char strand, const NameCounts &counts) {
  if (&field != run_field_ || read.start != run_start_) {
    if (&field == run_field_ ? read.start < run_start_ : field.finished) {
      result_->out_of_order = true;
      return;
    }
    end_run();
    if (&field != run_field_) {
      if (run_field_) run_field_->finished = true;
      result_->stretches.push_back({std::string(chrom), read.start, read.start});
    } else {
      result_->stretches.back().last = read.start;
    }
    run_field_ = &field;
    run_chrom_ = chrom;
    run_start_ = read.start;
  }
  char *k = lines_.reserve(sizeof read.end + rest.size());
  std::memcpy(k, &read.end, sizeof read.end);
  rest.write(k + sizeof read.end);
  if (!lines_.keep_if_new()) {
    join_labels(run_lines_[lines_.match()]);
    return;
  }
  run_lines_.push_back({hits_group(), strand, counts});
}

// Stores a set of distinct labels as a group with its targets; its number.
uint32_t ThreadCounter::store_group(std::span<const size_t> labels) {
  LabelGroup g;
  g.labels_from = static_cast<uint32_t>(group_labels_.size());
  g.targets_from = static_cast<uint32_t>(group_targets_.size());
  group_labels_.insert(group_labels_.end(), labels.begin(), labels.end());
  resolve_targets(tallies_, loci_, labels, group_targets_);
  g.labels_to = static_cast<uint32_t>(group_labels_.size());
  g.targets_to = static_cast<uint32_t>(group_targets_.size());
  groups_.push_back(g);
  return static_cast<uint32_t>(groups_.size() - 1);
}

// The group of hits_: the one stored for its span while reads stay in it.
uint32_t ThreadCounter::hits_group() {
  if (hits_group_ != no_group) return hits_group_;
  const uint32_t g = store_group(hits_);
  if (hits_index_) hits_group_ = g;
  return g;
}

// An identical line met again in the run counts also where this copy touches
// (a SAM record of other blocks): its labels, with those it lacked, become a
// group of their own.
void ThreadCounter::join_labels(RunLine &line) {
  const std::span<const size_t> labels = group_labels(line.group);
  auto kept = [&](size_t label) { return std::find(labels.begin(), labels.end(), label) != labels.end(); };
  bool more = false;
  for (size_t label : hits_) more = more || !kept(label);
  if (!more) return;
  std::vector<size_t> joined(labels.begin(), labels.end());
  for (size_t label : hits_)
    if (!kept(label)) joined.push_back(label);
  line.group = store_group(joined);
}

void ThreadCounter::end_run() {
  if (!run_field_) return;
  if (!first_run_ended_) {
    result_->edges.push_back(run_as_edge());
    first_run_ended_ = true;
  } else {
    for (const RunLine &l : run_lines_) add_run_line(l);
  }
  lines_.clear();
  run_lines_.clear();
  if (group_labels_.size() > group_room) clear_groups();
}

void ThreadCounter::add_run_line(const RunLine &line) {
  const int slot = line.strand == '+' ? 0 : line.strand == '-' ? 1 : -1;
  const bool summed = slot >= 0 && countable(line.counts) && line.counts.copies >= 0 &&
                      line.counts.copies < (int64_t{1} << 32);
  if (!summed || line.group != batch_.group || batch_.reads == batch_most) flush_batch();
  if (!summed) {
    add_to_targets(group_targets(line.group), line.strand, line.counts);
    return;
  }
  const ReadWeight weight = read_weight(line.counts);
  Sums &sums = batch_.by_strand[slot];
  sums.total += weight.copies;
  if (weight.unique) sums.unique += weight.copies;
  sums.normalised.add(weight.normalised);
  batch_.group = line.group;
  ++batch_.reads;
}

void ThreadCounter::flush_batch() {
  if (batch_.group == no_group) return;
  for (const SumTarget &t : group_targets(batch_.group)) {
    StrandSums &set = t.set == window_set ? t.tally->window : t.tally->pass[t.set];
    for (int slot = 0; slot < 2; ++slot) add_sums(same_strand("+-"[slot], t.strand) ? set.same : set.opposite, batch_.by_strand[slot]);
  }
  batch_ = {};
}

EdgeRun ThreadCounter::run_as_edge() const {
  EdgeRun edge{std::string(run_chrom_), run_start_, {}};
  for (size_t i = 0; i < run_lines_.size(); ++i) {
    const RunLine &l = run_lines_[i];
    const std::span<const size_t> labels = group_labels(l.group);
    edge.lines.push_back({std::string(lines_.kept(i)), std::vector<size_t>(labels.begin(), labels.end()), l.strand,
                          l.counts});
  }
  return edge;
}

// The key of a line over the whole file: chromosome, start, end and printed rest.
std::string_view ThreadCounter::whole_key(std::string_view chrom, const ReadFileLine &read,
                                          const PrintedRest &rest) {
  key_.resize(chrom.size() + 1 + sizeof read.start + sizeof read.end + rest.size());
  char *k = key_.data();
  std::memcpy(k, chrom.data(), chrom.size());
  k += chrom.size();
  *k++ = '\0';
  std::memcpy(k, &read.start, sizeof read.start);
  k += sizeof read.start;
  std::memcpy(k, &read.end, sizeof read.end);
  rest.write(k + sizeof read.end);
  return key_;
}

// Sorts pairs by their first member, a byte at a time from the lowest; bytes
// that are the same in every key are skipped.
void radix_sort(std::vector<std::pair<uint64_t, uint32_t>> &items, std::vector<std::pair<uint64_t, uint32_t>> &spare) {
  uint64_t all_and = ~uint64_t{0}, all_or = 0;
  for (const auto &item : items) {
    all_and &= item.first;
    all_or |= item.first;
  }
  spare.resize(items.size());
  for (int shift = 0; shift < 64; shift += 8) {
    if (((all_and ^ all_or) >> shift & 0xff) == 0) continue;
    size_t count[257] = {};
    for (const auto &item : items) ++count[(item.first >> shift & 0xff) + 1];
    for (int i = 0; i < 256; ++i) count[i + 1] += count[i];
    for (const auto &item : items) spare[count[item.first >> shift & 0xff]++] = item;
    items.swap(spare);
  }
}

// A line's hash goes into the filter noting_ahead lines after its word was
// fetched: the filter is far larger than the processor's cache, and its words
// are met at random.
void ThreadCounter::note_hash(uint64_t hash) {
  filter_->prefetch(hash);
  uint64_t &slot = waiting_hashes_[hashes_met_++ % noting_ahead];
  if (hashes_met_ > noting_ahead && filter_->note(slot)) maybe_repeated_.push_back(slot);
  slot = hash;
}

// The hashes still waiting at the end of a part.
void ThreadCounter::note_waiting_hashes() {
  for (size_t i = hashes_met_ > noting_ahead ? hashes_met_ - noting_ahead : 0; i < hashes_met_; ++i)
    if (const uint64_t hash = waiting_hashes_[i % noting_ahead]; filter_->note(hash)) maybe_repeated_.push_back(hash);
  hashes_met_ = 0;
}

// A read joins the chunk; whether it is held is known deciding_ahead reads
// later, when its hash's word in the filter of the repeated set has come in.
// Only a held read keeps its key in the chunk.
void ThreadCounter::pend_read(Pending &p, std::string_view chrom, const ReadFileLine &read,
                              const PrintedRest &rest) {
  const uint64_t hash = DistinctLines::hash_of(whole_key(chrom, read, rest));
  held_lines_->hashes().prefetch(hash);
  p.hash = hash;
  chunk_blocks_.insert(chunk_blocks_.end(), blocks_.begin(), blocks_.end());
  chunk_.push_back(p);
  const size_t i = chunk_.size() - 1;
  // i's place in the ring holds the key of the read deciding_ahead before it, decided first.
  if (i >= deciding_ahead) decide_held(i - deciding_ahead);
  key_.swap(deciding_keys_[i % deciding_ahead]);
  if (chunk_.size() == chunk_reads) count_chunk();
}

void ThreadCounter::decide_held(size_t i) {
  Pending &p = chunk_[i];
  if (!held_lines_->hashes().contains(p.hash)) return;
  const std::string &key = deciding_keys_[i % deciding_ahead];
  p.held = true;
  p.key_from = static_cast<uint32_t>(chunk_keys_.size());
  p.key_size = static_cast<uint32_t>(key.size());
  chunk_keys_.append(key);
}

// The reads of a chunk looked up in position order (coordinates below 2^40).
void ThreadCounter::count_chunk() {
  constexpr size_t ahead = 16;
  for (size_t i = chunk_.size() > deciding_ahead ? chunk_.size() - deciding_ahead : 0; i < chunk_.size(); ++i)
    decide_held(i);
  order_.clear();
  for (uint32_t i = 0; i < chunk_.size(); ++i)
    order_.push_back({uint64_t{chunk_[i].field} << 40 | static_cast<uint64_t>(chunk_[i].start), i});
  radix_sort(order_, order_spare_);
  for (size_t k = 0; k < order_.size(); ++k) {
    if (k + ahead < order_.size()) __builtin_prefetch(&chunk_[order_[k + ahead].second]);
    const uint32_t i = order_[k].second;
    const Pending &p = chunk_[i];
    FirstField &field = *by_id_[p.field];
    const std::span<const Region> blocks(chunk_blocks_.data() + p.blocks_from, p.blocks_size);
    if (Cluster_only && !in_clusters(field, p.start, p.end, blocks)) {
      ++(labels_of(field, p.start, p.end, blocks) ? assignment_.outside_clusters : assignment_.no_window);
      continue;
    }
    const bool window = labels_of(field, p.start, p.end, blocks);
    if (!window) {
      ++assignment_.no_window;
      if (hits_.empty()) continue;
    } else if (!p.counts.ok) {
      // has_count_fields was noted in copies when the chunk was filled
      ++(p.counts.copies == 1 ? assignment_.beyond_64_bits : assignment_.no_counts);
    } else {
      ++(p.counts.hits == 0 ? assignment_.zero_hits : assignment_.in_window);
    }
    NameCounts counts = p.counts;
    if (!counts.ok) counts.copies = 0;
    if (p.held) {
      held_lines_->hold(std::string_view(chunk_keys_).substr(p.key_from, p.key_size), p.hash, hits_, p.strand,
                        counts, room_);
    } else {
      LockedTallies tallies(*shared_.tallies);
      add_to_sums(tallies, loci_, hits_, p.strand, counts);
    }
  }
  chunk_.clear();
  chunk_keys_.clear();
  chunk_blocks_.clear();
}

// ----- one pass over the mapping file -----------------------------------------------------

struct PassOutcome {
  std::vector<std::unique_ptr<ThreadCounter>> counters;
  std::vector<PartResult> parts;  // in file order
  std::string error;              // the first error in file order, if any
  MateCounts mates;               // SAM/BAM/CRAM: records filtered, fragments counted specially
  uint64_t negative_hits = 0;     // records with a negative NH (SAM/BAM/CRAM)
};

// What a pass over a file out of position order fills, shared by its threads.
struct PassAids {
  RepeatFilter *filter = nullptr;    // hashing
  HeldLines *held = nullptr;         // counting
  SharedTallies *tallies = nullptr;  // counting
};

// Reads every part of one pass on `threads` threads, telling the progress.
PassOutcome read_pass(MappingInput &input, const LociIndex &loci, Mode mode, int threads, const PassAids &aids,
                      Progress &progress) {
  PassShared shared;
  shared.tallies = aids.tallies;
  std::unique_ptr<PartFeed> feed = input.feed(threads);
  shared.feed = feed.get();
  PassOutcome out;
  for (int t = 0; t < threads; ++t)
    out.counters.push_back(std::make_unique<ThreadCounter>(loci, mode, shared, aids.held, aids.filter));
  std::mutex mutex;
  std::condition_variable ended;
  int running = threads;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      LineSource source;
      source.set_line_limit(longest_line);
      PartBlocks blocks;
      for (size_t part; feed->next(part, source, blocks);) {
        out.counters[static_cast<size_t>(t)]->read_part(part, source, blocks);
        feed->finished(source);
      }
      std::lock_guard lock(mutex);
      if (--running == 0) ended.notify_all();
    });
  const std::string outer_pass = progress.pass();
  std::string inner_pass;
  auto tell = [&] {
    // The reader's own pass within this one (records counted per name) names itself.
    if (std::string inner = feed->inner_pass(); inner != inner_pass) {
      progress.start_pass(inner.empty() ? outer_pass : inner);
      inner_pass = std::move(inner);
    }
    const uint64_t lines = shared.lines.load(std::memory_order_relaxed);
    if (lines >= 0x10000 || !inner_pass.empty())
      progress.reads_read(lines, shared.chromosomes.load(), loci.jobs.size(),
                          feed->share_read(shared.bytes.load(std::memory_order_relaxed)));
  };
  {
    std::unique_lock lock(mutex);
    while (!ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) tell();
  }
  for (std::thread &t : pool) t.join();
  tell();  // a short run that read more than the first batch shows its line once, too
  out.error = feed->close();
  out.mates = feed->mate_counts();
  out.negative_hits = feed->negative_hits();
  for (auto &counter : out.counters)
    for (PartResult &r : counter->results()) out.parts.push_back(std::move(r));
  std::sort(out.parts.begin(), out.parts.end(),
            [](const PartResult &a, const PartResult &b) { return a.part < b.part; });
  if (out.error.empty())
    for (const PartResult &r : out.parts)
      if (!r.error.empty()) {
        out.error = r.error;
        break;
      }
  return out;
}

// One pass, made again when the input gave it up to read the file another way.
PassOutcome run_pass(MappingInput &input, const LociIndex &loci, Mode mode, int threads, const PassAids &aids,
                     Progress &progress) {
  PassOutcome out = read_pass(input, loci, mode, threads, aids, progress);
  while (input.pass_abandoned()) {
    // What the given-up pass noted, held or counted goes: its lines are met again.
    if (aids.filter) aids.filter->clear();
    if (aids.held) aids.held->clear();
    if (aids.tallies) aids.tallies->sums.make_all();
    out = read_pass(input, loci, mode, threads, aids, progress);
  }
  return out;
}

// Whether the parts together keep position order: each chromosome in one
// stretch of the file, its starts never going back.
bool in_position_order(const std::vector<PartResult> &parts) {
  std::unordered_set<std::string> ended;
  const Stretch *open = nullptr;
  int64_t last = 0;
  for (const PartResult &part : parts) {
    if (part.out_of_order) return false;
    for (const Stretch &s : part.stretches) {
      if (open && s.chrom == open->chrom) {
        if (s.first < last) return false;
        last = s.last;
        continue;
      }
      if (open) ended.insert(open->chrom);
      if (ended.contains(s.chrom)) return false;
      open = &s;
      last = s.last;
    }
  }
  return true;
}

// The runs the parts held back, joined where one goes on in the next part,
// each distinct line counted once.
void count_edge_runs(const std::vector<PartResult> &parts, const LociIndex &loci, TallyBlocks &tallies) {
  DistinctHeld lines;
  const EdgeRun *open = nullptr;
  for (const PartResult &part : parts)
    for (const EdgeRun &run : part.edges) {
      if (!open || run.chrom != open->chrom || run.start != open->start) lines.count_into(tallies, loci);
      open = &run;
      for (const HeldLine &line : run.lines) lines.add(line);
    }
  lines.count_into(tallies, loci);
}

// The hashes a hashing pass found may repeat, each once: every hash met more
// than once among them, and a few met once.
RepeatedHashes repeated_hashes(std::vector<std::unique_ptr<ThreadCounter>> &counters) {
  std::vector<uint64_t> all;
  for (auto &counter : counters) {
    std::vector<uint64_t> &mine = counter->maybe_repeated();
    all.insert(all.end(), mine.begin(), mine.end());
    std::vector<uint64_t>().swap(mine);
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  RepeatedHashes repeated;
  repeated.build(all);
  return repeated;
}

// What the filter of a hashing pass is sized from: the mapping file's size,
// or for a pipe (whose size is not known before it is read) the most.
uint64_t filter_bytes(const std::string &mapping) {
  struct stat st{};
  if (::stat(mapping.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  return uint64_t{1} << 40;
}

void add_notes(const PassOutcome &pass, InputNotes &notes, ReadAssignment &assignment) {
  notes.negative_hits += static_cast<long>(pass.negative_hits);
  ReadAssignment sum;
  for (const auto &counter : pass.counters) {
    notes.malformed_reads += counter->malformed();
    counter->add_listed(notes.read_chromosomes);
    sum += counter->assignment();
  }
  // Records a filter left out are read lines of their own, in no window.
  sum.low_mapq = pass.mates.low_mapq;
  sum.secondary = pass.mates.secondary;
  sum.duplicate = pass.mates.duplicate;
  sum.lines += sum.low_mapq + sum.secondary + sum.duplicate;
  sum.chimeric = pass.mates.chimeric;
  sum.lone_mate = pass.mates.lone_mate;
  notes.many_hit_reads += static_cast<long>(sum.many_hits);
  assignment = sum;
}

}  // namespace

bool NativeEngine::count(std::span<LocusJob> jobs, Progress &progress) {
  const int threads = counting_threads(options_.threads);
  MappingInput input;
  MappingInput::AlignmentOptions alignment;
  alignment.counts_in_names = options_.counts_in_names;
  alignment.read_spans = options_.read_spans;
  alignment.mates = options_.mates;
  alignment.filters = options_.filters;
  alignment.reference = options_.reference;
  alignment.threads = threads;
  if (!input.open(paths_.mapping, alignment)) return cannot_read("mapping", input.error());
  if (options_.filters.any() && !input.alignment()) {
    std::fprintf(stderr, "tarnlocus: %s\n", record_filters_message(paths_.mapping).c_str());
    return false;
  }
  LociIndex loci;
  loci.build(jobs, Cluster_only ? clusters_.get() : nullptr, threads);

  PassOutcome pass = run_pass(input, loci, Mode::in_order, threads, {}, progress);
  if (!pass.error.empty()) return cannot_read("mapping", pass.error);
  TallyBlocks merged(loci);
  std::set<std::string> listed;
  for (const auto &counter : pass.counters) counter->add_listed(listed);
  if (in_position_order(pass.parts) && !aliases_meet(listed, loci)) {
    count_edge_runs(pass.parts, loci, merged);
  } else {
    // Not in position order: the hashes of the lines first, then the count.
    // The notes count the lines of the last pass only.
    if (!input.can_read_again()) return cannot_read("mapping", input.error());
    pass = {};
    progress.start_pass("lines out of position order, finding repeated lines: pass 2 of 3");
    RepeatedHashes repeated;
    {
      RepeatFilter filter(filter_bytes(paths_.mapping));
      PassOutcome hashing = run_pass(input, loci, Mode::hashing, threads, {.filter = &filter}, progress);
      if (!hashing.error.empty()) return cannot_read("mapping", hashing.error);
      repeated = repeated_hashes(hashing.counters);
    }
    progress.start_pass("lines out of position order, counting: pass 3 of 3");
    HeldLines held(repeated);
    SharedTallies counted(loci);
    pass = run_pass(input, loci, Mode::counting, threads, {.held = &held, .tallies = &counted}, progress);
    if (!pass.error.empty()) return cannot_read("mapping", pass.error);
    counted.sums.add_into(jobs);
    // The held lines lie in the rooms of pass.counters.
    held.for_each([&](std::span<const size_t> labels, char strand, const NameCounts &counts) {
      add_to_sums(merged, loci, labels, strand, counts);
    });
  }
  for (const auto &counter : pass.counters) counter->tallies().add_into(jobs);
  merged.add_into(jobs);
  add_notes(pass, *notes_, assignment_);
  notes_->assignment = assignment_;
  return true;
}

}  // namespace tarn
