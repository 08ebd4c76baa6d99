// Scoring-matrix loader over arbitrary matrix files (through a temporary file,
// since the loader takes a path).
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz_util.h"
#include "vesk_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    char tmpl[] = "/tmp/vesk-fuzz-mtx-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl);
  }();
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  if (int **m = vesk::read_mtx(path.c_str())) {
    volatile int s1 = vesk::aa_wt(m, 'A', 'W');
    volatile int s2 = vesk::aa_wt(m, '*', 'z');
    (void)s1; (void)s2;
    for (int i = 0; i < 27; ++i) free(m[i]);
    free(m);
  }
  return 0;
}
