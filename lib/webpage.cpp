// Helpers for programs run behind a web server.
//
// Form fields: a multipart/form-data part is a header line naming the field
// (name="FIELD"), one blank line and the value on one line. The caller reads
// the body line by line and offers each header line to a field reader; the
// reader that recognises its field takes the blank line and the value line
// from standard input, trims the value and converts it. The pattern counts
// only where it starts an attribute (at the line start or after a blank or
// ';'), so filename="FIELD" does not name the field FIELD.
//
// remove_html is a three-state character filter (text, tag, entity) that
// drops tags and decodes &lt; &gt; &amp; &quot; in either letter case.
// highlight_keyword wraps every occurrence of a keyword in red mark-up,
// except inside the text's first tag (typically a link whose address may
// contain the keyword). keep_alive forks a companion that writes a NUL byte
// every three minutes while the caller lives, so a web server does not time
// the caller out during a long computation.
#include "vesk_lib.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace vesk {
namespace {

constexpr int kWorkLineSize = 2000;
constexpr int kValueSize = 20000;
constexpr char kMarkOpen[] = "<FONT COLOR=FF0000>";
constexpr char kMarkClose[] = "</FONT>";
constexpr unsigned kCompanionInterval = 180;

// Whether header names the field: name="FIELD" at the start of an attribute.
bool names_field(const char *header, const char *field) {
    std::string pattern;
    try {
        pattern = std::string("name=\"") + field + "\"";
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (const char *p = std::strstr(header, pattern.c_str()); p; p = std::strstr(p + 1, pattern.c_str())) {
        if (p == header) return true;
        const char before = p[-1];
        if (before == ' ' || before == '\t' || before == ';') return true;
    }
    return false;
}

// After a recognised header: skips the blank line and reads the value line
// into value (size bytes at most, NUL included), trimmed, and logs it.
// False at end of input, with value left as it was.
bool read_value(char *value, int size, FILE *log) {
    char blank[kWorkLineSize];
    if (!std::fgets(blank, kWorkLineSize, stdin)) return false;
    if (!std::fgets(value, size, stdin)) return false;
    pack(value);
    if (log) std::fprintf(log, "%s\n", value);
    return true;
}

bool equals_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Reads a recognised field's value into a working line and stores it; 0 when the header
// does not name the field or input ends first.
template <class Store>
int read_field(const char *header, const char *name, FILE *log, Store store) {
    if (!header || !name || !names_field(header, name)) return 0;
    char line[kWorkLineSize];
    if (!read_value(line, kWorkLineSize, log)) return 0;
    store(line);
    return 1;
}

// The entity names remove_html decodes and the characters they stand for.
struct Entity {
    const char *name;
    char decoded;
};
constexpr Entity kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}};

// The entity whose name is exactly the len letters of taken (lower case), or
// null; sets *prefix when some name starts with them.
const Entity *match_entity(const char *taken, size_t len, bool *prefix) {
    *prefix = false;
    for (const Entity &e : kEntities) {
        if (std::strncmp(e.name, taken, len) != 0) continue;
        *prefix = true;
        if (e.name[len] == '\0') return &e;
    }
    return nullptr;
}

// After a '&' in the text: decodes one entity or writes back what was taken.
// False at end of input.
bool copy_entity(FILE *in, FILE *out) {
    char taken[8] = "&";  // as read, after the '&': at most "quot"
    char lower[8] = "";
    size_t len = 0;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            std::fputs(taken, out);
            return false;
        }
        bool prefix = false;
        const Entity *whole = match_entity(lower, len, &prefix);
        if (whole && c == ';') {
            std::putc(whole->decoded, out);
            return true;
        }
        if (!whole && len < 4) {
            lower[len] = static_cast<char>(std::tolower(c));
            lower[len + 1] = '\0';
            match_entity(lower, len + 1, &prefix);
            if (prefix) {
                taken[len + 1] = static_cast<char>(c);
                taken[len + 2] = '\0';
                ++len;
                continue;
            }
        }
        // c does not fit: everything goes out as it came, c included.
        std::fputs(taken, out);
        std::putc(c, out);
        return true;
    }
}

// Inside a tag: drops everything through the next '>'. False at end of input.
bool skip_tag(FILE *in) {
    for (int c = std::getc(in); c != EOF; c = std::getc(in))
        if (c == '>') return true;
    return false;
}

}  // namespace

int get_cgi_s(const char *header, const char *name, char *value, FILE *log) {
    if (!header || !name || !value || !names_field(header, name)) return 0;
    return read_value(value, kValueSize, log) ? 1 : 0;
}

int get_cgi_i(const char *header, const char *name, int *value, FILE *log) {
    if (!value) return 0;
    return read_field(header, name, log, [value](const char *text) { *value = a2i(text); });
}

int get_cgi_b(const char *header, const char *name, int *value, FILE *log) {
    if (!value) return 0;
    return read_field(header, name, log,
                      [value](const char *text) { *value = equals_ignoring_case(text, "yes") ? 1 : 0; });
}

int get_cgi_f(const char *header, const char *name, double *value, FILE *log) {
    if (!value) return 0;
    return read_field(header, name, log, [value](const char *text) { *value = a2f(text); });
}

void remove_html(FILE *in, FILE *out) {
    if (!in || !out) return;
    for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
        if (c == '<') {
            if (!skip_tag(in)) break;
        } else if (c == '&') {
            if (!copy_entity(in, out)) break;
        } else {
            std::putc(c, out);
        }
    }
    std::fflush(out);
}

int highlight_keyword(char *text, const char *keyword) {
    if (!text || !keyword || !*keyword) return 0;
    const size_t klen = std::strlen(keyword);
    const size_t tlen = std::strlen(text);
    // The first tag of the text is left untouched.
    const char *tag_open = std::strchr(text, '<');
    const char *tag_close = tag_open ? std::strchr(tag_open, '>') : nullptr;
    if (!tag_close) tag_open = nullptr;

    std::string result;
    int marked = 0;
    try {
        // Room for every possible occurrence marked: no growth on the way.
        result.reserve(tlen + (tlen / klen) * (sizeof kMarkOpen + sizeof kMarkClose - 2));
        const char *pos = text;
        for (const char *hit = vesk::strcasestr(pos, keyword); hit; hit = vesk::strcasestr(pos, keyword)) {
            if (tag_open && hit >= tag_open && hit <= tag_close) {
                result.append(pos, tag_close + 1);
                pos = tag_close + 1;
                continue;
            }
            result.append(pos, hit);
            result.append(kMarkOpen);
            result.append(hit, klen);
            result.append(kMarkClose);
            ++marked;
            pos = hit + klen;
        }
        result.append(pos);
    } catch (const std::bad_alloc &) {
        return 0;  // text left as it was
    }
    std::memcpy(text, result.c_str(), result.size() + 1);
    return marked;
}

int keep_alive() {
    // Whatever the caller has buffered goes out now; otherwise the
    // companion's copy of the buffer would write it a second time.
    std::fflush(stdout);
    const pid_t caller = getpid();
    const pid_t companion = fork();
    if (companion < 0) return -1;
    if (companion > 0) return static_cast<int>(companion);

    for (;;) {
        sleep(kCompanionInterval);
        // _exit, not exit: the companion's copies of the caller's other
        // stdio buffers and exit handlers must not run a second time.
        if (kill(caller, 0) != 0) _exit(0);
        std::printf("%c", 0);
        std::fflush(stdout);
    }
}

}  // namespace vesk
