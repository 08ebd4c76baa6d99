// Alignment rows to CIGAR, MD and edit distance.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vesk;

namespace {

struct Result {
    std::string cigar;
    std::string md;
    int edits;
};

// Runs align_to_cigar into buffers of exactly the room the header states
// (three characters per column plus eight), followed by guard bytes that
// must stay untouched.
Result run(const std::string &read, const std::string &ref) {
    const size_t columns = std::min(read.size(), ref.size());
    const size_t room = 3 * columns + 8;
    const size_t guard = 64;
    std::vector<char> cigar(room + guard, '#'), md(room + guard, '#');
    Result r;
    r.edits = align_to_cigar(read.c_str(), ref.c_str(), cigar.data(), md.data());
    for (size_t i = room; i < room + guard; ++i) {
        EXPECT_EQ(cigar[i], '#') << "CIGAR written past its room for " << read << " / " << ref;
        EXPECT_EQ(md[i], '#') << "MD written past its room for " << read << " / " << ref;
        if (cigar[i] != '#' || md[i] != '#') break;
    }
    r.cigar = cigar.data();
    r.md = md.data();
    return r;
}

// The MD value a straightforward reading of the SAM rules gives.
std::string naive_md(const std::string &read, const std::string &ref) {
    std::string md;
    int equal = 0;
    bool in_deletion = false;
    for (size_t i = 0; i < read.size() && i < ref.size(); ++i) {
        const char r = read[i], g = ref[i];
        if (r == g) {
            if (r != '-') ++equal;
            in_deletion = false;
        } else if (r == '-') {
            if (!in_deletion) md += std::to_string(equal) + "^";
            md += g;
            equal = 0;
            in_deletion = true;
        } else if (g == '-') {
            in_deletion = false;
        } else {
            md += std::to_string(equal) + g;
            equal = 0;
            in_deletion = false;
        }
    }
    return md + std::to_string(equal);
}

}  // namespace

TEST(AlignToCigar, Cases) {
    struct Case { const char *read, *ref, *cigar, *md; int edits; } cases[] = {
        {"ACGT", "ACGT", "4M", "4", 0},
        {"ACGT", "AGGT", "4M", "1G2", 1},
        {"AC-GT", "ACTGT", "2M1D2M", "2^T2", 1},
        {"ACTGT", "AC-GT", "2M1I2M", "4", 1},
        {"A--T", "AGCT", "1M2D1M", "1^GC1", 2},
        {"TCG", "ACG", "3M", "0A2", 1},
        {"-CG", "ACG", "1D2M", "0^A2", 1},
        {"A-C", "A-C", "1M1P1M", "2", 0},
        {"A-GT-", "AC-TA", "1M1D1I1M1D", "1^C1^A0", 3},
        {"ACGTAC", "ACG", "3M", "3", 0},
        {"ACG", "ACGTAC", "3M", "3", 0},
        {"acgt", "ACGT", "4M", "0A0C0G0T0", 4},
        {"A-T", "AGC", "1M1D1M", "1^G0C0", 2},          // mismatch right after a deletion: count 0
        {"A--G", "AT-G", "1M1D1P1M", "1^T1", 1},         // a P column ends the '^' group...
        {"A---G", "AT-CG", "1M1D1P1D1M", "1^T0^C1", 2},  // ...so the next D opens a new one
        {"AAAAAAAAAAAAC", "AAAAAAAAAAAAG", "13M", "12G0", 1},
        {"-", "A", "1D", "0^A0", 1},
        {"A", "-", "1I", "0", 1},
    };
    for (const auto &c : cases) {
        const Result r = run(c.read, c.ref);
        EXPECT_EQ(r.cigar, c.cigar) << c.read << " / " << c.ref;
        EXPECT_EQ(r.md, std::string("MD:Z:") + c.md) << c.read << " / " << c.ref;
        EXPECT_EQ(r.edits, c.edits) << c.read << " / " << c.ref;
    }
}

TEST(AlignToCigar, EmptyRowsGiveOnlyThePrefix) {
    for (const auto &[read, ref] : {std::pair{"", "ACGT"}, {"ACGT", ""}, {"", ""}}) {
        char cigar[16] = "junk", md[16] = "junk";
        EXPECT_EQ(align_to_cigar(read, ref, cigar, md), 0);
        EXPECT_STREQ(cigar, "");
        EXPECT_STREQ(md, "MD:Z:");
    }
}

// The MD value of alternating mismatch and deletion columns needs more than
// two characters per column: T-T-T- over ACACAC gives 0A0^C0A0^C0A0^C0,
// 22 bytes with prefix and NUL for 6 columns. run() checks it stays within
// three per column plus eight.
TEST(AlignToCigar, WorstCaseRoomIsThreePerColumnPlusEight) {
    const Result r = run("T-T-T-", "ACACAC");
    EXPECT_EQ(r.md, "MD:Z:0A0^C0A0^C0A0^C0");
    EXPECT_EQ(r.md.size() + 1, 22u);
    EXPECT_EQ(r.cigar, "1M1D1M1D1M1D");

    // Every alignment of up to 7 columns over the five column kinds (equal,
    // mismatch, deletion, insertion, gap in both), each checked for room by run().
    const char *kind_read[] = {"A", "C", "-", "A", "-"};
    const char *kind_ref[] = {"A", "G", "T", "-", "-"};
    size_t longest_md = 0;
    for (int n = 1; n <= 7; ++n) {
        int total = 1;
        for (int i = 0; i < n; ++i) total *= 5;
        for (int code = 0; code < total; ++code) {
            std::string read, ref;
            for (int i = 0, k = code; i < n; ++i, k /= 5) {
                read += kind_read[k % 5];
                ref += kind_ref[k % 5];
            }
            const Result res = run(read, ref);
            ASSERT_EQ(res.md, "MD:Z:" + naive_md(read, ref)) << read << " / " << ref;
            if (n == 7) longest_md = std::max(longest_md, res.md.size());
        }
    }
    EXPECT_GT(longest_md + 1, 2u * 7 + 8);  // the two-per-column room would not do
}

TEST(AlignToCigar, RandomRowsAgreeWithNaiveMdAndCounts) {
    std::mt19937 rng(20240531);
    const char alphabet[] = "ACGT-";
    for (int round = 0; round < 2000; ++round) {
        const int n = static_cast<int>(rng() % 40) + 1;
        std::string read, ref;
        for (int i = 0; i < n; ++i) {
            read += alphabet[rng() % 5];
            ref += alphabet[rng() % 5];
        }
        const Result r = run(read, ref);
        int edits = 0, cigar_columns = 0;
        for (int i = 0; i < n; ++i) edits += read[i] != ref[i];
        for (size_t i = 0; i < r.cigar.size();) {
            size_t used = 0;
            cigar_columns += std::stoi(r.cigar.substr(i), &used);
            i += used + 1;
        }
        ASSERT_EQ(r.md, "MD:Z:" + naive_md(read, ref)) << read << " / " << ref;
        ASSERT_EQ(r.edits, edits) << read << " / " << ref;
        ASSERT_EQ(cigar_columns, n) << r.cigar;
    }
}
