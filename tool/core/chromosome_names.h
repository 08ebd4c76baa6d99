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
//
// Before that note, a run without --aliases whose reads lie on no gene-model
// chromosome may pair the names itself, as featureCounts does: a read name
// and a gene-model name that are one name with and without a "chr" prefix
// (in any case), chrM and MT (or M) included, count as one chromosome. No
// other names are guessed, and a name two names of the other side could
// stand for is left alone.
#ifndef TARN_CHROMOSOME_NAMES_H
#define TARN_CHROMOSOME_NAMES_H

#include <map>
#include <set>
#include <string>

#include "aliases.h"

namespace tarn {

/// The note for standard error when the chromosome names of the gene models
/// and of the reads do not meet (see above), without a line feed; empty when
/// they meet, or when either side has no names.
/// The pairs (read chromosome -> gene-model chromosome) by which reads that
/// meet no gene-model chromosome would meet them, as described above; empty
/// when some read chromosome is a gene-model chromosome or none pairs up.
std::map<std::string, std::string> guessed_name_pairs(const std::set<std::string> &model_chromosomes,
                                                      const std::set<std::string> &read_chromosomes);

/// The note for standard error that says the run paired names itself.
std::string guessed_pairs_note(const std::map<std::string, std::string> &pairs);

std::string unmet_names_note(const std::set<std::string> &model_chromosomes,
                             const std::set<std::string> &read_chromosomes,
                             const ChromosomeAliases &aliases);

}  // namespace tarn

#endif
