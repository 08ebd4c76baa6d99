#ifndef TARN_USAGE_H
#define TARN_USAGE_H
namespace tarn {
/// Prints the usage text to standard output and exits with status 2.
[[noreturn]] void usage();
/// The line --version prints: the program's name and version.
const char *version_line();
}
#endif
