// GTF and GFF3 gene models turned into BED12 lines: format detection, the
// conversion rules on small snippets, what is left out and told, real files
// from Debian packages, the bench generator's models written as GTF and GFF3
// and read back, and junk input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gene_formats.h"
#include "genes.h"
#include "tool_test_files.h"

namespace {

using tarn::GeneFormat;
using tarn::GeneFormatNotes;
using Lines = std::vector<std::string>;

// Ends in a slash because the tests append bare file names to it.
const std::string data_dir = std::string(VESK_SOURCE_DIR) + "/tests/data/gene_formats/";

// Each call builds its own converter, so no transcript carries over from one snippet to the next.
// Lines are gathered first and the BED12 lines come out at finish, which also fills `notes`; a
// test that looks at counts must pass a fresh object.
Lines convert(GeneFormat format, const std::string &text, GeneFormatNotes &notes) {
  tarn::GeneModelConverter converter(format);
  std::istringstream in(text);
  // getline takes off the line feed but leaves a carriage return, so the CRLF snippets reach
  // add_line with '\r' as their last character.
  for (std::string line; std::getline(in, line);) converter.add_line(line);
  return converter.finish(notes);
}

// A feature line from its columns; `.` for source, score and frame.
std::string feature(const std::string &chrom, const std::string &type, int start, int end,
                    char strand, const std::string &attributes) {
  // Start and end go out unchecked as 1-based, inclusive numbers, so a test can ask for start 0 or
  // start after end. The closing line feed lets snippets be joined with + and keeps the line
  // numbers in the notes countable.
  return chrom + "\tsrc\t" + type + "\t" + std::to_string(start) + "\t" + std::to_string(end) +
         "\t.\t" + strand + "\t.\t" + attributes + "\n";
}

// Writes no gene_name, so the expected BED names are the gene_id: "G" wherever a case leaves the
// default.
std::string gtf(const std::string &type, int start, int end, char strand,
                const std::string &transcript, const std::string &gene = "G",
                const std::string &chrom = "chr1") {
  return feature(chrom, type, start, end, strand,
                 "gene_id \"" + gene + "\"; transcript_id \"" + transcript + "\";");
}

// Whether a line is a sound BED12 line: twelve fields, blocks inside the
// model, in order and not overlapping, the first at 0 and the last at the end.
bool sound_bed12(const std::string &line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  // getline yields no empty field after a last tab: twelve full fields followed by a tab would
  // still count as twelve. That is why the check below looks at the final character as well.
  for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
  if (f.size() != 12 || line.back() == '\t') return false;
  const long start = std::stol(f[1]), end = std::stol(f[2]), count = std::stol(f[9]);
  std::vector<long> sizes, starts;
  // Both lists go through the same parse, the pointer telling which vector receives the numbers.
  // "10,10," and "10,10" split alike, so the closing comma needs its own check.
  for (auto [text, into] : {std::pair{&f[10], &sizes}, std::pair{&f[11], &starts}}) {
    std::stringstream list(*text);
    for (std::string v; std::getline(list, v, ',');) into->push_back(std::stol(v));
    if (text->empty() || text->back() != ',') return false;
  }
  // Must come before front() and back() below: with count at least 1 and both lists as long as
  // count, neither vector can be empty there.
  if (static_cast<long>(sizes.size()) != count || starts.size() != sizes.size() || count < 1)
    return false;
  // For a model from 100 to 400 with sizes 100,100 and starts 0,200, the last block ends at 100 +
  // 200 + 100 = 400, as it must.
  if (starts.front() != 0 || start + starts.back() + sizes.back() != end) return false;
  // Blocks may touch but not overlap: starts 0,11 with sizes 11,10 pass because 11 is not below 0
  // + 11. A block of no length fails.
  for (size_t k = 0; k < sizes.size(); ++k)
    if (sizes[k] < 1 || (k > 0 && starts[k] < starts[k - 1] + sizes[k - 1])) return false;
  // Equality has to pass, since a non-coding model is written with thickStart equal to thickEnd.
  return std::stol(f[6]) <= std::stol(f[7]);
}

TEST(GeneFormatDetect, FromTheFirstFeatureLine) {
  const std::string gtf_line = gtf("exon", 1, 10, '+', "T");
  const std::string gff3_line = feature("chr1", "exon", 1, 10, '+', "ID=e1;Parent=t1");
  // The cases fix what counts as evidence: nine columns with numeric coordinates and readable
  // attributes, or a version 3 directive even with no feature after it. A word for the start, a
  // lone "." as attributes or twelve columns all fall back to BED, and so do empty, comment-only
  // and compressed heads.
  struct Case {
    // A std::string rather than a C string, because the last case holds a zero byte and is built
    // with its length of 8; a C string would end after three bytes.
    std::string head;
    GeneFormat expected;
  } cases[] = {
      {gtf_line, GeneFormat::gtf},
      {"#!genome-build GRCh38\n##format: gtf\n\n" + gtf_line, GeneFormat::gtf},
      {feature("1", "exon", 1, 10, '+', "gene_id G; transcript_id T;"), GeneFormat::gtf},
      {gff3_line, GeneFormat::gff3},
      {"##gff-version 3\n" + gff3_line, GeneFormat::gff3},
      {"##gff-version 3\r\n", GeneFormat::gff3},
      {feature("chr1", "exon", 1, 10, '+', " ID = e1 ; Parent=t1"), GeneFormat::gff3},
      {"chr1\t10\t100\tG\t0\t+\t10\t100\t0\t1\t90,\t0,\n", GeneFormat::bed},
      {"track name=genes\nchr1\t10\t100\tG\t0\t+\n", GeneFormat::bed},
      {"chr1\tsrc\texon\tten\t100\t.\t+\t.\tgene_id \"G\";\n", GeneFormat::bed},
      {"chr1\tsrc\texon\t1\t100\t.\t+\t.\t.\n", GeneFormat::bed},
      {"chr1\tsrc\texon\t1\t100\t.\t+\t.\tgene_id \"G\";\tx\tx\tx\n", GeneFormat::bed},
      {"# only comments\n\n", GeneFormat::bed},
      {"", GeneFormat::bed},
      {std::string("\x1f\x8b\x08\0junk", 8), GeneFormat::bed},
  };
  for (const Case &c : cases) EXPECT_EQ(tarn::detect_gene_format(c.head), c.expected) << c.head;
}

TEST(GeneFormatConvert, GtfModels) {
  // In the first case exons 101-200 and 301-400 become blocks at offsets 0 and 200 from chromStart
  // 100. The CDS runs from 151 to 350, and the stop codon at 351-353 moves thickEnd from 350 to
  // 353; thickStart is 151 - 1 = 150.
  struct Case {
    const char *what;
    std::string text;
    Lines expected;
  } cases[] = {
      {"a stop codon apart from the CDS belongs to the coding region; gene_name names it",
       feature("chr1", "exon", 101, 200, '+',
               "gene_id \"G1\"; transcript_id \"T1\"; gene_name \"Alpha\";") +
           gtf("exon", 301, 400, '+', "T1", "G1") + gtf("CDS", 151, 200, '+', "T1", "G1") +
           gtf("CDS", 301, 350, '+', "T1", "G1") + gtf("stop_codon", 351, 353, '+', "T1", "G1") +
           gtf("start_codon", 151, 153, '+', "T1", "G1") +
           gtf("five_prime_utr", 101, 150, '+', "T1", "G1"),
       {"chr1\t100\t400\tAlpha\t0\t+\t150\t353\t0\t2\t100,100,\t0,200,"}},
      {"a non-coding transcript: thickStart = thickEnd = chromEnd; gene_id names it",
       gtf("transcript", 11, 40, '+', "T2", "G2") + gtf("exon", 11, 20, '+', "T2", "G2") +
           gtf("exon", 31, 40, '+', "T2", "G2"),
       {"chr1\t10\t40\tG2\t0\t+\t40\t40\t0\t2\t10,10,\t0,20,"}},
      {"a non-coding transcript on the minus strand: thickStart = thickEnd = chromStart",
       gtf("exon", 11, 20, '-', "T5", "G5") + gtf("exon", 31, 40, '-', "T5", "G5"),
       {"chr1\t10\t40\tG5\t0\t-\t10\t10\t0\t2\t10,10,\t0,20,"}},
      {"minus strand, exons listed from the 3' end, stop codon below the CDS",
       gtf("exon", 501, 600, '-', "T3") + gtf("CDS", 501, 550, '-', "T3") +
           gtf("exon", 201, 300, '-', "T3") + gtf("CDS", 251, 300, '-', "T3") +
           gtf("stop_codon", 248, 250, '-', "T3"),
       {"chr1\t200\t600\tG\t0\t-\t247\t550\t0\t2\t100,100,\t0,300,"}},
      {"unquoted values, a gene_name given only on the transcript line, a trailing comment",
       feature("2L", "transcript", 1, 5, '+', "gene_id G4; transcript_id T4; gene_name N4;") +
           feature("2L", "exon", 1, 5, '+', "gene_id G4; transcript_id T4; # first exon"),
       {"2L\t0\t5\tN4\t0\t+\t5\t5\t0\t1\t5,\t0,"}},
      {"transcripts interleaved keep the order of their first lines; exons that touch are kept",
       gtf("exon", 50, 60, '+', "B") + gtf("exon", 1, 10, '+', "A") +
           gtf("exon", 61, 70, '+', "B"),
       {"chr1\t49\t70\tG\t0\t+\t70\t70\t0\t2\t11,10,\t0,11,",
        "chr1\t0\t10\tG\t0\t+\t10\t10\t0\t1\t10,\t0,"}},
      {"CRLF line ends, ##FASTA ends the features",
       "##gff-version 2\r\n" + gtf("exon", 1, 10, '+', "C") + "##FASTA\n" +
           gtf("exon", 20, 30, '+', "D"),
       {"chr1\t0\t10\tG\t0\t+\t10\t10\t0\t1\t10,\t0,"}},
      {"no exon lines: CDS, codon and UTR lines that meet are the exons",
       gtf("five_prime_utr", 1, 10, '+', "E") + gtf("CDS", 11, 100, '+', "E") +
           gtf("start_codon", 11, 13, '+', "E") + gtf("stop_codon", 101, 103, '+', "E") +
           gtf("CDS", 201, 300, '+', "E"),
       {"chr1\t0\t300\tG\t0\t+\t10\t300\t0\t2\t103,100,\t0,200,"}},
  };
  for (const Case &c : cases) {
    // Fresh for each case, so that a note raised by one snippet cannot show up under the next.
    GeneFormatNotes notes;
    EXPECT_EQ(convert(GeneFormat::gtf, c.text, notes), c.expected) << c.what;
    // Codon and UTR lines overlap exons and CDS by nature, so this also proves they are not
    // counted as overlapping exons or as lines left out.
    EXPECT_TRUE(tarn::gene_format_note_lines(notes).empty()) << c.what;
  }
}

TEST(GeneFormatConvert, Gff3Models) {
  // A bare ';' ends an attribute and a bare ',' parts its values, so both must be escaped here;
  // the expected name is abc;def,1.
  const std::string gene = feature("chr2", "gene", 100, 900, '+', "ID=g1;Name=abc%3Bdef%2C1");
  // Carries a Name of its own, abc-RA, which must lose to the name of the parent gene.
  const std::string mrna1 = feature("chr2", "mRNA", 100, 900, '+', "ID=t1;Parent=g1;Name=abc-RA");
  const std::string mrna2 = feature("chr2", "ncRNA", 100, 500, '+', "ID=t2;Parent=g1");
  // Parents are split at commas before the escapes are decoded: "Parent=t1,t2" names two
  // transcripts, while "Parent=t%2CC" names one, "t,C". In the first case the mRNA and gene lines
  // follow their exons, so names can be settled only once all lines have been added.
  struct Case {
    const char *what;
    std::string text;
    // An escaped tab stays as %09 because a real one would add a column to the BED line. In the
    // last case the exon at 400-500 stands after the '>' line; had it been read, the model would
    // not end at 365.
    Lines expected;
  } cases[] = {
      {"a shared exon with two Parents; URL-decoded gene Name; children before their parents",
       feature("chr2", "exon", 100, 200, '+', "Parent=t1,t2") +
           feature("chr2", "exon", 401, 500, '+', "ID=e2;Parent=t2") +
           feature("chr2", "exon", 801, 900, '+', "Parent=t1") +
           feature("chr2", "CDS", 150, 200, '+', "ID=cds1;Parent=t1") +
           feature("chr2", "CDS", 801, 850, '+', "ID=cds1;Parent=t1") + mrna1 + mrna2 + gene,
       {"chr2\t99\t900\tabc;def,1\t0\t+\t149\t850\t0\t2\t101,100,\t0,701,",
        "chr2\t99\t500\tabc;def,1\t0\t+\t500\t500\t0\t2\t101,100,\t0,301,"}},
      {"names: the gene's ID, else the transcript's Name, else its ID (a Parent without a line)",
       feature("c", "gene", 1, 10, '-', "ID=gA") +
           feature("c", "transcript", 1, 10, '-', "ID=tA;Parent=gA;Name=nA") +
           feature("c", "exon", 1, 10, '-', "Parent=tA") +
           feature("c", "mRNA", 21, 30, '-', "ID=tB;Name=n%20B") +
           feature("c", "exon", 21, 30, '-', "Parent=tB") +
           feature("c", "exon", 41, 50, '-', "Parent=t%2CC"),
       {"c\t0\t10\tgA\t0\t-\t0\t0\t0\t1\t10,\t0,", "c\t20\t30\tn B\t0\t-\t20\t20\t0\t1\t10,\t0,",
        "c\t40\t50\tt,C\t0\t-\t40\t40\t0\t1\t10,\t0,"}},
      {"no gene Parent (FlyBase): gene_name, else gene, else geneID, else Name names the isoforms",
       feature("2L", "mRNA", 1, 10, '+', "ID=FBtr1;Name=a-RA;gene_name=a;gene=x;geneID=FBgn1") +
           feature("2L", "exon", 1, 10, '+', "Parent=FBtr1") +
           feature("2L", "mRNA", 1, 10, '+', "ID=FBtr2;Name=a-RB;gene=b%2D1;geneID=FBgn2") +
           feature("2L", "exon", 1, 10, '+', "Parent=FBtr2") +
           feature("2L", "mRNA", 1, 10, '+', "ID=FBtr3;Name=a-RC;geneID=FBgn3") +
           feature("2L", "exon", 1, 10, '+', "Parent=FBtr3") +
           feature("2L", "mRNA", 1, 10, '+', "ID=FBtr4;Name=a-RD") +
           feature("2L", "exon", 1, 10, '+', "Parent=FBtr4"),
       {"2L\t0\t10\ta\t0\t+\t10\t10\t0\t1\t10,\t0,", "2L\t0\t10\tb-1\t0\t+\t10\t10\t0\t1\t10,\t0,",
        "2L\t0\t10\tFBgn3\t0\t+\t10\t10\t0\t1\t10,\t0,",
        "2L\t0\t10\ta-RD\t0\t+\t10\t10\t0\t1\t10,\t0,"}},
      {"an escape that would give a tab stays escaped; a Parent named twice counts once",
       feature("c", "mRNA", 1, 10, '+', "ID=t1;Name=a%09b") +
           feature("c", "exon", 1, 10, '+', "Parent=t1, t1"),
       {"c\t0\t10\ta%09b\t0\t+\t10\t10\t0\t1\t10,\t0,"}},
      {"a gene with CDS children only (prokaryotic files); blanks after ';'; a '>' line ends",
       feature("k1", "gene", 3, 365, '+', "ID=gene_1;") +
           feature("k1", "CDS", 3, 365, '+', "ID=1; Parent=gene_1; partial=11;") + ">k1\nACGT\n" +
           feature("k1", "exon", 400, 500, '+', "Parent=gene_1"),
       {"k1\t2\t365\tgene_1\t0\t+\t2\t365\t0\t1\t363,\t0,"}},
  };
  for (const Case &c : cases) {
    GeneFormatNotes notes;
    EXPECT_EQ(convert(GeneFormat::gff3, c.text, notes), c.expected) << c.what;
    EXPECT_TRUE(tarn::gene_format_note_lines(notes).empty()) << c.what;
  }
}

TEST(GeneFormatConvert, LeftOutLinesAndTranscriptsAreCounted) {
  const std::string good = gtf("exon", 1, 10, '+', "OK");
  const std::string text =
      good +                                                        // line 1
      "chr1\tsrc\texon\t1\t10\n" +                                  // 2: short
      gtf("exon", 20, 10, '+', "S") +                               // 3: start > end
      feature("chr1", "exon", 0, 10, '+', "transcript_id \"Z\";") +  // 4: start 0
      "chr1\tsrc\texon\t1x\t10\t.\t+\t.\ttranscript_id \"N\";\n" +  // 5: not a number
      "chr1\tsrc\texon\t1\t99999999999999999999\t.\t+\t.\ttranscript_id \"N\";\n" +  // 6
      "chr1\tsrc\texon\t1\t4294967296\t.\t+\t.\ttranscript_id \"OK\";\n" +  // 7: 2^32 bases
      feature("chr1", "exon", 1, 10, '+', "gene_id \"G\"; transcript_id \"Open") +  // 8
      feature("chr1", "exon", 1, 10, '+', "gene_id; transcript_id \"K\";") +        // 9
      feature("chr1", "exon", 1, 10, '+', "gene_id \"G\";") +                       // 10
      feature("chr1", "CDS", 1, 10, '+', "gene_id \"G\"; transcript_id \"\";") +    // 11
      gtf("exon", 1, 10, '+', "M1") + gtf("exon", 20, 30, '+', "M1", "G", "chr2") +
      gtf("exon", 1, 10, '+', "M2") + gtf("exon", 20, 30, '-', "M2") +
      gtf("exon", 1, 100, '+', "O") + gtf("exon", 50, 150, '+', "O") +
      gtf("exon", 1, 100, '+', "D") + gtf("exon", 1, 100, '+', "D");
  // The notes count lines from 1 as they are added, so putting a line into the text above shifts
  // the "first at line" numbers expected below.
  GeneFormatNotes notes;
  EXPECT_EQ(convert(GeneFormat::gtf, text, notes),
            Lines{"chr1\t0\t10\tG\t0\t+\t10\t10\t0\t1\t10,\t0,"});
  // One base less is kept: the 32-bit length of a piece holds it.
  GeneFormatNotes longest_notes;
  EXPECT_EQ(convert(GeneFormat::gtf, "c\ts\texon\t1\t4294967295\t.\t+\t.\ttranscript_id \"L\";\n",
                    longest_notes),
            Lines{"c\t0\t4294967295\tL\t0\t+\t4294967295\t4294967295\t0\t1\t4294967295,\t0,"});
  EXPECT_EQ(notes.short_lines, 1);
  EXPECT_EQ(notes.bad_coordinates, 5);
  EXPECT_EQ(notes.bad_attributes, 2);
  EXPECT_EQ(notes.exon_without_transcript, 2);
  // From here the counts are of transcripts, not lines: M1 lies on two chromosomes and M2 on two
  // strands.
  EXPECT_EQ(notes.mixed_chromosome_or_strand, 2);
  // O has exons that overlap in part, D the same exon twice; a repeated exon line is an overlap
  // too and is not merged.
  EXPECT_EQ(notes.overlapping_exons, 2);
  // Pins the wording and the order of the messages. The parentheses around Lines{...} are needed
  // because the preprocessor would otherwise take the commas between the strings as separators of
  // macro arguments.
  EXPECT_EQ(tarn::gene_format_note_lines(notes),
            (Lines{"tarnlocus: 1 gene-model lines with fewer than nine columns were left out (the "
                   "first at line 2)",
                   "tarnlocus: 5 gene-model lines were left out: start or end not a number, start "
                   "below 1, start after end or a feature longer than 4 Gb (the first at line 3)",
                   "tarnlocus: 2 gene-model lines were left out: attributes that cannot be read (a "
                   "quote left open or a key without value) before transcript_id (the first at "
                   "line 8)",
                   "tarnlocus: 2 exon, CDS or UTR lines name no transcript (no transcript_id or "
                   "Parent) and were left out (the first at line 10)",
                   "tarnlocus: 2 transcripts were left out: their exons lie on more than one "
                   "chromosome or strand (the first: M1)",
                   "tarnlocus: 2 transcripts were left out: they have exons that overlap (the "
                   "first: O)"}));

  // GFF3: an exon without Parent (or with an empty one); overlapping exons
  // through a second Parent.
  GeneFormatNotes gff3_notes;
  // The third line gives the exon 1-10 to both a and b, and the fourth gives 5-20 to b alone. Only
  // b then overlaps itself, so a must still come out, named by its ID because it has no line of
  // its own.
  const std::string gff3 = feature("c", "exon", 1, 10, '+', "ID=e1") +
                           feature("c", "exon", 1, 10, '+', "Parent=;Name=x") +
                           feature("c", "exon", 1, 10, '+', "Parent=a,b") +
                           feature("c", "exon", 5, 20, '+', "Parent=b");
  EXPECT_EQ(convert(GeneFormat::gff3, gff3, gff3_notes),
            Lines{"c\t0\t10\ta\t0\t+\t10\t10\t0\t1\t10,\t0,"});
  EXPECT_EQ(gff3_notes.exon_without_transcript, 2);
  EXPECT_EQ(gff3_notes.overlapping_exons, 1);
  EXPECT_EQ(gff3_notes.first_overlapping, "b");
}

TEST(GeneFormatConvert, ConverterIsEmptyAfterFinish) {
  tarn::GeneModelConverter converter(GeneFormat::gtf);
  // The line goes in with its line feed still on, unlike in convert, and must read the same.
  converter.add_line(gtf("exon", 1, 10, '+', "A"));
  GeneFormatNotes notes;
  EXPECT_EQ(converter.finish(notes).size(), 1u);
  converter.add_line(gtf("exon", 5, 10, '+', "B"));
  // Transcript A left behind would show as a second line here. Exon 5-10 gives start 4 and a
  // length of 6.
  EXPECT_EQ(converter.finish(notes), Lines{"chr1\t4\t10\tG\t0\t+\t10\t10\t0\t1\t6,\t0,"});
}

// A gene-model file read as the tool reads it (its format told by its head):
// its BED12 lines; false with `error` the message the tool says.
bool read_gene_model_file(const std::string &path, GeneFormat, Lines &bed_lines, GeneFormatNotes &notes,
                          std::string &error) {
  tarn::TextLines lines;
  // googletest allows one capture of standard error at a time, so nothing may return between this
  // call and GetCapturedStderr.
  testing::internal::CaptureStderr();
  const bool read = tarn::read_gene_lines(path, lines, notes);
  error = testing::internal::GetCapturedStderr();
  // Callers pass the same vector to several reads, so what the previous read left must go.
  bed_lines.clear();
  // Builds a string of its own for each line, since `lines` ends with this function.
  for (size_t i = 0; i < lines.size(); ++i) bed_lines.emplace_back(lines[i]);
  return read;
}

// Real files from Debian packages (tests/data/gene_formats/README).
TEST(GeneFormatFiles, EnsemblGtf) {
  const std::string path = data_dir + "ensembl.gtf";
  ASSERT_EQ(tarn::detect_gene_file_format(path), GeneFormat::gtf);
  Lines lines;
  GeneFormatNotes notes;
  std::string error;
  ASSERT_TRUE(read_gene_model_file(path, GeneFormat::gtf, lines, notes, error)) << error;
  EXPECT_TRUE(tarn::gene_format_note_lines(notes).empty());
  // Stops the test on a wrong count, which also keeps lines[2] below within range.
  ASSERT_EQ(lines.size(), 18u);  // the file's transcript lines
  for (const std::string &line : lines) EXPECT_TRUE(sound_bed12(line)) << line;
  // Worked out by hand from the file's lines.
  EXPECT_EQ(lines[2],
            "1\t14403\t29570\tWASH7P\t0\t-\t14403\t14403\t0\t11\t"
            "98,34,152,159,198,136,137,147,99,154,37,\t"
            "0,601,1392,2203,2454,2829,3202,3511,3864,10334,15130,");
  const auto coding = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
    return l.starts_with("1\t65418\t71585\tOR4F5\t");
  });
  // Has to be an ASSERT: going on after a failed search would dereference end().
  ASSERT_NE(coding, lines.end());
  EXPECT_EQ(*coding, "1\t65418\t71585\tOR4F5\t0\t+\t69090\t70008\t0\t3\t15,54,2549,\t0,101,3618,");
}

