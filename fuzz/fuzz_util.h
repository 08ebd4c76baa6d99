// Helpers shared by the fuzz targets: the input as a NUL-terminated string,
// or as a read-only stream.
#ifndef VESK_FUZZ_UTIL_H
#define VESK_FUZZ_UTIL_H
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// The input up to its first NUL, as a string.
inline std::string as_text(const uint8_t *data, size_t size) {
  std::string s(reinterpret_cast<const char *>(data), size);
  return s.substr(0, s.find('\0'));
}

// The input as a stream the reader under test can consume; closed by the caller.
inline FILE *as_stream(const uint8_t *data, size_t size) {
  FILE *fp = fmemopen(nullptr, size + 1, "w+");
  if (!fp) return nullptr;
  if (size) fwrite(data, 1, size, fp);
  rewind(fp);
  return fp;
}

}  // namespace fuzz
#endif
