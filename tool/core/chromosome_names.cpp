#include "chromosome_names.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace tarn {

namespace {

constexpr size_t names_shown = 3;

// A name as the note shows it: bytes that are no printable ASCII (a binary
// file given as BED text has such "chromosomes") as \xHH, and long names cut.
std::string shown(const std::string &name) {
  constexpr size_t longest = 40;
  std::string text;
  for (size_t i = 0; i < name.size() && i < longest; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      text += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
  }
  if (name.size() > longest) text += "...";
  return text;
}

// "a, b, c and 4 more" for the first names of a list.
std::string some_names(const std::vector<std::string> &names) {
  std::string text;
  for (size_t i = 0; i < names.size() && i < names_shown; ++i) text += (i ? ", " : "") + shown(names[i]);
  if (names.size() > names_shown) text += " and " + std::to_string(names.size() - names_shown) + " more";
  return text;
}

// Whether `name` starts with "chr" in any case and goes on after it.
bool has_chr_prefix(std::string_view name) {
  return name.size() > 3 && std::tolower(static_cast<unsigned char>(name[0])) == 'c' &&
         std::tolower(static_cast<unsigned char>(name[1])) == 'h' &&
         std::tolower(static_cast<unsigned char>(name[2])) == 'r';
}

// Names of one side that are names of the other with a "chr" prefix: the
// pairs, prefixed side second.
struct PrefixPairs {
  std::vector<std::string> bare, prefixed;
};

PrefixPairs prefix_pairs(const std::vector<std::string> &bare_side,
                         const std::vector<std::string> &prefixed_side) {
  const std::set<std::string_view> bare(bare_side.begin(), bare_side.end());
  PrefixPairs pairs;
  for (const std::string &name : prefixed_side)
    if (has_chr_prefix(name) && bare.contains(std::string_view(name).substr(3))) {
      pairs.bare.push_back(name.substr(3));
      pairs.prefixed.push_back(name);
    }
  return pairs;
}

// The names of one side that pair up first, in the order of the pairs, then the others.
std::vector<std::string> pairs_first(const std::vector<std::string> &paired,
                                     const std::vector<std::string> &all) {
  std::vector<std::string> names = paired;
  const std::set<std::string> shown(paired.begin(), paired.end());
  for (const std::string &name : all)
    if (!shown.contains(name)) names.push_back(name);
  return names;
}

// What to do about it, with the names the reader will recognise.
std::string remedy(const PrefixPairs &reads_prefixed, const PrefixPairs &models_prefixed) {
  if (!reads_prefixed.prefixed.empty()) {
    const std::string chr = reads_prefixed.prefixed[0].substr(0, 3);
    return "the reads' names are the gene models' with \"" + chr + "\" in front: strip \"" + chr +
           "\" from the reads' chromosome names or add it to the gene models', or pair the names with "
           "--aliases FILE (lines such as " + reads_prefixed.bare[0] + "<TAB>" +
           reads_prefixed.prefixed[0] + ")";
  }
  if (!models_prefixed.prefixed.empty()) {
    const std::string chr = models_prefixed.prefixed[0].substr(0, 3);
    return "the gene models' names are the reads' with \"" + chr + "\" in front: add \"" + chr +
           "\" to the reads' chromosome names or strip it from the gene models', or pair the names "
           "with --aliases FILE (lines such as " + models_prefixed.prefixed[0] + "<TAB>" +
           models_prefixed.bare[0] + ")";
  }
  return "rename one side, or pair the names that mean one chromosome with --aliases FILE (lines "
         "GENE-MODEL-NAME<TAB>READ-NAME)";
}

// A chromosome name without its "chr" prefix, M read as MT: the names of one
// chromosome in the two usual naming schemes give one key.
std::string name_key(std::string_view name) {
  if (has_chr_prefix(name)) name.remove_prefix(3);
  return name == "M" ? "MT" : std::string(name);
}

}  // namespace

