// Genetic code, translation and single-base substitution effects.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

using namespace vesk;

namespace {

// The standard code (NCBI table 1) in TCAG order.
char standard_code(const std::string &codon) {
    static const char *bases = "TCAG";
    static const char *aas = "FFLLSSSSYY$$CC$WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";
    int index = 0;
    // The codon is read as a base-4 number with T=0, C=1, A=2, G=3: ATG gives 2*16 + 0*4 + 3 = 35,
    // which is 'M'. Only upper-case A, C, G and T may come in, since strchr finds nothing else to
    // subtract from.
    for (char c : codon) index = index * 4 + static_cast<int>(std::strchr(bases, c) - bases);
    return aas[index];
}

const std::map<char, std::string> kIupac = {
    {'A', "A"},   {'C', "C"},   {'G', "G"},   {'T', "T"},   {'R', "AG"},
    {'Y', "CT"},  {'S', "CG"},  {'W', "AT"},  {'K', "GT"},  {'M', "AC"},
    {'B', "CGT"}, {'D', "AGT"}, {'H', "ACT"}, {'V', "ACG"}, {'N', "ACGT"},
};

// The table the rule yields: every IUPAC codon whose plain codons agree on one
// amino acid (or are all stops), or give exactly {N, D} (B) or {Q, E} (Z).
std::map<int32_t, std::pair<std::string, char>> derived_table() {
    std::map<int32_t, std::pair<std::string, char>> table;
    for (const auto &[x, xs] : kIupac)
        for (const auto &[y, ys] : kIupac)
            for (const auto &[z, zs] : kIupac) {
                // The set merges equal results, so its size tells whether the plain codons agree.
                // TAR expands to TAA and TAG and leaves just '$'; RAY leaves N and D and becomes
                // B.
                std::set<char> aas;
                for (char a : xs)
                    for (char b : ys)
                        for (char c : zs) aas.insert(standard_code({a, b, c}));
                char aa = 0;
                if (aas.size() == 1) aa = *aas.begin();
                else if (aas == std::set<char>{'N', 'D'}) aa = 'B';
                else if (aas == std::set<char>{'Q', 'E'}) aa = 'Z';
                // The key is the codon as a base-26 number, so no two codons share one: ATG gives
                // 0*676 + 19*26 + 6 = 500. The map sorts by it, which gives the order the table is
                // compared in. Codons with mixed results get no entry.
                if (aa) table[(x - 'A') * 676 + (y - 'A') * 26 + (z - 'A')] = {{x, y, z}, aa};
            }
    return table;
}

std::string run_translate(std::string seq, int frame) {
    const char *p = translate(seq.data(), frame);
    return p ? p : "<none>";
}

struct SnpResult {
    int code;
    char before, after;
    std::string seq;
    std::string out;
};

SnpResult run_csnp(std::string seq, int first, int last, int pos, const char *allele) {
    SnpResult r{};
    // The 'z' is not a value csnp is expected to give, so an output it leaves unset shows up in
    // the comparison.
    r.before = r.after = 'z';
    // The capture has to be ended by GetCapturedStdout before another can start, so nothing may
    // return in between.
    testing::internal::CaptureStdout();
    r.code = csnp(seq.data(), first, last, pos, allele, &r.before, &r.after);
    r.out = testing::internal::GetCapturedStdout();
    r.seq = seq;
    return r;
}

}  // namespace

TEST(TranTable, MatchesTheRuleRecordForRecord) {
    const auto derived = derived_table();
    // The size is asserted first because the loop steps through the map and the table together for
    // 182 entries.
    ASSERT_EQ(derived.size(), 182u);
    auto it = derived.begin();
    for (int i = 0; i < 182; ++i, ++it) {
        const tran_entry &e = Tran_table[i];
        EXPECT_EQ(e.key, it->first) << i;
        // Comparing four characters includes the terminator, so the codon can be used as a C
        // string.
        EXPECT_EQ(std::string(e.codon, 4), it->second.first + '\0') << i;
        EXPECT_EQ(e.aa, it->second.second) << e.codon;
        if (i > 0) {
            // Strictly rising keys rule out duplicates and give the order a binary search depends
            // on.
            EXPECT_LT(Tran_table[i - 1].key, e.key) << i;
        }
    }
}

