// The BAM decoder that runs on the counting threads: the input is the text
// of a BAM file after its header (records, whole or broken; its first byte
// chooses the options and the size of the BGZF blocks it is cut into), put
// behind a header with two references into an in-memory BGZF file, and every
// part decoded in order, then (when the pass asks for it) again after the
// names are counted.
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bam_parts.h"

namespace {

std::string bam_header() {
  const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:c:2\tLN:900\n";
  std::string out = "BAM\1";
  auto number = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  };
  number(static_cast<uint32_t>(text.size()));
  out += text;
  number(2);
  for (const char *name : {"chr1", "c:2"}) {
    const std::string n(name);
    number(static_cast<uint32_t>(n.size() + 1));
    out += n;
    out.push_back('\0');
    number(5000);
  }
  return out;
}

bool decode_every_part(tarn::BamParts &bam) {
  bam.begin_pass();
  std::vector<char> text;
  std::vector<tarn::Region> blocks;
  std::vector<uint32_t> first;
  for (size_t p = 0; p < bam.parts(); ++p) {
    if (bam.decode(p, text, blocks, first) != tarn::BamParts::Outcome::lines) return false;
    if (text.size() < tarn::LineSource::line_padding) __builtin_trap();
    for (const tarn::Region &b : blocks)
      if (b.start >= b.end) __builtin_trap();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = (hts_set_log_level(HTS_LOG_OFF), true);
  (void)quiet;
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string content = bam_header() + std::string(reinterpret_cast<const char *>(data + 1), size - 1);
  const int fd = memfd_create("bam", 0);
  if (fd < 0) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  BGZF *out = bgzf_open(path.c_str(), "w");
  const size_t block = 1 + (choice >> 3) * 97;
  for (size_t at = 0; out && at < content.size(); at += block)
    if (bgzf_write(out, content.data() + at, std::min(block, content.size() - at)) < 0 || bgzf_flush(out) != 0) break;
  if (out) bgzf_close(out);
  const off_t file_size = lseek(fd, 0, SEEK_END);
  tarn::BamParts::Options options;
  options.counts_in_names = choice & 1;
  options.read_spans = choice & 2;
  options.threads = choice & 4 ? 15 : 1;
  tarn::BamParts bam;
  if (bam.open(fd, path, "fuzz.bam", static_cast<uint64_t>(file_size), options) == tarn::BamParts::Fit::fits &&
      !decode_every_part(bam) && bam.needs_names() && bam.count_names(2))
    decode_every_part(bam);
  close(fd);
  return 0;
}
