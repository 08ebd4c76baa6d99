// Readers of PSIPRED vertical files and GOR reports.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vesk;

namespace {

// Gives each test a directory of its own and keeps the input files and their streams until the
// test is over, so a test can pass open(...) straight to a reader and never closes anything
// itself.
class StructureTest : public testing::Test {
protected:
    StructureTest() {
        // mkdtemp writes the unique name over the six X's, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk_structure_XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
    }
    ~StructureTest() override {
        // The fixture owns the streams; they are closed before the directory that holds their
        // files is removed.
        for (FILE *f : open_) std::fclose(f);
        std::filesystem::remove_all(dir_);
    }
    FILE *open(const std::string &content) {
        // The number of streams opened so far makes the name unique: in0, in1 and so on.
        const std::string p = dir_ + "/in" + std::to_string(open_.size());
        // The temporary stream is destroyed at the end of this statement, which flushes the text
        // before fopen reads it. Binary mode keeps line ends byte for byte.
        std::ofstream(p, std::ios::binary) << content;
        open_.push_back(std::fopen(p.c_str(), "rb"));
        return open_.back();
    }

    std::string dir_;
    std::vector<FILE *> open_;
};

struct Psipred {
    int result;
    std::string states;  // up to the first NUL (or the '#' fill when unterminated)
    std::vector<float> p1, p2, p3;
};

// One block of the report. Position k in the four state lines belongs to residue k of seq; a state
// line may be shorter than seq.
struct Block {
    std::string seq, helix, sheet, turns, coil;
};

// A GOR report: some preamble, then per block the ruler, the five lines and
// a separator, then the totals line.
std::string gor_report(const std::vector<Block> &blocks) {
    std::string out = "GOR IV prediction\n\n";
    for (const Block &b : blocks) {
        out += "           .   10        .   20\n";
        // Seven blanks, as wide as the labels with their padding below, so that residues and state
        // marks share columns.
        out += "       " + b.seq + "\n";
        out += "HELIX  " + b.helix + "\n";
        out += "SHEET  " + b.sheet + "\n";
        out += "TURNS  " + b.turns + "\n";
        out += "COIL   " + b.coil + "\n";
        out += "\n";
    }
    // The figures are fixed and do not follow from the blocks. GarnierIncompleteReports finds its
    // cut by the text " Residue".
    return out + " Residue totals: H: 1 E: 0 T: 0 C: 4\n";
}

}  // namespace

// The result is the number of residues read, or -1 as soon as a line does not fit. An empty stream
// is a valid 0, while a comment line or an empty line is an error. Letters read before the error
// stay in the buffer: with residue 1 followed by 3, the "C" of the first is still there.
TEST_F(StructureTest, PsipredCases) {
    struct Case {
        const char *name, *content;
        int result;
        const char *states;
    } cases[] = {
        {"two residues", "   1 M C   0.999  0.001  0.001\n   2 K H   0.2 0.7 0.1\n", 2, "CH"},
        {"no final line feed", "1 M C 0.5 0.25 0.25\n2 K E 0.1 0.1 0.8", 2, "CE"},
        {"numbers skip", "1 M C 0.5 0.25 0.25\n3 K E 0.1 0.1 0.8\n", -1, "C"},
        {"at the end from the start", "", 0, ""},
        {"comment line", "# PSIPRED VFORMAT\n\n1 M C 0.5 0.25 0.25\n", -1, ""},
        {"empty line after the residues", "1 M C 0.5 0.25 0.25\n\n", -1, "C"},
        {"missing probability", "1 M C 0.5 0.25\n", -1, ""},
    };
    for (const auto &c : cases) {
        char states[16];
        // The fill shows which bytes the reader wrote and bounds the text when a failed read
        // leaves no terminator.
        std::memset(states, '#', sizeof states);
        float p1[8] = {}, p2[8] = {}, p3[8] = {};
        EXPECT_EQ(read_psipred_ss2(open(c.content), states, p1, p2, p3), c.result) << c.name;
        const std::string got(states, std::strcspn(states, "#"));
        // Only the expected letters are compared, so a case expecting "" makes no claim about what
        // a failed read left behind.
        EXPECT_EQ(got.substr(0, std::strlen(c.states)), c.states) << c.name;
        // A terminator right behind the last residue is required only of a read that succeeds.
        if (c.result >= 0) {
            EXPECT_EQ(std::strlen(states), static_cast<size_t>(c.result)) << c.name;
        }
    }
}

