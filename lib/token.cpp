// Tokenising in the caller's buffer, and in-place replacement.
//
// The tokenisers keep their progress in the buffer itself: after a call the
// buffer starts with the text still to be tokenised and its terminator, and
// the token returned lies right behind that terminator. Rearranging
// "token NUL rest NUL" into "rest NUL token NUL" is one rotation of the
// bytes, done in place. A text that is a single token with nothing before or
// after it moves one place to the right, so such a buffer needs one byte of
// room beyond its terminator.
//
// The replacers scan left to right and always resume behind the text just
// written, so a replacement that contains the pattern is never replaced
// again. When the text grows, the unread rest is first copied aside so that
// the output cannot overrun what is still to be read.
#include "vesk_lib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vesk {
namespace {

// Leaves "NUL token NUL" at buf, the token shifted one place right; the token.
char *shift_right(char *buf, const char *token, size_t len) {
    std::memmove(buf + 1, token, len + 1);
    buf[0] = '\0';
    return buf + 1;
}

// buf holds "token NUL rest NUL" (tlen, rlen); makes it "rest NUL token NUL".
char *swap_token_and_rest(char *buf, size_t tlen, size_t rlen) {
    std::rotate(buf, buf + tlen + 1, buf + tlen + 1 + rlen + 1);
    return buf + rlen + 1;
}

using Finder = char *(*)(const char *, const char *);

char *exact_find(const char *s, const char *p) { return const_cast<char *>(std::strstr(s, p)); }
char *caseless_find(const char *s, const char *p) { return vesk::strcasestr(s, p); }

// Same-length replacement: overwrite each occurrence where it stands.
int replace_same_length(char *s, const char *pattern, const char *replacement, size_t len,
                        Finder find) {
    int count = 0;
    for (char *p = find(s, pattern); p; p = find(p + len, pattern)) {
        std::memcpy(p, replacement, len);
        ++count;
    }
    return count;
}

int replace_all(char *s, const char *pattern, const char *replacement, Finder find) {
    if (!s || !pattern || !replacement || !*pattern) return 0;
    const size_t plen = std::strlen(pattern);
    const size_t rlen = std::strlen(replacement);
    if (plen == rlen) return replace_same_length(s, pattern, replacement, plen, find);

    char *first = find(s, pattern);
    if (!first) return 0;
    // Shrinking: the writer never overtakes the reader, so read in place.
    // Growing: read from a copy of everything behind the first match.
    char *copy = nullptr;
    const char *unread = first + plen;
    if (rlen > plen) {
        const size_t rest = std::strlen(unread);
        copy = static_cast<char *>(std::malloc(rest + 1));
        if (!copy) return -1;  // text left unchanged
        std::memcpy(copy, unread, rest + 1);
        unread = copy;
    }
    char *write = first;
    int count = 1;
    for (;;) {
        std::memcpy(write, replacement, rlen);
        write += rlen;
        const char *next = find(unread, pattern);
        if (!next) break;
        ++count;
        const size_t gap = static_cast<size_t>(next - unread);
        std::memmove(write, unread, gap);
        write += gap;
        unread = next + plen;
    }
    std::memmove(write, unread, std::strlen(unread) + 1);
    std::free(copy);
    return count;
}

}  // namespace

char *strtoken(char *buf, const char *delims) {
    if (!buf) return nullptr;
    if (!delims) delims = "";
    const size_t lead = std::strspn(buf, delims);
    char *token = buf + lead;
    if (!*token) return nullptr;  // nothing left; buffer unchanged

    char *end = std::strpbrk(token, delims);
    if (!end) {
        // The token runs to the end of the text; the rest becomes empty.
        const size_t len = std::strlen(token);
        if (lead == 1) {
            buf[0] = '\0';
            return token;
        }
        return shift_right(buf, token, len);
    }
    const size_t tlen = static_cast<size_t>(end - token);
    *end = '\0';
    char *rest = end + 1 + std::strspn(end + 1, delims);
    if (!*rest) {
        // Only delimiters followed: this was the last token.
        if (lead == 0) return shift_right(buf, token, tlen);
        buf[0] = '\0';
        return token;
    }
    const size_t rlen = std::strlen(rest);
    // Gather "token NUL rest NUL" at the start of the buffer, then swap.
    std::memmove(buf, token, tlen);
    buf[tlen] = '\0';
    std::memmove(buf + tlen + 1, rest, rlen + 1);
    return swap_token_and_rest(buf, tlen, rlen);
}

char *strsimpletoken(char *buf, const char *delims) {
    if (!buf || !*buf) return nullptr;
    if (!delims) delims = "";
    char *end = std::strpbrk(buf, delims);
    if (!end) return shift_right(buf, buf, std::strlen(buf));

    const size_t flen = static_cast<size_t>(end - buf);
    *end = '\0';
    // A final delimiter ends the last field; no empty field follows it.
    if (!end[1]) return shift_right(buf, buf, flen);
    return swap_token_and_rest(buf, flen, std::strlen(end + 1));
}

int strreplace(char *s, const char *pattern, const char *replacement) {
    return replace_all(s, pattern, replacement, exact_find);
}

int strcasereplace(char *s, const char *pattern, const char *replacement) {
    return replace_all(s, pattern, replacement, caseless_find);
}

}  // namespace vesk
