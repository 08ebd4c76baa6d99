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

}  // namespace tarn

#endif
