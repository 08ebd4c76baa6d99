// Telling an input's kind from its head: any bytes, as stored and as
// inflated, go through the SAM, GTF/GFF3 and BED12 recognisers; a kind
// outside the list aborts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  // The first byte says where the stored head ends and the inflated text begins.
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const tarn::InputKind kinds[] = {tarn::input_kind(bytes, bytes),
                                   tarn::input_kind(bytes.substr(0, cut), bytes.substr(cut))};
  for (tarn::InputKind kind : kinds)
    if (static_cast<int>(kind) < 0 || kind > tarn::InputKind::gzip_over_bgzf) std::abort();
  return 0;
}
