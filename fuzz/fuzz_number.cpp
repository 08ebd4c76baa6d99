// Number recognisers and converters over arbitrary text.
#include "fuzz_util.h"
#include "vesk_lib.h"

// Passes one NUL-terminated string to every recogniser and converter, storing the results in
// volatile variables so the compiler must keep those stores.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string s = fuzz::as_text(data, size);
  const char *p = s.c_str();
  volatile int kinds = vesk::isinteger(p) + vesk::ispurereal(p) + vesk::isexpreal(p) + vesk::isanumber(p);
  volatile int i = vesk::a2i(p);
  volatile long v = vesk::a2l(p);
  volatile double d = vesk::a2f(p);
  (void)kinds; (void)i; (void)v; (void)d;
  return 0;
}
