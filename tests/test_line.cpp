// Line reader, trimmers and the two splitters.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// An anonymous temporary file holding `text`, open for reading from the start.
struct MemStream {
    explicit MemStream(const std::string &text) : fp(std::tmpfile()) {
        if (!fp) return;
        std::fwrite(text.data(), 1, text.size(), fp);
        std::rewind(fp);
    }
    ~MemStream() {
        if (fp) std::fclose(fp);
    }
    FILE *fp;
};

// The line buffer followed by a guard zone that must stay untouched.
struct GuardedLine {
    static constexpr int kGuard = 64;
    GuardedLine() : bytes(vesk::LINE_BUFFER_SIZE + kGuard, '\x5a') {}
    char *line() { return bytes.data(); }
    bool guard_intact() const {
        for (int i = 0; i < kGuard; ++i)
            if (bytes[vesk::LINE_BUFFER_SIZE + i] != '\x5a') return false;
        return true;
    }
    std::vector<char> bytes;
};

// Every result of nexttext (or nextline) until the end marker, with the
// line held at each step.
std::vector<std::pair<int, std::string>> read_all(const std::string &text, bool whole_lines) {
    MemStream in(text);
    EXPECT_NE(in.fp, nullptr);
    if (!in.fp) return {};
    GuardedLine buf;
    std::vector<std::pair<int, std::string>> got;
    for (;;) {
        const int n = whole_lines ? vesk::nextline(buf.line(), in.fp) : vesk::nexttext(buf.line(), in.fp);
        got.emplace_back(n, buf.line());
        if (n <= 0 && (!whole_lines || n < 0)) break;
        if (got.size() > 10) break;
    }
    EXPECT_TRUE(buf.guard_intact());
    return got;
}

TEST(LineReader, TableOfStreams) {
    using R = std::vector<std::pair<int, std::string>>;
    struct Case {
        std::string text;
        R nexttext;
        R nextline;
    };
    const Case cases[] = {
        {"\n  \t \nx\n", {{1, "x"}, {0, ""}}, {{0, ""}, {0, ""}, {1, "x"}, {-1, ""}}},
        {"  abc  \r\n", {{5, "  abc"}, {0, ""}}, {{5, "  abc"}, {-1, ""}}},
        {"a\nlast", {{1, "a"}, {4, "last"}, {0, ""}}, {{1, "a"}, {4, "last"}, {-1, ""}}},
        {"", {{0, ""}}, {{-1, ""}}},
        // Only space, tab, CR and LF are blanks: form feed and vertical tab stay.
        {"\f\nx\v \n", {{1, "\f"}, {2, "x\v"}, {0, ""}}, {{1, "\f"}, {2, "x\v"}, {-1, ""}}},
        {"a\tb\t\t\n", {{3, "a\tb"}, {0, ""}}, {{3, "a\tb"}, {-1, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_all(c.text, false), c.nexttext);
        EXPECT_EQ(read_all(c.text, true), c.nextline);
    }
}

TEST(LineReader, MissingStreamOrBufferReadsAsEndOfInput) {
    GuardedLine buf;
    EXPECT_EQ(vesk::nexttext(buf.line(), nullptr), 0);
    EXPECT_EQ(vesk::nextline(buf.line(), nullptr), -1);
    EXPECT_EQ(vesk::nexttext(nullptr, stdin), 0);
    EXPECT_EQ(vesk::nextline(nullptr, stdin), -1);
}

TEST(LineReader, LongLinesComeInChunksThatFitTheBuffer) {
    const int max_chunk = vesk::LINE_BUFFER_SIZE - 1;
    std::string text(200000, 'g');
    text += "\nnext\n";
    const auto got = read_all(text, false);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, max_chunk);
    EXPECT_EQ(got[0].second, std::string(max_chunk, 'g'));
    EXPECT_EQ(got[1].first, 200000 - max_chunk);
    EXPECT_EQ(got[2], std::make_pair(4, std::string("next")));
    EXPECT_EQ(got[3].first, 0);

    // A line of exactly the chunk size leaves its line feed for the next
    // read, which nextline reports as a blank line and nexttext skips.
    std::string exact(max_chunk, 'h');
    exact += "\ny\n";
    const auto lines = read_all(exact, true);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].first, max_chunk);
    EXPECT_EQ(lines[1].first, 0);
    EXPECT_EQ(lines[2], std::make_pair(1, std::string("y")));
    const auto texts = read_all(exact, false);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], std::make_pair(1, std::string("y")));
}

