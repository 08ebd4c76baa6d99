// Combinations within size bounds, binomial coefficients and permutations.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Combo = std::vector<int>;
// Checks the listing of index sets within size bounds, binomial coefficients and permutations.
// combination returns an allocated list that collect copies and frees, while generate_combination
// hands each set to a callback; both are held against the same expected sets, listed by hand or
// built by brute_force. The callbacks get no context argument, so they record through globals that
// a helper sets up before each run. Further tests make the list and the working stack grow, and
// let a child process run out of memory. In an exclusion matrix the pair (a, b) sits at a *
// kColumns + b.
constexpr int kColumns = 500;

// Runs combination and takes the result apart; frees what it returned.
std::vector<Combo> collect(int n, int b1, int b2, const char *exclusion, bool *null_result = nullptr) {
    int count = -7;
    int **list = vesk::combination(n, b1, b2, exclusion, &count);
    // The returned vector is empty both for a null list and for a list without records, so null is
    // reported separately.
    if (null_result) *null_result = (list == nullptr);
    std::vector<Combo> out;
    if (!list) return out;
    for (int i = 0; i < count; ++i) {
        // A record starts with its size, followed by that many indices: {2, 0, 3} becomes {0, 3}.
        // Each record is its own allocation and is freed once copied; the array of pointers goes
        // last.
        out.emplace_back(list[i] + 1, list[i] + 1 + list[i][0]);
        std::free(list[i]);
    }
    std::free(list);
    return out;
}

// Points at a local vector of generate, so it is valid only while that call runs.
std::vector<Combo> *g_seen = nullptr;
int g_stop_after = 0;  // 0: never stop

// Returning 0 ends the enumeration. With a limit of 2 the first set returns 1 and the second 0, so
// the set that stops the run is itself recorded.
int record(const int *indices, int k) {
    g_seen->emplace_back(indices, indices + k);
    return g_stop_after == 0 || static_cast<int>(g_seen->size()) < g_stop_after;
}

// Returns the sets in the order visited and stores the library's own return value in result, so
// that tests can compare the two.
std::vector<Combo> generate(int n, int b1, int b2, const char *exclusion, int *result, int stop_after = 0) {
    std::vector<Combo> seen;
    g_seen = &seen;
    g_stop_after = stop_after;
    *result = vesk::generate_combination(n, b1, b2, exclusion, record);
    g_seen = nullptr;
    return seen;
}

// Every subset of 0..n-1 by bit mask, filtered and sorted: the reference.
std::vector<Combo> brute_force(int n, int b1, int b2, const std::vector<char> &matrix) {
    // The bounds may come in either order, and the lower one is raised to 1 because the empty set
    // is never listed: 3 and 2 mean sizes 2 to 3.
    const int lo = std::max(1, std::min(b1, b2)), hi = std::max(b1, b2);
    std::vector<Combo> out;
    // Starting at 1 skips the empty set. The shift needs n below 32; the callers stay below 10.
    for (unsigned mask = 1; mask < (1u << n); ++mask) {
        Combo c;
        for (int i = 0; i < n; ++i)
            if (mask & (1u << i)) c.push_back(i);
        const int k = static_cast<int>(c.size());
        if (k < lo || k > hi) continue;
        bool allowed = true;
        // Indices in c ascend, so only cells with row below column are read, and a 1 in any of
        // them rejects the set.
        for (int a = 0; a < k && allowed; ++a)
            for (int b = a + 1; b < k && allowed; ++b)
                if (!matrix.empty() && matrix[static_cast<size_t>(c[a]) * kColumns + c[b]] == 1) allowed = false;
        if (allowed) out.push_back(c);
    }
    // Mask order is not the library's order: mask 2 is {1} and comes before mask 3, {0, 1}, while
    // sorting puts {0, 1} first.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Combination, ListedCases) {
    std::vector<char> no_pair(static_cast<size_t>(kColumns) * 4, 0);
    // Bars 0 and 1 from appearing together, so {0, 1} is missing from the expected pairs.
    no_pair[0 * kColumns + 1] = 1;
    struct Case {
        int n, b1, b2;
        const char *matrix;
        std::vector<Combo> expected;
    };
    const Case cases[] = {
        {4, 1, 2, nullptr, {{0}, {0, 1}, {0, 2}, {0, 3}, {1}, {1, 2}, {1, 3}, {2}, {2, 3}, {3}}},
        {4, 3, 2, nullptr,
         {{0, 1}, {0, 1, 2}, {0, 1, 3}, {0, 2}, {0, 2, 3}, {0, 3}, {1, 2}, {1, 2, 3}, {1, 3}, {2, 3}}},
        {3, 0, 3, nullptr, {{0}, {0, 1}, {0, 1, 2}, {0, 2}, {1}, {1, 2}, {2}}},
        {4, 2, 2, no_pair.data(), {{0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
        {2, 1, 9, nullptr, {{0}, {0, 1}, {1}}},  // a larger bound above n allows every size
        {3, 0, 0, nullptr, {}},                  // nothing has a size of at most 0
        {0, 1, 3, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " bounds " << c.b1 << "," << c.b2);
        bool null_result = true;
        EXPECT_EQ(collect(c.n, c.b1, c.b2, c.matrix, &null_result), c.expected);
        EXPECT_FALSE(null_result) << "an empty result is still a list";
        int visited = 0;
        EXPECT_EQ(generate(c.n, c.b1, c.b2, c.matrix, &visited), c.expected);
        EXPECT_EQ(visited, static_cast<int>(c.expected.size()));
    }
}

TEST(Combination, MatchesBruteForceWithRandomExclusions) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; ++round) {
        const int n = static_cast<int>(rng() % 10);
        // Bounds run from -1 to 11 and n from 0 to 9, which covers bounds below 1, above n and in
        // reverse order.
        const int b1 = static_cast<int>(rng() % 13) - 1, b2 = static_cast<int>(rng() % 13) - 1;
        std::vector<char> matrix;
        if (rng() % 3 != 0) {
            // Bytes other than 1 must not exclude; both triangles get noise.
            matrix.assign(static_cast<size_t>(kColumns) * std::max(n, 1), 0);
            // The diagonal is filled too, so a 1 at (a, a) must not remove the single set {a}.
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) matrix[static_cast<size_t>(a) * kColumns + b] = "\0\1\2\3"[rng() % 4];
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " n=" << n << " bounds " << b1 << "," << b2);
        const std::vector<Combo> expected = brute_force(n, b1, b2, matrix);
        const char *m = matrix.empty() ? nullptr : matrix.data();
        EXPECT_EQ(collect(n, b1, b2, m), expected);
        int visited = 0;
        EXPECT_EQ(generate(n, b1, b2, m, &visited), expected);
        EXPECT_EQ(visited, static_cast<int>(expected.size()));
    }
}

