// FASTA and quality records on streams.
//
// A record is a line that begins with '>' (the header) and the body lines up
// to the next line that begins with '>'. Text before the first '>' is
// skipped. Each reader owns one growing sequence buffer for the life of the
// process (doubled whenever it fills, never shrunk) and returns a pointer
// into it; the stream is left at the '>' of the next record by pushing that
// one character back. What a body byte becomes is one table lookup. Bytes are
// taken from the stream as getc_unlocked takes them, but where the C library's
// FILE layout is known (glibc, whose getc macro reads the same two buffer
// pointers) a whole buffered span is taken at once: line feeds are found with
// memchr and the line's bytes are mapped in a tight loop, with the same result
// and the stream left at the same place as byte-by-byte reading.
//
// Quality records hold blank-separated decimal values 0..100; their text is
// converted in place, each value into one byte at the front of the buffer.
// Quality codes of one character per value are mapped through Qty_table.
#include "vesk_lib.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

// Code character -> quality value; 100 is "no value".
const int8_t Qty_table[130] = {
    100, 100, 100, 100, 100, 100, 100,  91, 100, 100,  // codes 0-9
    100, 100, 100, 100,  92,  93,  94,  95,  96,  97,  // codes 10-19
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100,  // codes 20-29
    100, 100, 100,  98,  99,  78,  79,  80,  81,  82,  // codes 30-39
     83,  84,  85,  86,  87,  88,  89,  90,   0,   1,  // codes 40-49
      2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  // codes 50-59
     12,  13, 100,  14,  15,  16,  17,  18,  19,  20,  // codes 60-69
     21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  // codes 70-79
     31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  // codes 80-89
     41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  // codes 90-99
     51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  // codes 100-109
     61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  // codes 110-119
     71,  72,  73,  74,  75,  76,  77, 100, 100, 100,  // codes 120-129
};

namespace {

constexpr size_t kInitialBuffer = 163840;

// One reader's process-wide sequence buffer.
struct SeqBuffer {
    char *data = nullptr;
    size_t size = kInitialBuffer;

    bool ensure() {
        if (!data) data = static_cast<char *>(std::malloc(size));
        return data != nullptr;
    }
    // Doubles the buffer keeping its contents; false (buffer unchanged) when
    // memory runs out.
    bool grow() {
        void *p = std::realloc(data, size * 2);
        if (!p) return false;
        data = static_cast<char *>(p);
        size *= 2;
        return true;
    }
};

SeqBuffer mx_sq_lgh_fasta;     // nextfasta
SeqBuffer mx_sq_lgh_nochange;  // nextfasta_nochange
SeqBuffer mx_qt_lgh;           // nextqual

// What nextfasta keeps of a body byte: the upper-case letter (U read as T),
// or 0 to drop it.
constexpr std::array<char, 256> make_fasta_map() {
    std::array<char, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) {
        t[c] = static_cast<char>(c);
        t[c - 'A' + 'a'] = static_cast<char>(c);
    }
    t['U'] = t['u'] = 'T';
    return t;
}
constexpr auto kFastaMap = make_fasta_map();

// The bytes a stream has buffered and not yet handed out, and the way to
// consume them. getc_unlocked takes one byte of this span; taking several at
// once is the same. Where the FILE layout is unknown the span is always empty
// and every byte goes through getc_unlocked.
struct Span {
    const char *begin;
    const char *end;
};
inline Span buffered(FILE *fp) {
#if defined(__GLIBC__)
    return {fp->_IO_read_ptr, fp->_IO_read_end};
#else
    (void)fp;
    return {nullptr, nullptr};
#endif
}
inline void consume_to([[maybe_unused]] FILE *fp, [[maybe_unused]] const char *to) {
#if defined(__GLIBC__)
    fp->_IO_read_ptr = const_cast<char *>(to);
#endif
}

// Body policies: how the bytes of one line (no line feed among them) are
// stored. Each maps at most one output byte per input byte.
// nextfasta's mapping of len bytes through the table, kept ones packed at to.
size_t map_by_table(const char *from, size_t len, char *to) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        const char kept = kFastaMap[static_cast<unsigned char>(from[i])];
        if (kept) to[n++] = kept;
    }
    return n;
}

