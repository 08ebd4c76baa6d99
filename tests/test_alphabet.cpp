// Nucleotide and amino-acid tables.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vesk;

namespace {

// Checks the nucleotide and amino-acid lookups against literal tables: complements, merging bases
// into one ambiguity letter, residue names, hydrophobicity and a printed position ruler. Most
// tests pair an input with its expected result and call the library directly. Two helpers adapt
// the calls that do not simply return a value: one hands rev_comp its own copy of the text to
// overwrite in place, the other collects what pt_index prints.
std::string run_rev_comp(std::string s) {
    rev_comp(s.data());
    return s;
}

// Capture has to begin before pt_index prints and end before the next call, as googletest allows
// one stdout capture at a time.
std::string captured_ruler(int indent, int n) {
    testing::internal::CaptureStdout();
    pt_index(indent, n);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(NtComp, TableOfLetters) {
    const char *from = "ACGTURYKMBVDHSWNXacgturykmbvdhswnx";
    const char *to = "TGCAAYRMKVBHDSWNXtgcaayrmkvbhdswnx";
    // The loop stops at the end of from, so both strings must stay the same length and in step.
    // Case is kept, and S, W, N and X map to themselves.
    for (size_t i = 0; from[i]; ++i) EXPECT_EQ(nt_comp(from[i]), to[i]) << from[i];
    // Characters without a complement come back unchanged, even values outside a byte such as -1
    // and 1000, so a table lookup needs a range check first.
    for (int c : std::initializer_list<int>{'-', '*', '.', ' ', 'E', 'j', 0, 200, -1, 1000}) EXPECT_EQ(nt_comp(c), c) << c;
}

TEST(NtComp, ComplementOfComplementIsIdentityForEveryByte) {
    for (int c = 0; c < 256; ++c) {
        if (c == 'U' || c == 'u') continue;  // U complements to A, whose complement is T
        EXPECT_EQ(nt_comp(nt_comp(c)), c) << c;
    }
}

TEST(RevComp, Cases) {
    EXPECT_EQ(run_rev_comp("ACGTN"), "NACGT");
    // Reversed, the input is tRgca; complementing each letter in its own case gives aYcgt.
    EXPECT_EQ(run_rev_comp("acgRt"), "aYcgt");
    EXPECT_EQ(run_rev_comp("G"), "C");
    EXPECT_EQ(run_rev_comp("AC"), "GT");
    EXPECT_EQ(run_rev_comp(""), "");
    EXPECT_EQ(rev_comp(nullptr), nullptr);
    char s[] = "AAC";
    // This compares pointers, not text: the result must be the caller's own buffer.
    EXPECT_EQ(rev_comp(s), s);
}

TEST(Nttont, UnionOfSets) {
    struct Case { const char *in; char out; } cases[] = {
        {"AG", 'R'}, {"ACGT", 'N'}, {"CU", 'Y'}, {"AX", 'N'}, {"TT", 'T'}, {"", '.'},
        {"123", '.'}, {"a", 'A'}, {"ct", 'Y'}, {"RY", 'N'}, {"MK", 'N'}, {"CGT", 'B'},
        {"A-G", 'R'}, {"ACT", 'H'}, {"ACG", 'V'}, {"AGT", 'D'}, {"GC", 'S'}, {"AT", 'W'},
    };
    // Each letter adds its set of bases and other characters add nothing: RY joins A,G with C,T
    // and gives N, A-G gives R, and 123 leaves the empty set, '.'. U counts as T, X as all four.
    for (const auto &c : cases) EXPECT_EQ(nttont(c.in), c.out) << c.in;
    EXPECT_EQ(nttont(nullptr), '.');
}

TEST(Nttont, EachLetterNamesItsOwnSet) {
    for (const char *p = "ACGTMRWSYKVHDBN"; *p; ++p) {
        const char s[2] = {*p, 0};
        EXPECT_EQ(nttont(s), *p);
    }
}

TEST(AminoNames, OneToThreeAndBack) {
    const char *codes = "ABCDEFGHIKLMNPQRSTVWYZ";
    const char *names[] = {"Ala", "Asx", "Cys", "Asp", "Glu", "Phe", "Gly", "His", "Ile", "Lys", "Leu",
                           "Met", "Asn", "Pro", "Gln", "Arg", "Ser", "Thr", "Val", "Trp", "Tyr", "Glx"};
    for (int i = 0; codes[i]; ++i) {
        const char lower = static_cast<char>(codes[i] - 'A' + 'a');
        // The lookups return C strings, so the single letter needs a terminator to be compared.
        const char one[2] = {codes[i], 0};
        EXPECT_STREQ(aa1toaa3(codes[i]), names[i]);
        EXPECT_STREQ(aa1toaa3(lower), names[i]);
        EXPECT_STREQ(aa1toaa1(lower), one);
        EXPECT_STREQ(aa3toaa1(names[i]), one);
    }
    EXPECT_STREQ(aa1toaa3('$'), "Stp");
    EXPECT_STREQ(aa1toaa3(' '), "   ");
    EXPECT_STREQ(aa1toaa1('$'), "$");
    EXPECT_STREQ(aa1toaa1(' '), " ");
}

TEST(AminoNames, NotCodes) {
    // '*' is no code here; the stop is written '$'. The fallback keeps the usual width, three
    // characters or one.
    for (int c : std::initializer_list<int>{'J', 'O', 'U', 'X', '*', 'j', 'x', '?', 0, 255, -1, 300}) {
        EXPECT_STREQ(aa1toaa3(c), "???") << c;
        EXPECT_STREQ(aa1toaa1(c), "?") << c;
    }
}

TEST(AminoNames, ThreeToOneCases) {
    struct Case { const char *in; const char *out; } cases[] = {
        {"ALA", "A"}, {"Ala", "A"}, {"ala", "A"}, {"aLa", "A"}, {"Stp", "$"}, {"STP", "$"},
        {"   ", " "}, {"Xaa", "?"}, {"Ala ", "?"}, {"Al", "?"}, {"", "?"}, {"Alanine", "?"},
        {"GLX", "Z"}, {"asx", "B"},
    };
    // Case is ignored but the whole string must match, so "Al", "Ala " and "Alanine" all fail.
    for (const auto &c : cases) EXPECT_STREQ(aa3toaa1(c.in), c.out) << '"' << c.in << '"';
    EXPECT_STREQ(aa3toaa1(nullptr), "?");
}

TEST(Hydrophobicity, Table) {
    struct Case { int c; double v; } cases[] = {
        {'I', 9.0}, {'i', 9.0}, {'V', 8.7}, {'L', 8.2}, {'F', 7.2}, {'C', 7.0}, {'M', 6.4},
        {'A', 6.3}, {'T', 3.8}, {'S', 3.6}, {'W', 3.6}, {'Y', 3.2}, {'P', 2.9}, {'G', 4.1},
        {'H', 1.3}, {'D', 1.0}, {'E', 1.0}, {'N', 1.0}, {'Q', 1.0}, {'B', 1.0}, {'Z', 1.0},
        {'K', 0.6}, {'R', 0.0}, {'X', 4.5}, {'x', 4.5}, {'*', -1.0}, {'J', -1.0}, {'$', -1.0},
        {0, -1.0}, {-5, -1.0}, {1000, -1.0},
    };
    // -1.0 marks a character without a value. Zero cannot serve for that, since R really scores
    // 0.0.
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(aa1tohydrophobicity(c.c), c.v) << c.c;
}

TEST(PtIndex, Rulers) {
    // The left margin is indent + 1 blanks, and there is one row per digit of n, read downwards:
    // column 12 shows 1 above 2.
    EXPECT_EQ(captured_ruler(2, 12), "   000000000111\n   123456789012\n");
    EXPECT_EQ(captured_ruler(0, 9), " 123456789\n");
    EXPECT_EQ(captured_ruler(2, 0), "");
    EXPECT_EQ(captured_ruler(2, -4), "");
    EXPECT_EQ(captured_ruler(0, 10), " 0000000001\n 1234567890\n");

    const std::string hundred = captured_ruler(1, 100);
    const std::string pad = "  ";
    std::string hundreds = pad + std::string(99, '0') + "1\n";
    std::string tens = pad, units = pad;
    for (int j = 1; j <= 100; ++j) {
        // The second % 10 drops the hundreds: position 57 gives 5, and position 100 gives 10 % 10
        // = 0.
        tens += static_cast<char>('0' + j / 10 % 10);
        units += static_cast<char>('0' + j % 10);
    }
    EXPECT_EQ(hundred, hundreds + tens + "\n" + units + "\n");
}
