#include "native_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "distinct_lines.h"
#include "line_source.h"
#include "aliases.h"
#include "native_index.h"
#include "read_split.h"
#include "records.h"
#include "settings.h"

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

// ----- what sort-bed takes ----------------------------------------------------------

constexpr int64_t max_coordinate = 999'999'999'999;  // twelve digits

bool bed_interval_ok(int64_t start, int64_t end) {
  return start >= 0 && end > start && end <= max_coordinate;
}

// Says on standard error that an input could not be read; false.
bool cannot_read(const char *what, const LineSource &source) {
  std::fprintf(stderr, "tarnlocus: cannot read %s file %s\n", what, source.error().c_str());
  return false;
}

}  // namespace

// ----- clusters -----------------------------------------------------------------------

struct ClusterSets {
  TextMap<CoverSet> by_chrom;
};

NativeEngine::NativeEngine(InputPaths paths)
    : paths_(std::move(paths)), clusters_(std::make_unique<ClusterSets>()) {}
NativeEngine::~NativeEngine() = default;

bool NativeEngine::prepare(InputNotes &notes) {
  notes_ = &notes;
  return read_clusters(notes);
}

bool NativeEngine::use_mapping(const std::string &mapping, InputNotes &notes) {
  paths_.mapping = mapping;
  notes_ = &notes;
  return true;
}