struct FastaBody {
    static size_t map(const char *from, size_t len, char *to) {
        size_t i = 0, n = 0;
#if defined(__SSE2__)
        // Nearly every block of a sequence line is letters only: such a block
        // is upper-cased 16 bytes at a time (x & 0xDF upper-cases a letter and
        // is in A..Z exactly when x is a letter; U then becomes T). Other
        // blocks go through the table. n never passes i, so the 16-byte store
        // stays inside the len bytes of room.
        const __m128i case_mask = _mm_set1_epi8(static_cast<char>(0xDF));
        const __m128i before_a = _mm_set1_epi8('A' - 1);
        const __m128i after_z = _mm_set1_epi8('Z' + 1);
        const __m128i letter_u = _mm_set1_epi8('U');
        auto letters_only = [&](const char *at, __m128i *out) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            const __m128i up = _mm_and_si128(v, case_mask);
            const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(up, before_a), _mm_cmplt_epi8(up, after_z));
            *out = _mm_add_epi8(up, _mm_cmpeq_epi8(up, letter_u));  // U - 1 is T
            return _mm_movemask_epi8(letter) == 0xFFFF;
        };
        __m128i out;
        for (; i + 16 <= len; i += 16) {
            if (!letters_only(from + i, &out)) {
                n += map_by_table(from + i, 16, to + n);
                continue;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n), out);
            n += 16;
        }
        // A short tail after letters-only blocks: the last 16 bytes again, as
        // one block overlapping bytes already stored (with the same values).
        if (i < len && len >= 16 && n == i && letters_only(from + len - 16, &out)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + len - 16), out);
            return len;
        }
#endif
        return n + map_by_table(from + i, len - i, to + n);
    }
};
struct UnchangedBody {
    static size_t map(const char *from, size_t len, char *to) {
        std::memcpy(to, from, len);
        return len;
    }
};

// Reads one record body into a reader's buffer: up to the end of the stream
// or to a '>' that opens a line, which is left unread. Line feeds are not
// stored; every other byte goes through Policy::map.
template <class Policy>
class BodyReader {
public:
    explicit BodyReader(SeqBuffer &b) : b_(b) {}

    // False when memory ran out.
    bool read(FILE *fp) {
        for (;;) {
            const Span s = buffered(fp);
            if (s.begin < s.end) {
                const char *next = s.begin;
                const Step step = take_span(s, &next);
                consume_to(fp, next);
                if (step == Step::more) continue;
                if (step == Step::no_memory) return false;
                break;
            }
            const int c = getc_unlocked(fp);  // refills the stream's buffer
            if (c == EOF) break;
            if (c == '>' && at_line_start_) {
                ungetc(c, fp);
                break;
            }
            const char byte = static_cast<char>(c);
            if (!take_line_part(&byte, c == '\n' ? 0 : 1, c == '\n')) return false;
        }
        b_.data[n_] = '\0';
        return true;
    }

private:
    enum class Step { more, done, no_memory };

    // Takes bytes of the span up to a '>' that opens a line (done) or the
    // span's end (more); *next is where reading stops.
    Step take_span(Span s, const char **next) {
        const char *p = s.begin;
        while (p < s.end) {
            if (at_line_start_ && *p == '>') {
                *next = p;
                return Step::done;
            }
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(s.end - p)));
            const char *stop = lf ? lf : s.end;
            if (!take_line_part(p, static_cast<size_t>(stop - p), lf != nullptr)) {
                *next = stop;
                return Step::no_memory;
            }
            p = lf ? lf + 1 : s.end;
        }
        *next = p;
        return Step::more;
    }

    // Stores len bytes of one line, and notes whether the line ended there.
    // The buffer is doubled whenever the stored bytes reach its size, exactly
    // as when storing one byte at a time.
    bool take_line_part(const char *from, size_t len, bool line_ended) {
        if (line_ended) at_line_start_ = true;
        else if (len > 0) at_line_start_ = false;
        while (len > 0) {
            const size_t part = std::min(len, b_.size - n_);
            n_ += Policy::map(from, part, b_.data + n_);
            from += part;
            len -= part;
            if (n_ == b_.size && !b_.grow()) return false;
        }
        return true;
    }

    SeqBuffer &b_;
    size_t n_ = 0;
    bool at_line_start_ = true;
};

