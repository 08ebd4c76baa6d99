#include "engine.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "aliases.h"
#include "chromosome_names.h"
#include "output_file.h"
#include "parallel.h"
#include "read_split.h"
#include "report.h"
#include "summary.h"

namespace tarn {

std::vector<std::string> note_lines(const RunNotes &notes) {
  std::vector<std::string> lines;
  auto say = [&](long n, const char *what) {
    if (n > 0) lines.push_back("tarnlocus: " + std::to_string(n) + " " + what);
  };
  if (notes.genes.short_lines > 3)
    say(notes.genes.short_lines, "gene-model lines with fewer than twelve columns were skipped in all");
  say(notes.genes.beyond_limits,
      "gene-model lines were left out: a coordinate does not fit in 64 bits (32 bits in the exon "
      "size and start lists)");
  say(notes.inputs.malformed_clusters,
      "cluster lines of the coverage file were left out (location not chrom:start-end, end not "
      "after start, beyond sort-bed's limits, or longer than 1 MiB)");
  say(notes.inputs.malformed_reads,
      "read lines of the mapping file were left out (coordinates not numeric, end not after "
      "start, beyond sort-bed's limits, or longer than 1 MiB)");
  say(notes.inputs.negative_hits,
      "records of the mapping file have a negative NH tag (hit count): they were counted in no sum");
  say(notes.skipped_reads,
      "reads in locus windows were counted in no sum (name without copy and hit counts, 0 hits, "
      "or a count beyond 64 bits)");
  say(notes.inputs.many_hit_reads,
      "read lines of the mapping file have 100 or more hits (a hit count of three or more digits): "
      "the hit filter leaves them out");
  const ReadAssignment &a = notes.inputs.assignment;
  say(a.low_mapq, "records of the mapping file were left out for a MAPQ below --min-mapq");
  say(a.secondary, "secondary records of the mapping file were left out (--primary)");
  say(a.duplicate, "records of the mapping file flagged as duplicates were left out (--skip-duplicates)");
  say(a.chimeric, "fragments had their mates on two chromosomes: each counted as mate 1 alone");
  say(a.lone_mate, "fragments were counted as one mate (the other unmapped, absent from the file, or "
                   "left out by a filter)");
  say(notes.clamped_loci,
      "loci have a copy-count sum at the 64-bit limit: their sums beyond it were clamped to it");
  say(notes.unsortable_loci,
      "loci lie on chromosomes whose names sort-bed cannot take (a blank, more than 127 "
      "characters, or a header's beginning: #, @, track, browser); they were counted as 0");
  for (const std::string &line : gene_format_note_lines(notes.genes.converted)) lines.push_back(line);
  if (!notes.guessed_names.empty()) lines.push_back(notes.guessed_names);
  if (const std::string note =
          unmet_names_note(notes.model_chromosomes, notes.inputs.read_chromosomes, run_aliases());
      !note.empty())
    lines.push_back(note);
  return lines;
}

namespace {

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

// Says an output file's error on standard error; false.
bool output_failed(const std::string &error) {
  std::fprintf(stderr, "%s%s\n", error.starts_with("tarnlocus: ") ? "" : "tarnlocus: ", error.c_str());
  return false;
}

// Writes the run's summary into the file opened for it and renames it into
// place; false after saying why.
bool write_run_summary(PendingFile &file, const InputNotes &inputs) {
  const SampleSummary row{summary_sample_name(file.path()), inputs.assignment};
  write_summary(file.stream(), std::span(&row, 1), SummaryForm::plain);
  std::string error;
  return file.commit(error) || output_failed(error);
}

}  // namespace

namespace {

void note_locus(const Locus &locus, RunNotes &notes) {
  if (!is_sound_bed_chrom(locus.chrom)) ++notes.unsortable_loci;
  notes.model_chromosomes.insert(locus.chrom);
}

// Loci built, or rows formatted, per turn of a thread: enough to outweigh
// taking the turn, few enough to share the work out evenly.
constexpr size_t per_turn = 256;

}  // namespace

LocusJob locus_job(std::span<const Entry> models, RunNotes &notes) {
  LocusJob job{build_locus(models, Extend_window), {}};
  note_locus(job.locus, notes);
  return job;
}

bool read_locus_jobs(const std::string &genes, int threads, std::vector<LocusJob> &jobs, RunNotes &notes) {
  GeneLoci all;
  if (!read_all_gene_loci(genes, all, notes.genes, threads)) return false;
  jobs.resize(all.loci.size());
  in_turns(jobs.size(), per_turn, threads, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) jobs[i].locus = build_locus(all.loci[i], Extend_window);
  });
  for (const LocusJob &job : jobs) note_locus(job.locus, notes);
  return true;
}

void note_tallies(std::span<const LocusJob> jobs, RunNotes &notes) {
  for (const LocusJob &job : jobs) note_tally(job.tally, notes);
}

void write_rows(FILE *out, std::span<const LocusJob> jobs, int threads) {
  if (Flush_report || threads <= 1) {
    for (const LocusJob &job : jobs) write_row(out, job.locus, job.tally, Rpm);
    return;
  }
  // Rounds of a few turns per thread, each turn's rows formatted by write_row
  // into a memory stream of its own, then written in order: the same bytes,
  // and no more than a round's text held at once.
  const size_t round = per_turn * 8 * static_cast<size_t>(threads);
  std::vector<std::string> texts;
  for (size_t from = 0; from < jobs.size(); from += round) {
    const std::span<const LocusJob> part = jobs.subspan(from, std::min(round, jobs.size() - from));
    texts.assign((part.size() + per_turn - 1) / per_turn, {});
    in_turns(part.size(), per_turn, threads, [&](size_t first, size_t last) {
      char *text = nullptr;
      size_t size = 0;
      FILE *rows = open_memstream(&text, &size);
      if (!rows) std::abort();  // no memory for the report
      for (size_t i = first; i < last; ++i) write_row(rows, part[i].locus, part[i].tally, Rpm);
      std::fclose(rows);
      texts[first / per_turn].assign(text, size);
      std::free(text);
    });
    for (const std::string &text : texts) std::fwrite(text.data(), 1, text.size(), out);
  }
}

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

