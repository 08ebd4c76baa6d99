// Number recognition and conversion.
//
// The recognisers classify a field: plain integer, integer with thousands
// commas, decimal real (optionally with a grouped integer part) and
// exponential real. They look at the text with its surrounding blanks cut;
// the inner tests work on views of that trimmed text, so nothing is copied
// and the caller's text is never touched.
//
// The converters drop every comma (no grouping check) and hand the rest to
// the standard conversions. The comma-free copy is sized to the text, so
// text of any length converts.
#include "vesk_lib.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace vesk {
namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kGroupedDigits = ",0123456789";
constexpr std::string_view kRealChars = ".,0123456789";
constexpr std::string_view kExpRealChars = "+-.eE0123456789";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(const char *s) {
    std::string_view v(s);
    while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
    return v;
}

bool only_of(std::string_view v, std::string_view set) {
    return v.find_first_not_of(set) == std::string_view::npos;
}

std::string_view without_sign(std::string_view v) {
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) v.remove_prefix(1);
    return v;
}

// Commas must stand exactly at every fourth position counted from the end:
// groups of three digits behind a first group of one to three.
bool grouped_correctly(std::string_view body) {
    const size_t len = body.size();
    for (size_t i = 0; i < len; ++i) {
        const bool comma_here = (len - i) % 4 == 0;
        if (comma_here != (body[i] == ',')) return false;
    }
    return true;
}

// 0 none, 1 plain, 2 with thousands commas; the text is already trimmed.
int integer_kind(std::string_view v) {
    const std::string_view body = without_sign(v);
    if (body.empty()) return 0;
    if (only_of(body, kDigits)) return 1;
    if (!only_of(body, kGroupedDigits) || body.front() == ',') return 0;
    return grouped_correctly(body) ? 2 : 0;
}

// 0 none, 1 plain decimal real, 2 decimal real with a grouped integer part.
int pure_real_kind(std::string_view v) {
    const std::string_view body = without_sign(v);
    if (body.empty() || !only_of(body, kRealChars)) return 0;
    const size_t point = body.find('.');
    if (point == std::string_view::npos) return 0;
    const std::string_view whole = body.substr(0, point);
    const std::string_view fraction = body.substr(point + 1);
    if (whole.empty()) return integer_kind(fraction) == 1 ? 1 : 0;
    if (!fraction.empty() && integer_kind(fraction) != 1) return 0;
    return integer_kind(whole);
}

int exp_real_kind(std::string_view v) {
    if (!only_of(v, kExpRealChars)) return 0;
    size_t letter = v.find('e');
    if (letter == std::string_view::npos) letter = v.find('E');
    if (letter == std::string_view::npos) return 0;
    if (integer_kind(v.substr(letter + 1)) != 1) return 0;
    const std::string_view mantissa = v.substr(0, letter);
    // No mantissa, or a bare sign, stands for a power of ten.
    if (mantissa.empty() || mantissa == "+" || mantissa == "-") return 1;
    return pure_real_kind(mantissa) == 1 ? 1 : 0;
}

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using CharBuffer = std::unique_ptr<char, FreeDeleter>;

// A copy of prefix + s with every comma left out; null when out of memory.
CharBuffer without_commas(const char *prefix, const char *s) {
    const std::string_view head(prefix), tail(s);
    CharBuffer out(static_cast<char *>(std::malloc(head.size() + tail.size() + 1)));
    if (!out) return out;
    char *w = out.get();
    for (std::string_view part : {head, tail})
        for (char c : part)
            if (c != ',') *w++ = c;
    *w = '\0';
    return out;
}

// strtol-based conversion clamped to [lo, hi], so that out-of-range text
// gives the nearest representable value instead of undefined behaviour.
long long to_integer(const char *s, long long lo, long long hi) {
    if (!s) return 0;
    CharBuffer copy = without_commas("", s);
    if (!copy) return 0;
    const long long v = std::strtoll(copy.get(), nullptr, 10);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

}  // namespace

int isinteger(const char *s) { return s ? integer_kind(trimmed(s)) : 0; }

int ispurereal(const char *s) { return s ? pure_real_kind(trimmed(s)) : 0; }

int isexpreal(const char *s) { return s ? exp_real_kind(trimmed(s)) : 0; }

int isanumber(const char *s) {
    if (const int k = isinteger(s)) return k;
    if (const int k = ispurereal(s)) return k + 2;
    if (isexpreal(s)) return 5;
    return 0;
}

int a2i(const char *s) { return static_cast<int>(to_integer(s, INT_MIN, INT_MAX)); }

long a2l(const char *s) { return static_cast<long>(to_integer(s, LONG_MIN, LONG_MAX)); }

double a2f(const char *s) {
    if (!s) return 0.0;
    // A text that starts with the exponent letter is a power of ten: e5 is 1e5.
    const char *prefix = (s[0] == 'e' || s[0] == 'E') ? "1" : "";
    CharBuffer copy = without_commas(prefix, s);
    if (!copy) return 0.0;
    return std::strtod(copy.get(), nullptr);
}

}  // namespace vesk