bool quality_char(int c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>';
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Steps up to the body: skips to the first '>' and reads the header line into
// `header` (at most LINE_BUFFER_SIZE - 1 characters kept, the rest of a
// longer line dropped), or discards it when header is null. False when the
// stream ends before a complete header line.
bool read_header(FILE *fp, char *header) {
    int c;
    do {
        c = getc_unlocked(fp);
        if (c == EOF) return false;
    } while (c != '>');

    size_t n = 0;
    const size_t room = header ? LINE_BUFFER_SIZE - 1 : 0;
    bool complete = false;
    while ((c = getc_unlocked(fp)) != EOF) {
        if (c == '\n') {
            complete = true;
            break;
        }
        if (n < room) header[n++] = static_cast<char>(c);
    }
    if (header) header[n] = '\0';
    return complete;
}

// Ends a record body: a '>' that opens a line is put back for the next call.
// Returns true when c ends the body.
inline bool ends_body(int c, bool at_line_start, FILE *fp) {
    if (c == EOF) return true;
    if (c == '>' && at_line_start) {
        ungetc(c, fp);
        return true;
    }
    return false;
}

// Stores one character and doubles the buffer when it fills, so that there is
// always room for the terminating NUL.
inline bool store(SeqBuffer &b, size_t &n, char c) {
    b.data[n++] = c;
    return n < b.size || b.grow();
}

// Reads steps 1-4 for one reader; false when there is no record (or no memory).
bool begin_record(SeqBuffer &b, FILE *fp, char *header) {
    if (header) header[0] = '\0';
    if (!fp || !b.ensure()) return false;
    b.data[0] = '\0';
    return read_header(fp, header);
}

// The value of one decimal number at text[*at] ("%d": leading white space
// skipped), the position moved past it; -1 when no number starts there, -2
// when the number exceeds 100.
int read_quality_value(const char *text, size_t *at) {
    size_t i = *at;
    while (is_space(static_cast<unsigned char>(text[i]))) ++i;
    if (text[i] < '0' || text[i] > '9') return -1;
    int v = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 100) return -2;  // more digits only make it larger
    }
    *at = i;
    return v;
}

// Converts the quality text of b in place; the number of values or -1.
int64_t convert_quality_text(SeqBuffer &b) {
    int64_t count = 0;
    size_t at = 0;
    for (;;) {
        const int v = read_quality_value(b.data, &at);
        if (v == -1) return count;
        if (v == -2) return -1;
        b.data[count++] = static_cast<char>(v);  // never passes `at`
    }
}

