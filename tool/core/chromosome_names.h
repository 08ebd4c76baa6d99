// The note on chromosome names that do not meet.
//
// Gene models and reads that name their chromosomes differently ("2L" and
// "chr2L") count nothing and the run still ends well: an all-zero report
// that is easy to take for a real one. At the end of a run that had gene
// models and reads, the names of both sides are compared (the reads' names
// taken through the run's aliases); when no read chromosome is a gene-model
// chromosome, or most gene-model chromosomes have no reads while most read
// chromosomes have no gene models, one line on standard error names a few of
// each side and the remedy, saying "chr" when adding or stripping that prefix
// would make the names meet. A run whose reads cover only some of the genome,
// or whose genome has many chromosomes without reads, is not told anything.
#ifndef TARN_CHROMOSOME_NAMES_H
#define TARN_CHROMOSOME_NAMES_H

#include <set>
#include <string>

#include "aliases.h"

namespace tarn {

/// The note for standard error when the chromosome names of the gene models
/// and of the reads do not meet (see above), without a line feed; empty when
/// they meet, or when either side has no names.
std::string unmet_names_note(const std::set<std::string> &model_chromosomes,
                             const std::set<std::string> &read_chromosomes,
                             const ChromosomeAliases &aliases);

}  // namespace tarn

#endif
