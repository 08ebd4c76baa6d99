// CIGAR and MD of two aligned rows: the input is cut at its first newline into
// the read row and the reference row; the rows keep the common length. Each
// output buffer gets three characters per column plus eight, as documented.
#include <vector>

#include "fuzz_util.h"
#include "vesk_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string s = fuzz::as_text(data, size);
  size_t nl = s.find('\n');
  if (nl == std::string::npos) return 0;
  std::string read = s.substr(0, nl), ref = s.substr(nl + 1);
  size_t n = std::min(read.size(), ref.size());
  read.resize(n);
  ref.resize(n);
  std::vector<char> cigar(3 * n + 8), md(3 * n + 8);
  vesk::align_to_cigar(read.c_str(), ref.c_str(), cigar.data(), md.data());
  return 0;
}
