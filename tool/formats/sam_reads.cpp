// Placeholder until the reader lands: every open fails.
#include "sam_reads.h"

namespace tarn {

struct SamReads::State {
  std::string error = "SAM/BAM/CRAM reading is not built yet";
};

bool is_alignment_file(const std::string &) { return false; }
SamReads::SamReads() : s_(std::make_unique<State>()) {}
SamReads::~SamReads() = default;
bool SamReads::open(const std::string &, const SamOptions &) { return false; }
bool SamReads::next(SamRead &) { return false; }
bool SamReads::next_line(std::string_view &) { return false; }
bool SamReads::rewind() { return false; }
bool SamReads::text() const { return false; }
bool SamReads::seekable() const { return false; }
uint64_t SamReads::file_bytes() const { return 0; }
uint64_t SamReads::records() const { return 0; }
uint64_t SamReads::left_out() const { return 0; }
const std::string &SamReads::error() const { return s_->error; }

}  // namespace tarn
