#include "input_kind.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gene_formats.h"
#include "line_source.h"

namespace tarn {

namespace {

constexpr size_t head_size = size_t{1} << 16;

bool is_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// A gzip member with BGZF's "BC" extra field: 1f 8b 08, FLG.FEXTRA, then XLEN
// and the subfield at bytes 12 and 13.
bool is_bgzf(std::string_view bytes) {
  return is_gzip(bytes) && bytes.size() >= 18 && bytes[2] == 8 && (bytes[3] & 4) != 0 &&
         bytes[12] == 'B' && bytes[13] == 'C';
}

// As many inflated bytes of the gzip data `raw` as it holds, up to head_size;
// what was inflated before an error or the end of `raw` is kept.
std::string inflated_head(std::string_view raw) {
  std::string out(head_size, '\0');
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  while (z.avail_out > 0 && z.avail_in > 0) {
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      if (inflateReset(&z) != Z_OK) break;  // the next member of a bgzip or concatenated file
      continue;
    }
    if (status != Z_OK) break;
  }
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// The first line of `text` that is neither blank nor a comment or header of a
// browser track.
std::string_view first_data_line(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.starts_with('#') ||
        line.starts_with("track") || line.starts_with("browser"))
      continue;
    return line;
  }
  return {};
}

std::vector<std::string_view> tab_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (true) {
    const size_t tab = line.find('\t', pos);
    fields.push_back(line.substr(pos, tab - pos));
    if (tab == std::string_view::npos) return fields;
    pos = tab + 1;
  }
}

bool is_number(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Comma-separated numbers, a final comma allowed: how many; -1 when a field is no number.
long number_list_size(std::string_view s) {
  if (!s.empty() && s.back() == ',') s.remove_suffix(1);
  long n = 0;
  for (size_t pos = 0;; ++n) {
    const size_t comma = s.find(',', pos);
    if (!is_number(s.substr(pos, comma - pos))) return -1;
    if (comma == std::string_view::npos) return n + 1;
    pos = comma + 1;
  }
}

// A read name of a BED mapping file ends in :copies:hits.
bool has_count_suffix(std::string_view name) {
  const size_t last = name.rfind(':');
  if (last == std::string_view::npos || last == 0 || !is_number(name.substr(last + 1))) return false;
  const size_t before = name.rfind(':', last - 1);
  return before != std::string_view::npos && is_number(name.substr(before + 1, last - before - 1));
}

bool is_gene_bed12_line(std::string_view line) {
  const std::vector<std::string_view> f = tab_fields(line);
  if (f.size() < 12) return false;
  for (int i : {1, 2, 6, 7, 9})
    if (!is_number(f[i])) return false;
  const long blocks = std::atol(std::string(f[9]).c_str());
  return blocks > 0 && number_list_size(f[10]) == blocks && number_list_size(f[11]) == blocks &&
         !has_count_suffix(f[3]);
}

bool is_sam_head(std::string_view text) {
  for (const char *tag : {"@HD\t", "@SQ\t", "@RG\t", "@PG\t", "@CO\t"})
    if (text.starts_with(tag)) return true;
  const std::vector<std::string_view> f = tab_fields(first_data_line(text));
  return f.size() >= 11 && is_number(f[1]) && is_number(f[3]) && is_number(f[4]);
}

}  // namespace

InputKind input_kind(std::string_view raw, std::string_view text) {
  if (raw.starts_with("CRAM")) return InputKind::cram;
  if (is_gzip(raw) && is_bgzf(text)) return InputKind::gzip_over_bgzf;
  if (text.starts_with(std::string_view("BAM\1", 4))) return InputKind::bam;
  if (is_sam_head(text)) return InputKind::sam;
  switch (detect_gene_format(text)) {
    case GeneFormat::gtf: return InputKind::gtf;
    case GeneFormat::gff3: return InputKind::gff3;
    case GeneFormat::bed: break;
  }
  return is_gene_bed12_line(first_data_line(text)) ? InputKind::gene_bed12 : InputKind::unknown;
}

InputKind file_kind(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return InputKind::unknown;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return InputKind::unknown;
  std::string raw(head_size, '\0');
  raw.resize(std::fread(raw.data(), 1, raw.size(), file));
  std::fclose(file);
  if (!is_gzip(raw)) return input_kind(raw, raw);
  return input_kind(raw, inflated_head(raw));
}

const char *kind_phrase(InputKind kind) {
  switch (kind) {
    case InputKind::gtf: return "a GTF file of gene models";
    case InputKind::gff3: return "a GFF3 file of gene models";
    case InputKind::gene_bed12: return "a twelve-column BED file of gene models";
    case InputKind::sam: return "a SAM file of mapped reads";
    case InputKind::bam: return "a BAM file of mapped reads";
    case InputKind::cram: return "a CRAM file of mapped reads";
    case InputKind::gzip_over_bgzf:
      return "a BGZF file (a BAM or bgzip file) compressed again with gzip";
    case InputKind::unknown: break;
  }
  return "a file of unknown kind";
}

namespace {

bool is_gene_models(InputKind k) {
  return k == InputKind::gtf || k == InputKind::gff3 || k == InputKind::gene_bed12;
}

bool is_mapped_reads(InputKind k) {
  return k == InputKind::sam || k == InputKind::bam || k == InputKind::cram;
}

// Where a file of this kind goes instead, for the message; "" when `option`
// takes it.
std::string remedy(char option, InputKind kind) {
  if (kind == InputKind::gzip_over_bgzf)
    return "gunzip it once and give the result, which stays BGZF-compressed";
  if (option != 'r' && is_gene_models(kind)) {
    // A coverage file's non-## lines are not read: only a gene-model format
    // that is surely no coverage file is refused there.
    if (option == 'v' && kind == InputKind::gene_bed12) return "";
    return "gene models go to -r";
  }
  if (option != 'm' && is_mapped_reads(kind)) return "mapped reads go to -m";
  return "";
}

}  // namespace

std::string misplaced_input_message(const InputPaths &paths) {
  const std::pair<char, const std::string *> inputs[] = {
      {'r', &paths.genes}, {'v', &paths.coverage}, {'m', &paths.mapping}};
  for (const auto &[option, path] : inputs) {
    if (path->empty()) continue;
    const InputKind kind = file_kind(*path);
    if (const std::string fix = remedy(option, kind); !fix.empty())
      return std::string("tarnlocus: -") + option + " " + *path + " looks like " + kind_phrase(kind) +
             "; " + fix;
  }
  return "";
}

std::string coverage_without_clusters_note(const std::string &path) {
  if (path.empty() || inspect_input(path, nullptr) == InputState::not_regular) return "";
  LineSource source;
  if (!source.open(path)) return "";
  bool has_lines = false;
  std::string_view line;
  while (source.next(line)) {
    if (line.starts_with("##")) return "";  // the lines beyond the first are read while counting
    has_lines = has_lines || line.find_first_not_of(" \t\r") != std::string_view::npos;
  }
  if (!has_lines || !source.error().empty()) return "";
  return "tarnlocus: the coverage file " + path +
         " has no ## line (## id chrom:start-end ... for each read cluster): it gives no clusters";
}

}  // namespace tarn