TEST(Trimmers, Table) {
    struct Case {
        const char *in;
        const char *r;  // after trimr
        const char *l;  // after triml
        const char *p;  // after pack
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {" a b ", " a b", "a b ", "a b"},
        {"\n\tx", "\n\tx", "x", "x"},
        {"x\r\n", "x", "x\r\n", "x"},
        {"\fx\v", "\fx\v", "\fx\v", "\fx\v"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::string r = c.in, l = c.in, p = c.in;
        EXPECT_EQ(vesk::trimr(r.data()), static_cast<int>(std::strlen(c.r)));
        EXPECT_STREQ(r.c_str(), c.r);
        EXPECT_EQ(vesk::triml(l.data()), static_cast<int>(std::strlen(c.l)));
        EXPECT_STREQ(l.c_str(), c.l);
        EXPECT_EQ(vesk::pack(p.data()), static_cast<int>(std::strlen(c.p)));
        EXPECT_STREQ(p.c_str(), c.p);
    }
    EXPECT_EQ(vesk::trimr(nullptr), -1);
    EXPECT_EQ(vesk::triml(nullptr), -1);
    EXPECT_EQ(vesk::pack(nullptr), -1);
}

Lines tokens_of(char **list, int count) {
    Lines out;
    for (int i = 0; i < count; ++i) out.emplace_back(list[i]);
    return out;
}

// Checks the list's terminator and that no token points into the input.
void expect_owned_list(char **list, int count, const std::string &input) {
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[count], nullptr);
    const char *lo = input.data(), *hi = input.data() + input.size() + 1;
    for (int i = 0; i < count; ++i) EXPECT_FALSE(list[i] >= lo && list[i] < hi);
}

