// The SAM text path of the mapping-file reader: the input is a SAM file
// (its first byte chooses the options, and whether a header with two
// references, grouped by name, sorted by coordinate or neither, goes before
// the rest), read to the end
// through SamReads from an in-memory file, with a second pass for files
// whose records are counted by name. Text that is not SAM is read as lines.
#include <htslib/hts.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "sam_reads.h"

namespace {

const char *header_unsorted = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:c:2\tLN:900\n";
const char *header_grouped = "@HD\tVN:1.6\tSO:queryname\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:c:2\tLN:900\n";
const char *header_sorted = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:c:2\tLN:900\n";

void read_through(tarn::SamReads &sam) {
  if (sam.text()) {
    std::string_view line;
    while (sam.next_line(line)) (void)line.data()[line.size() + tarn::SamReads::line_padding - 1];
    return;
  }
  tarn::SamRead read;
  while (sam.next(read)) {
    (void)read.line.data()[read.line.size() + tarn::SamReads::line_padding - 1];
    for (const tarn::Region &b : read.blocks)
      if (b.start >= b.end) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (hts_set_log_level(HTS_LOG_OFF), true);
  (void)quiet;
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  std::string text;
  if (choice & 1) text = (choice & 128) ? header_sorted : (choice & 2) ? header_grouped : header_unsorted;
  text.append(reinterpret_cast<const char *>(data + 1), size - 1);

  const int fd = memfd_create("fuzz_sam_records", 0);
  if (fd < 0) return 0;
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) break;
    at += n;
  }
  tarn::SamOptions options;
  options.counts_in_names = choice & 4;
  options.accept_text = choice & 8;
  options.mates = choice & 32;
  if (choice & 64) options.filters = {10, true, true};
  tarn::SamReads sam;
  if (sam.open("/proc/self/fd/" + std::to_string(fd), options)) {
    read_through(sam);
    if (sam.error().empty() && (choice & 16) && sam.rewind()) read_through(sam);
  }
  close(fd);
  return 0;
}
