/*
 * Draws a throttled status line whose presence drawn_ tracks: show() sets it and done() clears it,
 * so the destructor's repeat of done() writes nothing.
 */
#include "native_progress.h"

#include <unistd.h>

#include <cstdio>

namespace tarn {

namespace {

constexpr auto redraw_every = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(size_t loci) : Progress(loci, isatty(STDERR_FILENO) == 1) {}

Progress::Progress(size_t loci, bool shown)
    : loci_(loci), shown_(shown), start_(std::chrono::steady_clock::now()), last_(start_) {}

void Progress::show(uint64_t lines, size_t chromosomes) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once; later, a call 100 ms after the last redraw is dropped, one at
  // 250 ms draws.
  if (drawn_ && now - last_ < redraw_every) return;
  last_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // \r back to the line's start, \033[K erases what a longer line left.
  std::fprintf(stderr, "\rtarnlocus: %.1fM reads read, %zu chromosomes, %zu loci counted, %.1f s\033[K",
               static_cast<double>(lines) / 1e6, chromosomes, loci_, seconds);
  std::fflush(stderr);
}

void Progress::done() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  // A show() after this draws at once, however recent the last redraw.
  drawn_ = false;
}

}  // namespace tarn