TEST(Splitters, Table) {
    struct Case {
        std::string in;
        const char *delims;
        Lines split;   // strsplit
        Lines simple;  // strsimplesplit
    };
    const Case cases[] = {
        {"", "\t", {}, {}},
        {"a\t\tb", "\t", {"a", "b"}, {"a", "", "b"}},
        {"\ta\tb\t", "\t", {"", "a", "b"}, {"", "a", "b", ""}},
        {"\t\t\t", "\t", {""}, {"", "", "", ""}},
        {"1, 2,3", ", ", {"1", "2", "3"}, {"1", "", "2", "3"}},
        {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
        {",a", ",", {"", "a"}, {"", "a"}},
        {"a,", ",", {"a"}, {"a", ""}},
        {",", ",", {""}, {"", ""}},
        {"no delimiter", ",", {"no delimiter"}, {"no delimiter"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        int n = -1;
        char **list = vesk::strsplit(c.in.c_str(), c.delims, &n);
        expect_owned_list(list, n, c.in);
        EXPECT_EQ(tokens_of(list, n), c.split);
        list = vesk::strsimplesplit(c.in.c_str(), c.delims, &n);
        expect_owned_list(list, n, c.in);
        EXPECT_EQ(tokens_of(list, n), c.simple);
    }
}

TEST(Splitters, NullStringGivesNullAndZeroCount) {
    int n = 7;
    EXPECT_EQ(vesk::strsplit(nullptr, "\t", &n), nullptr);
    EXPECT_EQ(n, 0);
    n = 7;
    EXPECT_EQ(vesk::strsimplesplit(nullptr, "\t", &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(Splitters, ShorterSplitKeepsStaleTokensBehindTheTerminator) {
    int n = 0;
    char **list = vesk::strsplit("a b c d e", " ", &n);
    ASSERT_EQ(n, 5);
    list = vesk::strsplit("x y", " ", &n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0], "x");
    EXPECT_STREQ(list[1], "y");
    EXPECT_EQ(list[2], nullptr);
    EXPECT_STREQ(list[3], "d");
    EXPECT_STREQ(list[4], "e");
}

TEST(Splitters, ListGrowsOnceAndIsThenReused) {
    std::string line;
    for (int i = 0; i < 25; ++i) line += (i ? "\t" : "") + std::to_string(i);
    int n = 0;
    char **big = vesk::strsplit(line.c_str(), "\t", &n);
    ASSERT_EQ(n, 25);
    EXPECT_STREQ(big[24], "24");
    EXPECT_EQ(big[25], nullptr);
    // Entries up to the capacity of 40 exist: the sanitizer build checks
    // these reads. (They are null unless an earlier, longer split used them.)
    for (int i = 26; i < 40; ++i) {
        const char *volatile entry = big[i];
        (void)entry;
    }

    char **small = vesk::strsplit("p\tq\tr", "\t", &n);
    EXPECT_EQ(small, big);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(small[3], nullptr);
    for (int round = 0; round < 100; ++round)
        EXPECT_EQ(vesk::strsplit(line.c_str(), "\t", &n), big);
}

TEST(Splitters, EveryFieldCountUpToSeveralDoublings) {
    // Field counts rise one by one, so whatever capacity earlier splits left,
    // the growth points above it are met exactly (20, 40, ... entries; the
    // sanitizer build checks the writes at each boundary).
    std::string line;
    for (int k = 1; k <= 1300; ++k) {
        line += "f,";  // k fields, the last one empty behind a final comma
        int n = 0;
        char **list = vesk::strsimplesplit(line.c_str(), ",", &n);
        ASSERT_EQ(n, k + 1);
        ASSERT_STREQ(list[k - 1], "f");
        ASSERT_STREQ(list[k], "");
        ASSERT_EQ(list[k + 1], nullptr);
        list = vesk::strsplit(line.c_str(), ",", &n);
        ASSERT_EQ(n, k);
        ASSERT_EQ(list[k], nullptr);
    }
}

TEST(Splitters, TheTwoListsAreIndependent) {
    int n1 = 0, n2 = 0;
    char **a = vesk::strsplit("one two", " ", &n1);
    char **b = vesk::strsimplesplit("x,y,z", ",", &n2);
    EXPECT_NE(a, b);
    EXPECT_EQ(tokens_of(a, n1), (Lines{"one", "two"}));
    EXPECT_EQ(tokens_of(b, n2), (Lines{"x", "y", "z"}));
}

// Naive references: split on every delimiter, then merge as strsplit does.
Lines split_every(const std::string &s, const std::string &delims) {
    Lines out;
    if (s.empty()) return out;
    std::string cur;
    for (char c : s) {
        if (delims.find(c) != std::string::npos) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

Lines split_runs(const std::string &s, const std::string &delims) {
    Lines every = split_every(s, delims), out;
    for (size_t i = 0; i < every.size(); ++i)
        if (i == 0 || !every[i].empty()) out.push_back(every[i]);
    // A text of delimiters only is one empty token; none at all gives none.
    return out;
}

TEST(Splitters, RandomLinesMatchNaiveReference) {
    std::mt19937 rng(20240611);
    const std::string alphabet = "ab\t\t,";
    for (int round = 0; round < 3000; ++round) {
        // Lengths up to 300 take the lists through several doublings.
        const int len = static_cast<int>(rng() % (round % 10 == 0 ? 300 : 12));
        std::string s;
        for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        SCOPED_TRACE(s);
        // One delimiter and a set of several take different scanning paths.
        for (const char *delims : {"\t,", "\t"}) {
            int n = 0;
            char **list = vesk::strsplit(s.c_str(), delims, &n);
            expect_owned_list(list, n, s);
            EXPECT_EQ(tokens_of(list, n), split_runs(s, delims));
            list = vesk::strsimplesplit(s.c_str(), delims, &n);
            expect_owned_list(list, n, s);
            EXPECT_EQ(tokens_of(list, n), split_every(s, delims));
        }
    }
}

}  // namespace