TEST(Combination, CallbackStopIsCounted) {
    // Five elements have 31 non-empty subsets, so each limit stops the run early. The count
    // includes the set whose callback returned 0.
    for (int stop_after : {1, 2, 7}) {
        int visited = 0;
        const std::vector<Combo> seen = generate(5, 1, 5, nullptr, &visited, stop_after);
        EXPECT_EQ(visited, stop_after);
        EXPECT_EQ(static_cast<int>(seen.size()), stop_after);
    }
    EXPECT_EQ(vesk::generate_combination(3, 1, 2, nullptr, nullptr), -1);
}

TEST(Combination, MatrixWiderThanItsRowsIsRefused) {
    // The matrix has enough rows for 501 elements, but column 500 would already be the first cell
    // of the next row.
    std::vector<char> matrix(static_cast<size_t>(kColumns) * 501, 0);
    int count = -1;
    // Refusal is a null list with a zero count, unlike an empty result, which is a non-null list.
    EXPECT_EQ(vesk::combination(501, 1, 1, matrix.data(), &count), nullptr);
    EXPECT_EQ(count, 0);
    int visited = 0;
    generate(501, 1, 1, matrix.data(), &visited);
    EXPECT_EQ(visited, -1);
    // Without a matrix there is no such limit.
    EXPECT_EQ(collect(600, 1, 1, nullptr).size(), 600u);
    // 500 is the widest a matrix allows.
    EXPECT_EQ(collect(500, 1, 1, matrix.data()).size(), 500u);
}

