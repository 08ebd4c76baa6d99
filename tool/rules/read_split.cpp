#include "read_split.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace tarn {

namespace {

// What sort-bed accepts (its compiled-in limits).
constexpr size_t max_coordinate_digits = 12;
constexpr size_t max_chrom_length = 127;
constexpr size_t max_id_length = 8191;
constexpr size_t max_row_length = 41107;

// The line reader's blanks, cut from the end of every line it reads.
bool is_reader_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// sort-bed's white space, skipped before the name field.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Lines that sort-bed takes as header lines, not as intervals.
bool reads_as_header(std::string_view chrom) {
  return chrom.starts_with('#') || chrom.starts_with('@') || chrom.starts_with("track") ||
         chrom.starts_with("browser");
}

// The piece of `rest` after its leading white space, and whether any is left.
std::string_view skip_space(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && is_space(rest[i])) ++i;
  return rest.substr(i);
}

}  // namespace

bool is_listed_chromosome(std::string_view f) {
  return !f.empty() && !is_reader_blank(f.back()) &&
         f.find("track") == std::string_view::npos;
}

std::string cut_fields(std::string_view line, std::initializer_list<int> fields) {
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  std::string out;
  bool any = false;
  size_t at = 0;
  int number = 1;
  for (int wanted : fields) {
    for (; number < wanted && at != std::string_view::npos; ++number) {
      const size_t tab = line.find('\t', at);
      at = tab == std::string_view::npos ? tab : tab + 1;
    }
    if (at == std::string_view::npos) break;
    const size_t tab = line.find('\t', at);
    if (any) out.push_back('\t');
    out.append(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
    any = true;
  }
  return out;
}

namespace {

// The offsets of the first six tabs of the line, and their number; 16 bytes
// are compared at a time.
int find_six_tabs(std::string_view line, size_t *at) {
  const char *p = line.data();
  const size_t n = line.size();
  int found = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, tab))); mask;
         mask &= mask - 1) {
      at[found++] = i + static_cast<size_t>(__builtin_ctz(mask));
      if (found == 6) return found;
    }
  }
#endif
  for (; i < n; ++i)
    if (p[i] == '\t') {
      at[found++] = i;
      if (found == 6) return found;
    }
  return found;
}

}  // namespace

void cut_read_fields(std::string_view line, CutFields &cut) {
  // Six tabs bound the first six fields; field 5 is left out.
  size_t tab[6];
  const int tabs = find_six_tabs(line, tab);
  cut.line = line.data();
  cut.count = 0;
  size_t from = 0;
  for (int field = 0; field <= tabs && field < 6; ++field) {
    const size_t to = field < tabs ? tab[field] : line.size();
    if (field != 4) {
      cut.from[cut.count] = from;
      cut.to[cut.count++] = to;
    }
    from = to + 1;
  }
}

bool has_long_hit_count(std::string_view line) {
  CutFields cut;
  cut_read_fields(line, cut);
  if (cut.count < 4) return false;
  const std::string_view name = reader_line(cut.field(3));
  size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
    ++digits;
  return digits >= 3 && digits < name.size() && name[name.size() - 1 - digits] == ':';
}

bool passes_hit_filter(const CutFields &cut) {
  // Every printed field but the last is followed by a tab. Worked out for all
  // of them without a branch on their characters.
  bool found = false;
  for (int i = 0; i + 1 < cut.count; ++i) {
    const char *f = cut.line + cut.from[i];
    const size_t n = cut.to[i] - cut.from[i];
    const char c1 = n >= 1 ? f[n - 1] : 0, c2 = n >= 2 ? f[n - 2] : 0, c3 = n >= 3 ? f[n - 3] : 0;
    found |= static_cast<int>(is_digit(c1)) & ((c2 == ':') | (static_cast<int>(is_digit(c2)) & (c3 == ':')));
  }
  return found;
}

