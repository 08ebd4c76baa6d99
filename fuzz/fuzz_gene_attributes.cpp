// The GTF/GFF3 gene-model reader: the input's lines go through the format
// detection and through the converter as GTF and as GFF3 (attribute pairs,
// quotes, escapes, Parent lists, coordinates). Every BED12 line that comes out
// must be sound: twelve fields, blocks in order inside the model, the first at
// 0 and the last at chromEnd; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gene_formats.h"

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    const size_t at = s.find(sep, pos);
    parts.push_back(s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) return parts;
    pos = at + 1;
  }
}

long number(std::string_view s) {
  if (s.empty() || s.size() > 19) std::abort();
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') std::abort();
    v = v * 10 + (c - '0');
  }
  return v;
}

// The comma list of a BED12 field, which ends in a comma.
std::vector<long> numbers(std::string_view s) {
  if (s.empty() || s.back() != ',') std::abort();
  std::vector<long> out;
  for (std::string_view part : split(s.substr(0, s.size() - 1), ',')) out.push_back(number(part));
  return out;
}

void check_bed12(const std::string &line) {
  const std::vector<std::string_view> f = split(line, '\t');
  if (f.size() != 12 || line.find('\n') != std::string::npos) std::abort();
  const long start = number(f[1]), end = number(f[2]);
  const long thick_start = number(f[6]), thick_end = number(f[7]);
  const std::vector<long> sizes = numbers(f[10]), starts = numbers(f[11]);
  if (sizes.empty() || sizes.size() != starts.size() ||
      number(f[9]) != static_cast<long>(sizes.size()))
    std::abort();
  if (start >= end || thick_start > thick_end || starts.front() != 0 ||
      start + starts.back() + sizes.back() != end)
    std::abort();
  for (size_t k = 0; k < sizes.size(); ++k)
    if (sizes[k] < 1 || (k > 0 && starts[k] < starts[k - 1] + sizes[k - 1])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  (void)tarn::detect_gene_format(text);
  for (tarn::GeneFormat format : {tarn::GeneFormat::gtf, tarn::GeneFormat::gff3}) {
    tarn::GeneModelConverter converter(format);
    for (std::string_view line : split(text, '\n')) converter.add_line(line);
    tarn::GeneFormatNotes notes;
    for (const std::string &line : converter.finish(notes)) check_bed12(line);
    (void)tarn::gene_format_note_lines(notes);
  }
  return 0;
}
