#include "engine.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "read_split.h"
#include "report.h"

namespace tarn {

std::vector<std::string> note_lines(const RunNotes &notes) {
  std::vector<std::string> lines;
  auto say = [&](long n, const char *what) {
    if (n > 0) lines.push_back("tarnlocus: " + std::to_string(n) + " " + what);
  };
  if (notes.genes.short_lines > 3)
    say(notes.genes.short_lines, "gene-model lines with fewer than twelve columns were skipped in all");
  say(notes.inputs.malformed_clusters,
      "cluster lines of the coverage file were left out (location not chrom:start-end, end not "
      "after start, or beyond sort-bed's limits)");
  say(notes.inputs.malformed_reads,
      "read lines of the mapping file were left out (coordinates not numeric, end not after "
      "start, or beyond sort-bed's limits)");
  say(notes.skipped_reads,
      "reads in locus windows were counted in no sum (name without copy and hit counts, 0 hits, "
      "or a count beyond 64 bits)");
  say(notes.clamped_loci,
      "loci have a copy-count sum at the 64-bit limit: their sums beyond it were clamped to it");
  say(notes.unsortable_loci,
      "loci lie on chromosomes whose names sort-bed cannot take (a blank, more than 127 "
      "characters, or a header's beginning: #, @, track, browser); they were counted as 0");
  return lines;
}

namespace {

void write_rows(std::span<const LocusJob> jobs) {
  for (const LocusJob &job : jobs) write_row(Out, job.locus, job.tally, Rpm);
}

// Whether a total or unique sum of the locus stands at the 64-bit limit, where
// adding clamps: a sum beyond it was lost. The both-strand columns add the two
// strands' sums (clamped as well), so each strand's sum may fit and their
// total not.
bool has_clamped_sum(const LocusTally &tally) {
  auto at_limit = [](int64_t v) { return v == INT64_MAX || v == INT64_MIN; };
  auto both_at_limit = [&](int64_t a, int64_t b) { return at_limit(add_clamped(a, b)); };
  auto clamped = [&](const StrandSums &s) {
    return at_limit(s.same.total) || at_limit(s.same.unique) || at_limit(s.opposite.total) ||
           at_limit(s.opposite.unique) || both_at_limit(s.same.total, s.opposite.total) ||
           both_at_limit(s.same.unique, s.opposite.unique);
  };
  if (clamped(tally.window)) return true;
  for (const StrandSums &s : tally.pass)
    if (clamped(s)) return true;
  return false;
}

void note_tally(const LocusTally &tally, RunNotes &notes) {
  notes.skipped_reads += tally.skipped_reads;
  if (has_clamped_sum(tally)) ++notes.clamped_loci;
}

}  // namespace

namespace {

// A run that failed: no report file is left that could pass for a finished one.
int failed(PendingFile *report) {
  if (report && report->stream()) {
    report->discard();
  } else if (Out != stdout) {
    std::fclose(Out);
  }
  return 2;
}

}  // namespace

int run_counting(const InputPaths &paths, CountingEngine &engine, PendingFile *report) {
  RunNotes notes;
  if (!engine.prepare(notes.inputs)) return failed(report);
  write_header(Out);

  std::vector<LocusJob> held;  // every locus, for an engine that counts the run at once
  const bool whole_run = engine.counts_whole_run();
  Progress progress;
  bool counted = true;
  auto handle = [&](std::span<const Entry> models) {
    LocusJob job{build_locus(models, Extend_window), {}};
    if (!is_sound_bed_chrom(job.locus.chrom)) ++notes.unsortable_loci;
    if (whole_run) {
      held.push_back(std::move(job));
      return;
    }
    if (!counted) return;
    counted = engine.count(std::span<LocusJob>(&job, 1), progress);
    if (!counted) return;  // no row for a locus that could not be counted whole
    note_tally(job.tally, notes);
    write_row(Out, job.locus, job.tally, Rpm);
    progress.locus_counted();
  };
  if (!read_gene_models(paths.genes, handle, notes.genes)) return failed(report);
  if (whole_run) {
    counted = engine.count(held, progress);
    for (const LocusJob &job : held) note_tally(job.tally, notes);
    if (counted) write_rows(held);
  }
  progress.done();
  if (!counted) return failed(report);

  for (const std::string &line : note_lines(notes)) std::fprintf(stderr, "%s\n", line.c_str());
  if (report && report->stream()) {
    std::string error;
    if (report->commit(error)) return 0;
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // Out is closed also when it is standard output. A report that could not be
  // written whole (a full disk) must not end the run as a success.
  const bool written = std::ferror(Out) == 0;
  if (std::fclose(Out) != 0 || !written) {
    std::fprintf(stderr, "tarnlocus: the report could not be written whole: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

}  // namespace tarn
