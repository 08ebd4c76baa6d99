// Readers of protein secondary-structure predictions.
//
// PSIPRED's vertical format has one line per residue: number, residue,
// state letter and three probabilities. A GOR report comes in blocks: a
// ruler, the sequence line and one line per state (helix, sheet, turns,
// coil) with a mark under each residue predicted in that state, in fixed
// columns after a 7-column label. A residue takes the first state, in that
// order, whose line marks it.
#include "vesk_lib.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace vesk {
namespace {

// Reads one line into line (LINE_BUFFER_SIZE bytes) without its line feed;
// the rest of a longer line is dropped. Its length, or -1 at the end.
long read_line(FILE *fp, char *line) {
    long n = 0;
    int c;
    while ((c = getc_unlocked(fp)) != EOF && c != '\n')
        if (n < LINE_BUFFER_SIZE - 1) line[n++] = static_cast<char>(c);
    line[n] = '\0';
    if (c == EOF && n == 0) return -1;
    return n;
}

constexpr int kLabelColumns = 7;
constexpr char kRuler[] = "           .   10";
constexpr char kTotals[] = " Residue";

bool starts_with(const char *line, const char *prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// Whether the state line of length len marks residue column p. Columns past
// the end of a short line are unmarked, as if the line were padded.
bool marked(const char *line, long len, long p) {
    const long at = p + kLabelColumns;
    return at < len && line[at] != ' ' && line[at] != '\r';
}

// GOR state lines in report order, with the letter each stands for.
constexpr char kStateLetters[] = "HETC";

}  // namespace

int read_psipred_ss2(FILE *fp, char *states, float *p1, float *p2, float *p3) {
    if (!fp) return -1;
    std::unique_ptr<char[]> line(new (std::nothrow) char[LINE_BUFFER_SIZE]);
    if (!line) return -1;
    int i = 0;
    while (read_line(fp, line.get()) >= 0) {
        int number = 0;
        char residue = 0;
        char state = 0;
        float a = 0, b = 0, c = 0;
        if (std::sscanf(line.get(), "%d %c %c %f %f %f", &number, &residue, &state, &a, &b, &c) < 6 ||
            number != i + 1)
            return -1;
        states[i] = state;
        p1[i] = a;
        p2[i] = b;
        p3[i] = c;
        ++i;
    }
    states[i] = '\0';
    return i;
}

// A report that ends before its first ruler or before its totals line is
// incomplete: -1, with the letters of the blocks read so far left in states.
int read_garnier(FILE *fp, char *states) {
    if (!fp) return -1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[5 * LINE_BUFFER_SIZE]);
    if (!buffer) return -1;
    char *seq_line = buffer.get();
    char *state_line[4];
    long state_len[4];
    for (int s = 0; s < 4; ++s) state_line[s] = buffer.get() + (s + 1) * LINE_BUFFER_SIZE;

    long len;
    do {
        if ((len = read_line(fp, seq_line)) < 0) return -1;
    } while (!starts_with(seq_line, kRuler));

    long total = 0;
    for (;;) {
        if ((len = read_line(fp, seq_line)) < 0) return -1;
        if (len > 0 && seq_line[len - 1] == '\r') --len;  // a CR line end is no residue
        const long width = len > kLabelColumns ? len - kLabelColumns : 0;
        for (int s = 0; s < 4; ++s)
            if ((state_len[s] = read_line(fp, state_line[s])) < 0) return -1;

        for (long p = 0; p < width; ++p) {
            int s = 0;
            while (s < 4 && !marked(state_line[s], state_len[s], p)) ++s;
            if (s == 4) return -1;
            states[total + p] = kStateLetters[s];
        }
        total += width;

        if (read_line(fp, seq_line) < 0) return -1;            // separator
        if ((len = read_line(fp, seq_line)) < 0) return -1;    // totals or ruler
        if (starts_with(seq_line, kTotals)) break;
    }
    states[total] = '\0';
    return static_cast<int>(total);
}

}  // namespace vesk
