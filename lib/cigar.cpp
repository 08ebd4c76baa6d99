// Alignment rows to the SAM descriptions CIGAR, MD and edit distance.
//
// One pass over the columns of the two gapped rows (read over reference).
// Each column is classified as M (two characters, equal or not), D (gap in
// the read), I (gap in the reference) or P (gap in both); runs of equal
// classes become the CIGAR. The MD value counts equal columns and names the
// reference base of every mismatch, and each run of deleted reference bases
// after a '^'; a run of D columns broken by any other column opens a new '^'
// group. The room needed is bounded by three characters per column: every MD
// item (count plus base, or count plus '^' plus base) covers the equal
// columns of its count and one more.
#include "vesk_lib.h"

namespace vesk {
namespace {

// Appends the decimal digits of v (v >= 0) at out; the position after them.
char *put_count(char *out, int v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

char *put_run(char *out, int length, char op) {
    out = put_count(out, length);
    *out++ = op;
    return out;
}

}  // namespace

int align_to_cigar(const char *read, const char *ref, char *cigar, char *md) {
    static const char kPrefix[] = "MD:Z:";
    char *c_out = cigar;
    char *m_out = md;
    for (const char *p = kPrefix; *p; ++p) *m_out++ = *p;
    *c_out = '\0';
    *m_out = '\0';
    if (!read || !ref || !*read || !*ref) return 0;

    int equal = 0;  // equal columns since the last MD item
    int edits = 0;
    char run_op = 0;
    int run_length = 0;
    char prev_op = 0;
    for (; *read && *ref; ++read, ++ref) {
        const char r = *read;
        const char g = *ref;
        char op;
        if (r == g) {
            op = r == '-' ? 'P' : 'M';
            if (op == 'M') ++equal;
        } else if (r == '-') {
            op = 'D';
            ++edits;
            if (prev_op != 'D') {
                m_out = put_count(m_out, equal);
                *m_out++ = '^';
                equal = 0;
            }
            *m_out++ = g;
        } else if (g == '-') {
            op = 'I';
            ++edits;
        } else {
            op = 'M';
            ++edits;
            m_out = put_count(m_out, equal);
            *m_out++ = g;
            equal = 0;
        }

        if (op == run_op) {
            ++run_length;
        } else {
            if (run_length > 0) c_out = put_run(c_out, run_length, run_op);
            run_op = op;
            run_length = 1;
        }
        prev_op = op;
    }
    c_out = put_run(c_out, run_length, run_op);
    *c_out = '\0';
    m_out = put_count(m_out, equal);
    *m_out = '\0';
    return edits;
}

}  // namespace vesk
