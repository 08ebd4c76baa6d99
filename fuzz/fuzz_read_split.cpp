// The read split's fast paths against its general path. Each input line lies
// in a buffer padded with bytes taken from the input (tabs, colons, digits and
// line feeds beyond a line's end must change nothing), and is split three
// ways: padded (a line below 64 characters takes the short-line path of
// short_line.h, its 8-byte masks reading past the field ends), unpadded (the
// cut path), and through split_short / split_cut directly. All must give the
// same read-file line, the same malformed count, and the shortcuts (plain
// name and strand, counts read off the masks) what the printed line gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "counting.h"
#include "read_split.h"
#include "short_line.h"

namespace {

struct Result {
  bool taken = false;
  std::string printed;  // chromosome, coordinates and sort-bed's printed rest
  std::string name;
  char strand = 0;
  long malformed = 0;
  bool operator==(const Result &) const = default;
};

void check(bool ok) {
  if (!ok) std::abort();
}

auto recorder(Result &r) {
  return [&r](const tarn::ReadFileLine &read) {
    check(!r.taken);  // one line gives at most one read
    r.taken = true;
    std::string rest;
    tarn::append_printed_rest(read, rest);
    const tarn::PrintedRest pieces = tarn::printed_rest(read);
    std::string written(pieces.size(), '\0');
    check(pieces.write(written.data()) == written.data() + written.size());
    check(written == rest);
    const tarn::NameAndStrand ns = tarn::name_and_strand(rest);
    if (read.plain) check(read.name == ns.name && read.strand == ns.strand);
    if (read.counted) {
      const tarn::NameCounts want = tarn::name_counts(ns.name);
      check(read.counts_ok == want.ok);
      if (want.ok) check(read.copies == want.copies && read.hits == want.hits);
    }
    r.printed = std::string(read.chrom) + "\t" + std::to_string(read.start) + "\t" +
                std::to_string(read.end) + rest;
    r.name = std::string(ns.name);
    r.strand = ns.strand;
  };
}

void split_three_ways(std::string_view line, std::string_view padding) {
  const std::string_view first = line.substr(0, line.find('\t'));
  const bool sound = tarn::is_sound_bed_chrom(first);
  std::string buffer(line);
  for (size_t i = 0; i < tarn::padded_bytes; ++i)
    buffer.push_back(padding.empty() ? '\t' : padding[i % padding.size()]);
  const std::string_view padded(buffer.data(), line.size());
  const std::string alone(line);  // no byte after it may be read but its NUL

  tarn::ReadSplitter splitter;
  Result general, fast, direct;
  splitter.split(alone, false, sound, general.malformed, recorder(general));
  splitter.split(padded, true, sound, fast.malformed, recorder(fast));
  check(fast == general);
  if (tarn::short_lines_scanned && line.size() < 64) {
    tarn::ShortLine s;
    tarn::scan_short_line(padded, s);
    check(s.first_field() == first);
    splitter.split_short(s, sound, direct.malformed, recorder(direct));
  } else {
    tarn::CutFields cut;
    tarn::cut_read_fields(alone, cut);
    splitter.split_cut(cut, sound, direct.malformed, recorder(direct));
  }
  check(direct == general);
}

}  // namespace

// The input: lines to split, then after a NUL byte the padding bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view lines = input.substr(0, nul);
  const std::string_view padding = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  size_t at = 0;
  while (at <= lines.size()) {
    const size_t lf = lines.find('\n', at);
    split_three_ways(lines.substr(at, lf == std::string_view::npos ? lf : lf - at), padding);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return 0;
}
