// The library's version, compiled in from the generated version header.
#include "vesk_version.h"

namespace vesk {

const char *version() { return VESK_VERSION_STRING; }

}  // namespace vesk