TEST(TranTable, EveryCodonFoundByNt2aa) {
    for (const tran_entry &e : Tran_table) EXPECT_EQ(nt2aa(e.codon), e.aa) << e.codon;
}

TEST(CompNt2aa, SignOfKeyDifference) {
    const tran_entry &e = Tran_table[10];
    int32_t lower = e.key - 3, same = e.key, higher = e.key + 7;
    EXPECT_LT(comp_nt2aa(&lower, &e), 0);
    EXPECT_EQ(comp_nt2aa(&same, &e), 0);
    EXPECT_GT(comp_nt2aa(&higher, &e), 0);
    // Subtracting a positive key from INT32_MIN would overflow, so the sign has to come from a
    // comparison or a wider type.
    int32_t extreme = INT32_MIN;
    EXPECT_LT(comp_nt2aa(&extreme, &e), 0);  // no overflow
}

TEST(Nt2aa, Cases) {
    // TRA stands for TAA and TGA, both stops, and gives '$'; TGR mixes a stop with W and gives
    // '?'. X is accepted in the third place but not in the first, and U is not read as T.
    struct Case { const char *codon; char aa; } cases[] = {
        {"ATG", 'M'}, {"atg", 'M'}, {"TAA", '$'}, {"GCN", 'A'}, {"GCX", 'A'}, {"gcx", 'A'},
        {"XCA", '?'}, {"AUG", '?'}, {"RAY", 'B'}, {"SAR", 'Z'}, {"TRA", '$'}, {"TGR", '?'},
        {"TG-", '?'}, {"T G", '?'}, {"NNN", '?'}, {"ZZZ", '?'}, {"TGG", 'W'}, {"ctn", 'L'},
    };
    for (const auto &c : cases) EXPECT_EQ(nt2aa(c.codon), c.aa) << c.codon;
    const char no_terminator[3] = {'A', 'T', 'G'};
    EXPECT_EQ(nt2aa(no_terminator), 'M');
    // With its top bit dropped \xC1 would be 'A' and the codon ATG, so this catches a lookup that
    // masks the byte.
    const char high_bytes[3] = {'\xC1', 'T', 'G'};
    EXPECT_EQ(nt2aa(high_bytes), '?');
}

TEST(Translate, SixFrames) {
    // Bases left over at the end give one X: frame 2 reads TGG, CCT and then AA, hence "WPX". If
    // the frame's start leaves no base at all, the protein is empty, as for "AT" in frame 3.
    struct Case { const char *seq; int frame; const char *protein; } cases[] = {
        {"ATGGCCTAA", 1, "MA*"}, {"ATGGCCTAA", 2, "WPX"}, {"ATGGCCTAA", 3, "GLX"},
        {"ATGGCCTAA", -1, "LGH"}, {"ATGGCCTAA", -2, "RPX"}, {"ATGGCCTAA", -3, "*AX"},
        {"AT", 1, "X"}, {"AT", 2, "X"}, {"AT", 3, ""}, {"AT", -1, ""}, {"AT", -2, "X"}, {"AT", -3, "X"},
        {"", 1, ""}, {"", -1, ""}, {"atggcntaR", 1, "MA*"}, {"atggcntaH", 1, "MAX"}, {"AUGGCC", 1, "XA"},
    };
    for (const auto &c : cases) EXPECT_EQ(run_translate(c.seq, c.frame), c.protein) << c.seq << " " << c.frame;
}