// A whole input line for the quality filters, trailing blanks and the line
// end cut, empty lines skipped (as nexttext reads them, but never in chunks:
// a chunk boundary would split a hexadecimal pair).
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    ~LineReader() { std::free(line_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Length of the next non-blank line (> 0), 0 at the end of the input.
    size_t next() {
        for (;;) {
            const ssize_t got = getline(&line_, &cap_, fp_);
            if (got < 0) return 0;
            size_t len = static_cast<size_t>(got);
            while (len > 0 && (line_[len - 1] == ' ' || line_[len - 1] == '\t' ||
                               line_[len - 1] == '\n' || line_[len - 1] == '\r'))
                --len;
            line_[len] = '\0';
            if (len > 0) return len;
        }
    }
    const char *line() const { return line_; }

private:
    FILE *fp_;
    char *line_ = nullptr;
    size_t cap_ = 0;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quality filter: header lines copied, every other line rewritten by
// `convert` (which writes the decimal values and the line feed).
template <class Convert>
int filter_quality(FILE *in, FILE *out, Convert convert) {
    if (!in || !out) return EOF;
    LineReader lines(in);
    while (const size_t len = lines.next()) {
        const char *line = lines.line();
        if (line[0] == '>') {
            std::fwrite(line, 1, len, out);
            std::fputc('\n', out);
        } else {
            convert(line, len, out);
        }
    }
    return std::fflush(out);
}

// Writes the (already trimmed) header line as ">header", no line feed.
void write_header(FILE *fp, const char *header) {
    const char *h = header ? header : "";
    if (h[0] != '>') std::fputc('>', fp);
    std::fputs(h, fp);
}

constexpr int kLineWidth = 100;

}  // namespace

char *nextfasta(FILE *fp, char *header) {
    SeqBuffer &b = mx_sq_lgh_fasta;
    if (!begin_record(b, fp, header)) return nullptr;
    BodyReader<FastaBody> body(b);
    if (!body.read(fp)) return nullptr;
    return b.data;
}

char *nextfasta_nochange(FILE *fp, char *header) {
    SeqBuffer &b = mx_sq_lgh_nochange;
    if (!begin_record(b, fp, header)) return nullptr;
    BodyReader<UnchangedBody> body(b);
    if (!body.read(fp)) return nullptr;
    return b.data;
}

int8_t *nextqual(FILE *fp, char *header, int64_t *count) {
    int64_t unused = 0;
    if (!count) count = &unused;
    *count = 0;
    SeqBuffer &b = mx_qt_lgh;
    if (!begin_record(b, fp, header)) return nullptr;
    size_t n = 0;
    bool at_line_start = true;
    for (;;) {
        const int c = getc_unlocked(fp);
        if (ends_body(c, at_line_start, fp)) break;
        if (!quality_char(c)) {
            *count = -1;
            return nullptr;
        }
        at_line_start = c == '\n';
        if (!store(b, n, static_cast<char>(c))) {
            *count = -1;
            return nullptr;
        }
    }
    b.data[n] = '\0';
    *count = convert_quality_text(b);
    if (*count < 0) return nullptr;
    return reinterpret_cast<int8_t *>(b.data);
}

int to_fasta(FILE *fp, char *header, const char *seq) {
    if (!fp) return EOF;
    if (header) pack(header);
    if (!seq) return 0;
    write_header(fp, header);
    const size_t len = std::strlen(seq);
    for (size_t at = 0; at < len; at += kLineWidth) {
        std::fputc('\n', fp);
        const size_t part = len - at < kLineWidth ? len - at : kLineWidth;
        std::fwrite(seq + at, 1, part, fp);
    }
    std::fputc('\n', fp);
    return std::fflush(fp);
}

int to_qual(FILE *fp, char *header, const int8_t *qual, int count) {
    if (!fp) return EOF;
    if (header) pack(header);
    write_header(fp, header);
    int column = kLineWidth;
    const int8_t *q = qual;
    for (int i = 0; q && i < count; ++i) {
        while (*q == '|') ++q;  // separators in the array are not values
        if (column == kLineWidth) {
            std::fprintf(fp, "\n%d", *q);
            column = 0;
        } else {
            std::fprintf(fp, " %d", *q);
        }
        ++column;
        ++q;
    }
    std::fputc('\n', fp);
    return std::fflush(fp);
}

// A pair that is not two hexadecimal digits (and a last lone character that
// is not one) has no value: it is written as 100, the no-value quality.
int convqualhex2dec(FILE *in, FILE *out) {
    return filter_quality(in, out, [](const char *line, size_t len, FILE *o) {
        size_t i = 0;
        for (; i + 1 < len; i += 2) {
            const int hi = hex_digit(line[i]);
            const int lo = hex_digit(line[i + 1]);
            std::fprintf(o, "%d ", hi < 0 || lo < 0 ? 100 : hi * 16 + lo);
        }
        if (i < len) {
            const int d = hex_digit(line[i]);
            std::fprintf(o, "%d ", d < 0 ? 100 : d);
        }
        std::fputc('\n', o);
    });
}

// Bytes beyond Qty_table (codes 130..255) have no value: written as 100.
int convquallifeseq2dec(FILE *in, FILE *out) {
    return filter_quality(in, out, [](const char *line, size_t len, FILE *o) {
        for (size_t i = 0; i < len; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (is_space(c)) continue;
            std::fprintf(o, "%d ", c < 130 ? Qty_table[c] : 100);
        }
        std::fputc('\n', o);
    });
}

}  // namespace vesk
