#include "whole_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarn {

WholeLines::~WholeLines() { std::free(buffer_); }

char *WholeLines::next() {
  for (;;) {
    if (getline(&buffer_, &capacity_, stream_) < 0) return nullptr;
    // As the line reader: the text ends at a NUL byte, trailing blanks go.
    size_t n = std::strlen(buffer_);
    while (n > 0 && (buffer_[n - 1] == ' ' || buffer_[n - 1] == '\t' || buffer_[n - 1] == '\r' ||
                     buffer_[n - 1] == '\n'))
      --n;
    buffer_[n] = '\0';
    if (n > 0) return buffer_;
  }
}

}  // namespace tarn
