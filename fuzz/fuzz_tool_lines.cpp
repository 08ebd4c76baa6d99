// The tool's line parsing: each input line is taken as a gene-model line
// (twelve or more tab-separated fields build a locus and its regions), as a
// cut coverage line, as a mapping-file line and as a read query line.
#include <span>
#include <vector>

#include "counting.h"
#include "fuzz_util.h"
#include "genes.h"
#include "records.h"
#include "vesk_lib.h"

namespace {

void gene_model_line(const char *line) {
  int count = 0;
  char **tokens = vesk::strsplit(line, "\t", &count);
  if (!tokens || count < 12) return;
  std::vector<tarn::Entry> entries{tarn::entry_from_tokens(tokens)};
  tarn::merge_overlaps(entries);
  for (auto locus : tarn::cut_loci(entries)) {
    tarn::Locus built = tarn::build_locus(locus, 500);
    (void)built;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = fuzz::as_text(data, size);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    gene_model_line(line.c_str());
    (void)tarn::cluster_bed_line(line);
    (void)tarn::is_sound_read_line(line);
    tarn::ReadLine read = tarn::split_read_line(line.c_str());
    tarn::NameCounts counts = tarn::name_counts(read.name);
    (void)counts;
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return 0;
}
