// Nucleotide and amino-acid symbol tables.
//
// Every conversion is a lookup in a constant table indexed by the character
// code (0..255), built at compile time from the letter lists below, so no
// routine branches on the letter and none has state. Nucleotide sets are 4-bit
// masks (A = 1, C = 2, G = 4, T = 8); an IUPAC letter is the name of a mask.
#include "vesk_lib.h"

#include <array>
#include <cstdio>

namespace vesk {
namespace {

constexpr bool in_byte_range(int c) { return c >= 0 && c <= 255; }
constexpr int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Complement of each character; characters not listed are their own.
constexpr std::array<char, 256> make_complement() {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<char>(c);
    const char from[] = "ACGTURYKMBVDHSWNX";
    const char to[] = "TGCAAYRMKVBHDSWNX";
    for (int i = 0; from[i]; ++i) {
        t[static_cast<unsigned char>(from[i])] = to[i];
        t[static_cast<unsigned char>(from[i] - 'A' + 'a')] = static_cast<char>(to[i] - 'A' + 'a');
    }
    return t;
}
constexpr auto kComplement = make_complement();

// Mask of each nucleotide letter (either case); 0 for every other character.
// The letter of mask m is kMaskLetter[m].
constexpr char kMaskLetter[] = ".ACMGRSVTWYHKDBN";
constexpr std::array<unsigned char, 256> make_masks() {
    std::array<unsigned char, 256> t{};
    for (int m = 1; m < 16; ++m) {
        const char c = kMaskLetter[m];
        t[static_cast<unsigned char>(c)] = static_cast<unsigned char>(m);
        t[static_cast<unsigned char>(c - 'A' + 'a')] = static_cast<unsigned char>(m);
    }
    t['U'] = t['u'] = 8;
    t['X'] = t['x'] = 15;
    return t;
}
constexpr auto kMask = make_masks();

// The amino-acid codes: one letter, its three-letter name, and its one-letter
// string. The names are in the order in which aa3toaa1 tries them.
struct AminoName {
    char code;
    const char *three;
    const char *one;
};
constexpr AminoName kNames[] = {
    {'A', "Ala", "A"}, {'R', "Arg", "R"}, {'N', "Asn", "N"}, {'D', "Asp", "D"},
    {'B', "Asx", "B"}, {'C', "Cys", "C"}, {'Q', "Gln", "Q"}, {'E', "Glu", "E"},
    {'Z', "Glx", "Z"}, {'G', "Gly", "G"}, {'H', "His", "H"}, {'I', "Ile", "I"},
    {'L', "Leu", "L"}, {'K', "Lys", "K"}, {'M', "Met", "M"}, {'F', "Phe", "F"},
    {'P', "Pro", "P"}, {'S', "Ser", "S"}, {'T', "Thr", "T"}, {'W', "Trp", "W"},
    {'Y', "Tyr", "Y"}, {'V', "Val", "V"}, {'$', "Stp", "$"}, {' ', "   ", " "},
};

// Index into kNames of each character accepted as a one-letter code (code
// letters in either case, '$', blank); -1 for the rest.
constexpr std::array<signed char, 256> make_code_index() {
    std::array<signed char, 256> t{};
    for (auto &v : t) v = -1;
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i) {
        const unsigned char c = static_cast<unsigned char>(kNames[i].code);
        t[c] = static_cast<signed char>(i);
        if (c >= 'A' && c <= 'Z') t[c - 'A' + 'a'] = static_cast<signed char>(i);
    }
    return t;
}
constexpr auto kCodeIndex = make_code_index();

const AminoName *amino_of(int c) {
    if (!in_byte_range(c) || kCodeIndex[c] < 0) return nullptr;
    return &kNames[kCodeIndex[c]];
}

bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_upper(static_cast<unsigned char>(*a)) != ascii_upper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Kyte-Doolittle hydropathy shifted by 4.5 into 0..9; -1 marks no value.
double hydrophobicity_of_upper(int c) {
    switch (c) {
    case 'I': return 9.0;
    case 'V': return 8.7;
    case 'L': return 8.2;
    case 'F': return 7.2;
    case 'C': return 7.0;
    case 'M': return 6.4;
    case 'A': return 6.3;
    case 'T': return 3.8;
    case 'S': return 3.6;
    case 'W': return 3.6;
    case 'Y': return 3.2;
    case 'P': return 2.9;
    case 'G': return 4.1;
    case 'H': return 1.3;
    case 'D': case 'E': case 'N': case 'Q': case 'B': case 'Z': return 1.0;
    case 'K': return 0.6;
    case 'R': return 0.0;
    case 'X': return 4.5;
    default: return -1.0;
    }
}

}  // namespace

int nt_comp(int c) {
    return in_byte_range(c) ? static_cast<unsigned char>(kComplement[c]) : c;
}

char *rev_comp(char *seq) {
    if (!seq) return nullptr;
    char *lo = seq;
    char *hi = seq;
    while (*hi) ++hi;
    while (lo < hi) {
        --hi;
        const char a = kComplement[static_cast<unsigned char>(*lo)];
        const char b = kComplement[static_cast<unsigned char>(*hi)];
        *lo = b;
        *hi = a;  // when lo == hi (the middle of an odd length) this is the one kept
        ++lo;
    }
    return seq;
}

char nttont(const char *s) {
    unsigned mask = 0;
    if (s)
        for (; *s; ++s) mask |= kMask[static_cast<unsigned char>(*s)];
    return kMaskLetter[mask];
}

const char *aa1toaa3(int c) {
    const AminoName *a = amino_of(c);
    return a ? a->three : "???";
}

const char *aa1toaa1(int c) {
    const AminoName *a = amino_of(c);
    return a ? a->one : "?";
}

const char *aa3toaa1(const char *name) {
    if (!name) return "?";
    for (const AminoName &a : kNames)
        if (equal_ignoring_case(name, a.three)) return a.one;
    return "?";
}

double aa1tohydrophobicity(int c) {
    return in_byte_range(c) ? hydrophobicity_of_upper(ascii_upper(c)) : -1.0;
}

void pt_index(int indent, int n) {
    if (n <= 0) return;
    long long top = 1;  // the highest decimal place of n
    while (top * 10 <= n) top *= 10;
    for (long long place = top; place >= 1; place /= 10) {
        for (int i = 0; i < indent; ++i) std::putchar(' ');
        std::putchar(' ');
        for (long long j = 1; j <= n; ++j) std::putchar(static_cast<char>('0' + (j / place) % 10));
        std::putchar('\n');
    }
}

}  // namespace vesk
