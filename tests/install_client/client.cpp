// A client of the installed package: includes both headers, links both
// libraries, and checks that the header, the library and the CMake package
// tell the same version.
#include <vesk/vesk_lib.h>
#include <vesk/vesk_stat.h>
#include <vesk/vesk_version.h>

#include <cstdio>
#include <cstring>

static_assert(VESK_VERSION_MAJOR >= 0 && VESK_VERSION_MINOR >= 0 && VESK_VERSION_PATCH >= 0);

int main() {
  char line[] = "  packed  ";
  int n = vesk::pack(line);
  const double v[] = {1.0, 2.0, 3.0};
  std::printf("%d %s %.1f vesk %s\n", n, line, vesk::mean(v, 3), vesk::version());
  char from_macros[64];
  std::snprintf(from_macros, sizeof from_macros, "%d.%d.%d", VESK_VERSION_MAJOR, VESK_VERSION_MINOR,
                VESK_VERSION_PATCH);
  const bool versions_agree = std::strcmp(vesk::version(), VESK_PACKAGE_VERSION) == 0 &&
                              std::strcmp(from_macros, VESK_PACKAGE_VERSION) == 0 &&
                              std::strcmp(VESK_VERSION_STRING, VESK_PACKAGE_VERSION) == 0;
  if (!versions_agree) std::printf("version mismatch: package %s\n", VESK_PACKAGE_VERSION);
  return n == 6 && versions_agree ? 0 : 1;
}