// Frame -f starts at (L - f + 1) mod 3 on the reverse complement, and so
// reads on the other strand the triplets that forward frame f reads.
TEST(Translate, NegativeFrameOffsetsCoverTheForwardTriplets) {
    struct Case { size_t len; size_t offsets[3]; } cases[] = {{9, {0, 2, 1}}, {10, {1, 0, 2}}, {11, {2, 1, 0}}};
    std::mt19937 rng(3);
    for (const auto &c : cases) {
        std::string seq;
        for (size_t i = 0; i < c.len; ++i) seq += "ACGT"[rng() % 4];
        std::string rc = seq;
        rev_comp(rc.data());
        for (int f = 1; f <= 3; ++f) {
            const std::string negative = run_translate(seq, -f);
            // For length 10 and frame -1 the offset is (10 - 1 + 1) mod 3 = 1. Three consecutive
            // lengths cover each remainder the formula can meet.
            EXPECT_EQ(negative, run_translate(rc.substr(c.offsets[f - 1]), 1)) << c.len << " " << f;

            std::string forward_triplets;  // each full forward triplet, reverse-complemented, last first
            for (size_t at = static_cast<size_t>(f - 1); at + 3 <= c.len; at += 3) {
                std::string t = seq.substr(at, 3);
                rev_comp(t.data());
                forward_triplets.insert(forward_triplets.begin(), run_translate(t, 1)[0]);
            }
            // Only the leading part is compared, since the negative frame may end in an X for
            // leftover bases. With length 10 and f = 2 the reverse complement is read from 0,
            // giving three triplets and one spare base.
            EXPECT_EQ(negative.substr(0, forward_triplets.size()), forward_triplets) << c.len << " " << f;
        }
    }
}

TEST(Translate, NegativeFrameLeavesReverseComplementInPlace) {
    char seq[] = "ATGGCCTAA";
    EXPECT_STREQ(translate(seq, -1), "LGH");
    EXPECT_STREQ(seq, "TTAGGCCAT");
    EXPECT_STREQ(translate(seq, -1), "MA*");  // back on the first strand
    EXPECT_STREQ(seq, "ATGGCCTAA");
}

TEST(Translate, BadFramesAndNullGiveNone) {
    for (int frame : {0, 4, -4, 100}) {
        char seq[] = "ATGGCC";
        EXPECT_EQ(translate(seq, frame), nullptr) << frame;
        // The frame is checked before any reversal, so even -4 leaves the sequence as it was.
        EXPECT_STREQ(seq, "ATGGCC");
    }
    EXPECT_EQ(translate(nullptr, 1), nullptr);
}

TEST(Translate, LongSequenceGrowsBufferAndMatchesCodonByCodon) {
    std::mt19937 rng(7);
    const char *letters = "ACGTNRYacgt";
    std::string seq;
    // The two extra letters make the frames end differently: frames 1 and 2 have two and one
    // letters over and end in X, while frame 3 divides evenly into 400'000 codons.
    for (int i = 0; i < 1'200'000 + 2; ++i) seq += letters[rng() % 11];
    for (int frame : {1, 2, 3}) {
        std::string expected;
        for (size_t at = static_cast<size_t>(frame - 1); at < seq.size(); at += 3) {
            if (at + 3 > seq.size()) { expected += 'X'; break; }
            const char aa = nt2aa(seq.c_str() + at);
            // translate differs from nt2aa only in these two signs; B and Z pass through
            // unchanged.
            expected += aa == '$' ? '*' : aa == '?' ? 'X' : aa;
        }
        EXPECT_EQ(run_translate(seq, frame), expected) << frame;
    }
}