TEST(GeneFormatFiles, FlyBaseGff3) {
  const std::string path = data_dir + "FBgn0031208.gff3";
  // With no version directive to go by, the format must come from the attributes of the first
  // feature line, which the reader has to reach past the comments.
  ASSERT_EQ(tarn::detect_gene_file_format(path), GeneFormat::gff3);  // no directive; 50 comment lines
  Lines lines;
  GeneFormatNotes notes;
  std::string error;
  ASSERT_TRUE(read_gene_model_file(path, GeneFormat::gff3, lines, notes, error)) << error;
  EXPECT_TRUE(tarn::gene_format_note_lines(notes).empty());
  // The two CG11023 isoforms share start, end and thickStart and differ in blocks and thickEnd, so
  // neither may replace the other. Fk_gene_2 has no coding part and lies on the plus strand, hence
  // 12500 twice.
  EXPECT_EQ(lines, (Lines{
                       "chr2L\t7528\t9484\tCG11023\t0\t+\t7679\t8610\t0\t2\t588,1292,\t0,664,",
                       "chr2L\t7528\t9484\tCG11023\t0\t+\t7679\t9276\t0\t3\t588,397,817,\t0,664,1139,",
                       "chr2L\t9999\t11000\tFk_gene_1\t0\t-\t9999\t11000\t0\t1\t1001,\t0,",
                       "chr2L\t11499\t12500\tFk_gene_2\t0\t+\t12500\t12500\t0\t1\t1001,\t0,",
                   }));
}