TEST(Combination, ListGrowsPastItsInitialRoom) {
    // C(27, 6) = 296010 records, more than the list's first 250000 slots.
    const std::vector<Combo> all = collect(27, 6, 6, nullptr);
    // An assertion that ends the test, as front() and back() below need a non-empty vector.
    ASSERT_EQ(static_cast<long>(all.size()), vesk::comb(27, 6));
    EXPECT_EQ(all.front(), (Combo{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(all.back(), (Combo{21, 22, 23, 24, 25, 26}));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // Sorted with no equal neighbours means no set occurs twice; together with the count this
    // leaves none missing.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// Sets grow by one index from {0}, so the full set is the 2300th visit. Stopping there keeps the
// run short, as the remaining subsets could never be listed.
int stop_at_full_size(const int *, int k) { return k < 2300; }

TEST(Combination, WorkingStackGrowsPastItsInitialRoom) {
    // The descent to the full set of 2300 elements holds about n*n/2
    // candidates on the stack at once, above the first 2500000 entries.
    EXPECT_EQ(vesk::generate_combination(2300, 1, 2300, nullptr, stop_at_full_size), 2300);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by a macro, Clang through __has_feature. That test has its own
// nested #if because a compiler lacking __has_feature could not parse the call.
#define VESK_ADDRESS_LIMITS_UNUSABLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ADDRESS_LIMITS_UNUSABLE 1
#endif
#endif

#ifndef VESK_ADDRESS_LIMITS_UNUSABLE
// Ends the child's run at the full set if memory does suffice; the result is then 6000 and the
// child exits with 1.
int stop_at_6000(const int *, int k) { return k < 6000; }
#endif

TEST(Combination, OutOfMemoryWhileGrowingTheStackIsReported) {
#ifdef VESK_ADDRESS_LIMITS_UNUSABLE
    GTEST_SKIP() << "the sanitizer's shadow memory defeats an address-space limit";
#else
    // In a child: cap the address space 48 MB above what is in use, then
    // descend to a set of 6000 elements, whose stack would need about 72 MB.
    char path[] = "/tmp/vesk_combination_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Text still buffered at the fork would be copied into the child and end up in the file,
    // upsetting the exact comparison below.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(fd, 1);
        long pages = 0;
        // The first field of statm is the total program size in pages, hence the multiplication by
        // the page size.
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (48u << 20);
        const rlimit lim{limit, limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        const int result = vesk::generate_combination(6000, 1, 6000, nullptr, stop_at_6000);
        // _exit does not flush stdio, and output to a file is buffered, so the error message would
        // be lost without this.
        std::fflush(stdout);
        _exit(result == -1 ? 0 : 1);
    }
    int status = 0;
    // Waiting first ensures that the child has written all its output before the file is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(fd);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the remaining assertions, so a failure there leaves no file behind.
    unlink(path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "generate_combination did not fail";
    EXPECT_EQ(text, "ERROR: out of memory - vesk_lib realloc(stack)\n");
#endif
}

TEST(Comb, MatchesPascalsTriangle) {
    // Up to n = 67 every coefficient fits 64 unsigned bits; those above the
    // long range have no value (-1).
    std::vector<std::vector<unsigned long long>> pascal(68);
    for (int n = 0; n < 68; ++n) {
        // Filling with ones sets both edges of the row; the loop then replaces the inner entries
        // with the sum of the two above.
        pascal[n].assign(n + 1, 1);
        for (int k = 1; k < n; ++k) pascal[n][k] = pascal[n - 1][k - 1] + pascal[n - 1][k];
    }
    for (int n = 0; n < 68; ++n) {
        for (int k = -1; k <= n + 1; ++k) {
            // Zero stays the expected value for k = 0 as well as for k = -1 and n + 1, although
            // Pascal's triangle has a 1 at k = 0.
            long expected = 0;
            if (k >= 1 && k <= n)
                expected = pascal[n][k] > static_cast<unsigned long long>(LONG_MAX) ? -1 : static_cast<long>(pascal[n][k]);
            ASSERT_EQ(vesk::comb(n, k), expected) << "n=" << n << " k=" << k;
        }
    }
    EXPECT_EQ(vesk::comb(5, 2), 10);
    EXPECT_EQ(vesk::comb(6, 3), 20);
    EXPECT_EQ(vesk::comb(62, 31), 465428353255261088L);  // the last step's product exceeds 64 bits
    EXPECT_EQ(vesk::comb(-3, -5), 0);
}

std::vector<std::vector<int>> g_perms;
size_t g_perm_limit = 0;

// Returns 0 once the limit is reached: with a limit of 5 the fifth arrangement is stored and then
// ends the run.
int record_permutation(int n, int *values) {
    g_perms.emplace_back(values, values + n);
    return g_perms.size() < g_perm_limit;
}

std::vector<std::vector<int>> permutations(int n, size_t limit = SIZE_MAX) {
    g_perms.clear();
    g_perm_limit = limit;
    // permutation takes no handler argument, so the recorder must be registered before it is
    // called. Doing so each time makes the helper independent of what a test registered earlier.
    vesk::permutation_handler_register(record_permutation);
    vesk::permutation(n);
    return g_perms;
}

TEST(Permutation, CountdownOrderForThree) {
    const std::vector<std::vector<int>> expected = {{1, 2, 3}, {2, 1, 3}, {3, 1, 2},
                                                    {1, 3, 2}, {2, 3, 1}, {3, 2, 1}};
    EXPECT_EQ(permutations(3), expected);
}

TEST(Permutation, EveryArrangementOnceEachOneSwapApart) {
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        const auto all = permutations(n);
        long factorial = 1;
        for (int i = 2; i <= n; ++i) factorial *= i;
        ASSERT_EQ(static_cast<long>(all.size()), factorial);
        std::vector<int> identity(n);
        for (int i = 0; i < n; ++i) identity[i] = i + 1;
        EXPECT_EQ(all.front(), identity);
        EXPECT_EQ(std::set<std::vector<int>>(all.begin(), all.end()).size(), all.size());
        for (size_t i = 1; i < all.size(); ++i) {
            int differing = 0;
            for (int j = 0; j < n; ++j) differing += all[i][j] != all[i - 1][j];
            // Two differing positions between neighbours mean one swap, as in 213 to 312.
            ASSERT_EQ(differing, 2) << "step " << i;
        }
    }
}

TEST(Permutation, StopsAndDegenerateCalls) {
    EXPECT_EQ(permutations(4, 5).size(), 5u);
    EXPECT_EQ(permutations(1), (std::vector<std::vector<int>>{{1}}));
    EXPECT_TRUE(permutations(0).empty());
    EXPECT_TRUE(permutations(-2).empty());
    // The helper is bypassed here, so old results are cleared by hand. Registering null must
    // replace the recorder, or the call would fill g_perms again.
    g_perms.clear();
    vesk::permutation_handler_register(nullptr);
    vesk::permutation(3);
    EXPECT_TRUE(g_perms.empty());
}

}  // namespace
