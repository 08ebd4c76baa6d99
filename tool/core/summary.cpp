/*
 * Turns per-sample read counts into tab-separated text and reads such text back. One column table
 * drives the header line, the rows, the bar categories and the parser, so names and order agree
 * wherever they are used. Writing puts the MultiQC comment lines first, when the form has them,
 * then the header line and the rows. Reading goes the other way: comment lines are passed over,
 * the header line settles how many columns follow, and each later line must then parse as a row of
 * that width.
 */
#include "summary.h"

#include <charconv>
#include <cinttypes>
#include <filesystem>
#include <fstream>

#include "output_file.h"

namespace tarn {

namespace {

// The summary's columns after Sample, in order: the read lines, then the
// counts that add up to them (the bars), with MultiQC's names for the bars.
struct SummaryColumn {
  const char *name;
  // A pointer to member, so the same entry picks the number to print in write_summary and the
  // place to store it in parse_row.
  uint64_t ReadAssignment::*count;
  const char *label;  // the bar's name in MultiQC; none for the total and the counts apart
};

// The order is the file format. The first eleven entries, Read_lines to Other, must stay as they
// are because older files are matched against exactly that prefix; a new column there would make
// their headers unrecognised.
constexpr SummaryColumn columns[] = {
    {"Read_lines", &ReadAssignment::lines, nullptr},
    {"In_window", &ReadAssignment::in_window, "In a locus window"},
    {"No_window", &ReadAssignment::no_window, "In no locus window"},
    {"Outside_clusters", &ReadAssignment::outside_clusters, "Outside clusters (-l)"},
    {"No_counts", &ReadAssignment::no_counts, "Name without copy and hit counts"},
    {"Zero_hits", &ReadAssignment::zero_hits, "0 hits"},
    {"Many_hits", &ReadAssignment::many_hits, "100 or more hits"},
    {"Beyond_64_bits", &ReadAssignment::beyond_64_bits, "A count beyond 64 bits"},
    {"Malformed", &ReadAssignment::malformed, "Malformed line"},
    {"Unsortable_chromosome", &ReadAssignment::unsortable, "Chromosome name sort-bed cannot take"},
    {"Other", &ReadAssignment::other, "No read line (no tab, not a listed chromosome, ...)"},
    {"Low_MAPQ", &ReadAssignment::low_mapq, "MAPQ below --min-mapq"},
    {"Secondary", &ReadAssignment::secondary, "Secondary (--primary)"},
    {"Duplicate", &ReadAssignment::duplicate, "Duplicate (--skip-duplicates)"},
    // Read lines counted specially, already in the bars above.
    {"Chimeric", &ReadAssignment::chimeric, nullptr},
    {"Lone_mate", &ReadAssignment::lone_mate, nullptr},
};
// The columns of summaries written before the filter columns: still read.
constexpr size_t older_columns = 11;

// The MultiQC header shared by both forms: one parent section for the tool.
constexpr const char *parent_header =
    "# parent_id: 'tarnlocus'\n"
    "# parent_name: 'tarnlocus'\n"
    "# parent_description: 'How the read lines of each sample''s mapping file were assigned to "
    "the loci of the gene models.'\n";

void write_bar_graph_header(FILE *out) {
  std::fputs("# id: 'tarnlocus_reads'\n", out);
  std::fputs(parent_header, out);
  std::fputs(
      "# section_name: 'Read assignment'\n"
      "# description: 'Each read line of the mapping file in one bar part: counted in a locus "
      "window, in none, or left out by a read rule.'\n"
      "# plot_type: 'bargraph'\n"
      "# pconfig:\n"
      "#     id: 'tarnlocus_reads_plot'\n"
      "#     title: 'tarnlocus: read assignment'\n"
      "#     ylab: 'Read lines'\n"
      "# categories:\n",
      out);
  // Labels are printed between single quotes as they stand, so an apostrophe in one would have to
  // be doubled, as parent_header does in "sample''s".
  for (const SummaryColumn &c : columns)
    if (c.label) std::fprintf(out, "#     %s:\n#         name: '%s'\n", c.name, c.label);
}

void write_table_header(FILE *out) {
  std::fputs("# id: 'tarnlocus_summary'\n", out);
  std::fputs(parent_header, out);
  std::fputs(
      "# section_name: 'Read summary'\n"
      "# description: 'The read lines of each sample and where they went, as numbers.'\n"
      "# plot_type: 'table'\n"
      "# pconfig:\n"
      "#     id: 'tarnlocus_summary_table'\n"
      "#     title: 'tarnlocus: read summary'\n",
      out);
}

// Names the first `count` columns: header_line(11) ends at Other, the default at Lone_mate.
std::string header_line(size_t count = std::size(columns)) {
  std::string line = "Sample";
  for (size_t i = 0; i < count; ++i) line += std::string("\t") + columns[i].name;
  return line;
}

// One row of the plain form: the sample, then a number per column.
bool parse_row(const std::string &line, SampleSummary &row, size_t count) {
  size_t tab = line.find('\t');
  // A row needs a sample name, so a line that starts with a tab is refused.
  if (tab == std::string::npos || tab == 0) return false;
  row.sample = line.substr(0, tab);
  // Starts on the tab itself, not after it, so that the loop can demand one tab before every
  // count, the first included.
  const char *p = line.data() + tab;
  const char *end = line.data() + line.size();
  for (size_t i = 0; i < count; ++i) {
    const SummaryColumn &c = columns[i];
    if (p == end || *p != '\t') return false;
    ++p;
    // For an unsigned type from_chars accepts digits only: an empty field, a blank, a minus sign
    // or a number beyond 64 bits all fail the row.
    const auto [next, error] = std::from_chars(p, end, row.reads.*c.count);
    if (error != std::errc() || next == p) return false;
    p = next;
  }
  // Anything left over, such as an extra column or a carriage return, makes the row invalid.
  return p == end;
}

}  // namespace

void write_summary(FILE *out, std::span<const SampleSummary> rows, SummaryForm form) {
  if (form == SummaryForm::bar_graph) write_bar_graph_header(out);
  if (form == SummaryForm::table) write_table_header(out);
  std::fprintf(out, "%s\n", header_line().c_str());
  for (const SampleSummary &row : rows) {
    std::fputs(row.sample.c_str(), out);
    for (const SummaryColumn &c : columns) std::fprintf(out, "\t%" PRIu64, row.reads.*c.count);
    std::fputc('\n', out);
  }
}

bool write_summary_file(const std::string &path, std::span<const SampleSummary> rows,
                        SummaryForm form, std::string &error) {
  PendingFile file;
  if (!file.open(path, error)) return false;
  write_summary(file.stream(), rows, form);
  // The commit comes last because it renames the temporary file into place; before the rows are
  // written it would put an incomplete summary at `path`.
  return file.commit(error);
}

// Rows parsed before a bad line stay in `rows` when this returns false, so a caller must not take
// them for a whole file.
bool read_summary_file(const std::string &path, std::vector<SampleSummary> &rows, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read summary " + path;
    return false;
  }
  bool header_seen = false;
  size_t count = std::size(columns);
  long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Skipped lines are still counted in `number`, so messages give the true line. Skipping them
    // also lets the two MultiQC forms be read back.
    if (line.starts_with("#")) continue;
    const std::string where = path + " line " + std::to_string(number);
    if (!header_seen) {
      // With the older header each row must hold exactly 11 counts, and parse_row leaves the
      // members of the later columns untouched.
      if (line == header_line(older_columns)) count = older_columns;
      if (line != header_line(count)) {
        error = where + " is not the summary header (" + header_line() + ")";
        return false;
      }
      header_seen = true;
      continue;
    }
    SampleSummary row;
    // A blank line after the header has no tab and so ends the reading with an error.
    if (!parse_row(line, row, count)) {
      error = where + " is not a summary row: a sample name and " + std::to_string(count) + " counts";
      return false;
    }
    rows.push_back(std::move(row));
  }
  // getline stops alike at the end of the file and at a read error. This is asked before the
  // header check, or a failed read could be reported as a missing header.
  if (in.bad()) {
    error = "cannot read summary " + path;
    return false;
  }
  if (!header_seen) {
    error = path + " is not a summary: it has no header line";
    return false;
  }
  return true;
}

std::string summary_sample_name(const std::string &path) {
  std::string name = std::filesystem::path(path).filename().string();
  // The order matters: "A.summary.tsv" loses only ".tsv" and gives "A.summary". A name that is
  // nothing but an ending, such as ".tsv", is kept, so stripping never leaves an empty name.
  for (const std::string_view ending : {".summary", ".tsv"})
    if (name.size() > ending.size() && name.ends_with(ending)) name.resize(name.size() - ending.size());
  return name;
}

}  // namespace tarn
