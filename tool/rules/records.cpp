#include "records.h"

#include <cstdint>

#include "read_split.h"

namespace tarn {

namespace {

// Coordinates as sort-bed takes them (parse_coordinate), the end after the start.
bool is_interval(std::string_view start, std::string_view end) {
  int64_t s = 0, e = 0;
  return parse_coordinate(start, s) && parse_coordinate(end, e) && e > s;
}

// The text a cluster line carries after its coordinates, made from the cut
// columns 6 and 9 that follow the location: the tab between them becomes ':',
// every '-' a tab, and then the first ":<tab>" a ':' alone.
std::string carried_text(std::string_view rest) {
  std::string carried(rest);
  if (const size_t tab = carried.find('\t'); tab != std::string::npos) carried[tab] = ':';
  for (char &c : carried)
    if (c == '-') c = '\t';
  if (const size_t join = carried.find(":\t"); join != std::string::npos) carried.erase(join + 1, 1);
  return carried;
}

}  // namespace

std::optional<std::string> cluster_bed_line(std::string_view cut_line) {
  const size_t tab = cut_line.find('\t');
  const std::string_view location = cut_line.substr(0, tab);
  const size_t colon = location.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const size_t dash = location.find('-', colon);
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view chrom = location.substr(0, colon);
  const std::string_view start = location.substr(colon + 1, dash - colon - 1);
  const std::string_view end = location.substr(dash + 1);
  if (!is_interval(start, end)) return std::nullopt;
  std::string line;
  line.append(chrom).append("\t").append(start).append("\t").append(end);
  if (tab != std::string_view::npos) line.append("\t").append(carried_text(cut_line.substr(tab + 1)));
  if (!is_sound_read_line(line)) return std::nullopt;
  return line;
}

bool is_sound_read_line(std::string_view line) {
  ReadFileLine parsed;
  return parse_bed_line(line, parsed) && is_sound_read_file_line(parsed, line.size());
}

}  // namespace tarn
