#include "matrix.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "output_file.h"
#include "report.h"

namespace tarn {

namespace {

constexpr int locus_columns = 4;  // Gene, Locus, Chromosome, Strand

// The header as write_header prints it, caught in memory.
std::string header_text() {
  char *text = nullptr;
  size_t size = 0;
  FILE *memory = open_memstream(&text, &size);
  if (!memory) return {};
  write_header(memory);
  std::fclose(memory);
  std::string header(text, size);
  std::free(text);
  if (header.ends_with('\n')) header.pop_back();
  return header;
}

// Where field `index` of a tab-separated line starts and ends; false when the
// line has fewer fields.
bool field_of(std::string_view line, int index, std::string_view &field) {
  size_t from = 0;
  for (int i = 0; i < index; ++i) {
    from = line.find('\t', from);
    if (from == std::string_view::npos) return false;
    ++from;
  }
  const size_t to = line.find('\t', from);
  field = line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
  return true;
}

// The four locus columns of a report line, with their tabs; false when it has fewer.
bool locus_part(std::string_view line, std::string_view &part) {
  size_t at = 0;
  for (int i = 0; i < locus_columns; ++i) {
    at = line.find('\t', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  part = line.substr(0, at - 1);
  return true;
}

// One report read a line at a time.
struct OpenReport {
  const SampleReport *of;
  std::ifstream in;
  long line = 0;
  bool unterminated = false;  // the last line read has no line feed: the file was cut
  bool next(std::string &text) {
    if (!std::getline(in, text)) return false;
    ++line;
    unterminated = in.eof();
    return true;
  }
  std::string where() const { return of->report + " line " + std::to_string(line); }
};

bool open_reports(const std::vector<SampleReport> &reports, std::vector<std::unique_ptr<OpenReport>> &open,
                  std::string &error) {
  const std::string header = report_header_line();
  for (const SampleReport &r : reports) {
    auto report = std::make_unique<OpenReport>();
    report->of = &r;
    report->in.open(r.report, std::ios::binary);
    std::string first;
    if (!report->in || !report->next(first)) {
      error = "cannot read report " + r.report;
      return false;
    }
    if (first != header || report->unterminated) {
      error = r.report + " is not a tarnlocus report: its first line is not the report header";
      return false;
    }
    open.push_back(std::move(report));
  }
  return true;
}

// Whether a line is a whole report row: a field for every column of the
// header, ended by a line feed. A report cut short ("1.500" cut to "1.5", a
// row of 20 fields) must not pass for a whole one.
bool is_whole_row(const OpenReport &report, std::string_view line) {
  static const size_t tabs = report_columns().size() - 1;
  return !report.unterminated && static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) == tabs;
}

// Writes the matrix rows: the first report gives the loci; every other must
// list the same loci and end with it.
bool write_rows(std::vector<std::unique_ptr<OpenReport>> &open, int column, FILE *out,
                std::string &error) {
  std::vector<std::string> lines(open.size());
  for (;;) {
    size_t ended = 0;
    for (size_t i = 0; i < open.size(); ++i) ended += !open[i]->next(lines[i]);
    if (ended == open.size()) break;
    if (ended != 0) {
      error = "the reports do not have the same number of loci (" + open.front()->of->report +
              " and the others)";
      return false;
    }
    std::string_view loci;
    if (!locus_part(lines[0], loci)) {
      error = open[0]->where() + " is not a report row";
      return false;
    }
    std::fwrite(loci.data(), 1, loci.size(), out);
    for (size_t i = 0; i < open.size(); ++i) {
      std::string_view own, value;
      if (!is_whole_row(*open[i], lines[i]) || !locus_part(lines[i], own) || !field_of(lines[i], column, value)) {
        error = open[i]->where() + " is not a whole report row (a field for each of the header's columns, "
                "ending in a line feed): the report was cut or damaged";
        return false;
      }
      if (own != loci) {
        error = open[i]->where() + " names another locus than " + open[0]->where() +
                ": the reports are not of the same gene models";
        return false;
      }
      std::fputc('\t', out);
      std::fwrite(value.data(), 1, value.size(), out);
    }
    std::fputc('\n', out);
  }
  for (const auto &r : open)
    if (r->in.bad()) {
      error = "cannot read report " + r->of->report;
      return false;
    }
  return true;
}

}  // namespace

std::string report_header_line() {
  static const std::string header = header_text();
  return header;
}

std::vector<std::string> report_columns() {
  std::vector<std::string> names;
  const std::string header = report_header_line();
  size_t from = 0;
  for (;;) {
    const size_t tab = header.find('\t', from);
    names.push_back(header.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  return names;
}

int report_column_index(std::string_view name) {
  const std::vector<std::string> names = report_columns();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

bool write_matrix_file(const std::vector<SampleReport> &reports, int column, const std::string &path,
                       std::string &error) {
  std::vector<std::unique_ptr<OpenReport>> open;
  if (!open_reports(reports, open, error)) return false;
  PendingFile file;
  if (!file.open(path, error)) return false;
  FILE *out = file.stream();
  const std::vector<std::string> names = report_columns();
  for (int i = 0; i < locus_columns; ++i) std::fprintf(out, "%s%s", i ? "\t" : "", names[i].c_str());
  for (const SampleReport &r : reports) std::fprintf(out, "\t%s", r.sample.c_str());
  std::fputc('\n', out);
  if (!write_rows(open, column, out, error)) return false;  // the temporary file is removed
  return file.commit(error);
}

}  // namespace tarn