TEST(GeneFormatFiles, ProkaryoticGff3GzipCompressed) {
  // The same lines read from a gzip copy of the file.
  const std::string text = tool_test::read_file(data_dir + "gms2_example.gff3");
  tool_test::TempDir dir("gene-formats");
  const std::string path = (dir.path / "gms2.gff3.gz").string();
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  // gzwrite returns the number of uncompressed bytes taken, 0 on an error, so it is compared with
  // the length of the text.
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  // Writes out what zlib still buffers and the gzip trailer, so it must come before the file is
  // read back.
  gzclose(gz);
  ASSERT_EQ(tarn::detect_gene_file_format(path), GeneFormat::gff3);
  Lines lines;
  GeneFormatNotes notes;
  std::string error;
  ASSERT_TRUE(read_gene_model_file(path, GeneFormat::gff3, lines, notes, error)) << error;
  EXPECT_EQ(lines, (Lines{"k141_73\t2\t365\tgene_1\t0\t+\t2\t365\t0\t1\t363,\t0,",
                          "k141_103\t125\t446\tgene_2\t0\t-\t125\t446\t0\t1\t321,\t0,"}));

  // A missing file makes the read return false with a message that names it. Detection, checked
  // last, does not report the failure but answers BED.
  EXPECT_FALSE(read_gene_model_file((dir.path / "none.gtf").string(), GeneFormat::gtf,
                                             lines, notes, error));
  EXPECT_NE(error.find("none.gtf"), std::string::npos);
  EXPECT_EQ(tarn::detect_gene_file_format((dir.path / "none.gtf").string()), GeneFormat::bed);
}

