// Translates every record of a FASTA file in its six reading frames and
// prints each protein with its length.
#include <vesk/vesk_lib.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.fa\n", argv[0]);
        return 2;
    }
    FILE *fp = std::fopen(argv[1], "r");
    if (!fp) {
        std::perror(argv[1]);
        return 1;
    }
    char header[vesk::LINE_BUFFER_SIZE];  // the header line, without its '>'
    // The body is upper-case letters only, in the reader's own buffer: valid
    // until the next nextfasta call.
    while (const char *body = vesk::nextfasta(fp, header)) {
        std::printf("%s: %zu nt\n", header, std::strlen(body));
        for (int frame : {1, 2, 3, -1, -2, -3}) {
            // A negative frame turns the sequence it is given into its
            // reverse complement, so each call gets a fresh copy.
            std::string seq = body;
            const char *protein = vesk::translate(seq.data(), frame);
            if (!protein) return 1;  // out of memory
            // '*' is a stop, 'X' a codon without a value or a short tail.
            std::printf("  frame %+d: %2zu aa  %s\n", frame, std::strlen(protein), protein);
        }
    }
    std::fclose(fp);
    return 0;
}
