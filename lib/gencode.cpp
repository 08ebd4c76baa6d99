// The genetic code and translation.
//
// Tran_table is the standard genetic code expanded over the IUPAC ambiguity
// letters: an ambiguous codon is listed whenever every plain codon it stands
// for gives the same amino acid (or all give stops), and also when they give
// exactly Asn and Asp (B) or exactly Gln and Glu (Z). Each codon is keyed by
// its three letters read as a base-26 number, so a lookup is one binary search
// over integers. Codons outside the table translate to '?'.
#include "vesk_lib.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

// Sorted by key; generated from the rule above (the tests re-derive it).
const tran_entry Tran_table[182] = {
    {0, "AAA", 'K'}, {2, "AAC", 'N'}, {6, "AAG", 'K'}, {17, "AAR", 'K'},
    {19, "AAT", 'N'}, {24, "AAY", 'N'}, {52, "ACA", 'T'}, {53, "ACB", 'T'},
    {54, "ACC", 'T'}, {55, "ACD", 'T'}, {58, "ACG", 'T'}, {59, "ACH", 'T'},
    {62, "ACK", 'T'}, {64, "ACM", 'T'}, {65, "ACN", 'T'}, {69, "ACR", 'T'},
    {70, "ACS", 'T'}, {71, "ACT", 'T'}, {73, "ACV", 'T'}, {74, "ACW", 'T'},
    {76, "ACY", 'T'}, {156, "AGA", 'R'}, {158, "AGC", 'S'}, {162, "AGG", 'R'},
    {173, "AGR", 'R'}, {175, "AGT", 'S'}, {180, "AGY", 'S'}, {494, "ATA", 'I'},
    {496, "ATC", 'I'}, {500, "ATG", 'M'}, {501, "ATH", 'I'}, {506, "ATM", 'I'},
    {513, "ATT", 'I'}, {516, "ATW", 'I'}, {518, "ATY", 'I'}, {1352, "CAA", 'Q'},
    {1354, "CAC", 'H'}, {1358, "CAG", 'Q'}, {1369, "CAR", 'Q'}, {1371, "CAT", 'H'},
    {1376, "CAY", 'H'}, {1404, "CCA", 'P'}, {1405, "CCB", 'P'}, {1406, "CCC", 'P'},
    {1407, "CCD", 'P'}, {1410, "CCG", 'P'}, {1411, "CCH", 'P'}, {1414, "CCK", 'P'},
    {1416, "CCM", 'P'}, {1417, "CCN", 'P'}, {1421, "CCR", 'P'}, {1422, "CCS", 'P'},
    {1423, "CCT", 'P'}, {1425, "CCV", 'P'}, {1426, "CCW", 'P'}, {1428, "CCY", 'P'},
    {1508, "CGA", 'R'}, {1509, "CGB", 'R'}, {1510, "CGC", 'R'}, {1511, "CGD", 'R'},
    {1514, "CGG", 'R'}, {1515, "CGH", 'R'}, {1518, "CGK", 'R'}, {1520, "CGM", 'R'},
    {1521, "CGN", 'R'}, {1525, "CGR", 'R'}, {1526, "CGS", 'R'}, {1527, "CGT", 'R'},
    {1529, "CGV", 'R'}, {1530, "CGW", 'R'}, {1532, "CGY", 'R'}, {1846, "CTA", 'L'},
    {1847, "CTB", 'L'}, {1848, "CTC", 'L'}, {1849, "CTD", 'L'}, {1852, "CTG", 'L'},
    {1853, "CTH", 'L'}, {1856, "CTK", 'L'}, {1858, "CTM", 'L'}, {1859, "CTN", 'L'},
    {1863, "CTR", 'L'}, {1864, "CTS", 'L'}, {1865, "CTT", 'L'}, {1867, "CTV", 'L'},
    {1868, "CTW", 'L'}, {1870, "CTY", 'L'}, {4056, "GAA", 'E'}, {4058, "GAC", 'D'},
    {4062, "GAG", 'E'}, {4073, "GAR", 'E'}, {4075, "GAT", 'D'}, {4080, "GAY", 'D'},
    {4108, "GCA", 'A'}, {4109, "GCB", 'A'}, {4110, "GCC", 'A'}, {4111, "GCD", 'A'},
    {4114, "GCG", 'A'}, {4115, "GCH", 'A'}, {4118, "GCK", 'A'}, {4120, "GCM", 'A'},
    {4121, "GCN", 'A'}, {4125, "GCR", 'A'}, {4126, "GCS", 'A'}, {4127, "GCT", 'A'},
    {4129, "GCV", 'A'}, {4130, "GCW", 'A'}, {4132, "GCY", 'A'}, {4212, "GGA", 'G'},
    {4213, "GGB", 'G'}, {4214, "GGC", 'G'}, {4215, "GGD", 'G'}, {4218, "GGG", 'G'},
    {4219, "GGH", 'G'}, {4222, "GGK", 'G'}, {4224, "GGM", 'G'}, {4225, "GGN", 'G'},
    {4229, "GGR", 'G'}, {4230, "GGS", 'G'}, {4231, "GGT", 'G'}, {4233, "GGV", 'G'},
    {4234, "GGW", 'G'}, {4236, "GGY", 'G'}, {4550, "GTA", 'V'}, {4551, "GTB", 'V'},
    {4552, "GTC", 'V'}, {4553, "GTD", 'V'}, {4556, "GTG", 'V'}, {4557, "GTH", 'V'},
    {4560, "GTK", 'V'}, {4562, "GTM", 'V'}, {4563, "GTN", 'V'}, {4567, "GTR", 'V'},
    {4568, "GTS", 'V'}, {4569, "GTT", 'V'}, {4571, "GTV", 'V'}, {4572, "GTW", 'V'},
    {4574, "GTY", 'V'}, {8268, "MGA", 'R'}, {8274, "MGG", 'R'}, {8285, "MGR", 'R'},
    {11494, "RAC", 'B'}, {11511, "RAT", 'B'}, {11516, "RAY", 'B'}, {12168, "SAA", 'Z'},
    {12174, "SAG", 'Z'}, {12185, "SAR", 'Z'}, {12844, "TAA", '$'}, {12846, "TAC", 'Y'},
    {12850, "TAG", '$'}, {12861, "TAR", '$'}, {12863, "TAT", 'Y'}, {12868, "TAY", 'Y'},
    {12896, "TCA", 'S'}, {12897, "TCB", 'S'}, {12898, "TCC", 'S'}, {12899, "TCD", 'S'},
    {12902, "TCG", 'S'}, {12903, "TCH", 'S'}, {12906, "TCK", 'S'}, {12908, "TCM", 'S'},
    {12909, "TCN", 'S'}, {12913, "TCR", 'S'}, {12914, "TCS", 'S'}, {12915, "TCT", 'S'},
    {12917, "TCV", 'S'}, {12918, "TCW", 'S'}, {12920, "TCY", 'S'}, {13000, "TGA", '$'},
    {13002, "TGC", 'C'}, {13006, "TGG", 'W'}, {13019, "TGT", 'C'}, {13024, "TGY", 'C'},
    {13286, "TRA", '$'}, {13338, "TTA", 'L'}, {13340, "TTC", 'F'}, {13344, "TTG", 'L'},
    {13355, "TTR", 'L'}, {13357, "TTT", 'F'}, {13362, "TTY", 'F'}, {16718, "YTA", 'L'},
    {16724, "YTG", 'L'}, {16735, "YTR", 'L'},
};

