#include "genes.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>

#include "gene_sort.h"
#include "line_source.h"
#include "parallel.h"
#include "settings.h"

namespace tarn {

Entry entry_from_tokens(char *const *tokens) {
  Entry e;
  e.chrom = tokens[0];
  e.start = e.ann_start = read_integer(tokens[1]);
  e.end = e.ann_end = read_integer(tokens[2]);
  e.name = tokens[3];
  e.strand = tokens[5][0];
  e.thick_start = read_integer(tokens[6]);
  e.thick_end = read_integer(tokens[7]);
  e.block_count = read_int32(tokens[9]);
  e.block_sizes = tokens[10];
  e.block_starts = tokens[11];
  return e;
}

int entry_cmp(const Entry &left, const Entry &right) {
  // right.start - left.start, without overflowing for any pair of 64-bit values.
  if (right.start >= left.start) {
    const uint64_t d = static_cast<uint64_t>(right.start) - static_cast<uint64_t>(left.start);
    return d > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(d);
  }
  const uint64_t d = static_cast<uint64_t>(left.start) - static_cast<uint64_t>(right.start);
  return d > static_cast<uint64_t>(INT_MAX) ? INT_MIN : -static_cast<int>(d);
}

namespace {

struct Hull {
  int64_t start, end;
};

// The loci of the well-formed entries (start not after end), `proper` in start
// order: one sweep joins every entry that reaches the hull built so far.
std::vector<Hull> sweep_hulls(std::vector<Entry> &entries, const std::vector<size_t> &proper) {
  std::vector<Hull> hulls;
  size_t k = 0;
  while (k < proper.size()) {
    Hull hull{entries[proper[k]].start, entries[proper[k]].end};
    size_t m = k + 1;
    for (; m < proper.size() && entries[proper[m]].start <= hull.end; ++m)
      hull.end = std::max(hull.end, entries[proper[m]].end);
    for (; k < m; ++k) {
      entries[proper[k]].start = hull.start;
      entries[proper[k]].end = hull.end;
    }
    hulls.push_back(hull);
  }
  return hulls;
}

}  // namespace

void merge_overlaps(std::vector<Entry> &entries) {
  std::vector<size_t> proper, inverted;
  for (size_t i = 0; i < entries.size(); ++i)
    (entries[i].start <= entries[i].end ? proper : inverted).push_back(i);
  std::stable_sort(proper.begin(), proper.end(),
                   [&](size_t a, size_t b) { return entries[a].start < entries[b].start; });
  const std::vector<Hull> hulls = sweep_hulls(entries, proper);

  // An entry whose end lies before its start overlaps exactly the intervals
  // that span the stretch from its end to its start; it then takes their locus.
  for (size_t i : inverted) {
    Entry &e = entries[i];
    auto after = std::upper_bound(hulls.begin(), hulls.end(), e.end,
                                  [](int64_t v, const Hull &h) { return v < h.start; });
    if (after == hulls.begin()) continue;
    const Hull &h = *std::prev(after);
    if (h.end >= e.start) {
      e.start = h.start;
      e.end = h.end;
    }
  }
}

std::vector<std::span<const Entry>> cut_loci(std::vector<Entry> &entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry &a, const Entry &b) { return entry_cmp(a, b) < 0; });
  std::vector<std::span<const Entry>> loci;
  size_t first = 0;
  for (size_t j = 1; j <= entries.size(); ++j)
    if (j == entries.size() || entries[j].start != entries[first].start) {
      loci.emplace_back(entries.data() + first, j - first);
      first = j;
    }
  return loci;
}

