// String search and transformation on NUL-terminated strings.
//
// Reversal and rotation work in place; span lengths are counted from the end;
// the last-occurrence searches count overlapping matches (the last "aa" of
// "aaa" starts at 1). Case-insensitive comparison folds each character with
// the standard toupper, so under the default C locale only A-Z and a-z fold.
// The searches compare in place instead of on upper-cased copies, so they
// need no memory and cannot fail for want of it.
//
// This file's strcasestr is vesk::strcasestr; the platform's own (a GNU
// extension declared by <cstring>) is never called here.
#include "vesk_lib.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vesk {
namespace {

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Whether pattern[0..len) matches at text, ignoring case.
bool matches_ignoring_case(const char *text, const char *pattern, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (upper(text[i]) != upper(pattern[i])) return false;
    return true;
}

// Length of the final run of s whose members are (in_set) or are not in set.
int final_run(const char *s, const char *set, bool in_set) {
    if (!s || !set) return -1;
    const size_t len = std::strlen(s);
    size_t run = 0;
    while (run < len) {
        const char c = s[len - 1 - run];
        // strchr also finds the terminator, which is never part of s.
        const bool member = c != '\0' && std::strchr(set, c) != nullptr;
        if (member != in_set) break;
        ++run;
    }
    return static_cast<int>(run);
}

}  // namespace

void strrev(char *s) {
    if (!s) return;
    std::reverse(s, s + std::strlen(s));
}

int strrcspn(const char *s, const char *set) { return final_run(s, set, false); }

int strrspn(const char *s, const char *set) { return final_run(s, set, true); }

char *strrot(char *s, int n) {
    if (!s) return nullptr;
    const size_t len = std::strlen(s);
    if (len < 2) return s;
    // Widen before taking the magnitude: -INT_MIN does not fit an int.
    const long long amount = n;
    const size_t rest = static_cast<size_t>(amount < 0 ? -amount : amount) % len;
    if (rest == 0) return s;
    const size_t right = amount < 0 ? len - rest : rest;
    // A right shift: the last `right` characters wrap to the front.
    std::rotate(s, s + len - right, s + len);
    return s;
}

char *strrstr(const char *s, const char *pattern) {
    if (!s || !pattern || !*pattern) return nullptr;
    const char *last = nullptr;
    // Restarting one past each match lets overlapping occurrences count.
    for (const char *p = std::strstr(s, pattern); p; p = std::strstr(p + 1, pattern))
        last = p;
    return const_cast<char *>(last);
}

char *strcasestr(const char *s, const char *pattern) {
    if (!s || !pattern) return nullptr;
    const size_t plen = std::strlen(pattern);
    if (plen == 0) return const_cast<char *>(s);
    const size_t slen = std::strlen(s);
    for (size_t i = 0; i + plen <= slen; ++i)
        if (matches_ignoring_case(s + i, pattern, plen)) return const_cast<char *>(s + i);
    return nullptr;
}

char *strcaserstr(const char *s, const char *pattern) {
    if (!s || !pattern || !*pattern) return nullptr;
    const size_t plen = std::strlen(pattern);
    const size_t slen = std::strlen(s);
    if (plen > slen) return nullptr;
    for (size_t i = slen - plen + 1; i-- > 0;)
        if (matches_ignoring_case(s + i, pattern, plen)) return const_cast<char *>(s + i);
    return nullptr;
}

char *strtoupper(char *s) {
    if (!s) return nullptr;
    for (char *p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

char *strtolower(char *s) {
    if (!s) return nullptr;
    for (char *p = s; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

}  // namespace vesk
