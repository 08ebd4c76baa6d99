// Work spread over a few threads, for the stages of a run that are not
// the counting itself (building the loci, their indexes, the report rows).
#ifndef TARN_PARALLEL_H
#define TARN_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tarn {

/// Runs work(i) for i in [0, n) on up to `threads` threads, each taking the
/// next i in turn; on the calling thread alone when one is enough.
template <class Work>
void in_parallel(size_t n, int threads, Work &&work) {
  const size_t used = std::min(n, static_cast<size_t>(std::max(threads, 1)));
  if (used <= 1) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < used; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
    });
  for (std::thread &t : pool) t.join();
}

/// Runs work(first, last) over [0, n) in turns of `per_turn` items on up to
/// `threads` threads.
template <class Work>
void in_turns(size_t n, size_t per_turn, int threads, Work &&work) {
  in_parallel((n + per_turn - 1) / per_turn, threads,
              [&](size_t turn) { work(turn * per_turn, std::min(n, (turn + 1) * per_turn)); });
}

/// Sorts as std::stable_sort does (the same order, equal items in their
/// order before): pieces sorted on up to `threads` threads, then merged in
/// pairs, which keeps the earlier piece's items first among equals.
template <class Item, class Less>
void parallel_stable_sort(std::vector<Item> &items, int threads, const Less &less) {
  constexpr size_t least_piece = 4096;  // below it a thread costs more than it saves
  const size_t n = items.size();
  const size_t pieces = std::min(static_cast<size_t>(std::max(threads, 1)), n / least_piece);
  if (pieces <= 1) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  auto at = [&](size_t piece) { return items.begin() + static_cast<std::ptrdiff_t>(n * piece / pieces); };
  in_parallel(pieces, threads, [&](size_t p) { std::stable_sort(at(p), at(p + 1), less); });
  for (size_t width = 1; width < pieces; width *= 2)
    in_parallel((pieces + 2 * width - 1) / (2 * width), threads, [&](size_t pair) {
      const size_t first = pair * 2 * width, middle = first + width;
      if (middle < pieces) std::inplace_merge(at(first), at(middle), at(std::min(pieces, middle + width)), less);
    });
}

}  // namespace tarn

#endif