// Closes the report: an -o file under its temporary name is renamed into
// place; Out is closed also when it is standard output. A report that could
// not be written whole (a full disk) must not end the run as a success.
bool finish_report(PendingFile *report) {
  if (report && report->stream()) {
    const bool streamed = !report->renamed_when_done();
    std::string error;
    if (report->commit(error)) return true;
    // A FIFO or a device (-o /dev/full) is told as standard output is.
    if (streamed && report->write_error() != 0)
      error = std::string("tarnlocus: the report could not be written whole: ") + std::strerror(report->write_error());
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const bool written = std::ferror(Out) == 0;
  if (std::fclose(Out) != 0 || !written) {
    std::fprintf(stderr, "tarnlocus: the report could not be written whole: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// One note for an input of which no line could be used: gene models that made
// no locus while lines were left out, a mapping file none of whose read lines
// was kept by the rules (known to an engine that notes where each read went).
std::vector<std::string> unusable_file_notes(const InputPaths &paths, const RunNotes &notes) {
  std::vector<std::string> lines;
  const GeneFormatNotes &c = notes.genes.converted;
  const bool genes_left_out = notes.genes.short_lines + c.short_lines + c.bad_coordinates + c.bad_attributes +
                                  c.exon_without_transcript + c.mixed_chromosome_or_strand + c.overlapping_exons >
                              0;
  if (notes.model_chromosomes.empty() && genes_left_out)
    lines.push_back("tarnlocus: no line of the gene-model file " + paths.genes +
                    " is a gene model (twelve-column BED, or GTF or GFF3 exons): the report has no rows");
  const ReadAssignment &a = notes.inputs.assignment;
  if (a.lines > 0 && a.in_window + a.no_window + a.outside_clusters == 0)
    lines.push_back("tarnlocus: no line of the mapping file " + paths.mapping +
                    " is a read the rules keep (BED: chrom, start, end, name:copies:hits, score, strand; or "
                    "SAM, BAM, CRAM records): nothing was counted");
  return lines;
}

// When the reads met no gene-model chromosome but their names pair up by
// "chr" (and chrM/MT), and no --aliases was given, the run counts the reads
// again with those pairs. Only a mapping file that can be read twice (no
// pipe) is counted again. False when the second count failed.
bool count_with_guessed_names(const InputPaths &paths, CountingEngine &engine, std::vector<LocusJob> &jobs,
                              RunNotes &notes, Progress &progress) {
  if (!run_aliases().empty() || inspect_input(paths.mapping, nullptr) == InputState::not_regular) return true;
  const auto pairs = guessed_name_pairs(notes.model_chromosomes, notes.inputs.read_chromosomes);
  if (pairs.empty()) return true;
  for (const auto &[read, model] : pairs) run_aliases().add(read, model);
  for (LocusJob &job : jobs) job.tally = {};
  const long malformed_clusters = notes.inputs.malformed_clusters;
  notes.inputs = {};
  notes.inputs.malformed_clusters = malformed_clusters;
  notes.guessed_names = guessed_pairs_note(pairs);
  return engine.count(jobs, progress);
}

}  // namespace

int run_counting(const InputPaths &paths, CountingEngine &engine, PendingFile *report,
                 const std::string &summary_path) {
  // The summary's file is made first: a path it cannot have ends the run before counting.
  PendingFile summary;
  if (std::string error; !summary_path.empty() && !summary.open(summary_path, error)) {
    output_failed(error);
    return failed(report);
  }
  RunNotes notes;
  if (!engine.prepare(notes.inputs)) return failed(report);
  write_header(Out);

  std::vector<LocusJob> held;  // every locus, for an engine that counts the run at once
  const bool whole_run = engine.counts_whole_run();
  Progress progress;
  bool counted = true;
  auto handle = [&](std::span<const Entry> models) {
    LocusJob job = locus_job(models, notes);
    if (!counted) return;
    counted = engine.count(std::span<LocusJob>(&job, 1), progress);
    if (!counted) return;  // no row for a locus that could not be counted whole
    note_tally(job.tally, notes);
    write_row(Out, job.locus, job.tally, Rpm);
    progress.locus_counted();
  };
  if (whole_run) {
    if (!read_locus_jobs(paths.genes, engine.threads(), held, notes)) return failed(report);
    counted = engine.count(held, progress) && count_with_guessed_names(paths, engine, held, notes, progress);
    note_tallies(held, notes);
    if (counted) write_rows(Out, held, engine.threads());
  } else if (!read_gene_models(paths.genes, handle, notes.genes)) {
    return failed(report);
  }
  progress.done();
  if (!counted) return failed(report);

  for (const std::string &line : note_lines(notes)) std::fprintf(stderr, "%s\n", line.c_str());
  for (const std::string &line : unusable_file_notes(paths, notes)) std::fprintf(stderr, "%s\n", line.c_str());
  if (!finish_report(report)) return 2;
  if (summary.stream() && !write_run_summary(summary, notes.inputs)) return 2;
  return 0;
}

}  // namespace tarn
