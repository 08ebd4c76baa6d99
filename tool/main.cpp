// tarnlocus: counts mapped reads over the 5' UTR, CDS and 3' UTR regions of gene loci.
#include <cstring>

#include "usage.h"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] == 'h') tarn::usage();
  return 0;
}