TEST_F(StructureTest, PsipredProbabilitiesInColumnOrder) {
    char states[4];
    // One element per residue and no more: unlike states, the probabilities have no end mark.
    float p1[2], p2[2], p3[2];
    ASSERT_EQ(read_psipred_ss2(open("1 M C 0.999 0.001 0.001\n2 K H 0.2 0.7 0.1\n"), states, p1, p2, p3), 2);
    EXPECT_STREQ(states, "CH");
    // The first row has 0.001 in both later columns; it is the second row, with 0.7 and 0.1, that
    // would show p2 and p3 swapped.
    EXPECT_FLOAT_EQ(p1[0], 0.999f);
    EXPECT_FLOAT_EQ(p1[1], 0.2f);
    EXPECT_FLOAT_EQ(p2[0], 0.001f);
    EXPECT_FLOAT_EQ(p2[1], 0.7f);
    EXPECT_FLOAT_EQ(p3[0], 0.001f);
    EXPECT_FLOAT_EQ(p3[1], 0.1f);
}

// When several lines mark a column, H goes before E, E before T and T before C. In "order of
// states" column 0 has T and C and gives T, column 1 adds E and gives E, columns 2 and 3 have H
// and give H. A column with no mark ends the read with -1, after the letters in front of it were
// stored.
TEST_F(StructureTest, GarnierCases) {
    struct Case {
        const char *name;
        std::vector<Block> blocks;
        int result;
        const char *states;
    } cases[] = {
        {"one block, helix wins over coil", {{"MKVLA", "  H  ", "     ", "     ", "CC CC"}}, 5, "CCHCC"},
        {"every state", {{"MKVLA", "H    ", " E   ", "  T  ", "   CC"}}, 5, "HETCC"},
        {"order of states", {{"MKVL", "  HH", " EEE", "TTT ", "CCCC"}}, 4, "TEHH"},
        {"short state lines read as blank-padded", {{"MKVLA", "H", "", " T", "  CCC"}}, 5, "HTCCC"},
        {"unmarked column", {{"MKVLA", "H    ", "     ", "     ", " C CC"}}, -1, "HC"},
    };
    for (const auto &c : cases) {
        char states[256];
        std::memset(states, '#', sizeof states);
        EXPECT_EQ(read_garnier(open(gor_report(c.blocks)), states), c.result) << c.name;
        // A failed read need not end the text, so just as many bytes as expected are taken.
        EXPECT_EQ(std::string(states, std::strlen(c.states)), c.states) << c.name;
        if (c.result >= 0) {
            EXPECT_EQ(states[c.result], '\0') << c.name;
        }
    }
}

// The second block has to continue at index 50, giving 62 letters in all. Its columns are marked
// both E and C, and E wins.
TEST_F(StructureTest, GarnierTwoBlocks) {
    const std::string seq50(50, 'A'), seq12(12, 'K');
    Block first{seq50, std::string(50, 'H'), std::string(50, ' '), std::string(50, ' '), std::string(50, ' ')};
    Block second{seq12, std::string(12, ' '), std::string(12, 'E'), std::string(12, ' '), std::string(12, 'C')};
    char states[128];
    ASSERT_EQ(read_garnier(open(gor_report({first, second})), states), 62);
    EXPECT_EQ(std::string(states), std::string(50, 'H') + std::string(12, 'E'));
}

TEST_F(StructureTest, GarnierCrLineEnds) {
    std::string report = gor_report({{"MKV", "H  ", " E ", "   ", "  C"}});
    std::string crlf;
    // Each line feed becomes CR LF. The CR must not pass for a column: "MKV" would then have a
    // fourth residue without a mark.
    for (char c : report) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    char states[16];
    ASSERT_EQ(read_garnier(open(crlf), states), 3);
    EXPECT_STREQ(states, "HEC");
}

// A report cut short is incomplete: -1, and nothing written past the letters
// of the blocks that were read whole.
TEST_F(StructureTest, GarnierIncompleteReports) {
    const std::string full = gor_report({{"MKVLA", "HHHHH", "     ", "     ", "     "}});
    const size_t totals = full.find(" Residue");
    // Cutting here leaves the block without its last line. Although the helix line alone would
    // settle each column, nothing may be stored.
    const size_t coil = full.find("COIL");
    struct Case { const char *name; std::string content; size_t written; } cases[] = {
        {"no ruler", "GOR IV prediction\n\nno blocks here\n", 0},
        {"empty stream", "", 0},
        {"ends inside a block", full.substr(0, coil), 0},
        {"ends before the totals line", full.substr(0, totals), 5},
    };
    for (const auto &c : cases) {
        char states[64];
        std::memset(states, '#', sizeof states);
        EXPECT_EQ(read_garnier(open(c.content), states), -1) << c.name;
        // From index written on, each byte must still be the fill. For the report without totals
        // this includes index 5, so a failed read does not even store a terminator.
        for (size_t i = c.written; i < sizeof states; ++i) ASSERT_EQ(states[i], '#') << c.name << " " << i;
    }
}
