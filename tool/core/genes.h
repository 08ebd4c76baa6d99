// Gene models and their grouping into loci.
//
// The gene-model file, one twelve-column BED line per transcript isoform, is
// read whole and sorted in process by name, chromosome and score, in the
// order of the sort command of old (gene_sort.h). Models are
// buffered while they share the name and chromosome of the model stored last;
// a flush merges the overlapping models of the buffer into loci and hands each
// locus on, in decreasing order of start.
#ifndef TARN_GENES_H
#define TARN_GENES_H

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gene_formats.h"

#include "gene_sort.h"

namespace tarn {

/// One gene model (one line of the gene-model file).
struct Entry {
  int64_t start = 0;      // merging may lower it to the start of the model's locus
  int64_t end = 0;        // merging may raise it to the end of the model's locus
  std::string chrom;
  int64_t ann_start = 0;  // the annotated start: the base of the exon starts
  int64_t ann_end = 0;
  std::string name;
  char strand = '\0';     // '+' plus; any other regions as on minus (see Locus::strand)
  int64_t thick_start = 0;
  int64_t thick_end = 0;
  int32_t block_count = 0;
  std::string block_sizes;   // comma list, kept as text
  std::string block_starts;  // comma list relative to ann_start, kept as text
};

/// Fills an entry from the tokens of one split BED line; needs twelve tokens.
Entry entry_from_tokens(char *const *tokens);

/// The sort order of a flush: the right entry's start minus the left one's,
/// so that sorting puts the larger start first. The difference is clamped to
/// the int range, so it keeps its sign for starts of any size.
int entry_cmp(const Entry &left, const Entry &right);

/// Widens the start and end of every entry to the interval of its locus: the
/// smallest interval holding every entry linked to it by a chain of overlaps,
/// where entries that touch (one ends where the other starts) overlap too.
void merge_overlaps(std::vector<Entry> &entries);

/// Sorts merged entries with entry_cmp (stable, so the models of a locus keep
/// their file order) and cuts them into loci: runs of equal start.
std::vector<std::span<const Entry>> cut_loci(std::vector<Entry> &entries);

/// Receives each locus as the range of its models; the first supplies the
/// locus name, chromosome and strand. Valid only during the call.
using LocusHandler = std::function<void(std::span<const Entry>)>;

/// Counts of gene-model lines that could not be used.
struct GeneReadNotes {
  long short_lines = 0;        // lines with fewer than twelve columns, skipped
  long beyond_limits = 0;      // lines with a coordinate beyond 64 bits (32 in the exon lists), skipped
  GeneFormatNotes converted;   // what the GTF/GFF3 reader left out
};

/// Reads every line of the gene-model file (plain or gzip-compressed, a pipe
/// too) into `lines`: a BED file's lines as they are, a GTF or GFF3 file
/// (told by its first lines, gene_formats.h) as one BED12 line per transcript,
/// what the conversion left out counted in `converted`. False, after saying
/// why on standard error, when the file cannot be read whole.
bool read_gene_lines(const std::string &path, TextLines &lines, GeneFormatNotes &converted);

/// Sorts the lines of a gene-model file (gene_sort.h, in the locale the
/// environment names) and hands every locus to `handle`. Lines with fewer
/// than twelve columns are skipped; the first few are quoted on standard error.
void loci_from_gene_lines(const TextLines &lines, const LocusHandler &handle, GeneReadNotes &notes);

/// Every locus of a gene-model file with its models kept: `loci` are spans
/// into `store`, in the order loci_from_gene_lines hands them on.
struct GeneLoci {
  std::deque<std::vector<Entry>> store;
  std::vector<std::span<const Entry>> loci;
};

/// Reads the gene-model file as read_gene_models does and keeps every locus;
/// the lines are sorted and read on up to `threads` threads.
bool read_all_gene_loci(const std::string &path, GeneLoci &all, GeneReadNotes &notes, int threads = 1);

/// Reads the gene-model file and hands every locus to `handle`, as
/// loci_from_gene_lines. Returns false when the file could not be read whole
/// (said on standard error); no locus is handed on then.
bool read_gene_models(const std::string &path, const LocusHandler &handle, GeneReadNotes &notes);

}  // namespace tarn

#endif
