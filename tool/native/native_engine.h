// The in-process counting engine: every locus of the run counted in one pass
// over the mapping file, without shell commands or working files.
//
// The loci are built first (the driver hands all of them over at once). Each
// locus gives labelled intervals on its chromosome: its window, and the merged
// regions of each of its three passes. They go into one segment index per
// chromosome. The mapping file is then read once; every line goes through the
// same selection, filter and clean-up as the read split makes (read_split.h),
// and each read is looked up in its chromosome's index: it is added to the
// window sums of every locus whose window it touches, and to the sums of each
// pass whose regions it touches, once per pass.
//
// Identical read lines count once per locus. Identical lines have the same
// chromosome and start, so when the mapping file is in position order they
// come in one run, and only the current run's lines are kept for the check:
// memory stays small whatever the file's size. Lines that fall in no window
// are never kept. When the lines turn out not to be in order, the file is read
// twice more: once noting a 64-bit hash of every line in a window (8 bytes
// each), and once counting, with only the lines whose hash came more than once
// kept for the check (so it stays exact). An input that cannot be read again
// (a pipe) is counted in one pass that keeps every line in a window (about its
// length in memory for each).
//
// What the pipelines do through sort-bed is done here by the same rules: a
// locus on a chromosome sort-bed cannot take, a window it refuses, or a pass
// with a region it refuses, counts no reads (and such a pass no length).
#ifndef TARN_NATIVE_ENGINE_H
#define TARN_NATIVE_ENGINE_H

#include <memory>
#include <string>

#include "engine.h"

namespace tarn {

struct ClusterSets;  // the clusters of the coverage file, by chromosome

class NativeEngine : public CountingEngine {
 public:
  explicit NativeEngine(InputPaths paths);
  ~NativeEngine() override;
  bool prepare(InputNotes &notes) override;
  bool counts_whole_run() const override { return true; }
  bool count(std::span<LocusJob> jobs, Progress &progress) override;
  bool use_mapping(const std::string &mapping, InputNotes &notes) override;

 private:
  bool read_clusters(InputNotes &notes);

  InputPaths paths_;
  InputNotes *notes_ = nullptr;
  std::unique_ptr<ClusterSets> clusters_;
};

}  // namespace tarn

#endif
