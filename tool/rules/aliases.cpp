/*
 * Fills a map from read chromosome to gene-model chromosome out of a tab-separated file, then
 * answers lookups from that map. Reading stops at the first bad line but keeps the pairs stored
 * before it, so a caller has to act on a false result. A single instance, shared by the whole
 * process, has to be filled before lookups depend on it.
 */
#include "aliases.h"

#include <map>

#include "line_source.h"

namespace tarn {

namespace {

std::string quoted(std::string_view line) {
  const bool cut = line.size() > 60;
  return "\"" + std::string(line.substr(0, 60)) + (cut ? "...\"" : "\"");
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

bool ChromosomeAliases::read(const std::string &path, std::string &error) {
  LineSource source;
  if (!source.open(path)) {
    error = "tarnlocus: cannot read aliases file " + source.error();
    return false;
  }
  std::map<std::string, long, std::less<>> line_of;  // OTHER: the line that paired it
  std::string_view line;
  for (long number = 1; source.next(line); ++number) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    const std::string where = "tarnlocus: line " + std::to_string(number) + " of aliases file " + path;
    const size_t tab = line.find('\t');
    const std::string_view name = line.substr(0, tab);
    // Without a tab the whole line becomes the name and this stays empty, which the next test
    // rejects.
    const std::string_view other = tab == std::string_view::npos ? "" : line.substr(tab + 1);
    if (name.empty() || other.empty() || other.find('\t') != std::string_view::npos) {
      error = where + " is not NAME<TAB>OTHER (a gene-model chromosome, a tab, the reads' name for it): " +
              quoted(line);
      return false;
    }
    // An existing pair is left as it is, so a repeated identical line passes and a different NAME
    // for the same OTHER is refused.
    auto [pair, added] = model_of_.try_emplace(std::string(other), name);
    if (!added && pair->second != name) {
      error = where + " pairs " + std::string(other) + " with " + std::string(name) + ", but line " +
              std::to_string(line_of[pair->first]) + " paired it with " + pair->second +
              ": reads on one chromosome can count for one gene-model chromosome only";
      return false;
    }
    if (added) line_of[pair->first] = number;
  }
  // The loop also ends when reading breaks off, so this test tells a failed read from the end of
  // the file.
  if (!source.error().empty()) {
    error = "tarnlocus: cannot read aliases file " + source.error();
    return false;
  }
  return true;
}

std::string_view ChromosomeAliases::model_chromosome(std::string_view read_chrom) const {
  const auto found = model_of_.find(read_chrom);
  return found == model_of_.end() ? read_chrom : std::string_view(found->second);
}

ChromosomeAliases &run_aliases() {
  static ChromosomeAliases aliases;
  return aliases;
}

}  // namespace tarn