namespace {

constexpr bool is_upper_letter(int c) { return c >= 'A' && c <= 'Z'; }
constexpr int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// translate's result buffer: allocated on first use, doubled when needed,
// kept for the life of the process.
size_t mx_sq_lgh = 163840;
char *tran_buffer = nullptr;

bool ensure_buffer() {
    if (tran_buffer) return true;
    tran_buffer = static_cast<char *>(std::malloc(mx_sq_lgh));
    return tran_buffer != nullptr;
}

bool grow_buffer() {
    void *p = std::realloc(tran_buffer, mx_sq_lgh * 2);
    if (!p) return false;
    tran_buffer = static_cast<char *>(p);
    mx_sq_lgh *= 2;
    return true;
}

char protein_letter(char aa) {
    if (aa == '$') return '*';
    if (aa == '?') return 'X';
    return aa;
}

// Offset of the first codon of a frame. A negative frame -f reads, on the
// reverse complement, the same base triplets that forward frame f reads.
size_t start_offset(int frame, size_t len) {
    if (frame > 0) return static_cast<size_t>(frame - 1);
    const size_t f = static_cast<size_t>(-frame);
    return (len + 3 - f + 1) % 3;  // (len - f + 1) mod 3, kept non-negative
}

void print_codon(const char *label, const char *codon) {
    std::printf("csnp %s:%c%c%c\n", label, codon[0], codon[1], codon[2]);
    std::fflush(stdout);
}

}  // namespace