namespace {

constexpr long quoted_short_lines = 3;

void note_short_line(const char *line, GeneReadNotes &notes) {
  if (++notes.short_lines > quoted_short_lines) return;
  const std::string text(line);
  const bool cut = text.size() > 60;
  std::fprintf(stderr,
               "tarnlocus: skipped a gene-model line with fewer than twelve columns: \"%s%s\"\n",
               text.substr(0, 60).c_str(), cut ? "..." : "");
}

// Whether a number is plain digits, at most `most` of them: such a number
// fits wherever that many digits do, without reading it.
bool plain_digits(std::string_view text, size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether every coordinate of a split BED12 line fits where it is kept:
// columns 2, 3, 7 and 8 in 64 bits, each number of the exon lists in 32.
bool coordinates_fit(char *const *tokens) {
  for (int column : {1, 2, 6, 7}) {
    if (plain_digits(tokens[column], 18)) continue;
    bool clamped = false;
    read_integer(tokens[column], &clamped);
    if (clamped) return false;
  }
  for (int column : {10, 11}) {
    std::string_view list = tokens[column];
    while (!list.empty()) {
      const size_t comma = std::min(list.find(','), list.size());
      const std::string_view number = list.substr(0, comma);
      list.remove_prefix(std::min(comma + 1, list.size()));
      if (plain_digits(number, 9)) continue;
      bool clamped = false;
      const int64_t value = read_integer(number, &clamped);
      if (clamped || value > INT32_MAX || value < INT32_MIN) return false;
    }
  }
  return true;
}

void flush(std::vector<Entry> &buffer, const LocusHandler &handle) {
  merge_overlaps(buffer);
  for (std::span<const Entry> locus : cut_loci(buffer)) handle(locus);
  buffer.clear();
}

// A sorted line as the line reader gives it: the text ends at a NUL byte and
// trailing blanks go; empty when nothing is left (a blank line, skipped).
std::string_view read_as_text(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

namespace {

// The lines of a gene-model file as they come: the head is held until it
// tells the file's format (GeneFormatHead); then BED lines are kept as they
// are and GTF/GFF3 lines go through the converter, so a GTF file given
// through a pipe is read once and never held whole as text.
class GeneLineSink {
 public:
  explicit GeneLineSink(TextLines &lines) : lines_(lines) {}
  void take(std::string_view line) {
    if (!head_)
      pass(line);
    else if (head_->add(line))
      decide();
  }
  void finish(GeneFormatNotes &notes) {
    if (head_) decide();
    if (converter_)
      for (const std::string &bed : converter_->finish(notes)) lines_.add(bed);
  }

 private:
  void pass(std::string_view line) {
    if (converter_)
      converter_->add_line(line);
    else
      lines_.add(line);
  }
  void decide() {
    if (const GeneFormat format = head_->format(); format != GeneFormat::bed) converter_.emplace(format);
    const GeneFormatHead head = std::move(*head_);
    head_.reset();
    std::string_view rest = head.text();
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      pass(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
  }
  TextLines &lines_;
  std::optional<GeneFormatHead> head_ = GeneFormatHead();  // until the format is known
  std::optional<GeneModelConverter> converter_;
};

}  // namespace

bool read_gene_lines(const std::string &path, TextLines &lines, GeneFormatNotes &converted) {
  LineSource source;
  std::string_view line;
  GeneLineSink sink(lines);
  if (source.open(path))
    while (source.next(line)) sink.take(line);
  if (source.error().empty()) {
    sink.finish(converted);
    return true;
  }
  std::fprintf(stderr, "tarnlocus: cannot read gene-model file %s\n", source.error().c_str());
  return false;
}

namespace {

// Cuts a line into fields in place as strsplit(line, "\t") cuts it (a run
// of tabs separates; a leading run gives one empty field), ending each field
// with a NUL byte: unlike strsplit, safe on several threads at once.
void split_tabs(std::string &line, std::vector<char *> &fields) {
  fields.clear();
  char *p = line.data(), *const end = p + line.size();
  while (p < end) {
    fields.push_back(p);
    while (p < end && *p != '\t') ++p;
    if (p < end) *p++ = '\0';
    while (p < end && *p == '\t') ++p;
  }
}

// What a sorted line of the gene-model file holds.
enum class LineKind : char { blank, short_line, beyond_limits, model };

// The sorted lines read as models, on up to `threads` threads.
void parse_models(const TextLines &lines, const std::vector<size_t> &order, int threads,
                  std::vector<Entry> &entries, std::vector<LineKind> &kinds) {
  entries.resize(order.size());
  kinds.resize(order.size());
  in_turns(order.size(), 1024, threads, [&](size_t first, size_t last) {
    std::string text;
    std::vector<char *> fields;
    for (size_t i = first; i < last; ++i) {
      text = read_as_text(lines[order[i]]);
      split_tabs(text, fields);
      kinds[i] = text.empty() ? LineKind::blank : fields.size() < 12 ? LineKind::short_line : LineKind::model;
      if (kinds[i] == LineKind::model && !coordinates_fit(fields.data())) kinds[i] = LineKind::beyond_limits;
      if (kinds[i] == LineKind::model) entries[i] = entry_from_tokens(fields.data());
    }
  });
}

// The sorted models of a gene-model file: the well-formed ones in runs of one
// name and chromosome (a locus is the union of overlapping models of one name
// on one chromosome), the other lines noted.
struct ModelRuns {
  std::vector<Entry> entries;  // by sorted line
  std::vector<size_t> models;  // the well-formed ones' lines, run after run
  std::vector<size_t> starts;  // where each run begins in `models`, and its end

  size_t count() const { return starts.size() - 1; }
  /// Run r's models, moved out of `entries`.
  std::vector<Entry> take(size_t r) {
    std::vector<Entry> run;
    run.reserve(starts[r + 1] - starts[r]);
    for (size_t k = starts[r]; k < starts[r + 1]; ++k) run.push_back(std::move(entries[models[k]]));
    return run;
  }
};

ModelRuns model_runs(const TextLines &lines, GeneReadNotes &notes, int threads) {
  const std::vector<size_t> order = gene_sort_order(lines, Collation::from_environment(), threads);
  ModelRuns runs;
  std::vector<LineKind> kinds;
  parse_models(lines, order, threads, runs.entries, kinds);
  const Entry *last = nullptr;
  for (size_t i = 0; i < order.size(); ++i) {
    if (kinds[i] == LineKind::short_line) note_short_line(std::string(read_as_text(lines[order[i]])).c_str(), notes);
    if (kinds[i] == LineKind::beyond_limits) ++notes.beyond_limits;
    if (kinds[i] != LineKind::model) continue;
    const Entry &entry = runs.entries[i];
    if (!last || entry.name != last->name || entry.chrom != last->chrom) runs.starts.push_back(runs.models.size());
    runs.models.push_back(i);
    last = &entry;
  }
  runs.starts.push_back(runs.models.size());
  return runs;
}

// Each run handed to `group` in turn (which may keep or clear it); one empty
// run when there are none.
template <class Group>
void model_groups(const TextLines &lines, GeneReadNotes &notes, int threads, Group &&group) {
  ModelRuns runs = model_runs(lines, notes, threads);
  std::vector<Entry> buffer;
  for (size_t r = 0; r < runs.count(); ++r) {
    buffer = runs.take(r);
    group(buffer);
  }
  if (runs.count() == 0) group(buffer);
}

}  // namespace

void loci_from_gene_lines(const TextLines &lines, const LocusHandler &handle, GeneReadNotes &notes) {
  model_groups(lines, notes, 1, [&](std::vector<Entry> &buffer) { flush(buffer, handle); });
}

bool read_all_gene_loci(const std::string &path, GeneLoci &all, GeneReadNotes &notes, int threads) {
  TextLines lines;
  if (!read_gene_lines(path, lines, notes.converted)) return false;
  ModelRuns runs = model_runs(lines, notes, threads);
  // Each run merged and cut on the threads into a store slot of its own (the
  // store is not resized meanwhile, so its runs stay where they are), then
  // their loci listed in run order.
  const size_t first = all.store.size();
  all.store.resize(first + runs.count());
  std::vector<std::vector<std::span<const Entry>>> loci(runs.count());
  in_turns(runs.count(), 64, threads, [&](size_t from, size_t to) {
    for (size_t r = from; r < to; ++r) {
      std::vector<Entry> &run = all.store[first + r];
      run = runs.take(r);
      merge_overlaps(run);
      loci[r] = cut_loci(run);
    }
  });
  for (const auto &run_loci : loci) all.loci.insert(all.loci.end(), run_loci.begin(), run_loci.end());
  return true;
}

bool read_gene_models(const std::string &path, const LocusHandler &handle, GeneReadNotes &notes) {
  TextLines lines;
  if (!read_gene_lines(path, lines, notes.converted)) return false;
  loci_from_gene_lines(lines, handle, notes);
  return true;
}

}  // namespace tarn
