// Line reading, trimming and field splitting.
//
// The line reader fills a caller's buffer of LINE_BUFFER_SIZE bytes with one
// line per call (fgets with exactly that size, so longer lines arrive in
// chunks) and cuts the trailing blanks. Blanks are exactly space, tab, line
// feed and carriage return.
//
// Each splitter owns one token list for the life of the process: an array of
// pointers that only grows (by doubling) and whose slots are reused from call
// to call. A slot's old token is freed only when a later call writes into that
// slot, so the per-call cost is one allocation per token and nothing that
// depends on the list's capacity.
#include "vesk_lib.h"

#include <cstdlib>
#include <cstring>

namespace vesk {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts trailing blanks of a string of known length; the new length.
int trim_end(char *s, size_t len) {
    while (len > 0 && is_blank(s[len - 1])) --len;
    s[len] = '\0';
    return static_cast<int>(len);
}

// One splitter's process-wide list. Never shrunk and never released: a
// caller may still hold the pointers it was last given.
struct TokenList {
    char **item = nullptr;
    int max_item = 0;
};

TokenList split_list;
TokenList simple_split_list;

constexpr int kInitialItems = 20;

bool ensure_created(TokenList &list) {
    if (list.item) return true;
    list.item = static_cast<char **>(std::calloc(kInitialItems, sizeof(char *)));
    if (!list.item) return false;
    list.max_item = kInitialItems;
    return true;
}

// Doubles the list; the new slots are null. The list is left as it was when
// memory runs out.
bool grow(TokenList &list) {
    const int bigger = list.max_item * 2;
    void *p = std::realloc(list.item, sizeof(char *) * static_cast<size_t>(bigger));
    if (!p) return false;
    list.item = static_cast<char **>(p);
    for (int i = list.max_item; i < bigger; ++i) list.item[i] = nullptr;
    list.max_item = bigger;
    return true;
}

// Replaces the token in slot `at` by a copy of field[0..len). The old token
// goes first, so that the allocator can hand its block straight back.
bool store(TokenList &list, int at, const char *field, size_t len) {
    std::free(list.item[at]);
    list.item[at] = static_cast<char *>(std::malloc(len + 1));
    if (!list.item[at]) return false;
    std::memcpy(list.item[at], field, len);
    list.item[at][len] = '\0';
    return true;
}

// The delimiter set as a table, built once per call: the fields of a line
// are short, and a table lookup per character beats a strcspn/strspn setup
// per field. The terminator is a member, so the scans stop at it.
// A single delimiter (the tab of a table) is searched with strchrnul, which
// scans a word at a time.
class DelimiterSet {
public:
    explicit DelimiterSet(const char *delims) {
        for (const char *d = delims; *d; ++d) member_[static_cast<unsigned char>(*d)] = true;
        member_[0] = true;
        if (delims[0] && !delims[1]) single_ = delims[0];
    }
    // Characters from s up to the first delimiter or the end.
    size_t field_length(const char *s) const {
        if (single_) return static_cast<size_t>(strchrnul(s, single_) - s);
        const char *p = s;
        while (!member_[static_cast<unsigned char>(*p)]) ++p;
        return static_cast<size_t>(p - s);
    }
    // Delimiters from s up to the first other character or the end.
    size_t run_length(const char *s) const {
        const char *p = s;
        while (*p && member_[static_cast<unsigned char>(*p)]) ++p;
        return static_cast<size_t>(p - s);
    }

private:
    bool member_[256] = {};
    char single_ = '\0';
};

// Ends the list at `count`: the slot's old token is freed, the slot nulled.
char **terminate(TokenList &list, int count) {
    std::free(list.item[count]);
    list.item[count] = nullptr;
    return list.item;
}

// Room for one more token plus the terminating null (and for the trailing
// empty field of the simple splitter): grow when count reaches max_item - 2.
bool make_room(TokenList &list, int count) {
    return count < list.max_item - 2 || grow(list);
}

// Out of memory half-way: the tokens of this call are dropped from view and
// the caller sees a failed split (null, count 0). The list stays consistent.
char **fail(TokenList &list, int *count) {
    if (list.item) terminate(list, 0);
    *count = 0;
    return nullptr;
}

}  // namespace

// A missing buffer or stream reads as the end of input.
int nexttext(char *line, FILE *fp) {
    if (!line || !fp) return 0;
    for (;;) {
        line[0] = '\0';
        if (!std::fgets(line, LINE_BUFFER_SIZE, fp)) return 0;
        const int len = trim_end(line, std::strlen(line));
        if (len > 0) return len;
    }
}

int nextline(char *line, FILE *fp) {
    if (!line || !fp) return -1;
    line[0] = '\0';
    if (!std::fgets(line, LINE_BUFFER_SIZE, fp)) return -1;
    return trim_end(line, std::strlen(line));
}

int trimr(char *s) {
    if (!s) return -1;
    return trim_end(s, std::strlen(s));
}

int triml(char *s) {
    if (!s) return -1;
    size_t lead = 0;
    while (is_blank(s[lead])) ++lead;
    const size_t rest = std::strlen(s + lead);
    if (lead > 0) std::memmove(s, s + lead, rest + 1);
    return static_cast<int>(rest);
}

int pack(char *s) {
    if (trimr(s) < 0) return -1;
    return triml(s);
}

char **strsplit(const char *s, const char *delims, int *count) {
    int dummy = 0;
    if (!count) count = &dummy;
    *count = 0;
    if (!s) return nullptr;
    if (!delims) delims = "";
    TokenList &list = split_list;
    if (!ensure_created(list)) return fail(list, count);

    const DelimiterSet set(delims);
    const char *cursor = s;
    while (*cursor) {
        const size_t len = set.field_length(cursor);
        if (!make_room(list, *count) || !store(list, *count, cursor, len))
            return fail(list, count);
        ++*count;
        cursor += len;
        cursor += set.run_length(cursor);
    }
    return terminate(list, *count);
}

char **strsimplesplit(const char *s, const char *delims, int *count) {
    int dummy = 0;
    if (!count) count = &dummy;
    *count = 0;
    if (!s) return nullptr;
    if (!delims) delims = "";
    TokenList &list = simple_split_list;
    if (!ensure_created(list)) return fail(list, count);

    const DelimiterSet set(delims);
    const char *cursor = s;
    while (*cursor) {
        const size_t len = set.field_length(cursor);
        if (!make_room(list, *count) || !store(list, *count, cursor, len))
            return fail(list, count);
        ++*count;
        cursor += len;
        if (!*cursor) break;
        ++cursor;  // exactly one delimiter separates two fields
        if (!*cursor) {
            // A final delimiter ends an empty last field. make_room keeps a
            // slot for it, so no growth is needed here.
            if (!store(list, *count, cursor, 0)) return fail(list, count);
            ++*count;
            break;
        }
    }
    return terminate(list, *count);
}

}  // namespace vesk