bool parse_coordinate(std::string_view text, int64_t &value) {
  if (text.empty() || text.size() > max_coordinate_digits) return false;
  int64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

PrintedRest printed_rest_of_odd_line(const ReadFileLine &line) {
  PrintedRest p;
  p.first = skip_space(line.rest[0]);
  p.second = p.first.empty() ? skip_space(line.rest[1]) : line.rest[1];
  p.tab = !p.first.empty() || !p.second.empty();
  return p;
}

void append_printed_rest(const ReadFileLine &line, std::string &into) {
  const PrintedRest p = printed_rest(line);
  const size_t at = into.size();
  into.resize(at + p.size());
  p.write(into.data() + at);
}

NameAndStrand name_and_strand(std::string_view printed) {
  NameAndStrand out;
  size_t i = printed.find_first_not_of('\t');
  if (i == std::string_view::npos) return out;
  const size_t name_end = std::min(printed.find('\t', i), printed.size());
  out.name = printed.substr(i, name_end - i);
  i = printed.find_first_not_of('\t', name_end);
  if (i != std::string_view::npos) out.strand = printed[i];
  return out;
}

bool is_sound_bed_chrom(std::string_view chrom) {
  return !chrom.empty() && chrom.size() <= max_chrom_length && !reads_as_header(chrom) &&
         chrom.find(' ') == std::string_view::npos;
}

bool ReadSplitter::within_limits(const ReadFileLine &line, size_t length) {
  if (length > max_row_length) return false;
  if (length <= max_id_length) return true;  // the name field is shorter still
  // The name field: after the white space that follows the end coordinate, up
  // to the next white space; it may begin in the second piece.
  std::string_view id = skip_space(line.rest[0]);
  if (id.empty()) id = skip_space(line.rest[1]);
  size_t n = 0;
  while (n < id.size() && !is_space(id[n])) ++n;
  return n <= max_id_length;
}

bool is_sound_read_file_line(const ReadFileLine &line, size_t length) {
  return is_sound_bed_chrom(line.chrom) && ReadSplitter::within_limits(line, length);
}

size_t ReadSplitter::as_is_length(const CutFields &cut) {
  // Fields 1 to 4 are the start of the line; field 6 comes after a tab.
  const int last = cut.count - 1;
  const size_t length =
      cut.count <= 4 ? cut.to[last] : cut.to[3] + 1 + (cut.to[4] - cut.from[4]);
  if (cut.to[last] == cut.from[last] || is_reader_blank(cut.line[cut.to[last] - 1]))
    return 0;
  return length;
}

bool ReadSplitter::parse_fields(const CutFields &cut, ReadFileLine &out) {
  if (cut.count < 3 || cut.to[0] == 0) return false;
  if (!parse_coordinate(cut.field(1), out.start) || !parse_coordinate(cut.field(2), out.end) ||
      out.end <= out.start)
    return false;
  out.chrom = cut.field(0);
  // The cut text's rest, tabs included: each of fields 4 and 6 comes after a
  // tab of the mapping line itself.
  out.rest[0] = out.rest[1] = {};
  for (int i = 3; i < cut.count; ++i)
    out.rest[i - 3] = std::string_view(cut.line + cut.from[i] - 1, cut.to[i] - cut.from[i] + 1);
  // A name field that starts with no blank is printed as it is, and so is the
  // strand field after it (not empty: the text has no trailing blank).
  out.plain = cut.count >= 4 && cut.to[3] > cut.from[3] && !is_space(cut.line[cut.from[3]]);
  if (out.plain) {
    out.name = cut.field(3);
    out.strand = cut.count == 5 ? cut.line[cut.from[4]] : '\0';
  }
  return true;
}

bool parse_bed_line(std::string_view text, ReadFileLine &out) {
  out.plain = false;
  const size_t first = text.find('\t');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = text.find('\t', first + 1);
  if (second == std::string_view::npos) return false;
  const size_t third = text.find('\t', second + 1);
  const std::string_view end_text =
      text.substr(second + 1, third == std::string_view::npos ? third : third - second - 1);
  if (!parse_coordinate(text.substr(first + 1, second - first - 1), out.start) ||
      !parse_coordinate(end_text, out.end) || out.end <= out.start)
    return false;
  out.chrom = text.substr(0, first);
  out.rest[0] = third == std::string_view::npos ? std::string_view() : text.substr(third);
  out.rest[1] = {};
  return true;
}

CutFields ReadSplitter::as_cut(const ShortLine &s) {
  CutFields cut;
  cut.line = s.p;
  cut.count = 0;
  size_t from = 0;
  for (int k = 0; k < s.fields; ++k) {
    if (k != 4) {
      cut.from[cut.count] = from;
      cut.to[cut.count++] = s.end[k];
    }
    from = s.end[k] + 1;
  }
  return cut;
}

void ReadSplitter::join(const CutFields &cut) {
  joined_.clear();
  for (int i = 0; i < cut.count; ++i) {
    if (i) joined_.push_back('\t');
    joined_.append(cut.field(i));
  }
}

}  // namespace tarn
