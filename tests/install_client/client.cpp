// A client of the installed package: includes both headers, links both libraries.
#include <vesk/vesk_lib.h>
#include <vesk/vesk_stat.h>

#include <cstdio>

int main() {
  char line[] = "  packed  ";
  int n = vesk::pack(line);
  const double v[] = {1.0, 2.0, 3.0};
  std::printf("%d %s %.1f\n", n, line, vesk::mean(v, 3));
  return n == 6 ? 0 : 1;
}
