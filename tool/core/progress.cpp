#include "progress.h"

#include <unistd.h>

#include <cmath>

namespace tarn {

namespace {

constexpr auto redraw_every = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress() : Progress(stderr, isatty(STDERR_FILENO) == 1) {}

Progress::Progress(FILE *to, bool shown)
    : to_(to), shown_(shown), start_(std::chrono::steady_clock::now()), last_(start_), pass_start_(start_) {}

bool Progress::due() {
  if (!shown_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && !redraw_now_ && now - last_ < redraw_every) return false;
  redraw_now_ = false;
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

namespace {

// "42% read, 1 min 5 s left" from the share read and the seconds the pass took
// so far; "" without a share, and no time left until there is a pace to go by.
std::string share_text(double share, double seconds) {
  if (share < 0) return "";
  char text[64];
  const int written = std::snprintf(text, sizeof text, ", %.0f%% read", 100 * share);
  std::string out(text, static_cast<size_t>(written));
  if (share < 0.01 || share >= 1 || seconds < 1) return out;
  const long left = std::lround(seconds * (1 - share) / share);
  if (left >= 60)
    std::snprintf(text, sizeof text, ", %ld min %ld s left", left / 60, left % 60);
  else
    std::snprintf(text, sizeof text, ", %ld s left", left);
  return out + text;
}

}  // namespace

void Progress::reads_read(uint64_t reads, size_t chromosomes, size_t loci, double share) {
  if (!due()) return;
  char text[128];
  std::snprintf(text, sizeof text, "%.1fM reads read, %zu chromosomes, %zu loci", reads / 1e6,
                chromosomes, loci);
  const double pass_seconds = std::chrono::duration<double>(last_ - pass_start_).count();
  draw(((pass_.empty() ? "" : pass_ + ": ") + text + share_text(share, pass_seconds)).c_str());
}

void Progress::start_pass(std::string name) {
  pass_ = std::move(name);
  pass_start_ = std::chrono::steady_clock::now();
  if (!shown_ || pass_.empty()) return;
  last_ = pass_start_;
  draw(pass_.c_str());
  redraw_now_ = true;  // the pass's first figures replace its bare name at once
}

void Progress::done() {
  if (!drawn_) return;
  std::fputs("\r\033[K", to_);
  std::fflush(to_);
  drawn_ = false;
}

}  // namespace tarn
