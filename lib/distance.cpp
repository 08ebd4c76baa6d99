// Edit distance with a wildcard pattern, and the longest common substring.
//
// seq_distance is the unit-cost edit distance from s to the strings matched
// by t, where '*' in t matches any run of s (the empty run included). With a
// wildcard it runs the row-by-row dynamic program: one row of n + 1 values,
// the previous row's diagonal carried in a variable, every move in a '*'
// column free. Without one it is plain Levenshtein distance, which is
// symmetric, and is computed bit-parallel (Myers' algorithm in Hyyro's block
// form): the shorter string's rows are bits of 64-bit words, and each
// character of the longer string advances the whole column of vertical
// differences by a few word operations, so the cost falls from m x n cell
// updates to m x n / 64 word steps with an identical result.
//
// longest_common_substring keeps the run length ending at each cell; only
// a strictly longer run replaces the best, so among equally long runs the one
// ending first in a, then first in b, is reported. Only the previous row of
// run lengths is ever read, so two rows suffice.
#include "vesk_lib.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace vesk {
namespace {

using Word = std::uint64_t;
constexpr int kWordBits = 64;

// One 64-row block of one column. pv/mv hold the vertical +1/-1 differences
// and are advanced to the next column. hp/hn are the +1/-1 bits of the
// horizontal difference entering the block's top row; they leave holding
// those of the row at bit `out`. Bits stay bits so that the carry from block
// to block, the critical path, is as short as it can be.
inline void advance_block(Word &pv, Word &mv, Word eq, Word &hp, Word &hn, unsigned out) {
    const Word xv = eq | mv;
    eq |= hn;  // a -1 entering from above acts as a match in the top row
    const Word xh = (((eq & pv) + pv) ^ pv) | eq;
    Word ph = mv | ~(xh | pv);
    Word mh = pv & xh;
    const Word hp_in = hp, hn_in = hn;
    hp = (ph >> out) & 1;
    hn = (mh >> out) & 1;
    ph = (ph << 1) | hp_in;
    mh = (mh << 1) | hn_in;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
}

// Levenshtein distance of p (the bit-parallel side) and x.
int bit_parallel_distance(const unsigned char *p, size_t pm, const unsigned char *x, size_t xn) {
    if (pm == 0) return static_cast<int>(xn);
    const size_t blocks = (pm + kWordBits - 1) / kWordBits;

    // Compact alphabet: symbol 0 stands for every byte absent from p.
    unsigned char symbol[256] = {};
    size_t symbols = 1;
    for (size_t k = 0; k < pm; ++k)
        if (symbol[p[k]] == 0) symbol[p[k]] = static_cast<unsigned char>(symbols++);

    // Match masks per symbol, then the column state, in one allocation.
    std::vector<Word> store((symbols + 2) * blocks, 0);
    Word *peq = store.data();
    Word *pv = peq + symbols * blocks;
    Word *mv = pv + blocks;
    for (size_t k = 0; k < pm; ++k)
        peq[symbol[p[k]] * blocks + k / kWordBits] |= Word{1} << (k % kWordBits);
    std::fill(pv, pv + blocks, ~Word{0});  // column 0 counts up by 1 per row

    const unsigned high = kWordBits - 1;
    const unsigned last = static_cast<unsigned>((pm - 1) % kWordBits);
    long long score = static_cast<long long>(pm);
    for (size_t j = 0; j < xn; ++j) {
        const Word *eq = peq + symbol[x[j]] * blocks;
        Word hp = 1, hn = 0;  // row 0 counts up by 1 per column
        for (size_t b = 0; b + 1 < blocks; ++b) advance_block(pv[b], mv[b], eq[b], hp, hn, high);
        advance_block(pv[blocks - 1], mv[blocks - 1], eq[blocks - 1], hp, hn, last);
        score += static_cast<long long>(hp) - static_cast<long long>(hn);
    }
    return static_cast<int>(score);
}

// The row-by-row dynamic program over s and a pattern t that may hold '*'.
int wildcard_distance(const char *s, size_t m, const char *t, size_t n) {
    std::vector<int> row(n + 1);  // lives only for this call
    row[0] = 0;
    for (size_t j = 1; j <= n; ++j) row[j] = row[j - 1] + (t[j - 1] == '*' ? 0 : 1);
    for (size_t i = 1; i <= m; ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        const char x = s[i - 1];
        for (size_t j = 1; j <= n; ++j) {
            const char y = t[j - 1];
            const int gap = y == '*' ? 0 : 1;
            const int sub = (y == '*' || x == y) ? 0 : 1;
            const int up = row[j];
            row[j] = std::min({diag + sub, up + gap, row[j - 1] + gap});
            diag = up;
        }
    }
    return row[n];
}

}  // namespace

int seq_distance(const char *s, const char *t) {
    const size_t m = std::strlen(s), n = std::strlen(t);
    if (m >= INT_MAX || n >= INT_MAX) return -1;
    try {
        if (std::strchr(t, '*')) return wildcard_distance(s, m, t, n);
        const auto *us = reinterpret_cast<const unsigned char *>(s);
        const auto *ut = reinterpret_cast<const unsigned char *>(t);
        // The shorter string goes into the bits: fewer blocks per column.
        return m <= n ? bit_parallel_distance(us, m, ut, n) : bit_parallel_distance(ut, n, us, m);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

int longest_common_substring(const char *a, const char *b, int *start_a, int *start_b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la >= INT_MAX || lb >= INT_MAX) return -1;
    std::vector<int> prev, cur;
    try {
        prev.assign(lb + 1, 0);
        cur.assign(lb + 1, 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    int best = 0;
    size_t end_a = 0, end_b = 0;
    for (size_t i = 1; i <= la; ++i) {
        for (size_t j = 1; j <= lb; ++j) {
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : 0;
            if (cur[j] > best) {
                best = cur[j];
                end_a = i;
                end_b = j;
            }
        }
        std::swap(prev, cur);
    }
    *start_a = static_cast<int>(end_a) - best;
    *start_b = static_cast<int>(end_b) - best;
    return best;
}

}  // namespace vesk
