// Tokenisers working in the caller's buffer, and the replacers.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// A heap buffer of exactly `size` bytes holding `text`, so that the sanitizer
// build catches any access past the room the contract grants.
struct ExactBuffer {
    // size must be at least text.size() + 1, since the copy includes the terminator.
    ExactBuffer(const std::string &text, size_t size) : size(size), bytes(new char[size]) {
        // The bytes behind the text are set to something other than NUL, so a terminator the
        // called function forgets is not supplied by chance.
        std::memset(bytes.get(), '#', size);
        std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
    }
    char *get() { return bytes.get(); }
    size_t size;
    std::unique_ptr<char[]> bytes;
};

// Room the tokenisers need: one byte more than the text only when the text
// holds no delimiter at all.
size_t room_for(const std::string &text, const char *delims) {
    // Rest and token each need a terminator. "a b" becomes "b", NUL, "a", NUL in 4 bytes, as the
    // delimiter's place pays for the second NUL. "abc" has no delimiter to give up and becomes
    // NUL, "abc", NUL, which takes 5.
    return text.size() + (text.find_first_of(delims) == std::string::npos ? 2 : 1);
}

using Tokeniser = char *(*)(char *, const char *);

// Runs the tokeniser to the end and checks the buffer contract on the way:
// the remaining text comes first, the token lies behind its terminator.
Tokens tokenise(Tokeniser next, const std::string &text, const char *delims, bool runs_skipped) {
    ExactBuffer buf(text, room_for(text, delims));
    char *b = buf.get();
    Tokens got;
    // A text of n bytes holds at most n tokens, and one more call returns null, so n + 1 calls are
    // enough. The loop allows one beyond that and then reports a tokeniser that never ends.
    for (int guard = 0; guard <= static_cast<int>(text.size()) + 1; ++guard) {
        // The call rewrites the buffer, so the comparison after a null result needs a copy.
        const std::string before(b);
        char *token = next(b, delims);
        if (!token) {
            EXPECT_EQ(std::string(b), before) << "a failed call leaves the buffer as it was";
            return got;
        }
        const size_t rest = std::strlen(b);
        // Strictly behind b + rest, which is the terminator of the remaining text; the next check
        // keeps the token's own terminator inside the buffer.
        EXPECT_GT(token, b + rest);
        EXPECT_LT(token + std::strlen(token), b + buf.size);
        // An empty rest is left out because strchr also finds the terminating NUL of delims and
        // would report a hit.
        if (runs_skipped && rest > 0) {
            EXPECT_EQ(std::strchr(delims, b[0]), nullptr) << "the rest starts with a token";
        }
        // The token is copied at once, since it lies in the buffer that the next call rewrites.
        got.emplace_back(token);
    }
    ADD_FAILURE() << "tokeniser did not stop";
    return got;
}

// Reference field lists: every delimiter separates.
Tokens fields_of(const std::string &s, const std::string &delims) {
    // n delimiters give n + 1 fields, empty ones included: "a,,b" gives "a", "" and "b". Only the
    // empty text has no field at all.
    Tokens out;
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
    // The field behind the last delimiter has nothing to close it in the loop; it is added even
    // when empty.
    out.push_back(cur);
    return out;
}

// Turns the field list into what strtoken yields: a run of delimiters is a row of empty fields, so
// dropping those leaves the tokens.
Tokens non_empty(const Tokens &fields) {
    Tokens out;
    for (const auto &f : fields)
        if (!f.empty()) out.push_back(f);
    return out;
}

// strsimpletoken yields no empty field for the end behind a final delimiter.
Tokens simple_fields(const std::string &s, const std::string &delims) {
    Tokens out = fields_of(s, delims);
    // "a,," has the fields "a", "" and "", of which the last goes and the empty one between the
    // commas stays. back() needs the check for an empty text before it.
    if (!s.empty() && delims.find(s.back()) != std::string::npos) out.pop_back();
    return out;
}

