// Chromosome aliases: one chromosome under two names.
//
// Gene models and reads often name the same chromosome differently (2L in an
// annotation, chr2L in the alignments). An aliases file pairs them, one pair
// a line: NAME<TAB>OTHER, where NAME is the gene models' name. Reads on OTHER
// then count for the gene models on NAME, and the report keeps NAME. A read
// chromosome maps to one model chromosome at most; several read names may map
// to one NAME. The mapping is not followed further: reads on NAME count for
// NAME even when NAME is itself given as an OTHER.
#ifndef TARN_ALIASES_H
#define TARN_ALIASES_H

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tarn {

class ChromosomeAliases {
 public:
  /// Reads the pairs of an aliases file (plain or gzip). Blank lines are
  /// skipped and a carriage return before the line feed is ignored. False,
  /// with `error` a line for standard error naming the file (and the line),
  /// when the file cannot be read, a line is not two non-empty fields, or one
  /// OTHER is given for two different NAMEs.
  bool read(const std::string &path, std::string &error);

  /// The gene-model chromosome that reads on `read_chrom` count for: the NAME
  /// paired with it, or the name itself. The view lives as long as the aliases
  /// or as `read_chrom`.
  std::string_view model_chromosome(std::string_view read_chrom) const;

  /// Pairs one more name: reads on `read_chrom` count for `model_chrom`.
  void add(const std::string &read_chrom, const std::string &model_chrom) { model_of_[read_chrom] = model_chrom; }

  bool empty() const { return model_of_.empty(); }
  /// Every pair, by read chromosome (OTHER) to gene-model chromosome (NAME).
  const std::map<std::string, std::string, std::less<>> &pairs() const { return model_of_; }

 private:
  std::map<std::string, std::string, std::less<>> model_of_;
};

/// The aliases of this run: empty unless --aliases named a file, which main
/// reads before counting. Both engines and the end notes take it from here.
ChromosomeAliases &run_aliases();

}  // namespace tarn

#endif
