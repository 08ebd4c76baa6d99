// The count matrix of an experiment: loci by samples, from the sample reports.
//
// Every report of one experiment lists the same loci in the same order (the
// gene models fix them), so the matrix is made by reading the reports side by
// side, one line of each at a time: the four locus columns of the report
// (Gene, Locus, Chromosome, Strand) and, for each sample, the text of one
// report column as the report has it. Memory stays one line per sample,
// whatever the number of loci.
#ifndef TARN_MATRIX_H
#define TARN_MATRIX_H

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

/// The names of the report's 48 columns, in order, as its header line has them.
std::vector<std::string> report_columns();

/// The report's header line (without the line feed).
std::string report_header_line();

/// The position of the named report column; -1 when the report has none.
int report_column_index(std::string_view name);

/// One sample's report for the matrix.
struct SampleReport {
  std::string sample;
  std::string report;  // path
};

/// Writes the matrix of column `column` of the reports to `path` whole (a
/// temporary file renamed into place); false with `error` set when a report
/// cannot be read, is not a report, is not whole (a row without a field for
/// each column, or cut before its last line feed), lists other loci than the
/// first, or the matrix cannot be written.
bool write_matrix_file(const std::vector<SampleReport> &reports, int column, const std::string &path,
                       std::string &error);

}  // namespace tarn

#endif
