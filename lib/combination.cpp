// Combinations within size bounds, binomial coefficients and permutations.
//
// Combinations are enumerated depth first without recursion. The current
// combination is an increasing index list behind a sentinel -1. A working
// stack holds the candidates still to try; when element v is chosen, v itself
// is pushed first as its marker, then every larger index that may join (all
// of them, or those that no chosen element excludes). Popping a value equal
// to the last chosen element means that element's extensions are exhausted,
// so it is dropped again. Because candidates are pushed from n - 1 down, the
// smallest comes off first, and each prefix is delivered before its
// extensions: the order is lexicographic.
//
// The exclusion matrix has rows of 500 bytes; byte a*500 + b equal to 1
// forbids b beside a (a < b). The stack and the collected list grow by
// doubling from a large initial room.
//
// Permutations of 1..n follow the countdown QuickPerm scheme: a control array
// counts down per position and each step swaps two values, so every
// permutation is handed to the handler exactly once.
#include "vesk_lib.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vesk {
namespace {

constexpr int kMatrixColumns = 500;
constexpr size_t kListStackRoom = 250000;
constexpr size_t kCallbackStackRoom = 2500000;
constexpr size_t kInitialListRoom = 250000;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using IntBuffer = std::unique_ptr<int[], FreeDeleter>;

IntBuffer allocate_ints(size_t count) {
    return IntBuffer(static_cast<int *>(std::malloc(count * sizeof(int))));
}

// The enumeration's working stack on the standard allocator, doubling when
// full. A failed growth is reported on standard output, as the library's
// only out-of-memory message.
class WorkStack {
public:
    explicit WorkStack(size_t room) : data_(allocate_ints(room)), room_(data_ ? room : 0) {}
    bool ok() const { return data_ != nullptr; }
    bool empty() const { return size_ == 0; }
    int pop() { return data_[--size_]; }
    bool push(int v) {
        if (size_ == room_ && !grow()) return false;
        data_[size_++] = v;
        return true;
    }

private:
    bool grow() {
        const size_t bigger = room_ * 2;
        void *p = std::realloc(data_.get(), bigger * sizeof(int));
        if (!p) {
            std::printf("ERROR: out of memory - vesk_lib realloc(stack)\n");
            std::fflush(stdout);
            return false;
        }
        (void)data_.release();
        data_.reset(static_cast<int *>(p));
        room_ = bigger;
        return true;
    }

    IntBuffer data_;
    size_t room_;
    size_t size_ = 0;
};

// What the receiver of a combination wants next.
enum class Next { go_on, stop, fail };

// Whether candidate j may join the chosen elements (all smaller than j).
bool may_join(const char *exclusion, const int *chosen, int k, int j) {
    if (!exclusion) return true;
    for (int i = 0; i < k; ++i)
        if (exclusion[static_cast<size_t>(chosen[i]) * kMatrixColumns + j] == 1) return false;
    return true;
}

// Walks every admissible combination of 0..n-1 with lo <= size <= hi and
// hands each to deliver(indices, k). False when memory ran out or deliver
// failed; true when the walk finished or deliver asked to stop.
template <class Deliver>
bool enumerate(int n, int lo, int hi, const char *exclusion, size_t stack_room, Deliver deliver) {
    WorkStack stack(stack_room);
    IntBuffer current = allocate_ints(static_cast<size_t>(std::max(n, 0)) + 1);
    if (!stack.ok() || !current) return false;
    current[0] = -1;  // sentinel: no marker ever equals it
    int *chosen = current.get() + 1;
    int k = 0;

    for (int v = n - 1; v >= 0; --v)
        if (!stack.push(v)) return false;
    while (!stack.empty()) {
        const int v = stack.pop();
        if (v == current[k]) {  // marker: v's extensions are done
            --k;
            continue;
        }
        current[++k] = v;
        if (k >= lo) {
            const Next next = deliver(static_cast<const int *>(chosen), k);
            if (next == Next::stop) return true;
            if (next == Next::fail) return false;
        }
        if (k == hi) {
            --k;
            continue;
        }
        if (!stack.push(v)) return false;
        for (int j = n - 1; j > v; --j)
            if (may_join(exclusion, chosen, k, j) && !stack.push(j)) return false;
    }
    return true;
}

// The size bounds in order, the lower one at least 1. False when nothing can
// be delivered (the larger bound below 1) or the matrix is too narrow for n.
bool size_range(int n, int bound1, int bound2, const char *exclusion, int *lo, int *hi) {
    if (exclusion && n > kMatrixColumns) return false;
    *lo = std::max(1, std::min(bound1, bound2));
    *hi = std::max(bound1, bound2);
    return true;
}

// The combination list under construction. Until released, it owns its
// records and frees them with itself.
class RecordList {
public:
    RecordList()
        : item_(static_cast<int **>(std::malloc(kInitialListRoom * sizeof(int *)))),
          room_(item_ ? kInitialListRoom : 0) {}
    ~RecordList() {
        if (!item_) return;
        for (int i = 0; i < count_; ++i) std::free(item_[i]);
        std::free(item_);
    }
    RecordList(const RecordList &) = delete;
    RecordList &operator=(const RecordList &) = delete;