TEST(Csnp, EffectCodes) {
    // Positions count from 1. At 5, T turns GCC into GTC, A to V, code 1. A stop that is lost
    // gives 4, a position before the region 5 and one after it 6. An allele that is not one
    // character gives 2, and N gives -1; in both cases the old amino acid is reported and the
    // sequence stays unchanged. Otherwise the allele is stored as given, lower case included.
    struct Case { int pos; const char *allele; int code; char before, after; const char *seq_after; } cases[] = {
        {5, "T", 1, 'A', 'V', "ATGGTCTAA"},
        {6, "T", 0, 'A', 'A', "ATGGCTTAA"},
        {8, "G", 0, '$', '$', "ATGGCCTGA"},
        {7, "C", 4, '$', 'Q', "ATGGCCCAA"},
        {10, "A", 6, 0, 0, "ATGGCCTAA"},
        {0, "A", 5, 0, 0, "ATGGCCTAA"},
        {5, "AT", 2, 'A', 0, "ATGGCCTAA"},
        {5, "", 2, 'A', 0, "ATGGCCTAA"},
        {5, "-", 2, 'A', 0, "ATGGCCTAA"},
        {5, "N", -1, 'A', 0, "ATGGCCTAA"},
        {2, "a", 1, 'M', 'K', "AaGGCCTAA"},
        {4, "T", 1, 'A', 'S', "ATGTCCTAA"},
        {6, "A", 0, 'A', 'A', "ATGGCATAA"},
    };
    for (const auto &c : cases) {
        const SnpResult r = run_csnp("ATGGCCTAA", 1, 9, c.pos, c.allele);
        EXPECT_EQ(r.code, c.code) << c.pos << c.allele;
        EXPECT_EQ(r.before, c.before) << c.pos << c.allele;
        EXPECT_EQ(r.after, c.after) << c.pos << c.allele;
        EXPECT_EQ(r.seq, c.seq_after) << c.pos << c.allele;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the codon lines to another test.
        EXPECT_EQ(r.out.rfind("csnp: strlen(seq)=9\ncsnp: snp_pos=" + std::to_string(c.pos) + "\n", 0), 0u) << r.out;
    }
    const SnpResult stop = run_csnp("ATGTGGTAA", 1, 9, 6, "A");  // TGG -> TGA
    EXPECT_EQ(stop.code, 3);
    EXPECT_EQ(stop.before, 'W');
    EXPECT_EQ(stop.after, '$');
}

TEST(Csnp, ProgressLines) {
    EXPECT_EQ(run_csnp("ATGGCCTAA", 1, 9, 5, "T").out,
              "csnp: strlen(seq)=9\ncsnp: snp_pos=5\ncsnp 1:GCC\ncsnp 2:GTC\n");
    // The first codon line appears before the allele is judged and the second only after a
    // substitution; a position outside the region prints neither.
    EXPECT_EQ(run_csnp("ATGGCCTAA", 1, 9, 5, "AT").out, "csnp: strlen(seq)=9\ncsnp: snp_pos=5\ncsnp 1:GCC\n");
    EXPECT_EQ(run_csnp("ATGGCCTAA", 1, 9, 12, "T").out, "csnp: strlen(seq)=9\ncsnp: snp_pos=12\n");
}

TEST(Csnp, PhaseFollowsTheCodingStart) {
    // Coding region from 3: codons GGC CTA A..; position 6 is the first base of CTA.
    const SnpResult r = run_csnp("ATGGCCTAA", 3, 8, 6, "T");
    // Counted from the sequence start, position 6 would be the third base of GCC. Counted from 3
    // it is three bases in, so CTA becomes TTA.
    EXPECT_EQ(r.out, "csnp: strlen(seq)=9\ncsnp: snp_pos=6\ncsnp 1:CTA\ncsnp 2:TTA\n");
    EXPECT_EQ(r.code, 0);  // Leu to Leu
    EXPECT_EQ(r.before, 'L');
}

TEST(Csnp, OutsideTheTableBothTimesIsUnchanged) {
    const SnpResult r = run_csnp("ATGNNNTAA", 1, 9, 4, "A");
    // NNN and ANN both give '?', and equal results count as no change.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.before, '?');
    EXPECT_EQ(r.after, '?');
}

// The last codon of a coding region cut short by the sequence's end cannot be
// judged: code 2, nothing read or written past the end.
TEST(Csnp, CodonPastTheEndOfTheSequence) {
    const char *text = "ATGGCCTA";
    char *seq = new char[9];  // exact size, so reading past it shows under the address sanitizer
    std::memcpy(seq, text, 9);
    char before = 'z', after = 'z';
    testing::internal::CaptureStdout();
    // Position 8 lies inside the region, but its codon needs bases 7 to 9 and the sequence has
    // only 8. No codon line is printed, and both outputs are set to 0 instead of keeping 'z'.
    const int code = csnp(seq, 1, 9, 8, "G", &before, &after);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 2);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, 0);
    EXPECT_STREQ(seq, text);
    EXPECT_EQ(out, "csnp: strlen(seq)=8\ncsnp: snp_pos=8\n");
    delete[] seq;
}
