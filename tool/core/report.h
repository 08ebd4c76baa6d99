// The count report: a tab-separated table of 48 columns, one row per locus.
#ifndef TARN_REPORT_H
#define TARN_REPORT_H

#include <cstdio>

#include "counting.h"

namespace tarn {

/// Writes the three header strings, flushing after each (unless Flush_report is false).
void write_header(FILE *out);

/// Writes the row of one locus; normalised sums are multiplied by `rpm`.
/// The stream is flushed after fields 24, 36 and 48 (unless Flush_report is false).
void write_row(FILE *out, const Locus &locus, const LocusTally &tally, double rpm);

}  // namespace tarn

#endif