    bool ok() const { return item_ != nullptr; }
    int count() const { return count_; }

    bool append(const int *indices, int k) {
        if (static_cast<size_t>(count_) + 1 >= room_ && !grow()) return false;
        int *record = static_cast<int *>(std::malloc((static_cast<size_t>(k) + 1) * sizeof(int)));
        if (!record) return false;
        record[0] = k;
        std::copy(indices, indices + k, record + 1);
        item_[count_++] = record;
        return true;
    }

    int **release() {
        int **list = item_;
        item_ = nullptr;
        return list;
    }

private:
    bool grow() {
        const size_t bigger = room_ * 2;
        void *p = std::realloc(item_, bigger * sizeof(int *));
        if (!p) return false;
        item_ = static_cast<int **>(p);
        room_ = bigger;
        return true;
    }

    int **item_;
    size_t room_;
    int count_ = 0;
};

int (*Permutation_handler)(int n, int *values) = nullptr;

}  // namespace

int **combination(int n, int bound1, int bound2, const char *exclusion, int *count) {
    int ignored = 0;
    if (!count) count = &ignored;
    *count = 0;
    int lo = 0, hi = 0;
    if (!size_range(n, bound1, bound2, exclusion, &lo, &hi)) return nullptr;

    RecordList list;
    if (!list.ok()) return nullptr;
    const bool done = hi < 1 || enumerate(n, lo, hi, exclusion, kListStackRoom, [&](const int *indices, int k) {
        return list.append(indices, k) ? Next::go_on : Next::fail;
    });
    *count = list.count();
    // On failure the records made so far go with the list: the caller gets
    // none of them.
    return done ? list.release() : nullptr;
}

int generate_combination(int n, int bound1, int bound2, const char *exclusion,
                         int (*callback)(const int *indices, int k)) {
    int lo = 0, hi = 0;
    if (!callback || !size_range(n, bound1, bound2, exclusion, &lo, &hi)) return -1;
    if (hi < 1) return 0;
    int visited = 0;
    const bool done = enumerate(n, lo, hi, exclusion, kCallbackStackRoom, [&](const int *indices, int k) {
        ++visited;
        return callback(indices, k) ? Next::go_on : Next::stop;
    });
    return done ? visited : -1;
}

long comb(int n, int k) {
    if (n < k || k < 1) return 0;
    if (n - k > k) k = n - k;
    const int m = n - k;
    // Each running product is the binomial (k + i) over i, so dividing by i
    // is exact. The 128-bit intermediate keeps the product before the
    // division from overflowing while the result itself still fits.
    unsigned __int128 result = 1;
    for (int i = 1; i <= m; ++i) {
        result = result * static_cast<unsigned>(k + i) / static_cast<unsigned>(i);
        if (result > static_cast<unsigned __int128>(LONG_MAX)) return -1;
    }
    return static_cast<long>(result);
}

void permutation_handler_register(int (*handler)(int n, int *values)) { Permutation_handler = handler; }

void permutation(int n) {
    if (!Permutation_handler || n < 1) return;
    IntBuffer a = allocate_ints(static_cast<size_t>(n));
    IntBuffer p = allocate_ints(static_cast<size_t>(n) + 1);
    if (!a || !p) return;
    for (int i = 0; i < n; ++i) a[i] = i + 1;
    for (int i = 0; i <= n; ++i) p[i] = i;

    if (!Permutation_handler(n, a.get())) return;
    int i = 1;
    while (i < n) {
        --p[i];
        const int j = (i % 2 == 1) ? p[i] : 0;
        std::swap(a[j], a[i]);
        if (!Permutation_handler(n, a.get())) return;
        // p[n] == n is never 0, so this stops inside the array.
        for (i = 1; p[i] == 0; ++i) p[i] = i;
    }
}

}  // namespace vesk
