// Poly-A tail and poly-T head trimming, in place.
//
// remove_poly_a looks for a polyadenylation signal ("AATAAA", else "ATTAAA")
// followed 10 to 40 characters later by a seed of 14 A whose 30-character
// window is at least 95 percent A, and cuts at the seed. A run that starts in
// the first fifth of the sequence is never taken: that would be most of the
// read, not its tail.
//
// remove_poly_a2 aligns the sequence against the template "*" + n A + "*"
// with seq_align: the wildcards absorb any prefix and suffix for free, so the
// cost is that of the best-matching A stretch alone, and the sequence is cut
// where the template's first A lands.
#include "vesk_lib.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace vesk {
namespace {

constexpr const char *kSignals[] = {"AATAAA", "ATTAAA"};
constexpr size_t kSignalLength = 6;
constexpr const char *kSeed = "AAAAAAAAAAAAAA";  // 14 A
constexpr size_t kSeedLength = 14;
constexpr size_t kMinDistance = 10, kMaxDistance = 40;
constexpr size_t kWindow = 30;
constexpr long long kMinPercentA = 95;
constexpr long long kMaxTailPercent = 80;

// Whether the run at run (inside a sequence ending at its NUL) is A enough:
// the seed's 14 A plus the rest of the window, cut short by the sequence end.
bool window_is_poly_a(const char *run) {
    long long chars = kSeedLength, as = kSeedLength;
    for (size_t k = kSeedLength; k < kWindow && run[k] != '\0'; ++k) {
        ++chars;
        if (run[k] == 'A') ++as;
    }
    return as * 100 / chars >= kMinPercentA;
}

// Offset of the run start that follows signal in seq, or -1 when none does.
long long find_tail(const char *seq, size_t len, const char *signal) {
    const char *pos = seq;
    while (*pos != '\0') {
        const char *sig = std::strstr(pos, signal);
        if (!sig) return -1;
        const char *run = std::strstr(sig + kSignalLength, kSeed);
        if (!run) return -1;
        const size_t start = static_cast<size_t>(run - seq);
        // Later runs of this signal start later still: give up on it.
        if (static_cast<long long>(len - start) * 100 >=
            kMaxTailPercent * static_cast<long long>(len))
            return -1;
        const size_t distance = static_cast<size_t>(run - sig);
        if (distance >= kMinDistance && distance <= kMaxDistance && window_is_poly_a(run))
            return static_cast<long long>(start);
        pos = sig + kSignalLength;
    }
    return -1;
}

// Number of sequence characters before the column of the template's first A,
// less one when a gap of the sequence stands in that column; never below 0.
long long cut_position(const std::string &aligned_seq, const std::string &aligned_template) {
    const size_t k = aligned_template.find_first_not_of("*-");
    const size_t end = k == std::string::npos ? aligned_seq.size() : k;
    long long gaps = 0;
    for (size_t p = 0; p <= end && p < aligned_seq.size(); ++p)
        if (aligned_seq[p] == '*' || aligned_seq[p] == '-') ++gaps;
    const long long cut = static_cast<long long>(end) - gaps;
    return cut < 0 ? 0 : cut;
}

}  // namespace

int remove_tail_a(char *seq) {
    if (!seq) return -1;
    size_t len = std::strlen(seq);
    int removed = 0;
    while (len > 0 && (seq[len - 1] == 'a' || seq[len - 1] == 'A')) {
        seq[--len] = '\0';
        ++removed;
    }
    return removed;
}

int remove_poly_t(char *seq) {
    if (!seq) return -1;
    const size_t head = std::strspn(seq, "tT");
    if (head > 0) std::memmove(seq, seq + head, std::strlen(seq + head) + 1);
    return static_cast<int>(head);
}

int remove_poly_a(char *seq) {
    if (!seq) return -1;
    const size_t len = std::strlen(seq);
    for (const char *signal : kSignals) {
        const long long start = find_tail(seq, len, signal);
        if (start >= 0) {
            seq[start] = '\0';
            return static_cast<int>(len - static_cast<size_t>(start));
        }
    }
    return 0;
}

int remove_poly_a2(char *seq, int n, int max_cost) {
    if (!seq) return -1;
    const size_t len = std::strlen(seq);
    const size_t as_count = n > 0 ? static_cast<size_t>(n) : 0;
    if (len >= INT_MAX || as_count >= INT_MAX - 3) return 0;
    try {
        const std::string templ = "*" + std::string(as_count, 'A') + "*";
        // Each aligned row holds at most len + template length characters.
        std::string aligned_seq(len + templ.size() + 1, '\0');
        std::string aligned_templ(len + templ.size() + 1, '\0');
        const int cost = seq_align(seq, templ.c_str(), aligned_seq.data(), aligned_templ.data());
        if (cost < 0 || cost > max_cost) return 0;
        aligned_seq.resize(std::strlen(aligned_seq.c_str()));
        aligned_templ.resize(std::strlen(aligned_templ.c_str()));
        const long long cut = cut_position(aligned_seq, aligned_templ);
        seq[cut] = '\0';
        return static_cast<int>(len - static_cast<size_t>(cut));
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

}  // namespace vesk