// Lines of the real files cut, spliced and sprinkled with junk bytes (fixed
// seed): whatever comes out is sound BED12, and nothing crashes.
TEST(GeneFormatConvert, DamagedLinesGiveSoundLinesOrNone) {
  // One generator runs on through both files, both formats and all rounds, so each round draws
  // different damage. Adding or removing a draw changes all the damage after it.
  std::mt19937 random(14);
  for (const char *name : {"ensembl.gtf", "FBgn0031208.gff3"}) {
    std::vector<std::string> source;
    std::istringstream in(tool_test::read_file(data_dir + name));
    for (std::string line; std::getline(in, line);) source.push_back(line);
    // Each file is also read as the format it is not, which sends well-formed lines with the wrong
    // attribute syntax through the converter.
    for (GeneFormat format : {GeneFormat::gtf, GeneFormat::gff3}) {
      for (int round = 0; round < 20; ++round) {
        tarn::GeneModelConverter converter(format);
        // A copy, so that damage does not build up from round to round and case 2 appends an
        // undamaged line.
        for (std::string line : source) {
          // Three of the six outcomes leave the line alone, so about half the lines stay whole and
          // many transcripts are hit in only some of their lines.
          switch (random() % 6) {
            // The + 1 lets the full length be drawn as well as 0, and avoids a remainder by zero
            // on an empty line.
            case 0: line.resize(random() % (line.size() + 1)); break;
            case 1:
              // The check for an empty line guards the remainder by line.size(). A junk byte can
              // be any value, a tab, a line feed or a zero byte among them.
              for (int k = 0; k < 3 && !line.empty(); ++k)
                line[random() % line.size()] = static_cast<char>(random() % 256);
              break;
            case 2: line += source[random() % source.size()]; break;
            default: break;
          }
          converter.add_line(line);
        }
        GeneFormatNotes notes;
        // A round that gives no lines at all passes; the demand is on what does come out.
        for (const std::string &bed : converter.finish(notes))
          ASSERT_TRUE(sound_bed12(bed)) << name << ": " << bed;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The bench generator's BED12 models written as GTF (stop codons apart from
// the CDS, as Ensembl writes them) and as GFF3 (exons shared by the isoforms
// of a gene written once with all their Parents, children before parents,
// URL-escaped names), read back: the same BED12 lines, itemRgb written as 0.

struct Model {
  // Kept as text so that the expected line can be put together again from the same characters.
  std::vector<std::string> fields;           // the BED12 line's
  std::vector<std::pair<long, long>> exons;  // 0-based, half-open, absolute
  long thick_start = 0, thick_end = 0;
};

// Needs a line of twelve fields, since it indexes up to 11 without a check. Block offsets count
// from chromStart: with start 100, size 100 and offset 200 the exon is 300 to 400.
Model parse_model(const std::string &line) {
  Model m;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) m.fields.push_back(field);
  const long start = std::stol(m.fields[1]);
  std::stringstream sizes(m.fields[10]), starts(m.fields[11]);
  for (std::string size, offset; std::getline(sizes, size, ',') && std::getline(starts, offset, ',');)
    m.exons.emplace_back(start + std::stol(offset), start + std::stol(offset) + std::stol(size));
  m.thick_start = std::stol(m.fields[6]);
  m.thick_end = std::stol(m.fields[7]);
  return m;
}

// The coding pieces of a model (exons within the thick part), then the last
// three coding bases at its 3' end moved into `stop`.
void coding_pieces(const Model &m, std::vector<std::pair<long, long>> &cds,
                   std::vector<std::pair<long, long>> &stop) {
  // The writers below pass the same two vectors for each model, so the pieces of the one before
  // must go first.
  cds.clear();
  stop.clear();
  for (auto [s, e] : m.exons) {
    // The overlap of exon and thick part. With thick_start equal to thick_end, `from` cannot be
    // below `to`, so a non-coding model gives no pieces and later no CDS lines.
    const long from = std::max(s, m.thick_start), to = std::min(e, m.thick_end);
    if (from < to) cds.emplace_back(from, to);
  }
  const bool minus = m.fields[5] == "-";
  // Takes bases from the 3' end, the last piece on plus and the first on minus, which relies on
  // exons in ascending order. If the last plus piece is 300 to 302, it gives 2 bases and vanishes,
  // and the third comes from the piece before: a stop codon split by an intron. A coding part of
  // three bases or fewer ends up wholly in `stop`.
  for (long left = 3; left > 0 && !cds.empty();) {
    auto &piece = minus ? cds.front() : cds.back();
    const long take = std::min(left, piece.second - piece.first);
    // Recorded before the piece is trimmed, because both ends are worked out from its present
    // bounds.
    stop.emplace_back(minus ? piece.first : piece.second - take,
                      minus ? piece.first + take : piece.second);
    (minus ? piece.first += take : piece.second -= take);
    left -= take;
    // Erasing ends the life of the reference `piece`, so this has to be its last use in the round.
    if (piece.first == piece.second) cds.erase(minus ? cds.begin() : cds.end() - 1);
  }
}

std::string model_feature(const Model &m, const std::string &type, std::pair<long, long> span,
                          const std::string &attributes) {
  // From 0-based, half-open to 1-based, inclusive: only the start moves, so 100 to 200 is written
  // as 101 and 200.
  return m.fields[0] + "\tgen\t" + type + "\t" + std::to_string(span.first + 1) + "\t" +
         std::to_string(span.second) + "\t.\t" + m.fields[5] + "\t.\t" + attributes + "\n";
}

std::string as_gtf(const std::vector<Model> &models) {
  std::string out = "#!generated from BED12\n";
  std::vector<std::pair<long, long>> cds, stop;
  for (size_t t = 0; t < models.size(); ++t) {
    const Model &m = models[t];
    // The index in the transcript_id keeps isoforms of one name apart. The gene_id carries a "g."
    // in front, so the names match on reading back only if gene_name is preferred to it.
    const std::string attrs = "gene_id \"g." + m.fields[3] + "\"; transcript_id \"t" +
                              std::to_string(t) + "\"; gene_name \"" + m.fields[3] + "\";";
    coding_pieces(m, cds, stop);
    // A model's lines are written together and in the order of the models, so the converter's
    // output can be compared without sorting.
    for (auto e : m.exons) out += model_feature(m, "exon", e, attrs);
    for (auto c : cds) out += model_feature(m, "CDS", c, attrs);
    for (auto c : stop) out += model_feature(m, "stop_codon", c, attrs);
  }
  return out;
}

// Escapes the first digit of a name (GENE00012 -> GENE%3000012).
std::string escaped(const std::string &name) {
  const size_t digit = name.find_first_of("0123456789");
  if (digit == std::string::npos) return name;
  // Room for '%', two hex digits and the terminating zero.
  char hex[4];
  std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(name[digit]));
  return name.substr(0, digit) + hex + name.substr(digit + 1);
}

std::string as_gff3(const std::vector<Model> &models) {
  std::string out = "##gff-version 3\n";
  std::vector<std::pair<long, long>> cds, stop;
  // The isoforms of a gene are consecutive lines of one name and chromosome.
  for (size_t first = 0, next; first < models.size(); first = next) {
    const Model &g = models[first];
    // The first model matches itself, so `next` moves on by at least one and the outer loop ends.
    next = first;
    while (next < models.size() && models[next].fields[3] == g.fields[3] &&
           models[next].fields[0] == g.fields[0])
      ++next;
    // Numbered by the group's first model, so a name that turns up again later still gets a gene
    // ID of its own.
    const std::string gene = "gene" + std::to_string(first);
    // Keyed by start and end, so an exon that isoforms share is written once, with a Parent list
    // such as "tx4,tx5".
    std::map<std::pair<long, long>, std::string> parents;  // each distinct exon's
    for (size_t t = first; t < next; ++t)
      for (auto e : models[t].exons) {
        std::string &list = parents[e];
        list += (list.empty() ? "" : ",") + ("tx" + std::to_string(t));
      }
    // These lines take chromosome and strand from the first isoform, so all isoforms of a group
    // must share them. They go out by position, which may name the transcripts in another order
    // than the models have.
    for (const auto &[exon, list] : parents) out += model_feature(g, "exon", exon, "Parent=" + list);
    long low = g.exons.front().first, high = 0;
    for (size_t t = first; t < next; ++t) {
      const Model &m = models[t];
      coding_pieces(m, cds, stop);
      for (auto c : cds) out += model_feature(m, "CDS", c, "ID=cds" + std::to_string(t) + ";Parent=tx" + std::to_string(t));
      // The stop codon is written as CDS under the same ID, so the reader has to join touching CDS
      // pieces to recover the thick part.
      for (auto c : stop) out += model_feature(m, "CDS", c, "ID=cds" + std::to_string(t) + ";Parent=tx" + std::to_string(t));
      // Odd and even models get different types, so both "transcript" and "mRNA" lines have to
      // lead to the gene's name.
      out += model_feature(m, t % 2 ? "transcript" : "mRNA", {m.exons.front().first, m.exons.back().second},
                           "ID=tx" + std::to_string(t) + ";Parent=" + gene);
      low = std::min(low, m.exons.front().first);
      high = std::max(high, m.exons.back().second);
    }
    out += model_feature(g, "gene", {low, high}, "ID=" + gene + ";Name=" + escaped(g.fields[3]));
  }
  return out;
}

TEST(GeneFormatRoundTrip, GeneratorModelsAsGtfAndGff3) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is needed";
  tool_test::TempDir dir("gene-formats-generated");
  const std::string command = "python3 '" + std::string(VESK_SOURCE_DIR) +
                              "/bench/tool/generate.py' --out '" + dir.path.string() +
                              "' --genes 400 --isoforms 1-4 --reads 20000 --overlap 0.3 --seed 7";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<Model> models;
  Lines expected;
  std::istringstream in(tool_test::read_file(dir.path / "genes.bed"));
  for (std::string line; std::getline(in, line);) {
    models.push_back(parse_model(line));
    // A copy, since the changes below are for the expected line only; the writers still need the
    // model as the generator gave it.
    std::vector<std::string> f = models.back().fields;
    f[8] = "0";
    // A non-coding model's empty coding region lies at its 3' end: chromStart on the minus strand.
    if (f[6] == f[7] && f[5] == "-") f[6] = f[7] = f[1];
    std::string converted = f[0];
    for (size_t k = 1; k < f.size(); ++k) converted += "\t" + f[k];
    expected.push_back(converted);
  }
  // There are 400 genes with one to four isoforms each, so more than 400 models means that some
  // genes do have several.
  ASSERT_GT(models.size(), 400u);
  // The BED12 lines the converter gives, in the generator's order, for the end-to-end reports.
  std::ofstream(dir.path / "converted.bed") << [&] {
    std::string text;
    for (const std::string &line : expected) text += line + "\n";
    return text;
  }();

  GeneFormatNotes notes;
  // Compared in order, so it has to stand before `expected` is sorted below.
  EXPECT_EQ(convert(GeneFormat::gtf, as_gtf(models), notes), expected);
  EXPECT_TRUE(tarn::gene_format_note_lines(notes).empty());

  // Transcripts come in the order their first exon line names them.
  Lines from_gff3 = convert(GeneFormat::gff3, as_gff3(models), notes);
  EXPECT_TRUE(tarn::gene_format_note_lines(notes).empty());
  // Sorting both sides drops the order but still compares repeated lines by their number.
  std::sort(from_gff3.begin(), from_gff3.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(from_gff3, expected);

  // End to end: the tool gives a GTF or GFF3 file (plain or gzip) the report of its BED file.
  std::ofstream(dir.path / "genes.gtf") << as_gtf(models);
  std::ofstream(dir.path / "genes.gff3") << as_gff3(models);
  // -k keeps genes.gtf, which the tool reads as well as the compressed copy.
  ASSERT_EQ(std::system(("gzip -k '" + (dir.path / "genes.gtf").string() + "'").c_str()), 0);
  // All runs write the same report.tsv, which the shell empties at the start of each, so the text
  // is read and returned before the next run.
  auto report = [&](const std::string &genes, const std::string &options) {
    const std::string out = (dir.path / "report.tsv").string();
    const std::string run = "cd '" + dir.path.string() + "' && '" + TARNLOCUS_BIN + "' -r " + genes +
                            " -v coverage.txt -m reads.bed " + options + " > '" + out + "' 2>/dev/null";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_EQ(std::system(run.c_str()), 0) << genes;
    return tool_test::read_file(out);
  };
  for (const std::string options : {"", "-l -e 100"}) {
    const std::string from_bed = report("converted.bed", options);
    // Guards the comparison below, which two empty reports would also pass.
    EXPECT_GT(std::count(from_bed.begin(), from_bed.end(), '\n'), 100) << options;
    for (const char *genes : {"genes.gtf", "genes.gtf.gz", "genes.gff3"}) EXPECT_EQ(report(genes, options), from_bed) << genes << " " << options;
  }
}

}  // namespace

namespace {

// The shell pipelines read BED only: other formats are refused before any working file.
TEST(GeneFormatFiles, PipelineEngineRefusesOtherFormats) {
  const std::string examples = std::string(VESK_SOURCE_DIR) + "/examples/";
  // Each case has one input that is not BED and one that is, so the message must name the right
  // culprit.
  const struct {
    const char *genes, *reads, *named;
  } cases[] = {
      {"genes.gtf", "reads.bed", "is GTF"},
      {"genes.bed", "reads.bam", "is SAM, BAM or CRAM"},
  };
  for (const auto &c : cases) {
    tool_test::TempDir dir("pipeline-formats");
    const std::string err = (dir.path / "err").string();
    // The shell moves into the case's own directory first, so that working files with relative
    // names would appear where the loop below looks.
    const std::string run = "cd '" + dir.path.string() + "' && '" + TARNLOCUS_BIN + "' --engine=pipeline -r '" +
                            examples + c.genes + "' -v '" + examples + "coverage.txt' -m '" + examples + c.reads +
                            "' > out 2> '" + err + "'";
    const int status = std::system(run.c_str());
    // std::system returns a wait status, from which the exit status has to be taken.
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.genes << " " << c.reads;
    EXPECT_NE(tool_test::read_file(err).find(c.named), std::string::npos) << tool_test::read_file(err);
    EXPECT_EQ(tool_test::read_file(dir.path / "out"), "");
    // The directory is not empty even on a refusal, since the shell has made `out` and `err`;
    // hence the test of names instead of a count.
    for (const auto &item : std::filesystem::directory_iterator(dir.path))
      EXPECT_FALSE(item.path().filename().string().starts_with("z")) << "a working file was made";
  }
}

}  // namespace
