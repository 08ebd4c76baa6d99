#ifndef TARN_USAGE_H
#define TARN_USAGE_H
#include <cstdio>
namespace tarn {
/// Prints the usage text to `to` and exits with `status`: standard output
/// when it was asked for (--help, status 0; -h, status 2), standard error
/// after a fault in the command line, so that a report redirected to a file
/// never holds it.
[[noreturn]] void usage(FILE *to = stdout, int status = 2);
/// The line --version prints: the program's name and version.
const char *version_line();
}
#endif