TEST(Strtoken, Table) {
    struct Case {
        std::string text;
        const char *delims;
        Tokens tokens;
    };
    const Case cases[] = {
        {"  a  b  ", " ", {"a", "b"}},
        {"abc", " ", {"abc"}},
        {" abc", " ", {"abc"}},
        {"   abc", " ", {"abc"}},
        {"abc  ", " ", {"abc"}},
        {"   ", " ", {}},
        {"", " ", {}},
        {"BLOSUM62 \t A  R\tN\r\n", " \t\r\n", {"BLOSUM62", "A", "R", "N"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        EXPECT_EQ(tokenise(vesk::strtoken, c.text, c.delims, true), c.tokens);
    }
    EXPECT_EQ(vesk::strtoken(nullptr, " "), nullptr);
}

// Delimiters before a token and the run after it disappear with the call, but those behind the
// last token stay until that token is taken: "  a  b  " leaves "b  ", then "". The empty buffer
// then gives null.
TEST(Strtoken, BufferHoldsTheRestAfterEachCall) {
    char buf[] = "  a  b  ";
    char *t = vesk::strtoken(buf, " ");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "a");
    EXPECT_STREQ(buf, "b  ");
    t = vesk::strtoken(buf, " ");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "b");
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vesk::strtoken(buf, " "), nullptr);
}

