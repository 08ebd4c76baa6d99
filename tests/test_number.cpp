// Number recognisers and converters.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <regex>
#include <string>

namespace {

// Of the three narrow recognisers at most one is non-zero in a row, and isanumber derives its code
// from that one: integers keep 1 and 2, pure reals 1 and 2 become 3 and 4, and an exponent real
// becomes 5. So "1,234.5" gives ispurereal 2 (grouped) and isanumber 4.
TEST(Recognisers, TableOfKinds) {
    struct Case {
        const char *in;
        int integer, pure, exp, any;
    };
    const Case cases[] = {
        {"42", 1, 0, 0, 1},
        {" \t-7\r\n", 1, 0, 0, 1},
        {"+0", 1, 0, 0, 1},
        {"1,234,567", 2, 0, 0, 2},
        {"-123,456", 2, 0, 0, 2},
        {"1234,567", 0, 0, 0, 0},
        {"12,34", 0, 0, 0, 0},
        {",123", 0, 0, 0, 0},
        {"1,", 0, 0, 0, 0},
        {"3.14", 0, 1, 0, 3},
        {".5", 0, 1, 0, 3},
        {"5.", 0, 1, 0, 3},
        {"-.5", 0, 1, 0, 3},
        {".", 0, 0, 0, 0},
        {"1,234.5", 0, 2, 0, 4},
        {"1,234.", 0, 2, 0, 4},
        {".1,234", 0, 0, 0, 0},
        {"1.5,000", 0, 0, 0, 0},
        {"1.2.3", 0, 0, 0, 0},
        {"1.5e3", 0, 0, 1, 5},
        {"-2.0E-7", 0, 0, 1, 5},
        {".5e+3", 0, 0, 1, 5},
        {"1e5", 0, 0, 0, 0},
        {"e5", 0, 0, 1, 5},
        {"+e5", 0, 0, 1, 5},
        {"E-2", 0, 0, 1, 5},
        {"1.5e", 0, 0, 0, 0},
        {"1,234.5e3", 0, 0, 0, 0},
        {"1.0e5.0", 0, 0, 0, 0},
        {"1.0E5e3", 0, 0, 0, 0},
        {"+", 0, 0, 0, 0},
        {"-", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"  ", 0, 0, 0, 0},
        {"+-5", 0, 0, 0, 0},
        {"- 5", 0, 0, 0, 0},
        {"1 000", 0, 0, 0, 0},
        {"\f5", 0, 0, 0, 0},  // form feed is not a blank
        {"12a", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Brackets around the text make blanks at its ends visible in a failure message.
        SCOPED_TRACE(std::string("[") + c.in + "]");
        EXPECT_EQ(vesk::isinteger(c.in), c.integer);
        EXPECT_EQ(vesk::ispurereal(c.in), c.pure);
        EXPECT_EQ(vesk::isexpreal(c.in), c.exp);
        EXPECT_EQ(vesk::isanumber(c.in), c.any);
    }
}

TEST(Recognisers, NullIsNoNumberAndTextIsNotChanged) {
    // Null gives the same 0 as text that is no number, so a caller cannot tell the two apart by
    // the result.
    EXPECT_EQ(vesk::isinteger(nullptr), 0);
    EXPECT_EQ(vesk::ispurereal(nullptr), 0);
    EXPECT_EQ(vesk::isexpreal(nullptr), 0);
    EXPECT_EQ(vesk::isanumber(nullptr), 0);
    // The blanks at both ends are the point: a recogniser that trimmed in place would leave a
    // difference for the comparison below to find.
    const char text[] = "  1,234.5 \n";
    EXPECT_EQ(vesk::isanumber(text), 4);
    EXPECT_STREQ(text, "  1,234.5 \n");
}

// Independent reference: the kinds written as regular expressions over the
// text with blanks cut at both ends.
int reference_kind(std::string s) {
    // Text of nothing but blanks gives npos here, and substr(npos) would throw, hence the separate
    // empty result. For " 5 " both searches give 1, so the length is 1 - 1 + 1 = 1.
    const auto first = s.find_first_not_of(" \t\r\n");
    s = first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    // The patterns are static because this function runs 40000 times and building a regex is slow.
    static const std::regex plain_int("[+-]?[0-9]+");
    static const std::regex grouped_int("[+-]?[0-9]{1,3}(,[0-9]{3})+");
    static const std::regex plain_real("[+-]?([0-9]+\\.[0-9]*|\\.[0-9]+)");
    static const std::regex grouped_real("[+-]?[0-9]{1,3}(,[0-9]{3})+\\.[0-9]*");
    // The mantissa may be missing, but if present it needs a point: "e5" matches, while "1e5" fits
    // none of the five patterns.
    static const std::regex exp_real("[+-]?([0-9]+\\.[0-9]*|\\.[0-9]+)?[eE][+-]?[0-9]+");
    // The order of these tests does not matter. Commas, point and exponent letter tell the five
    // patterns apart, so a text matches one of them at most.
    if (std::regex_match(s, plain_int)) return 1;
    if (std::regex_match(s, grouped_int)) return 2;
    if (std::regex_match(s, plain_real)) return 3;
    if (std::regex_match(s, grouped_real)) return 4;
    if (std::regex_match(s, exp_real)) return 5;
    return 0;
}

TEST(Recognisers, RandomTextsMatchReference) {
    // The standard fixes the output of mt19937 for a given seed, and plain % avoids the
    // library-dependent distributions, so a failing text comes back on the next run.
    std::mt19937 rng(77);
    // Repeats are weights: 22 of the 33 characters are digits, which makes valid numbers frequent
    // enough. The x belongs to no kind.
    const std::string alphabet = "0123456789012345678901,,,..+-eE x";
    int seen[6] = {};
    for (int round = 0; round < 40000; ++round) {
        std::string s;
        // Lengths run from 0 to 10, so the empty text is drawn too.
        const int len = static_cast<int>(rng() % 11);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        SCOPED_TRACE("[" + s + "]");
        const int want = reference_kind(s);
        ASSERT_EQ(vesk::isanumber(s.c_str()), want);
        ++seen[want];
    }
    // The alphabet must produce numbers of every kind.
    for (int kind = 1; kind <= 5; ++kind) EXPECT_GT(seen[kind], 20) << "kind " << kind;
}

TEST(Converters, Table) {
    struct Case {
        const char *in;
        long whole;
        double real;
    };
    const Case cases[] = {
        {"1,234", 1234, 1234.0},
        {"12,34", 1234, 1234.0},  // grouping is not checked
        {"-7", -7, -7.0},
        {"  42xyz", 42, 42.0},
        {"1,234.5", 1234, 1234.5},
        {"E-2", 0, 0.01},
        {"e5", 0, 100000.0},
        {"-e5", 0, 0.0},   // only a first letter gets the "1" prefix
        {" e5", 0, 0.0},   // and no blank is skipped before that test
        {"2.5e3", 2, 2500.0},
        {"abc", 0, 0.0},
        {"", 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // One expected value serves both integer converters; the table's values are small enough
        // for the cast to lose nothing.
        EXPECT_EQ(vesk::a2i(c.in), static_cast<int>(c.whole));
        EXPECT_EQ(vesk::a2l(c.in), c.whole);
        // The comparison allows a few units in the last place, since a value such as 0.01 has no
        // exact double.
        EXPECT_DOUBLE_EQ(vesk::a2f(c.in), c.real);
    }
    EXPECT_EQ(vesk::a2i(nullptr), 0);
    EXPECT_EQ(vesk::a2l(nullptr), 0);
    EXPECT_EQ(vesk::a2f(nullptr), 0.0);
}

// Clamping follows the result type: "99,999,999,999" is too big for int but comes back exact from
// a2l. The expected values assume a 64-bit long, where "9,223,372,036,854,775,808" is one more
// than LONG_MAX.
TEST(Converters, OutOfRangeValuesSaturate) {
    EXPECT_EQ(vesk::a2i("2,147,483,647"), INT_MAX);
    EXPECT_EQ(vesk::a2i("99,999,999,999"), INT_MAX);
    EXPECT_EQ(vesk::a2i("-99999999999"), INT_MIN);
    EXPECT_EQ(vesk::a2l("99,999,999,999"), 99999999999L);
    EXPECT_EQ(vesk::a2l("9,223,372,036,854,775,808"), LONG_MAX);
    EXPECT_EQ(vesk::a2l("-99999999999999999999"), LONG_MIN);
}

TEST(Converters, TextLongerThanAnyWorkingBufferConverts) {
    // Leading zeros and commas make a long text with a small value.
    std::string zeros;
    // This puts 1000 characters in front of the digits that count.
    for (int i = 0; i < 500; ++i) zeros += "0,";
    EXPECT_EQ(vesk::a2i((zeros + "123").c_str()), 123);
    EXPECT_EQ(vesk::a2l((zeros + "123").c_str()), 123);
    const std::string huge = std::string(vesk::LINE_BUFFER_SIZE + 1000, '0') + "2.5";
    EXPECT_DOUBLE_EQ(vesk::a2f(huge.c_str()), 2.5);
    // The leading letter gets its "1", so this reads as 1e0...03, which is 1000 however many zeros
    // pad the exponent.
    EXPECT_DOUBLE_EQ(vesk::a2f(("e" + std::string(200000, '0') + "3").c_str()), 1000.0);
}

}  // namespace
