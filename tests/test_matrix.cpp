// Scoring-matrix loader: file lookup, the BLAST matrix layout, failures, and
// the real matrices linked into the site root.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// The value a cell keeps when the file gives no score for it, and also what aa_wt returns for a
// null matrix.
constexpr int kMissing = -9999;

// Frees a matrix as 27 separately allocated rows plus the table that points to them. The rows go
// first because their addresses are held in the table. unique_ptr skips the deleter for a null
// pointer, so a failed load needs no check here.
struct MatrixFree {
    void operator()(int **m) const {
        for (int r = 0; r < 27; ++r) std::free(m[r]);
        std::free(m);
    }
};
using Matrix = std::unique_ptr<int *, MatrixFree>;

// Takes ownership of what read_mtx returns; a failed load becomes an empty pointer that tests as
// false.
Matrix load(const std::string &name) { return Matrix(read_mtx(name.c_str())); }

// Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the statement, so
// the text is on disk before a following load, and an existing file is replaced.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lower-case letters also give 26 here, so the expected row and column are named in upper case
// even where the file text is not.
int idx(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' : 26; }

// Each test runs in a fresh directory of its own, BLASTMAT unset.
class Matrices : public ::testing::Test {
protected:
    // Making the fresh directory current lets relative names such as "m" resolve inside it.
    // mkdtemp fills in the X's in place, hence the writable string.
    void SetUp() override {
        old_cwd_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "vesk_matrix_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        // The environment outlives a test, so this also clears a value set by an earlier one.
        unsetenv("BLASTMAT");
    }
    void TearDown() override {
        // Leave the directory before deleting it; the error_code overload keeps a failed cleanup
        // from throwing.
        fs::current_path(old_cwd_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path old_cwd_, dir_;
};

TEST_F(Matrices, EntriesTheFileGivesAndMinus9999Elsewhere) {
    write_file("m", "# a comment\n#another\nA R *\nA 4 -1 0\n");
    const Matrix m = load("m");
    ASSERT_TRUE(m);
    for (int r = 0; r < 27; ++r)
        for (int c = 0; c < 27; ++c) {
            int want = kMissing;
            if (r == 0 && c == 0) want = 4;
            if (r == 0 && c == idx('R')) want = -1;
            if (r == 0 && c == 26) want = 0;
            EXPECT_EQ(m.get()[r][c], want) << r << "," << c;
        }
}

TEST_F(Matrices, LayoutVariantsThatLoad) {
    // A row's first token names the row and the rest are values in header order. In "# c 5 6"
    // under "A R", '#' selects row 26, "c" reads as 0 for column A, 5 goes to column R and 6 is
    // left over.
    struct Case { const char *text; char row, col; int value; } cases[] = {
        {"\n\n   A  R\nA 1 2\nR 3 4\n", 'R', 'A', 3},          // empty lines skipped
        {"A\tR\r\na\t1\t2\r\nr 3 4\r\n", 'R', 'R', 4},        // tabs, CR line ends, lower case
        {"Cys Ser\nSer 7 8\n", 'S', 'C', 7},                   // first character counts
        {"A R\nA +5 -6 9 9\n", 'A', 'R', -6},                  // sign; extra values ignored
        {"A R\nA 12abc x\n", 'A', 'A', 12},                    // leading number; none gives 0
        {"A R\nA 1 x\n", 'A', 'R', 0},
        {"A R\nA 99999999999 -99999999999\n", 'A', 'A', INT_MAX},  // clamped
        {"A R\nA 99999999999 -99999999999\n", 'A', 'R', INT_MIN},
        {"A * -\nA 1 2 3\n", 'A', '*', 3},                     // non-letters share index 26
        {"A R\nA 1 2\n* 5 6\n- 7 8\n", '*', 'A', 7},          // ... the last one wins
        {"A R\nA 1 2\n# c 5 6\n", '*', 'R', 5},                // a late '#' line is a row
        {"  # A\nA 1 2\n", 'A', '*', 1},                         // '#' only in column one
        {"  # A\nA 1 2\n", 'A', 'A', 2},
    };
    for (const auto &c : cases) {
        write_file("m", c.text);
        const Matrix m = load("m");
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(m.get()[idx(c.row)][idx(c.col)], c.value) << c.text;
    }
}

TEST_F(Matrices, IncompleteFilesGiveNone) {
    // One short row rejects the whole matrix, even after complete rows. "# late" supplies a row
    // symbol and one value where the header "A R" needs two.
    const char *texts[] = {
        "",                          // empty
        "\n\n",                      // only empty lines
        "# only\n# comments\n",      // nothing but comments
        "A R N\nA 1 2 3\nR 1 2\n",   // a data line one value short
        "A R\nA 1 2\n# late\n",      // a late comment line with too few tokens
    };
    for (const char *text : texts) {
        write_file("m", text);
        EXPECT_FALSE(load("m")) << '"' << text << '"';
    }
    EXPECT_FALSE(load("no_such_matrix"));
    fs::create_directory("adir");
    EXPECT_FALSE(load("adir"));
    // Called directly because load would build a std::string from the null pointer, which is
    // undefined.
    EXPECT_FALSE(read_mtx(nullptr));
}

TEST_F(Matrices, HeaderBeyond27SymbolsUsesTheFirst27) {
    // 26 letters, '*', then three more symbols that would all land on index 26.
    std::string header = "ABCDEFGHIJKLMNOPQRSTUVWXYZ*123";
    // Column i holds i + 1, so '*' carries 27 and the final '3' carries 30; the value found at
    // index 26 tells which symbol was stored there.
    std::string head, row = "A";
    for (size_t i = 0; i < header.size(); ++i) {
        head += std::string(" ") + header[i];
        row += " " + std::to_string(i + 1);
    }
    write_file("m", head + "\n" + row + "\n");
    Matrix m = load("m");
    ASSERT_TRUE(m);
    EXPECT_EQ(m.get()[0][0], 1);
    EXPECT_EQ(m.get()[0][25], 26);
    EXPECT_EQ(m.get()[0][26], 27);  // '*', not one of the symbols past it

    // 27 values are enough for such a header.
    row = "B";
    for (int i = 1; i <= 27; ++i) row += " " + std::to_string(-i);
    write_file("m", head + "\n" + row + "\n");
    m = load("m");
    ASSERT_TRUE(m);
    EXPECT_EQ(m.get()[1][26], -27);
}

// Each file holds one distinct score, so the value read back identifies the file that was opened.
TEST_F(Matrices, NamesAreLookedUpInTheMatrixDirectory) {
    fs::create_directories("mat/aa");
    fs::create_directories("mat/nt");
    write_file("mat/aa/BLOSUM62", "A\nA 101\n");
    write_file("mat/nt/NUC.4.4", "A\nA 202\n");
    setenv("BLASTMAT", (dir_ / "mat").c_str(), 1);
    struct Case { const char *name; int value; } cases[] = {
        {"blosum62", 101}, {"BLOSUM62", 101}, {"Blosum62", 101},
        {"dna", 202},      {"Dna", 202},      {"DNA", 202},
    };
    for (const auto &c : cases) {
        const Matrix m = load(c.name);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m.get()[0][0], c.value) << c.name;
    }
    EXPECT_FALSE(load("pam30"));

    // A file under the name as given comes first, whatever its case.
    write_file("blosum62", "A\nA 303\n");
    // The lower-case name now matches the file in the current directory (303), while the
    // upper-case one still falls through to the matrix directory (101). This relies on a
    // case-sensitive file system.
    EXPECT_EQ(load("blosum62").get()[0][0], 303);
    EXPECT_EQ(load("BLOSUM62").get()[0][0], 101);
    EXPECT_EQ(load((dir_ / "mat/aa/BLOSUM62").string()).get()[0][0], 101);
}

// All 25 scores differ, so swapped arguments show up: A,R is 2 but R,A is 6. U,W reads row X,
// column W, giving 18, and A,? uses column 26, giving 5. C has no row in the file, so its cell
// stays at kMissing.
TEST_F(Matrices, AaWtIndexesByLetterWithJOUAsX) {
    write_file("m", "A R W X *\nA 1 2 3 4 5\nR 6 7 8 9 10\nW 11 12 13 14 15\nX 16 17 18 19 20\n"
                    "* 21 22 23 24 25\n");
    const Matrix m = load("m");
    ASSERT_TRUE(m);
    struct Case { char a, b; int score; } cases[] = {
        {'a', 'r', 2},  {'A', 'R', 2},  {'r', 'a', 6},  {'U', 'W', 18}, {'w', 'U', 14},
        {'j', 'o', 19}, {'O', 'x', 19}, {'*', 'A', 21}, {'-', 'a', 21}, {'A', '?', 5},
        {'W', 'W', 13}, {'C', 'A', kMissing},
    };
    for (const auto &c : cases) EXPECT_EQ(aa_wt(m.get(), c.a, c.b), c.score) << c.a << c.b;
    EXPECT_EQ(aa_wt(nullptr, 'A', 'A'), kMissing);
}

// BLASTMAT is unset and the current directory is empty, so these names can only be found through
// the site root.
TEST_F(Matrices, RealMatricesOfTheSiteRoot) {
    const Matrix b62 = load("blosum62");
    ASSERT_TRUE(b62) << "BLOSUM62 (package ncbi-data) not linked into the site root";
    struct Case { char a, b; int score; } cases[] = {
        {'A', 'A', 4}, {'W', 'W', 11}, {'a', 'r', -1}, {'*', 'A', -4}, {'*', '*', 1},
        {'U', 'W', -1}, {'J', 'W', -1}, {'B', 'D', 4}, {'Z', 'E', 4},
    };
    for (const auto &c : cases) EXPECT_EQ(aa_wt(b62.get(), c.a, c.b), c.score) << c.a << c.b;

    // For these only a successful load is checked, not the scores.
    for (const char *name : {"BLOSUM45", "BLOSUM50", "BLOSUM80", "BLOSUM90", "PAM30", "PAM70", "PAM250"})
        EXPECT_TRUE(load(name)) << name;

    const Matrix nuc = load("dna");
    ASSERT_TRUE(nuc) << "NUC.4.4 missing from the site root";
    struct NucCase { char a, b; int score; } nuc_cases[] = {
        {'A', 'A', 5}, {'A', 'T', -4}, {'G', 'S', 1}, {'N', 'N', -1}, {'W', 'A', 1}, {'B', 'V', -2},
    };
    for (const auto &c : nuc_cases) EXPECT_EQ(aa_wt(nuc.get(), c.a, c.b), c.score) << c.a << c.b;
}

}  // namespace
