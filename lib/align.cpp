// Global alignment of two strings by dynamic programming over a full matrix.
//
// Cell (i, j) holds the best score of aligning the first i characters of s
// with the first j characters of t. Each interior cell takes the best of three
// moves: horizontal (t[j-1] against a gap), vertical (s[i-1] against a gap) and
// diagonal (s[i-1] against t[j-1]). On equal scores a vertical move beats a
// horizontal one and either gap move beats the diagonal.
//
// The matrix is one block of (m+1) x (n+1) cells that serves for both scores
// and direction codes: once cell (i, j) is scored, no later cell reads the
// score of (i-1, j-1), so the code of (i, j) is written over it. After the
// fill, (i-1, j-1) holds the code of (i, j) for every interior cell and
// (m, n) still holds the result. The traceback walks the codes from (m, n),
// emitting pairs from the end backwards, and reverses both rows at the end.
//
// In the two fixed-cost variants '*' in t is a wildcard: every move inside
// its column costs nothing, so it absorbs any run of s, the empty run included.
#include "vesk_lib.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace vesk {
namespace {

constexpr int kHorizontal = 0;
constexpr int kVertical = 1;
constexpr int kDiagonal = 2;

constexpr int kMismatch = 1;
constexpr int kGap = 10;
constexpr int kGapOpen = 3;

// The score-and-code matrix; empty when the lengths are out of range or the
// memory cannot be obtained.
template <typename Cell>
class Matrix {
public:
    Matrix(size_t m, size_t n) : m_(m), n_(n) {
        const size_t max_cells = SIZE_MAX / sizeof(Cell);
        if (m >= INT_MAX || n >= INT_MAX) return;
        const size_t rows = m + 1, cols = n + 1;
        if (rows > max_cells / cols) return;
        cells_.reset(new (std::nothrow) Cell[rows * cols]);
    }
    bool ok() const { return cells_ != nullptr; }
    int m() const { return static_cast<int>(m_); }
    int n() const { return static_cast<int>(n_); }
    Cell *row(int i) { return cells_.get() + static_cast<size_t>(i) * (n_ + 1); }
    Cell &at(int i, int j) { return row(i)[j]; }
    // The direction code chosen for interior cell (i, j).
    int code(int i, int j) { return static_cast<int>(at(i - 1, j - 1)); }

private:
    size_t m_, n_;
    std::unique_ptr<Cell[]> cells_;
};

// Fills the interior. moves(mx, i, j, h, v, d) sets the scores of the three
// moves into cell (i, j); better(a, b) says whether score a beats score b.
template <typename Cell, typename Moves, typename Better>
void fill(Matrix<Cell> &mx, Moves moves, Better better) {
    for (int i = 1; i <= mx.m(); ++i) {
        Cell *prev = mx.row(i - 1);
        Cell *cur = mx.row(i);
        for (int j = 1; j <= mx.n(); ++j) {
            Cell h, v, d;
            moves(mx, i, j, h, v, d);
            const Cell left = cur[j - 1] + h, up = prev[j] + v, diag = prev[j - 1] + d;
            Cell best = up;
            int code = kVertical;
            if (better(left, up)) {
                best = left;
                code = kHorizontal;
            }
            if (better(diag, best)) {
                best = diag;
                code = kDiagonal;
            }
            cur[j] = best;
            // The score of (i-1, j-1) has just been read for the last time.
            prev[j - 1] = static_cast<Cell>(code);
        }
    }
}

// Writes the aligned rows of s and t into as and at from the codes.
template <typename Cell>
void traceback(Matrix<Cell> &mx, const char *s, const char *t, char *as, char *at) {
    int i = mx.m(), j = mx.n();
    size_t len = 0;
    while (i > 0 && j > 0) {
        switch (mx.code(i, j)) {
        case kDiagonal:
            as[len] = s[--i];
            at[len++] = t[--j];
            break;
        case kVertical:
            as[len] = s[--i];
            at[len++] = '-';
            break;
        default:
            as[len] = '-';
            at[len++] = t[--j];
            break;
        }
    }
    for (; i > 0; ++len) {
        as[len] = s[--i];
        at[len] = '-';
    }
    for (; j > 0; ++len) {
        as[len] = '-';
        at[len] = t[--j];
    }
    as[len] = at[len] = '\0';
    strrev(as);
    strrev(at);
}

bool lower(int a, int b) { return a < b; }

// Whether a cost of up to 13 per character of both strings can overflow an int.
bool cost_may_overflow(size_t m, size_t n) {
    const size_t bound = (INT_MAX - kGapOpen) / (kGap + kGapOpen);
    return m > bound || n > bound - m;
}

// The part the four variants share: measure, allocate, set the boundary,
// fill, read the result, trace back when asked.
template <typename Cell, typename Boundary, typename Moves, typename Better>
Cell align(const char *s, const char *t, char *as, char *at, Boundary boundary, Moves moves,
           Better better) {
    Matrix<Cell> mx(std::strlen(s), std::strlen(t));
    if (!mx.ok()) return static_cast<Cell>(-1);
    boundary(mx);
    fill(mx, moves, better);
    const Cell result = mx.at(mx.m(), mx.n());
    if (as && at) traceback(mx, s, t, as, at);
    return result;
}

}  // namespace

