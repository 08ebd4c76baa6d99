// Line reader and splitters over arbitrary streams.
#include <vector>

#include "fuzz_util.h"
#include "vesk_lib.h"

// Drives two line readers over separate streams, splitting each line before the next read
// overwrites the shared static buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<char> line(vesk::LINE_BUFFER_SIZE);
  int count = 0;
  if (FILE *fp = fuzz::as_stream(data, size)) {
    while (vesk::nexttext(line.data(), fp) > 0) {
      vesk::strsplit(line.data(), "\t", &count);
      vesk::strsimplesplit(line.data(), ", ", &count);
    }
    fclose(fp);
  }
  if (FILE *fp = fuzz::as_stream(data, size)) {
    // A result of 0 keeps this loop going, unlike the one above; only a negative one ends it.
    while (vesk::nextline(line.data(), fp) >= 0) {
      vesk::pack(line.data());
      vesk::strsplit(line.data(), " \t", &count);
    }
    fclose(fp);
  }
  return 0;
}
