// The counting seam: where the reads of a locus come from.
//
// How an engine plugs in
// ----------------------
// Everything but the reads is shared: the driver below reads the gene models,
// groups them into loci (genes.h), builds each locus's window and the regions
// of its three passes (counting.h), writes the report (report.h) and the notes
// on standard error. An engine answers only "which reads touch this window, or
// at least one region of this pass, and how long is the union of the pass's
// regions". For every LocusJob it is given it fills job.tally:
//   - add_window_read(tally, strand, name, read strand) once for each distinct
//     read line (identical lines count once) sharing a base with the window;
//   - add_read(tally.of(pass), ...) once for each distinct read line sharing a
//     base with at least one region of the pass (intervals are half-open);
//   - tally.length[index_of(pass)] = the number of bases the pass's regions cover.
// The reads are those the read rules of records.h keep (and, with -l, only
// those sharing a base with a cluster). The order in which an engine adds the
// reads does not matter: the sums, normalised ones included (QuotientSum), come
// out the same in any order.
//
// An engine that works locus by locus returns false from counts_whole_run():
// count() is then called with one job as soon as each locus is built, and its
// row is written right after. An engine that streams the reads once returns
// true: the driver collects every locus of the run first, calls count() once
// with all of them, and then writes the rows in the same order.
//
// prepare() runs once, before the report header: it checks what the engine
// needs (saying why on standard error and returning false, which ends the run
// with status 2) and makes its start-of-run data. Input lines it leaves out are
// counted in the InputNotes it is given; the driver prints every note at the end.
// count() returns false, after saying why on standard error, when an input
// could not be read (a damaged compressed file): the run then ends with
// status 2 and writes no rows.
//
// The engines in this program: PipelineEngine (commands.h), which runs
// sort-bed, bedops and mergeBed through shell command lines over working
// files, one locus at a time; NativeEngine (native_engine.h), every locus in
// one pass over the mapping file, in process.
#ifndef TARN_ENGINE_H
#define TARN_ENGINE_H

#include <set>
#include <span>
#include <string>
#include <string>

#include "counting.h"
#include "genes.h"
#include "progress.h"
#include "records.h"
#include "settings.h"

namespace tarn {

/// One locus to count and the counts an engine fills in for it.
struct LocusJob {
  Locus locus;
  LocusTally tally;
};

class CountingEngine {
 public:
  virtual ~CountingEngine() = default;
  /// Before the header: checks and start-of-run work; false ends the run (status 2).
  virtual bool prepare(InputNotes &notes) = 0;
  /// True: one count() call for every locus of the run; false: one per locus.
  virtual bool counts_whole_run() const = 0;
  /// Fills the tally of every job; false when an input could not be read.
  /// An engine that counts the whole run tells its progress.
  virtual bool count(std::span<LocusJob> jobs, Progress &progress) = 0;
  /// Many samples, one engine: later count() calls read `mapping` instead and
  /// note its left-out lines in `notes`; prepare() is not run again. False
  /// when the engine counts one mapping file only.
  virtual bool use_mapping(const std::string &mapping, InputNotes &notes) {
    (void)mapping;
    (void)notes;
    return false;
  }
  /// Threads the driver may use to build the loci and write the rows of a whole run.
  virtual int threads() const { return 1; }
};

/// What the run left out or could not count, told on standard error at the end.
struct RunNotes {
  GeneReadNotes genes;
  InputNotes inputs;
  long skipped_reads = 0;
  long unsortable_loci = 0;  // on a chromosome sort-bed cannot take: counted as 0
  long clamped_loci = 0;     // with a copy-count sum clamped at the 64-bit limit (either
                             // strand, or the two strands' total in the both-strand columns)
  std::set<std::string> model_chromosomes;  // of the loci, for the note on names that do not meet
  std::string guessed_names;  // the note on chromosome names the run paired itself, or ""
};

/// The end-of-run lines for standard error; none when nothing was left out.
std::vector<std::string> note_lines(const RunNotes &notes);

class PendingFile;

/// One run after the options are read and the inputs checked: the engine's
/// start, the header, every locus counted and written, the notes, Out closed.
/// When Out is the stream of `report` (an -o file under its temporary name),
/// the report is renamed into place only after a run that ends with status 0,
/// and removed after any other. With a `summary_path`, the run's read summary
/// (summary.h) is written there. Returns the exit status.
int run_counting(const InputPaths &paths, CountingEngine &engine, PendingFile *report = nullptr,
                 const std::string &summary_path = "");

// ----- the parts of a run, for drivers that count many mapping files ---------

/// The job of one locus of the gene models, its tally empty; a locus on a
/// chromosome sort-bed cannot take is counted in `notes`.
LocusJob locus_job(std::span<const Entry> models, RunNotes &notes);

/// The jobs of every locus of the gene-model file, in the order
/// read_gene_models hands them on, built on up to `threads` threads; false
/// when the file cannot be read whole (said on standard error).
bool read_locus_jobs(const std::string &genes, int threads, std::vector<LocusJob> &jobs, RunNotes &notes);

/// Adds the reads the tallies counted in no sum and their clamped sums to `notes`.
void note_tallies(std::span<const LocusJob> jobs, RunNotes &notes);

/// Writes the report rows of the jobs, in their order; formatted on up to
/// `threads` threads unless Flush_report asks for a flush inside each row.
void write_rows(FILE *out, std::span<const LocusJob> jobs, int threads = 1);

}  // namespace tarn

#endif