int seq_align(const char *s, const char *t, char *as, char *at) {
    if (cost_may_overflow(std::strlen(s), std::strlen(t))) return -1;
    auto boundary = [t](Matrix<int> &mx) {
        mx.at(0, 0) = 0;
        for (int i = 1; i <= mx.m(); ++i) mx.at(i, 0) = kGap * i;
        for (int j = 1; j <= mx.n(); ++j)
            mx.at(0, j) = mx.at(0, j - 1) + (t[j - 1] == '*' ? 0 : kGap);
    };
    auto moves = [s, t](Matrix<int> &, int i, int j, int &h, int &v, int &d) {
        const char y = t[j - 1];
        if (y == '*') {
            h = v = d = 0;
            return;
        }
        h = v = kGap;
        d = s[i - 1] == y ? 0 : kMismatch;
    };
    return align<int>(s, t, as, at, boundary, moves, lower);
}

int seq_align_open(const char *s, const char *t, char *as, char *at) {
    if (cost_may_overflow(std::strlen(s), std::strlen(t))) return -1;
    auto boundary = [t](Matrix<int> &mx) {
        mx.at(0, 0) = 0;
        for (int i = 1; i <= mx.m(); ++i) mx.at(i, 0) = kGapOpen + kGap * i;
        int plain = 0;  // characters other than '*' among the first j of t
        for (int j = 1; j <= mx.n(); ++j) {
            if (t[j - 1] != '*') ++plain;
            mx.at(0, j) = kGapOpen + kGap * plain;
        }
    };
    // The move chosen for a neighbouring cell tells whether a gap is being
    // extended; its code already sits one row up and one column left of it.
    auto moves = [s, t](Matrix<int> &mx, int i, int j, int &h, int &v, int &d) {
        const char y = t[j - 1];
        if (y == '*') {
            h = v = d = 0;
            return;
        }
        d = s[i - 1] == y ? 0 : kMismatch;
        v = (i == 1 || mx.code(i - 1, j) == kVertical) ? kGap : kGap + kGapOpen;
        h = (j == 1 || mx.code(i, j - 1) == kHorizontal) ? kGap : kGap + kGapOpen;
    };
    return align<int>(s, t, as, at, boundary, moves, lower);
}

double seq_align_user_award(const char *s, const char *t, char *as, char *at,
                            const double *weights, int selector) {
    auto boundary = [](Matrix<double> &mx) {
        for (int i = 0; i <= mx.m(); ++i) mx.at(i, 0) = 0.0;
        for (int j = 1; j <= mx.n(); ++j) mx.at(0, j) = 0.0;
    };
    auto moves = [=](Matrix<double> &, int i, int j, double &h, double &v, double &d) {
        h = v = 0.0;
        d = s[i - 1] == t[j - 1] ? weights[selector == 1 ? i - 1 : j - 1] : 0.0;
    };
    auto higher = [](double a, double b) { return a > b; };
    return align<double>(s, t, as, at, boundary, moves, higher);
}

double seq_align_user_penalty(const char *s, const char *t, char *as, char *at,
                              const double *weights, int selector) {
    const bool by_s = selector == 1;
    // The weighted string's unmatched positions cost their weight; the other
    // string may carry extra characters anywhere for free.
    auto boundary = [=](Matrix<double> &mx) {
        mx.at(0, 0) = 0.0;
        for (int i = 1; i <= mx.m(); ++i)
            mx.at(i, 0) = by_s ? mx.at(i - 1, 0) + weights[i - 1] : 0.0;
        for (int j = 1; j <= mx.n(); ++j)
            mx.at(0, j) = by_s ? 0.0 : mx.at(0, j - 1) + weights[j - 1];
    };
    auto moves = [=](Matrix<double> &, int i, int j, double &h, double &v, double &d) {
        const double w = weights[by_s ? i - 1 : j - 1];
        h = by_s ? 0.0 : w;
        v = by_s ? w : 0.0;
        d = s[i - 1] == t[j - 1] ? 0.0 : w;
    };
    auto lower_d = [](double a, double b) { return a < b; };
    return align<double>(s, t, as, at, boundary, moves, lower_d);
}

}  // namespace vesk