int comp_nt2aa(const void *key, const void *entry) {
    // The difference is taken in 64 bits and clamped, so that arbitrary keys
    // cannot overflow it; for codon keys it is the plain difference.
    const long long d = static_cast<long long>(*static_cast<const int32_t *>(key)) -
                        static_cast<const tran_entry *>(entry)->key;
    return d < INT_MIN ? INT_MIN : (d > INT_MAX ? INT_MAX : static_cast<int>(d));
}

char nt2aa(const char *codon) {
    int c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = ascii_upper(static_cast<unsigned char>(codon[i]));
    }
    if (c[2] == 'X') c[2] = 'N';
    for (int v : c)
        if (!is_upper_letter(v)) return '?';
    const int32_t key = (c[0] - 'A') * 676 + (c[1] - 'A') * 26 + (c[2] - 'A');
    const void *hit = std::bsearch(&key, Tran_table, 182, sizeof(tran_entry), comp_nt2aa);
    return hit ? static_cast<const tran_entry *>(hit)->aa : '?';
}

char *translate(char *seq, int frame) {
    if (!ensure_buffer()) return nullptr;
    tran_buffer[0] = '\0';
    if (!seq || frame == 0 || frame < -3 || frame > 3) return nullptr;

    const size_t len = std::strlen(seq);
    if (frame < 0) {
        for (size_t i = 0; i < len; ++i) seq[i] = static_cast<char>(nt_comp(static_cast<unsigned char>(seq[i])));
        strrev(seq);
    }
    size_t n = 0;
    for (size_t at = start_offset(frame, len); at < len; at += 3) {
        if (n == mx_sq_lgh - 10 && !grow_buffer()) {
            tran_buffer[n] = '\0';
            return nullptr;
        }
        // A final one- or two-base tail is no codon; it is looked at only up
        // to the string's end.
        tran_buffer[n++] = at + 3 <= len ? protein_letter(nt2aa(seq + at)) : 'X';
    }
    tran_buffer[n] = '\0';
    return tran_buffer;
}

int csnp(char *seq, int cds_first, int cds_last, int pos, const char *allele,
         char *aa_before, char *aa_after) {
    const size_t len = seq ? std::strlen(seq) : 0;
    std::printf("csnp: strlen(seq)=%d\n", static_cast<int>(len));
    std::printf("csnp: snp_pos=%d\n", pos);
    std::fflush(stdout);
    *aa_before = '\0';
    *aa_after = '\0';
    if (pos < cds_first) return 5;
    if (pos > cds_last) return 6;

    // Widen before subtracting: the positions may lie anywhere in the int range.
    const long long phase = (static_cast<long long>(pos) - cds_first) % 3;
    const long long start = pos - phase;  // 1-based first base of the codon
    if (start < 1 || start + 2 > static_cast<long long>(len)) return 2;  // codon not in the sequence
    char *codon = seq + (start - 1);
    print_codon("1", codon);
    *aa_before = nt2aa(codon);

    if (!allele || std::strlen(allele) != 1 || allele[0] == '-') return 2;
    if (!std::strchr("ACGTacgt", allele[0])) return -1;
    seq[pos - 1] = allele[0];
    print_codon("2", codon);
    *aa_after = nt2aa(codon);

    if (*aa_before == *aa_after) return 0;
    if (*aa_before == '$') return 4;
    if (*aa_after == '$') return 3;
    return 1;
}

}  // namespace vesk
