// Substitution (scoring) matrices in the layout of the BLAST matrix files.
//
// A file holds '#' comment lines, a header line naming the column symbols and
// one data line per row symbol: the symbol, then one integer per column. The
// table is 27 x 27, indexed directly by letter (A = 0 ... Z = 25) with 26 for
// every other symbol, so a lookup is two index computations and no search.
// Entries the file does not give hold -9999. Only the first 27 header symbols
// are taken as columns; the rest of a longer header is ignored.
#include "vesk_lib.h"
#include "vesk_config.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vesk {
namespace {

constexpr int kSymbols = 27;
constexpr int kMissing = -9999;
const char *const kDelims = " \t\n\r";

int symbol_index(char c) {
    const int u = std::toupper(static_cast<unsigned char>(c));
    return (u >= 'A' && u <= 'Z') ? u - 'A' : kSymbols - 1;
}

bool path_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The path as given when it exists; otherwise the named matrix in the matrix
// directory ($BLASTMAT, or the site's default): nt/NUC.4.4 for DNA, else
// aa/ and the upper-cased name. Empty when nothing is there.
std::string matrix_path(const char *name) {
    if (path_exists(name)) return name;
    std::string upper(name);
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char *env = std::getenv("BLASTMAT");
    const std::string dir = env ? env : std::string(VESK_SITE_ROOT) + "/linux/CORE/VESK_LIB/matrix";
    const std::string path = upper == "DNA" ? dir + "/nt/NUC.4.4" : dir + "/aa/" + upper;
    return path_exists(path) ? path : std::string();
}

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The caller releases the table with free(), so it is built with malloc and
// owned here until it is handed over.
struct Table {
    int **rows = nullptr;
    Table() {
        rows = static_cast<int **>(std::calloc(kSymbols, sizeof(int *)));
        if (!rows) return;
        for (int r = 0; r < kSymbols; ++r) {
            rows[r] = static_cast<int *>(std::malloc(kSymbols * sizeof(int)));
            if (!rows[r]) {
                release();
                return;
            }
            for (int c = 0; c < kSymbols; ++c) rows[r][c] = kMissing;
        }
    }
    ~Table() { release(); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    void release() {
        if (!rows) return;
        for (int r = 0; r < kSymbols; ++r) std::free(rows[r]);
        std::free(rows);
        rows = nullptr;
    }
    int **hand_over() {
        int **t = rows;
        rows = nullptr;
        return t;
    }
};

// The decimal integer at the start of a token, clamped to int; 0 when the
// token does not begin with one.
int token_value(const char *token) {
    const long v = std::strtol(token, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Column indices of the header line, at most 27 of them.
std::vector<int> header_columns(char *line) {
    std::vector<int> columns;
    while (const char *token = strtoken(line, kDelims)) {
        if (static_cast<int>(columns.size()) == kSymbols) break;
        columns.push_back(symbol_index(token[0]));
    }
    return columns;
}

// Stores one data line; false when it has fewer values than there are columns.
bool read_row(char *line, const std::vector<int> &columns, int **rows) {
    const char *symbol = strtoken(line, kDelims);
    if (!symbol) return false;
    const int row = symbol_index(symbol[0]);
    for (int column : columns) {
        const char *token = strtoken(line, kDelims);
        if (!token) return false;
        rows[row][column] = token_value(token);
    }
    return true;
}

}  // namespace

int **read_mtx(const char *name) {
    if (!name) return nullptr;
    const std::string path = matrix_path(name);
    if (path.empty()) return nullptr;
    File fp(std::fopen(path.c_str(), "r"));
    if (!fp) return nullptr;

    // One byte beyond the line buffer: strtoken moves a lone token one place right.
    std::vector<char> line(LINE_BUFFER_SIZE + 1);
    int len;
    while ((len = nexttext(line.data(), fp.get())) > 0 && line[0] == '#') {
    }
    if (len == 0) return nullptr;

    Table table;
    if (!table.rows) return nullptr;
    const std::vector<int> columns = header_columns(line.data());
    while (nexttext(line.data(), fp.get()) > 0)
        if (!read_row(line.data(), columns, table.rows)) return nullptr;
    return table.hand_over();
}

int aa_wt(int **mtx, char a, char b) {
    if (!mtx) return kMissing;
    // J, O and U have no row of their own in the usual matrices: score them as X.
    auto index = [](char c) {
        const int u = std::toupper(static_cast<unsigned char>(c));
        return symbol_index(u == 'J' || u == 'O' || u == 'U' ? 'X' : static_cast<char>(u));
    };
    return mtx[index(a)][index(b)];
}

}  // namespace vesk
