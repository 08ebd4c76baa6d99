// PSIPRED and GOR readers over arbitrary streams. A report of s bytes holds
// fewer than s residues, so buffers of s + 1 entries give the room asked for.
#include <vector>

#include "fuzz_util.h"
#include "vesk_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> states(size + 1);
  std::vector<float> p1(size + 1), p2(size + 1), p3(size + 1);
  if (FILE *fp = fuzz::as_stream(data, size)) {
    vesk::read_psipred_ss2(fp, states.data(), p1.data(), p2.data(), p3.data());
    fclose(fp);
  }
  if (FILE *fp = fuzz::as_stream(data, size)) {
    vesk::read_garnier(fp, states.data());
    fclose(fp);
  }
  return 0;
}
