#include "progress.h"

#include <unistd.h>

namespace tarn {

namespace {

constexpr auto redraw_every = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress() : Progress(stderr, isatty(STDERR_FILENO) == 1) {}

Progress::Progress(FILE *to, bool shown)
    : to_(to), shown_(shown), start_(std::chrono::steady_clock::now()), last_(start_) {}

bool Progress::due() {
  if (!shown_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < redraw_every) return false;
  last_ = now;
  return true;
}

void Progress::draw(const char *text) {
  const double seconds = std::chrono::duration<double>(last_ - start_).count();
  // \r goes back to the start of the line; \033[K erases what a longer text left.
  std::fprintf(to_, "\rtarnlocus: %s%s%s, %.1f s\033[K", label_.c_str(), label_.empty() ? "" : ": ",
               text, seconds);
  std::fflush(to_);
  drawn_ = true;
}

void Progress::locus_counted() {
  ++loci_counted_;
  if (!due()) return;
  char text[64];
  std::snprintf(text, sizeof text, "%zu loci counted", loci_counted_);
  draw(text);
}

void Progress::reads_read(uint64_t reads, size_t chromosomes, size_t loci) {
  if (!due()) return;
  char text[128];
  std::snprintf(text, sizeof text, "%.1fM reads read, %zu chromosomes, %zu loci", reads / 1e6,
                chromosomes, loci);
  draw(text);
}

void Progress::done() {
  if (!drawn_) return;
  std::fputs("\r\033[K", to_);
  std::fflush(to_);
  drawn_ = false;
}

}  // namespace tarn
