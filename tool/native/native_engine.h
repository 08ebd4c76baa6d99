// The in-process counting engine: every locus of the run counted in one pass
// over the mapping file, without shell commands or working files, on as many
// threads as asked, with the same report at every thread count.
//
// The loci are built first (the driver hands all of them over at once). Each
// locus gives labelled intervals on its chromosome: its window, and the merged
// regions of each of its three passes. They go into one segment index per
// chromosome (built in parallel). The mapping file is then read once, cut into
// parts that the threads read at the same time (text_parts.h); every line goes
// through the same selection, filter and clean-up as the read split makes
// (read_split.h), and each read is looked up in its chromosome's index: it is
// added to the window sums of every locus whose window it touches, and to the
// sums of each pass whose regions it touches, once per pass. Each thread adds
// into tallies of its own; they are summed once at the end (every sum is a
// plain sum, the normalised ones exactly so, see QuotientSum), so no read of
// a file in position order costs a lock.
//
// Identical read lines count once per locus. Identical lines have the same
// chromosome and start, so when the mapping file is in position order they
// come in one run, and only the current run's lines are kept for the check:
// memory stays small whatever the file's size. Lines that fall in no window
// are never kept. A run can straddle the edge between two parts: each part
// holds back its first and its last run, and the merge, going through the
// parts in file order, joins the held runs of equal chromosome and start and
// counts each distinct line of them once. The in-order check is made the same
// way: each part notes the chromosomes it met in order with their first and
// last starts, and the merge checks that the whole file keeps that order.
//
// When the lines turn out not to be in order (the first part that sees a line
// go back stops the first pass), the file is read twice more (a pipe from its
// spill file): once noting a 64-bit hash of every line on a chromosome with
// loci in a Bloom filter the threads share (repeat_filter.h), which names the
// hashes that may repeat (every one that does, and a few more), and once
// counting, with only the lines of those hashes held, each distinct line once
// over all threads (repeated_lines.h), so it stays exact. Memory is the filter
// (a few bits a line) and the held lines, not a list of every hash. The
// counting pass sorts the reads it meets in chunks by position before looking
// them up, so that the lookups and the sums they add to walk the index in
// order instead of jumping about it; its threads add into one set of tallies,
// a lock for each block of loci, since every thread's reads fall on every
// locus.
//
// What the pipelines do through sort-bed is done here by the same rules: a
// locus on a chromosome sort-bed cannot take, a window it refuses, or a pass
// with a region it refuses, counts no reads (and such a pass no length).
#ifndef TARN_NATIVE_ENGINE_H
#define TARN_NATIVE_ENGINE_H

#include <memory>
#include <string>

#include "engine.h"
#include "mate_pairs.h"

namespace tarn {

struct ClusterSets;  // the clusters of the coverage file, by chromosome

/// What the native engine takes from the options besides the input paths.
struct NativeOptions {
  int threads = 1;               // counting threads; 0: every processor the process may use
  bool counts_in_names = false;  // SAM/BAM read names carry id:copies:hits
  bool read_spans = false;       // a spliced record counts by its whole span
  std::string reference;         // the reference of a CRAM mapping file
  bool mates = false;            // every SAM/BAM/CRAM record a read, not its pair's fragment
  MateFilters filters;           // SAM/BAM/CRAM records left out
};

/// The native engine's part of the options.
NativeOptions native_options(const Options &options);

class NativeEngine : public CountingEngine {
 public:
  explicit NativeEngine(InputPaths paths, NativeOptions options = {});
  ~NativeEngine() override;
  bool prepare(InputNotes &notes) override;
  bool counts_whole_run() const override { return true; }
  bool count(std::span<LocusJob> jobs, Progress &progress) override;
  bool use_mapping(const std::string &mapping, InputNotes &notes) override;
  int threads() const override;

  /// How the read lines of the mapping file were assigned, after count().
  const ReadAssignment &assignment() const { return assignment_; }

 private:
  bool read_clusters(InputNotes &notes);

  InputPaths paths_;
  NativeOptions options_;
  InputNotes *notes_ = nullptr;
  std::unique_ptr<ClusterSets> clusters_;
  ReadAssignment assignment_;
};

}  // namespace tarn

#endif
