// What an input file holds, told by its first bytes, so that a file given to
// the wrong option is named before any counting starts.
//
// Only the head of a regular file is looked at (its first 64 KiB, gzip data
// inflated; a pipe is never read here, as its bytes would be lost to the
// reader that comes next). The kinds are those people mix up: gene models
// (GTF, GFF3, BED12 with exon blocks), mapped reads (SAM, BAM, CRAM) and a
// BGZF file compressed a second time with gzip, which no reader takes.
#ifndef TARN_INPUT_KIND_H
#define TARN_INPUT_KIND_H

#include <string>
#include <string_view>

#include "settings.h"

namespace tarn {

enum class InputKind {
  unknown,        // anything else: text of some other kind, an empty file, a pipe
  gtf,
  gff3,
  gene_bed12,     // twelve BED columns with exon blocks, a name without :copies:hits
  sam,
  bam,
  cram,
  gzip_over_bgzf  // gzip whose content is BGZF (a BAM or bgzip file gzipped again)
};

/// The kind of the head of a file: its first bytes as stored (`raw`) and, when
/// they are gzip, as many of its inflated bytes as were at hand (`text`,
/// otherwise equal to `raw`).
InputKind input_kind(std::string_view raw, std::string_view text);

/// The kind of the regular file at `path`; unknown when it cannot be read or
/// is no regular file.
InputKind file_kind(const std::string &path);

/// "a GTF file of gene models" and so on, for messages.
const char *kind_phrase(InputKind kind);

/// One line for standard error when -r, -v or -m names a file whose content is
/// of a kind that option does not take (-m genes.gtf: "looks like a GTF file
/// of gene models; gene models go to -r"); "" when none does.
std::string misplaced_input_message(const InputPaths &paths);

/// The note for standard error when the coverage file at `path` (a regular
/// file, plain or gzip) has lines but not one "##" line, neither cluster nor
/// title: no clusters come from it. "" otherwise, and for a pipe.
std::string coverage_without_clusters_note(const std::string &path);

}  // namespace tarn

#endif
