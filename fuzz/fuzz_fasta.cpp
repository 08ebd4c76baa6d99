// FASTA and quality readers and the two quality-line converters over
// arbitrary streams.
#include <vector>

#include "fuzz_util.h"
#include "vesk_lib.h"

// Runs each FASTA and quality reader to its end, then both converters, giving every one a fresh
// stream because its predecessor has used up the last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<char> header(vesk::LINE_BUFFER_SIZE);
  if (FILE *fp = fuzz::as_stream(data, size)) {
    while (vesk::nextfasta(fp, header.data())) {}
    fclose(fp);
  }
  if (FILE *fp = fuzz::as_stream(data, size)) {
    while (vesk::nextfasta_nochange(fp, nullptr)) {}
    fclose(fp);
  }
  if (FILE *fp = fuzz::as_stream(data, size)) {
    int64_t count = 0;
    while (vesk::nextqual(fp, header.data(), &count)) {}
    fclose(fp);
  }
  for (int k = 0; k < 2; ++k) {
    FILE *in = fuzz::as_stream(data, size);
    if (!in) break;
    char *out_buf = nullptr;
    size_t out_len = 0;
    if (FILE *out = open_memstream(&out_buf, &out_len)) {
      if (k == 0) vesk::convqualhex2dec(in, out); else vesk::convquallifeseq2dec(in, out);
      fclose(out);
    }
    // open_memstream leaves its buffer to the caller; the free must follow fclose(out), which
    // flushes and may still move the buffer.
    free(out_buf);
    fclose(in);
  }
  return 0;
}