// The cluster lines as the cluster command selects and cuts them: lines that
// begin with ##, without id:start-stop, cut to columns 2, 6 and 9.
bool NativeEngine::read_clusters(InputNotes &notes) {
  LineSource source;
  if (!source.open(paths_.coverage)) return cannot_read("coverage", source);
  std::string_view line;
  while (source.next(line)) {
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
  if (!source.error().empty()) return cannot_read("coverage", source);
  for (auto &[chrom, set] : clusters_->by_chrom) set.build();
  return true;
}

// ----- counting -------------------------------------------------------------------------

namespace {

// The loci of one chromosome, indexed.
struct ChromLoci {
  SegmentIndex index;
  CoverSet *clusters = nullptr;  // -l: the chromosome's clusters, or none
  bool has_reader = false;       // a first field counts for it (two may, by aliases)
};

// A first field of the mapping file, as met.
struct FirstField {
  bool listed = false;        // on the chromosome list
  bool sound = false;         // a chromosome name sort-bed takes
  ChromLoci *loci = nullptr;  // the loci on that chromosome, if any
  std::string_view chrom;     // the loci's chromosome: the field, or the name it is an alias of
  bool finished = false;      // its run of lines in window has ended (in-order check)
};

// The pass's regions as sort-bed and mergeBed see them: none when one is refused.
bool pass_regions_ok(const std::vector<Region> &regions) {
  for (const Region &r : regions)
    if (!bed_interval_ok(r.start, r.end)) return false;
  return true;
}

class Counter {
 public:
  Counter(std::span<LocusJob> jobs, ClusterSets *clusters_or_null, InputNotes &notes)
      : jobs_(jobs), notes_(notes) {
    build(clusters_or_null);
  }

  /// How identical read lines are found.
  enum class Mode {
    in_order,  // the file is in position order: the lines of the current run kept
    keep_all,  // every line in a window kept (an input that cannot be read again)
    hashing,   // no counting: the hash of every line in a window noted, for repeated()
    repeated,  // only the lines whose hash repeated() holds kept
  };

  /// One pass over the mapping file. False (in order mode) when the lines
  /// turn out not to be in position order: nothing is counted then.
  bool pass(LineSource &source, Mode mode, Progress &progress);

  /// After a hashing pass: the hashes noted more than once, for a repeated pass.
  std::vector<uint64_t> repeated_hashes();
  void set_repeated(std::vector<uint64_t> hashes) { repeated_ = std::move(hashes); }

 private:
  void build(ClusterSets *clusters);
  void count_read(FirstField &field, std::string_view chrom, const ReadFileLine &read);
  bool distinct(FirstField &field, std::string_view chrom, const ReadFileLine &read,
                const PrintedRest &rest);
  void add_to_sums(const std::vector<size_t> &labels, const NameAndStrand &read,
                   const NameCounts &counts);

  std::span<LocusJob> jobs_;
  InputNotes &notes_;
  TextMap<ChromLoci> loci_;
  TextMap<FirstField> fields_;
  size_t chromosomes_ = 0;  // first fields on the chromosome list
  ReadSplitter splitter_;

  // The labels a read touches, each once (a read touches few).
  std::vector<size_t> hits_;
  std::vector<char> strand_;  // each locus's strand, packed for the sums

  // Distinct lines: of the current run (chromosome and start), or of the whole file.
  Mode mode_ = Mode::in_order;
  bool out_of_order_ = false;
  HashList hashes_;                 // hashing: one per line in a window
  std::vector<uint64_t> repeated_;  // repeated: the hashes of lines that may be repeated, sorted
  FirstField *run_field_ = nullptr;
  int64_t run_start_ = 0;
  DistinctLines lines_;
};

void Counter::build(ClusterSets *clusters) {
  for (size_t i = 0; i < jobs_.size(); ++i) {
    const Locus &locus = jobs_[i].locus;
    LocusTally &tally = jobs_[i].tally;
    tally = {};
    if (!is_sound_bed_chrom(locus.chrom)) continue;  // sort-bed takes none of its lines
    ChromLoci &chrom = loci_[locus.chrom];
    const bool window_ok = bed_interval_ok(locus.window.start, locus.window.end);
    if (window_ok) chrom.index.add(locus.window.start, locus.window.end, label_of(i, window_set));
    for (Pass p : passes) {
      std::vector<Region> regions = locus.pass_regions(p);
      if (regions.empty() || !pass_regions_ok(regions)) continue;
      tally.length[index_of(p)] = union_length(regions);  // merges them, too
      if (!window_ok) continue;  // the pass reads come from the window's reads
      for (const Region &r : regions) chrom.index.add(r.start, r.end, label_of(i, index_of(p)));
    }
  }
  for (auto &[name, chrom] : loci_) {
    chrom.index.build();
    if (clusters) {
      auto found = clusters->by_chrom.find(name);
      chrom.clusters = found == clusters->by_chrom.end() ? nullptr : &found->second;
    }
  }
  strand_.resize(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) strand_[i] = jobs_[i].locus.strand;
}

bool Counter::pass(LineSource &source, Mode mode, Progress &progress) {
  mode_ = mode;
  const long malformed_before = notes_.malformed_reads;
  std::string_view line;
  std::string_view last_name;
  FirstField *field = nullptr;
  uint64_t lines = 0;
  CutFields cut;
  ShortLine scanned;
  bool scanned_line = false;
  while (source.next(line, scanned, scanned_line)) {
    if ((++lines & 0xffff) == 0) progress.reads_read(lines, chromosomes_, jobs_.size());
    // The read split needs a tab after the name: a line without one is never selected.
    const bool short_line = scanned_line || (short_lines_scanned && line.size() < 64);
    if (short_line) {
      if (!scanned_line) scan_short_line(line, scanned);
      if (scanned.fields < 2) continue;
    } else {
      cut_read_fields(line, cut);
      if (cut.count < 2) continue;
    }
    const std::string_view first = short_line ? scanned.first_field() : cut.field(0);
    if (!field || !same_text(first, last_name)) {
      auto found = fields_.find(first);
      if (found == fields_.end()) {
        FirstField f;
        f.listed = is_listed_chromosome(first);
        f.sound = is_sound_bed_chrom(first);
        if (auto loci = loci_.find(run_aliases().model_chromosome(first)); loci != loci_.end()) {
          f.loci = &loci->second;
          f.chrom = loci->first;
          // Reads of two names on one chromosome may repeat each other's lines:
          // only a pass over the whole file finds those.
          if (f.listed && std::exchange(f.loci->has_reader, true) && mode_ == Mode::in_order)
            out_of_order_ = true;
        }
        found = fields_.emplace(std::string(first), f).first;
        chromosomes_ += f.listed;
        if (f.listed) notes_.read_chromosomes.emplace(first);
      }
      field = &found->second;
      last_name = found->first;  // the map's key outlives the line
    }
    if (!field->listed) continue;
    auto take = [&](const ReadFileLine &read) {
      if (field->loci) count_read(*field, field->chrom, read);
    };
    if (short_line)
      splitter_.split_short(scanned, field->sound, notes_.malformed_reads, take);
    else
      splitter_.split_cut(cut, field->sound, notes_.malformed_reads, take);
    if (out_of_order_) {
      notes_.malformed_reads = malformed_before;
      return false;
    }
  }
  return true;
}

void Counter::count_read(FirstField &field, std::string_view chrom, const ReadFileLine &read) {
  ChromLoci &loci = *field.loci;
  if (Cluster_only && (!loci.clusters || !loci.clusters->overlaps(read.start, read.end))) return;
  hits_.clear();
  loci.index.for_each_label(read.start, read.end, [&](size_t label) {
    for (size_t seen : hits_)
      if (seen == label) return;
    hits_.push_back(label);
  });
  if (hits_.empty()) return;
  const PrintedRest rest = printed_rest(read);
  if (!distinct(field, chrom, read, rest)) return;
  if (mode_ == Mode::hashing) return;
  NameAndStrand name;
  if (read.plain) {
    name = {read.name, read.strand};
  } else {
    const std::string_view key = lines_.last();
    name = name_and_strand(key.substr(key.size() - rest.size()));
  }
  const NameCounts counts =
      read.counted ? NameCounts{read.copies, read.hits, read.counts_ok} : name_counts(name.name);
  add_to_sums(hits_, name, counts);
}

// Whether the read line is met for the first time. Identical lines share the
// chromosome and the start, so in position order only the current run counts.
// The key: the end and the printed rest (and, over the whole file, the
// chromosome and the start before them). A file out of order is read three
// times: the hash of every key first, and then only keys whose hash came more
// than once are kept (hashes that collide are then told apart by the key).
bool Counter::distinct(FirstField &field, std::string_view chrom, const ReadFileLine &read,
                       const PrintedRest &rest) {
  const bool whole_file = mode_ != Mode::in_order;
  size_t size = sizeof read.end + rest.size();
  if (whole_file) {
    size += chrom.size() + 1 + sizeof read.start;
  } else if (&field != run_field_ || read.start != run_start_) {
    if (&field == run_field_ ? read.start < run_start_ : field.finished) {
      out_of_order_ = true;
      return false;
    }
    if (run_field_ && &field != run_field_) run_field_->finished = true;
    run_field_ = &field;
    run_start_ = read.start;
    lines_.clear();
  }
  char *k = lines_.reserve(size);
  if (whole_file) {
    std::memcpy(k, chrom.data(), chrom.size());
    k += chrom.size();
    *k++ = '\0';
    std::memcpy(k, &read.start, sizeof read.start);
    k += sizeof read.start;
  }
  std::memcpy(k, &read.end, sizeof read.end);
  rest.write(k + sizeof read.end);
  if (mode_ == Mode::hashing) {
    hashes_.push(DistinctLines::hash_of(lines_.last()));  // the key is not kept
    return true;
  }
  if (mode_ == Mode::repeated &&
      !std::binary_search(repeated_.begin(), repeated_.end(), DistinctLines::hash_of(lines_.last())))
    return true;  // its hash came once: the only line with this key
  return lines_.keep_if_new();
}

std::vector<uint64_t> Counter::repeated_hashes() { return hashes_.repeated(); }

void Counter::add_to_sums(const std::vector<size_t> &labels, const NameAndStrand &read,
                          const NameCounts &counts) {

  const bool counts_ok = countable(counts);
  const ReadWeight weight = counts_ok ? read_weight(counts) : ReadWeight{};
  for (size_t label : labels) {
    const size_t locus = label / 4, set = label % 4;
    LocusTally &tally = jobs_[locus].tally;
    const bool same = read.strand == strand_[locus];
    if (set == window_set) {
      if (counts_ok)
        add_weight(tally.window, same, weight);
      else
        ++tally.skipped_reads;
    } else if (counts_ok &&
               std::find(labels.begin(), labels.end(), label_of(locus, window_set)) != labels.end()) {
      // A pass counts the reads of the window that touch its regions.
      add_weight(tally.pass[set], same, weight);
    }
  }
}

}  // namespace

bool NativeEngine::count(std::span<LocusJob> jobs, Progress &progress) {
  using Mode = Counter::Mode;
  LineSource source;
  if (!source.open(paths_.mapping)) return cannot_read("mapping", source);
  ClusterSets *clusters = Cluster_only ? clusters_.get() : nullptr;
  if (!source.seekable()) {  // one pass, every line in a window kept
    Counter(jobs, clusters, *notes_).pass(source, Mode::keep_all, progress);
  } else if (!Counter(jobs, clusters, *notes_).pass(source, Mode::in_order, progress)) {
    // Not in position order: the hashes of the lines first, then the count.
    // The notes count the lines of the last pass only.
    if (!source.rewind()) return cannot_read("mapping", source);
    const long malformed = notes_->malformed_reads;
    Counter hashing(jobs, clusters, *notes_);
    hashing.pass(source, Mode::hashing, progress);
    notes_->malformed_reads = malformed;
    if (!source.error().empty() || !source.rewind()) return cannot_read("mapping", source);
    Counter counting(jobs, clusters, *notes_);
    counting.set_repeated(hashing.repeated_hashes());
    counting.pass(source, Mode::repeated, progress);
  }
  if (!source.error().empty()) return cannot_read("mapping", source);
  return true;
}

}  // namespace tarn
