// The read-assignment summary: how the read lines of each sample were assigned.
//
// One form for people and scripts, and two for MultiQC's custom-content
// module, which shows one plot per file and finds files by the ending
// _mqc.tsv:
//   summary      a header line "Sample<TAB>Read_lines<TAB>In_window..." and a
//                row per sample; what --summary FILE writes for a single run
//                (one row), DIR/summary.tsv for many samples, and what --merge
//                reads back (REPORT.summary beside each report);
//   bar graph    the same rows after MultiQC header comments that make a
//                stacked bar per sample of the counts that add up to the read
//                lines (summary_mqc.tsv);
//   table        the same rows after header comments that make a table of
//                every number (summary_table_mqc.tsv).
// Both MultiQC files name the same parent section, so the report shows one
// tarnlocus section with a plot and a table.
#ifndef TARN_SUMMARY_H
#define TARN_SUMMARY_H

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "records.h"

namespace tarn {

/// One sample's row of the summary.
struct SampleSummary {
  std::string sample;
  ReadAssignment reads;
};

enum class SummaryForm { plain, bar_graph, table };

/// Writes the summary of `rows` in the given form.
void write_summary(FILE *out, std::span<const SampleSummary> rows, SummaryForm form);

/// Writes the summary to `path` whole (a temporary file renamed into place);
/// false with `error` set when it could not be written.
bool write_summary_file(const std::string &path, std::span<const SampleSummary> rows,
                        SummaryForm form, std::string &error);

/// Reads a plain summary file: its rows, appended to `rows`; false with `error`
/// naming the file and line when it is not one.
bool read_summary_file(const std::string &path, std::vector<SampleSummary> &rows, std::string &error);

/// The sample name a single run's summary gives itself: the file's name without
/// its folder and without a final ".summary" and then ".tsv" ("A.tsv.summary"
/// and "A.tsv" give "A").
std::string summary_sample_name(const std::string &path);

}  // namespace tarn

#endif