// Each comma ends a field, so "a,,b" has an empty one in the middle and "," has exactly one. Text
// without a comma is a single field.
TEST(Strsimpletoken, Table) {
    struct Case {
        std::string text;
        Tokens fields;
    };
    const Case cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {",a", {"", "a"}},
        {",", {""}},
        {"a,,", {"a", ""}},
        {"whole", {"whole"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("[" + c.text + "]");
        EXPECT_EQ(tokenise(vesk::strsimpletoken, c.text, ",", false), c.fields);
    }
    EXPECT_EQ(vesk::strsimpletoken(nullptr, ","), nullptr);
}

// All state between calls is in the buffer itself. With a position hidden in the function, as in
// strtok, the second buffer would disturb the first.
TEST(Tokenisers, TwoBuffersTokenisedAlternately) {
    char one[] = "a b c";
    char two[] = "x,,y";
    Tokens got;
    for (int i = 0; i < 3; ++i) {
        got.emplace_back(vesk::strtoken(one, " "));
        got.emplace_back(vesk::strsimpletoken(two, ","));
    }
    EXPECT_EQ(got, (Tokens{"a", "x", "b", "", "c", "y"}));
    EXPECT_EQ(vesk::strtoken(one, " "), nullptr);
    EXPECT_EQ(vesk::strsimpletoken(two, ","), nullptr);
}

TEST(Tokenisers, RandomTextsMatchReference) {
    std::mt19937 rng(4242);
    // Half of the characters are delimiters, so runs of them and texts beginning or ending with
    // one come up often.
    const std::string alphabet = "ab ,";
    for (int round = 0; round < 5000; ++round) {
        std::string s;
        for (size_t n = rng() % 12; n > 0; --n) s += alphabet[rng() % alphabet.size()];
        SCOPED_TRACE("[" + s + "]");
        EXPECT_EQ(tokenise(vesk::strtoken, s, " ,", true), non_empty(fields_of(s, " ,")));
        EXPECT_EQ(tokenise(vesk::strsimpletoken, s, " ,", false), simple_fields(s, " ,"));
    }
}

// Naive replacement: left to right, resuming behind each match.
std::pair<std::string, int> replaced(const std::string &s, const std::string &p, const std::string &r,
                                     bool fold) {
    auto up = [](std::string t) {
        for (char &c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return t;
    };
    // The search runs on folded copies, while the pieces of the result are cut from s and so keep
    // their case. Folding byte by byte keeps the length, which makes the positions valid in both.
    const std::string hay = fold ? up(s) : s, needle = fold ? up(p) : p;
    std::string out;
    int count = 0;
    size_t at = 0;
    // Going on behind the match means that matches do not overlap and inserted text is never
    // searched: "aab" with "ab" to "ba" gives "aba" and a count of 1, although "ab" now occurs
    // again. p must not be empty, or at would stand still.
    for (size_t hit; (hit = hay.find(needle, at)) != std::string::npos; at = hit + p.size()) {
        out += s.substr(at, hit - at) + r;
        ++count;
    }
    return {out + s.substr(at), count};
}

// Runs a replacer in a buffer of exactly the room it needs.
std::pair<std::string, int> run_replace(int (*replace)(char *, const char *, const char *),
                                        const std::string &s, const std::string &p,
                                        const std::string &r, size_t room) {
    // room has to hold the longer of the texts before and after, plus the terminator. The result
    // is copied into a string before the buffer is freed.
    ExactBuffer buf(s, room);
    const int n = replace(buf.get(), p.c_str(), r.c_str());
    return {buf.get(), n};
}

TEST(Replacers, Table) {
    struct Case {
        const char *s, *p, *r, *out;
        int count;
    };
    // "aaa" with "aa" counts 1 because the second match would overlap the first. Replacements
    // shorter than, as long as and longer than the pattern are all covered, as each moves the text
    // behind a match differently.
    const Case exact[] = {
        {"aaa", "aa", "b", "ba", 1},
        {"abab", "ab", "xyz", "xyzxyz", 2},
        {"aXa", "a", "aa", "aaXaa", 2},
        {"aab", "ab", "ba", "aba", 1},
        {"abcabc", "b", "x", "axcaxc", 2},
        {"aaaa", "aa", "b", "bb", 2},
        {"abab", "ab", "", "", 2},
        {"xyz", "ab", "cd", "xyz", 0},
        {"xyz", "ab", "longer", "xyz", 0},
        {"ABcab", "ab", "X", "ABcX", 1},
    };
    for (const Case &c : exact) {
        SCOPED_TRACE(std::string(c.s) + " " + c.p + " -> " + c.r);
        // "abab" growing to "xyzxyz" gets 7 bytes, "aaa" shrinking to "ba" gets 4.
        const size_t room = std::max(std::strlen(c.s), std::strlen(c.out)) + 1;
        EXPECT_EQ(run_replace(vesk::strreplace, c.s, c.p, c.r, room), std::make_pair(std::string(c.out), c.count));
    }
    const Case caseless[] = {
        {"ABcab", "ab", "X", "XcX", 2},
        {"aBAb", "ab", "Ab", "AbAb", 2},   // the replacement is inserted as given
        {"xAbYaB", "ab", "-", "x-Y-", 2},  // text between matches keeps its case
        {"AAA", "a", "aa", "aaaaaa", 3},
        {"xyz", "Q", "q", "xyz", 0},
    };
    for (const Case &c : caseless) {
        SCOPED_TRACE(std::string(c.s) + " " + c.p + " -> " + c.r);
        const size_t room = std::max(std::strlen(c.s), std::strlen(c.out)) + 1;
        EXPECT_EQ(run_replace(vesk::strcasereplace, c.s, c.p, c.r, room),
                  std::make_pair(std::string(c.out), c.count));
    }
}

// For an empty pattern or a null argument the count is 0, the same as for no match.
TEST(Replacers, EmptyPatternAndNullArgumentsChangeNothing) {
    char s[] = "abc";
    EXPECT_EQ(vesk::strreplace(s, "", "x"), 0);
    EXPECT_EQ(vesk::strcasereplace(s, "", "x"), 0);
    EXPECT_EQ(vesk::strreplace(s, nullptr, "x"), 0);
    EXPECT_EQ(vesk::strreplace(s, "a", nullptr), 0);
    EXPECT_EQ(vesk::strreplace(nullptr, "a", "b"), 0);
    EXPECT_STREQ(s, "abc");
}

TEST(Replacers, RandomTextsMatchNaiveReplacement) {
    std::mt19937 rng(99);
    const std::string alphabet = "aAbB";
    auto make = [&](size_t lo, size_t hi) {
        std::string s;
        // Lengths run from lo to hi, both included; make(1, 3) gives 1, 2 or 3.
        for (size_t n = lo + rng() % (hi - lo + 1); n > 0; --n) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 5000; ++round) {
        // The pattern has at least one letter, as the naive version needs. The replacement may be
        // empty or longer than the pattern, so texts both shrink and grow.
        const std::string s = make(0, 14), p = make(1, 3), r = make(0, 4);
        SCOPED_TRACE(s + " " + p + " -> " + r);
        for (bool fold : {false, true}) {
            // The same three texts serve both replacers. The room depends on the expected result
            // and is therefore worked out for each.
            const auto want = replaced(s, p, r, fold);
            const size_t room = std::max(s.size(), want.first.size()) + 1;
            EXPECT_EQ(run_replace(fold ? vesk::strcasereplace : vesk::strreplace, s, p, r, room), want);
        }
    }
}

}  // namespace