std::map<std::string, std::string> guessed_name_pairs(const std::set<std::string> &model_chromosomes,
                                                      const std::set<std::string> &read_chromosomes) {
  std::map<std::string, std::string> pairs;
  for (const std::string &chrom : read_chromosomes)
    if (model_chromosomes.contains(chrom)) return pairs;  // the names meet as they are
  std::map<std::string, std::string> model_of_key;
  std::set<std::string> ambiguous;
  for (const std::string &chrom : model_chromosomes)
    if (!model_of_key.emplace(name_key(chrom), chrom).second) ambiguous.insert(name_key(chrom));
  std::map<std::string, int> reads_of_key;
  for (const std::string &chrom : read_chromosomes) ++reads_of_key[name_key(chrom)];
  for (const std::string &chrom : read_chromosomes) {
    const std::string key = name_key(chrom);
    const auto found = model_of_key.find(key);
    if (found != model_of_key.end() && !ambiguous.contains(key) && reads_of_key[key] == 1)
      pairs.emplace(chrom, found->second);
  }
  return pairs;
}

std::string guessed_pairs_note(const std::map<std::string, std::string> &pairs) {
  std::string note = "tarnlocus: no read lies on a chromosome of the gene models as named; reads on ";
  size_t i = 0;
  for (const auto &[read, model] : pairs) {
    if (i == names_shown) break;
    note += (i++ ? ", on " : "") + shown(read) + " counted for " + shown(model);
  }
  if (pairs.size() > names_shown) note += " and " + std::to_string(pairs.size() - names_shown) + " more";
  return note + " (names paired by \"chr\" and chrM/MT, as --aliases would pair them; give --aliases FILE "
                "to pair them otherwise)";
}

std::string unmet_names_note(const std::set<std::string> &model_chromosomes,
                             const std::set<std::string> &read_chromosomes,
                             const ChromosomeAliases &aliases) {
  if (model_chromosomes.empty() || read_chromosomes.empty()) return "";
  std::set<std::string_view> counted;  // the model chromosomes that reads count for
  std::vector<std::string> lone_reads, lone_models;
  for (const std::string &chrom : read_chromosomes) {
    const std::string_view model = aliases.model_chromosome(chrom);
    counted.insert(model);
    if (!model_chromosomes.contains(std::string(model))) lone_reads.push_back(chrom);
  }
  for (const std::string &chrom : model_chromosomes)
    if (!counted.contains(chrom)) lone_models.push_back(chrom);

  const bool none_meet = lone_models.size() == model_chromosomes.size();
  const bool mostly_apart = 2 * lone_models.size() > model_chromosomes.size() &&
                            2 * lone_reads.size() > read_chromosomes.size();
  if (!none_meet && !mostly_apart) return "";

  // Show the names that pair up by a prefix, when there are such.
  const PrefixPairs reads_prefixed = prefix_pairs(lone_models, lone_reads);
  const PrefixPairs models_prefixed = prefix_pairs(lone_reads, lone_models);
  const bool reads_have_chr = !reads_prefixed.prefixed.empty();
  const std::vector<std::string> models_shown =
      pairs_first(reads_have_chr ? reads_prefixed.bare : models_prefixed.prefixed, lone_models);
  const std::vector<std::string> reads_shown =
      pairs_first(reads_have_chr ? reads_prefixed.prefixed : models_prefixed.bare, lone_reads);

  std::string note = "tarnlocus: ";
  if (none_meet)
    note += "no read lies on a chromosome of the gene models: the gene models name " +
            some_names(models_shown) + "; the reads name " + some_names(reads_shown);
  else
    note += "the chromosome names of gene models and reads hardly meet: " +
            std::to_string(lone_models.size()) + " of " + std::to_string(model_chromosomes.size()) +
            " gene-model chromosomes have no reads (" + some_names(models_shown) + "), and " +
            std::to_string(lone_reads.size()) + " of " + std::to_string(read_chromosomes.size()) +
            " read chromosomes have no gene models (" + some_names(reads_shown) + ")";
  return note + "; " + remedy(reads_prefixed, models_prefixed);
}

}  // namespace tarn
