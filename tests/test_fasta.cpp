// FASTA and quality record readers, writers and quality-line filters.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vesk;

namespace {

// A fresh temporary directory, removed with its files at the end of the test.
class TempDir {
public:
    // mkdtemp overwrites the six X's in place and returns a pointer into the same buffer. The
    // pattern therefore has to be a writable string, and path_ takes its copy before the pattern
    // goes out of scope.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk_fasta_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string &name, const std::string &content) const {
        const std::string p = path_ + "/" + name;
        // The stream is a temporary that ends with this statement, so the content is flushed and
        // the file closed before the path is handed out. Inserting a std::string also writes
        // embedded NUL bytes, which one of the tests relies on.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::string path_;
};

struct FileCloser {
    // unique_ptr runs its deleter only for a non-null pointer, so fclose is not reached after a
    // failed fopen.
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Every test runs on its own fixture object, so it starts with an empty directory and a counter of
// 0. Streams are locals of the test bodies and are closed before dir_ removes the files under
// them.
class FastaTest : public testing::Test {
protected:
    File open(const std::string &content) {
        // The running number gives every input a new file, so a test can keep several streams open
        // at once without one overwriting another.
        return File(std::fopen(dir_.file("in" + std::to_string(n_++), content).c_str(), "rb"));
    }
    // Every record of content as (header, body) pairs through reader.
    template <class Reader>
    std::vector<std::pair<std::string, std::string>> records(const std::string &content, Reader reader) {
        File f = open(content);
        std::vector<std::pair<std::string, std::string>> out;
        // The readers are not told the size of the header buffer, so it must have LINE_BUFFER_SIZE
        // characters. The loop copies header and body into strings before the next call can
        // overwrite them. Both copies end at the first NUL, so a body holding one has to be
        // compared by length instead.
        std::vector<char> header(LINE_BUFFER_SIZE);
        while (const char *s = reader(f.get(), header.data())) out.emplace_back(header.data(), s);
        return out;
    }
    // Output of writer(stream) as text.
    template <class Writer>
    std::string written(Writer writer) {
        const std::string p = dir_.file("out" + std::to_string(n_++), "");
        File f(std::fopen(p.c_str(), "wb"));
        // A writer has to report 0 here even when it writes nothing, as with a null sequence.
        EXPECT_EQ(writer(f.get()), 0);
        // Closing the stream pushes out what stdio still holds; reading the file back before this
        // could miss the end of the output.
        f.reset();
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    template <class Filter>
    std::string filtered(const std::string &content, Filter filter) {
        File in = open(content);
        // The lambda binds the input stream, so a two-stream filter fits the one-stream form that
        // written expects. The input stays open until written has returned.
        return written([&](FILE *out) { return filter(in.get(), out); });
    }

    TempDir dir_;
    int n_ = 0;
};

using Records = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// The readers agree on where records begin and on their headers, and differ only in the body. For
// ">x\nac-gu\nt*n\n" both join the lines, but nextfasta drops '-' and '*', raises the case and
// turns U into T, giving ACGTTN, while nextfasta_nochange gives ac-gut*n. Once a record has begun,
// a '>' opens a new one only as the first character of a line, so " >GT" stays body text.
TEST_F(FastaTest, RecordRulesOfBothReaders) {
    struct Case {
        const char *name, *content;
        Records normalised, unchanged;
    } cases[] = {
        {"text before the first header", "junk line\n>s1\nACGT\n", {{"s1", "ACGT"}}, {{"s1", "ACGT"}}},
        {"'>' inside the leading text", "junk >s0\nAC\n>s1\nGG\n", {{"s0", "AC"}, {"s1", "GG"}},
         {{"s0", "AC"}, {"s1", "GG"}}},
        {"two headers in a row", ">a\n>b\nAC\n", {{"a", ""}, {"b", "AC"}}, {{"a", ""}, {"b", "AC"}}},
        {"normalisation", ">x\nac-gu\nt*n\n", {{"x", "ACGTTN"}}, {{"x", "ac-gut*n"}}},
        {"digits and blanks", ">x\n12 ACGT\n", {{"x", "ACGT"}}, {{"x", "12 ACGT"}}},
        {"'>' inside a body line", ">x\nAC>GT\n>y\nT\n", {{"x", "ACGT"}, {"y", "T"}},
         {{"x", "AC>GT"}, {"y", "T"}}},
        {"'>' after a blank at line start", ">x\nAC\n >GT\n", {{"x", "ACGT"}}, {{"x", "AC >GT"}}},
        {"carriage returns", ">x\r\nAC\r\nGT\r\n>y\r\nA\r\n", {{"x\r", "ACGT"}, {"y\r", "A"}},
         {{"x\r", "AC\rGT\r"}, {"y\r", "A\r"}}},
        {"no final line feed", ">x\nAC\nGT", {{"x", "ACGT"}}, {{"x", "ACGT"}}},
        {"empty lines in a body", ">x\n\nAC\n\n\nGT\n\n", {{"x", "ACGT"}}, {{"x", "ACGT"}}},
        {"high bytes", ">x\nA\xE9" "C\n", {{"x", "AC"}}, {{"x", "A\xE9" "C"}}},
        {"no header at all", "ACGT\nACGT\n", {}, {}},
        {"empty stream", "", {}, {}},
        {"header without line feed", ">x", {}, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(records(c.content, nextfasta), c.normalised) << c.name;
        EXPECT_EQ(records(c.content, nextfasta_nochange), c.unchanged) << c.name;
    }
}

// The record rules applied to a whole string at once.
Records naive_records(const std::string &text, bool normalise) {
    Records out;
    // The first record may begin at a '>' anywhere, even in the middle of a line; the line-start
    // rule applies only to later ones.
    size_t at = text.find('>');
    while (at != std::string::npos && at < text.size()) {
        const size_t lf = text.find('\n', at);
        // A header that the text ends before its line feed yields no record, not one with an empty
        // body.
        if (lf == std::string::npos) break;
        std::string header = text.substr(at + 1, lf - at - 1), body;
        size_t i = lf + 1;
        // The body starts right after the header's line feed, hence at a line start. That is why
        // ">a\n>b\nAC\n" gives "a" an empty body instead of taking ">b" into it.
        for (bool line_start = true; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '>' && line_start) break;
            line_start = c == '\n';
            if (c == '\n') continue;
            if (!normalise) {
                body += c;
            } else if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) {
                // Case is raised before the test for U, so 'u' and 'U' both become T. The check
                // against 128 keeps high bytes out even where the locale counts them as letters.
                const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                body += up == 'U' ? 'T' : up;
            }
        }
        out.emplace_back(header, body);
        // Here i is either on the '>' of the next record or at the end of the text, which ends the
        // outer loop.
        at = i;
    }
    return out;
}

// Random streams of record-like text, read through stdio buffers of several
// sizes so that records, lines and 16-byte blocks straddle every refill.
TEST_F(FastaTest, RandomStreamsAgreeWithTheRecordRules) {
    // The fixed seed repeats the same streams on every run, so a reported round can be reproduced.
    std::mt19937 rng(1234);
    // '@', '[', '`' and '{' are the direct neighbours of A-Z and a-z in ASCII and catch a letter
    // range that is off by one. The repeated line feeds make short lines and line-start headers
    // common. NUL is absent because the results are compared as C strings.
    const std::string pieces[] = {"A", "C", "G", "T", "a", "c", "g", "t", "u", "U", "N", "n", "ACGTACGTACGTACGT",
                                  "acgtacgtacgtacgtuuuu", "\n", "\n", "\n", ">", "\n>", "-", "*", ".", " ",
                                  "\r", "0", "\xE9", "\x01", "Z", "[", "`", "@", "{"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 3000);
        for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        for (size_t buffer : {size_t{2}, size_t{7}, size_t{61}, size_t{0}}) {
            for (bool normalise : {true, false}) {
                File f = open(text);
                // setvbuf has to come before the first read on a stream, so each combination opens
                // a fresh file. Size 0 skips the call and keeps the default buffering.
                if (buffer) std::setvbuf(f.get(), nullptr, _IOFBF, buffer);
                Records got;
                std::vector<char> header(LINE_BUFFER_SIZE);
                while (const char *seq = normalise ? nextfasta(f.get(), header.data())
                                                   : nextfasta_nochange(f.get(), header.data()))
                    got.emplace_back(header.data(), seq);
                ASSERT_EQ(got, naive_records(text, normalise)) << "round " << round << " buffer " << buffer;
            }
        }
    }
}

TEST_F(FastaTest, NulInBodyIsDroppedOrKept) {
    // The explicit length 8 carries the text past its NUL; built from the literal alone, the
    // string would stop after 'A'.
    const std::string content(">x\nA\0CG\n", 8);
    EXPECT_EQ(records(content, nextfasta), (Records{{"x", "ACG"}}));
    File f = open(content);
    const char *s = nextfasta_nochange(f.get(), nullptr);
    ASSERT_NE(s, nullptr);
    // Comparing four bytes by length shows the NUL in the middle, where a C string comparison
    // would see just "A".
    EXPECT_EQ(std::string(s, 4), std::string("A\0CG", 4));  // stored as read
}

TEST_F(FastaTest, StreamLeftAtNextHeaderAndEndIsSticky) {
    File f = open("pre\n>s1 first\nAC\nGT\n>s2\nTT");
    char header[LINE_BUFFER_SIZE];
    ASSERT_STREQ(nextfasta(f.get(), header), "ACGT");
    EXPECT_STREQ(header, "s1 first");
    EXPECT_EQ(std::fgetc(f.get()), '>');
    // The '>' must go back: without it the remaining "s2\nTT" holds no header, and the next call
    // would find no record.
    std::ungetc('>', f.get());
    ASSERT_STREQ(nextfasta(f.get(), nullptr), "TT");  // header discarded
    EXPECT_EQ(nextfasta(f.get(), header), nullptr);
    // At the end of the stream the header is emptied, so the text of the last record does not
    // linger. The call after this checks that a further read still returns null.
    EXPECT_STREQ(header, "");
    EXPECT_EQ(nextfasta(f.get(), header), nullptr);
}

TEST_F(FastaTest, HeaderWithoutLineFeedKeepsWhatWasRead) {
    File f = open("junk\n>partial");
    char header[LINE_BUFFER_SIZE];
    EXPECT_EQ(nextfasta(f.get(), header), nullptr);
    // The null result is the same as at the end of the stream, but here the header keeps the
    // characters read so far.
    EXPECT_STREQ(header, "partial");
}

// A header line longer than the line buffer: its first LINE_BUFFER_SIZE - 1
// characters are kept, the rest of the line dropped, and the body still read.
TEST_F(FastaTest, OverlongHeaderIsCutToTheLineBuffer) {
    const std::string long_header(LINE_BUFFER_SIZE + 5000, 'h');
    File f = open(">" + long_header + "\nACGT\n>next\nGG\n");
    // The 64 extra '#' characters are a guard zone. The longest header fills indexes 0 to
    // LINE_BUFFER_SIZE - 2 with its terminator right after them, so everything from
    // LINE_BUFFER_SIZE on must still be '#'.
    std::vector<char> header(LINE_BUFFER_SIZE + 64, '#');
    ASSERT_STREQ(nextfasta(f.get(), header.data()), "ACGT");
    EXPECT_EQ(std::strlen(header.data()), static_cast<size_t>(LINE_BUFFER_SIZE - 1));
    for (size_t i = LINE_BUFFER_SIZE; i < header.size(); ++i) ASSERT_EQ(header[i], '#') << i;
    ASSERT_STREQ(nextfasta(f.get(), header.data()), "GG");
    EXPECT_STREQ(header.data(), "next");
}

// The second body is shorter than the first, so characters left over from the longer one would
// show in the comparison. It is all upper case without U, so both readers must return it alike,
// while the first has mixed case and tells them apart.
TEST_F(FastaTest, LongRecordsGrowTheBuffer) {
    std::mt19937 rng(11);
    std::string content, body1, body2;
    for (int i = 0; i < 700'000; ++i) body1 += "acgtnACGTN"[rng() % 10];
    for (int i = 0; i < 400'000; ++i) body2 += "ACGT"[rng() % 4];
    auto wrap = [](const std::string &b) {
        std::string out;
        // Lines of 61 letters keep the breaks out of step with 16-byte blocks. The 700'000 letters
        // give 11475 full lines and a last one of 25, which substr shortens by itself.
        for (size_t i = 0; i < b.size(); i += 61) out += b.substr(i, 61) + "\n";
        return out;
    };
    content = ">one\n" + wrap(body1) + ">two\n" + wrap(body2);
    std::string upper = body1;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(records(content, nextfasta), (Records{{"one", upper}, {"two", body2}}));
    EXPECT_EQ(records(content, nextfasta_nochange), (Records{{"one", body1}, {"two", body2}}));
}

// Each reader keeps its own buffer: one reader's call leaves another's
// last result in place.
TEST_F(FastaTest, ReadersDoNotShareBuffers) {
    File a = open(">a\nACGT\n");
    File b = open(">b\nggtt\n");
    File q = open(">q\n1 2\n");
    const char *fa = nextfasta(a.get(), nullptr);
    const char *fb = nextfasta_nochange(b.get(), nullptr);
    int64_t count = 0;
    const int8_t *qv = nextqual(q.get(), nullptr, &count);
    ASSERT_TRUE(fa && fb && qv);
    // All three results are checked only after the last call; checking each at once would not
    // notice a shared buffer.
    EXPECT_STREQ(fa, "ACGT");
    EXPECT_STREQ(fb, "ggtt");
    EXPECT_EQ(count, 2);
}

TEST_F(FastaTest, NextqualCases) {
    struct Case {
        const char *name, *content;
        bool returned;
        // The count tells apart the outcomes: -1 for a bad value, 0 with a null result when there
        // is no record, and 0 with a non-null result for a record without values.
        int64_t count;
        std::vector<int> values;
    } cases[] = {
        {"two lines", ">q\n40 40\n30\n", true, 3, {40, 40, 30}},
        {"tabs, CRs and leading text", "x\n>q\r\n\t0  100\r\n 7\n", true, 3, {0, 100, 7}},
        {"leading zeros", ">q\n007 0100\n", true, 2, {7, 100}},
        {"empty body", ">q\n", true, 0, {}},
        {"'>' inside a line stops the values", ">q\n1 2 >3 4\n", true, 2, {1, 2}},
        {"letter", ">q\n40 4a0\n", false, -1, {}},
        {"minus sign", ">q\n-1\n", false, -1, {}},
        {"above 100", ">q\n40 101\n", false, -1, {}},
        {"huge number", ">q\n99999999999999999999\n", false, -1, {}},
        {"no record", "40 40\n", false, 0, {}},
    };
    for (const auto &c : cases) {
        File f = open(c.content);
        char header[LINE_BUFFER_SIZE];
        // The odd starting value shows up if a call returns without setting the count.
        int64_t count = 12345;
        const int8_t *q = nextqual(f.get(), header, &count);
        EXPECT_EQ(count, c.count) << c.name;
        ASSERT_EQ(q != nullptr, c.returned) << c.name;
        if (q) {
            EXPECT_EQ(std::vector<int>(q, q + count), c.values) << c.name;
        }
    }
}

TEST_F(FastaTest, NextqualFailuresLeaveTheStreamAsStated) {
    File bad_char = open(">q\n1 x2\n>r\n5\n");
    int64_t count = 0;
    EXPECT_EQ(nextqual(bad_char.get(), nullptr, &count), nullptr);
    EXPECT_EQ(count, -1);
    // Reading stopped at 'x' within the record, so the rest of its line is still ahead.
    EXPECT_EQ(std::fgetc(bad_char.get()), '2');  // just after the bad character

    // A value above 100 is handled differently from a bad character: the rest of the record is
    // consumed, so the next call returns record "r" with 5 and 6.
    File too_big = open(">q\n1 200\n>r\n5 6\n");
    EXPECT_EQ(nextqual(too_big.get(), nullptr, &count), nullptr);
    EXPECT_EQ(count, -1);
    char header[LINE_BUFFER_SIZE];
    const int8_t *q = nextqual(too_big.get(), header, &count);  // at the next record
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(header, "r");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(q[1], 6);
}

TEST_F(FastaTest, NextqualLongRecord) {
    std::string content = ">q\n";
    std::vector<int> values;
    for (int i = 0; i < 300'000; ++i) {
        // i % 101 runs through the whole permitted range 0 to 100, both ends included.
        values.push_back(i % 101);
        content += std::to_string(i % 101) + (i % 25 == 24 ? "\n" : " ");
    }
    File f = open(content);
    int64_t count = 0;
    const int8_t *q = nextqual(f.get(), nullptr, &count);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(count, 300'000);
    EXPECT_EQ(std::vector<int>(q, q + count), values);
}

TEST_F(FastaTest, ToFasta) {
    const std::string seq250 = std::string(100, 'A') + std::string(100, 'C') + std::string(50, 'G');
    struct Case { const char *header; std::string seq; std::string expected; } cases[] = {
        {"s1", seq250, ">s1\n" + std::string(100, 'A') + "\n" + std::string(100, 'C') + "\n" + std::string(50, 'G') + "\n"},
        {" >s1 ", "AC", ">s1\nAC\n"},
        {"\ts1 desc\n", "AC", ">s1 desc\nAC\n"},
        {"s1", "", ">s1\n"},
        {"s1", std::string(100, 'T'), ">s1\n" + std::string(100, 'T') + "\n"},
        {"s1", std::string(101, 'T'), ">s1\n" + std::string(100, 'T') + "\nT\n"},
        {"", "A", ">\nA\n"},
    };
    for (const auto &c : cases) {
        // to_fasta trims the header in place, so it gets a writable copy and not the literal.
        // Sequence lines hold 100 letters: 100 T's fill one line with no empty line after it, and
        // 101 put a single T on a second.
        std::string header = c.header;
        EXPECT_EQ(written([&](FILE *f) { return to_fasta(f, header.data(), c.seq.c_str()); }), c.expected)
            << c.header;
    }
    char header[] = "  s1  ";
    EXPECT_EQ(written([&](FILE *f) { return to_fasta(f, header, nullptr); }), "");
    EXPECT_STREQ(header, "s1");  // trimmed even when nothing is written
}

TEST_F(FastaTest, ToFastaThenNextfastaRoundTrip) {
    std::mt19937 rng(5);
    std::string seq;
    for (int i = 0; i < 12345; ++i) seq += "ACGTN"[rng() % 5];
    char header[] = "rec one";
    const std::string text = written([&](FILE *f) { return to_fasta(f, header, seq.c_str()); });
    // The doubled text also checks that the output ends in a line feed, since otherwise the second
    // '>' would not be at a line start and the two records would merge.
    EXPECT_EQ(records(text + text, nextfasta), (Records{{"rec one", seq}, {"rec one", seq}}));
}

TEST_F(FastaTest, ToQual) {
    std::string hundred_one, expected101 = ">q\n";
    std::vector<int8_t> v101;
    for (int i = 0; i < 101; ++i) {
        v101.push_back(static_cast<int8_t>(i % 50));
        // Values are parted by blanks, except that the 101st starts a new line because a line
        // holds 100 values.
        expected101 += (i == 0 ? "" : i == 100 ? "\n" : " ") + std::to_string(i % 50);
    }
    expected101 += "\n";
    const int8_t three[] = {40, 40, 30};
    // A '|' is skipped and not counted: with n = 2 the output is 40 and 30, so three bars are
    // passed over and the 20 is not reached. The array is therefore longer than n.
    const int8_t with_bars[] = {'|', 40, '|', '|', 30, 20};
    struct Case { const char *header; const int8_t *q; int n; std::string expected; } cases[] = {
        {"q", three, 3, ">q\n40 40 30\n"},
        {" >q ", three, 2, ">q\n40 40\n"},
        {"q", v101.data(), 101, expected101},
        {"q", with_bars, 2, ">q\n40 30\n"},
        {"q", three, 0, ">q\n"},
        {"q", three, -3, ">q\n"},
    };
    for (const auto &c : cases) {
        std::string header = c.header;
        EXPECT_EQ(written([&](FILE *f) { return to_qual(f, header.data(), c.q, c.n); }), c.expected) << c.n;
    }
}

TEST_F(FastaTest, ToQualThenNextqualRoundTrip) {
    std::vector<int8_t> values;
    // 37 and 101 have no common factor, so the values run through all of 0 to 100. None equals the
    // code of '|', so none is skipped and the count comes back as 1234.
    for (int i = 0; i < 1234; ++i) values.push_back(static_cast<int8_t>((i * 37) % 101));
    char header[] = "q";
    const std::string text = written([&](FILE *f) {
        return to_qual(f, header, values.data(), static_cast<int>(values.size()));
    });
    File f = open(text);
    int64_t count = 0;
    const int8_t *q = nextqual(f.get(), nullptr, &count);
    ASSERT_EQ(count, 1234);
    EXPECT_EQ(std::vector<int8_t>(q, q + count), values);
}

TEST(QtyTable, ContentsByCodeRange) {
    // 100 stands for a code without a value. The ranges join up: '=' (61) gives 13 and '?' (63)
    // gives 14, with '>' left out between them, and '~' (126) gives 77 before '#' (35) goes on
    // with 78.
    std::vector<int> expected(130, 100);
    expected['0'] = 0;
    for (int c = 49; c <= 61; ++c) expected[c] = c - 48;
    for (int c = 63; c <= 126; ++c) expected[c] = c - 49;
    for (int c = 35; c <= 47; ++c) expected[c] = c + 43;
    expected[7] = 91;
    for (int c = 14; c <= 19; ++c) expected[c] = c + 78;
    expected['!'] = 98;
    expected['"'] = 99;
    // There are 101 counters because the table's entries are used as indexes and 100 is one of
    // them. The loop over v leaves out 100, which many codes share.
    std::vector<int> seen(101, 0);
    for (int c = 0; c < 130; ++c) {
        EXPECT_EQ(Qty_table[c], expected[c]) << c;
        ++seen[Qty_table[c]];
    }
    for (int v = 0; v < 100; ++v) EXPECT_EQ(seen[v], 1) << v;  // exactly one code per value
    EXPECT_EQ(Qty_table['>'], 100);
    EXPECT_EQ(Qty_table[' '], 100);
}

TEST_F(FastaTest, Convqualhex2dec) {
    // Characters are taken two at a time, and a blank within a line counts as one: "A 0G" splits
    // into "A " and "0G", each giving 100. A digit left over at the end stands alone, so "0A1"
    // gives 10 and 1.
    struct Case { const char *name, *in, *out; } cases[] = {
        {"pairs", "0A1F\n", "10 31 \n"},
        {"header", ">q1\n", ">q1\n"},
        {"header and lines", ">q1 x\n0a\nff10\n", ">q1 x\n10 \n255 16 \n"},
        {"odd length", "0A1\n", "10 1 \n"},
        {"trailing blanks and CR cut, empty lines skipped", "0A  \r\n\n   \n1F\n", "10 \n31 \n"},
        {"non-hexadecimal pair is no value", "0AZZ1F\n", "10 100 31 \n"},
        {"half-hexadecimal pair is no value", "A 0G\n", "100 100 \n"},
        {"lone non-hexadecimal character", "0Ax", "10 100 \n"},
        {"empty input", "", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(filtered(c.in, convqualhex2dec), c.out) << c.name;
}

// A line longer than the line buffer is converted whole: no pair is split.
TEST_F(FastaTest, Convqualhex2decLongLine) {
    std::string in, out;
    // Each "1e" is 30, so a line cut inside a pair would show as a 1 or a 14, or as shifted pairs.
    for (int i = 0; i < 100'001; ++i) {
        in += "1e";
        out += "30 ";
    }
    EXPECT_EQ(filtered(in + "\n", convqualhex2dec), out + "\n");
}

TEST_F(FastaTest, Convquallifeseq2dec) {
    // White space is skipped, and other bytes are looked up by code: '?' is 63 and gives 14. The
    // bytes \x80 and \x81 are the last two codes the table test covers, while \x82 and \xff lie
    // beyond them and must also give 100.
    struct Case { const char *name; std::string in, out; } cases[] = {
        {"blank skipped", "0 1?\n", "0 1 14 \n"},
        {"header", ">q1\n0\n", ">q1\n0 \n"},
        {"every kind of white space", "0\t1\v2\f3\r4\n", "0 1 2 3 4 \n"},
        {"codes without value", "0>\x7f\n", "0 100 100 \n"},
        {"control codes", "\x07\x0e\x13!\"\n", "91 92 97 98 99 \n"},
        {"bytes above the table", "0\x80\x81\x82\xff\n", "0 100 100 100 100 \n"},
        {"range ends", "#/~=\n", "78 90 77 13 \n"},
    };
    for (const auto &c : cases) EXPECT_EQ(filtered(c.in, convquallifeseq2dec), c.out) << c.name;
}
