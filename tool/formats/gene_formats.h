// Gene models written as GTF or GFF3, turned into one BED12 line per transcript.
//
// Both formats have nine tab-separated columns: chromosome, source, feature
// type, start and end (1-based, inclusive), score, strand, frame, attributes.
// A transcript is put together from its exon lines, and its coding region from
// its CDS, start_codon and stop_codon lines:
//   GTF   every line names its transcript (transcript_id "..."); the model's
//         name is gene_name, else gene_id.
//   GFF3  an exon names its transcripts (Parent=a,b: it belongs to each); a
//         transcript is any feature some exon names so, whatever its type; the
//         name is the Name of the transcript's Parent gene, else that gene's
//         ID; a transcript without Parent is named by its own gene_name, else
//         gene, else geneID attribute, else its Name, else its ID.
// A transcript without CDS gets an empty coding region at its 3' end
// (thickStart = thickEnd = its end on +, its start on -).
// A transcript with no exon lines at all (prokaryotic and some gene-finder
// files give genes with CDS children only) takes its CDS, codon and UTR lines
// as its exons, pieces that touch joined into one.
//
// Lines are read in place: the converter keeps, per transcript, its key and
// name once in an arena, and per exon or CDS line one small record (transcript
// number, kind, start, end). Lines may come in any order, since GFF3 files
// often give children before their parents; everything is grouped at finish().
#ifndef TARN_GENE_FORMATS_H
#define TARN_GENE_FORMATS_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

enum class GeneFormat { bed, gtf, gff3 };

/// The format of a gene-model file judged from its head (its first few KB of
/// text): a "##gff-version 3" directive says gff3; else the first line that
/// is neither blank nor a comment decides: nine tab-separated columns with
/// numbers in columns 4 and 5 and attributes in column 9 are gtf
/// (key "value"; pairs) or gff3 (key=value;...); anything else is bed.
GeneFormat detect_gene_format(std::string_view head);

/// The head of a gene-model file, line by line, up to the line that decides
/// its format: the first line that is no comment, a "##gff-version 3"
/// directive, or 1 MiB of comment lines, however many comments lead it.
class GeneFormatHead {
 public:
  /// Adds a line (without its line feed); true once the head decides the format.
  bool add(std::string_view line);
  /// The format the lines so far say (detect_gene_format of the head).
  GeneFormat format() const { return detect_gene_format(text_); }
  /// The lines added, each followed by a line feed.
  const std::string &text() const { return text_; }

 private:
  static constexpr size_t limit = size_t{1} << 20;
  std::string text_;
};

/// The format of the gene-model file at `path` (plain or gzip), from its
/// first lines (GeneFormatHead); bed when the file cannot be read or is no regular file (a pipe
/// is not read to find out, so that it can still be read whole afterwards).
GeneFormat detect_gene_file_format(const std::string &path);

/// What the converter left out, told at the end of the run. Line counts go
/// with the number of the first such line (1-based, as add_line saw them);
/// transcript counts with the first such transcript's key.
struct GeneFormatNotes {
  long short_lines = 0;              // fewer than nine columns
  long bad_coordinates = 0;          // start or end not a number, start < 1, start > end, over 4 Gb
  long bad_attributes = 0;           // GTF: a quote left open or a key without value before transcript_id
  long exon_without_transcript = 0;  // exon, CDS, codon or UTR lines naming no transcript
  long mixed_chromosome_or_strand = 0;  // transcripts whose pieces lie on two chromosomes or strands
  long overlapping_exons = 0;           // transcripts with exons that share a base
  long first_short_line = 0, first_bad_coordinates = 0, first_bad_attributes = 0,
       first_exon_without_transcript = 0;
  std::string first_mixed, first_overlapping;
};

/// Collects the lines of a GTF or GFF3 file and gives one BED12 line per
/// transcript.
class GeneModelConverter {
 public:
  explicit GeneModelConverter(GeneFormat format);
  ~GeneModelConverter();
  GeneModelConverter(const GeneModelConverter &) = delete;
  GeneModelConverter &operator=(const GeneModelConverter &) = delete;

  /// Takes any line of the file, without its line feed (a final carriage
  /// return is dropped); comments and directives included. After a ##FASTA
  /// directive (or, in GFF3, a line starting with '>') nothing more is read.
  void add_line(std::string_view line);

  /// The BED12 lines (no line feed; the caller owns them), one per kept
  /// transcript, in the order the transcripts first appear; fills `notes`.
  /// The converter is empty afterwards.
  std::vector<std::string> finish(GeneFormatNotes &notes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The end-of-run lines for standard error ("tarnlocus: N ..."), one per kind
/// of line or transcript left out; none when nothing was left out.
std::vector<std::string> gene_format_note_lines(const GeneFormatNotes &notes);

}  // namespace tarn

#endif
