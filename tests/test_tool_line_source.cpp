// The line source: plain and gzip files give the same lines, whatever their
// length and however the compressed data is cut into members.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "line_source.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace tarn {
namespace {

// Checks that LineSource gives the same lines from the same text whether it is stored plain, as
// gzip or as BGZF, and whether it is read whole, in ranges or in chunks. The tests build their
// bytes in memory, put them in a folder of their own through write(), and read them back with
// lines_of() or take_all(). The result is compared with the plain reading or with a list built
// alongside the text. A false next() may mean the end or a failure, so the helpers ask error()
// after the loop.
class LineSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("tarn-input-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string &name, const std::string &bytes) {
    const fs::path path = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before a caller opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir_;
};

// One gzip member holding `text`.
std::string gzip_member(const std::string &text) {
  // Zeroing leaves zalloc, zfree and opaque null, which makes zlib use its own allocator.
  z_stream s{};
  // Adding 16 to the window bits asks for a gzip header and trailer instead of the zlib wrapper.
  deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so that a single deflate() call with Z_FINISH can complete the
  // member; the string is cut to total_out afterwards.
  std::string out(deflateBound(&s, text.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef *>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Each line is copied into a string, so the result outlives the local source. If the open fails,
// the list is empty and `error` is still filled; on success it is overwritten with the source's
// empty error.
std::vector<std::string> lines_of(const std::string &path, std::string *error = nullptr) {
  LineSource source;
  std::vector<std::string> lines;
  if (source.open(path)) {
    std::string_view line;
    while (source.next(line)) lines.emplace_back(line);
  }
  if (error) *error = source.error();
  return lines;
}

TEST_F(LineSourceTest, PlainAndCompressedGiveTheSameLines) {
  std::mt19937 rng(3);
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "chr" + std::to_string(rng() % 5) + "\t" + std::to_string(rng()) + "\tr:1:1";
    if (i % 97 == 0) text += std::string(rng() % 5000, 'x');  // lines of all lengths
    text += i % 13 == 0 ? "\r\n" : "\n";
  }
  text += std::string(3 << 20, 'y') + "\n";  // longer than the buffer
  text += "no line feed at the end";
  const std::vector<std::string> plain = lines_of(write("plain.bed", text));
  // 20000 generated lines, then the 3 MiB line at index 20000, then the unterminated one: 20002.
  ASSERT_EQ(plain.size(), 20002u);
  EXPECT_EQ(plain[0].back(), '\r');  // a carriage return stays with its line
  EXPECT_EQ(plain[20000].size(), size_t{3} << 20);
  EXPECT_EQ(plain.back(), "no line feed at the end");

  EXPECT_EQ(lines_of(write("one.gz", gzip_member(text))), plain);
  // Several members, cut anywhere (as concatenated or block-compressed files are).
  std::string members;
  // The cuts take no notice of line ends, so lines straddle members; the 3 MiB line alone runs
  // through more than 48 of them. substr() shortens the last piece.
  for (size_t at = 0; at < text.size(); at += 65280) members += gzip_member(text.substr(at, 65280));
  EXPECT_EQ(lines_of(write("blocks.gz", members)), plain);
}

TEST_F(LineSourceTest, ScannedShortLinesAreTheSameLines) {
  // next() with a scan gives the same lines; a scanned line's masks are those
  // of scanning it on its own.
  std::mt19937 rng(8);
  std::string text;
  for (int i = 0; i < 50000; ++i) {
    // Usually at most 5 + 5 + 1 + 39 = 50 bytes, below the 64 a scanned line must stay under. One
    // line in 50 may have up to 199 colons, so lines too long to scan are mixed in.
    text += "chr1\t" + std::to_string(rng() % 100000) + "\t" + std::string(rng() % (i % 50 ? 40 : 200), ':');
    text += "\n";
  }
  const std::string path = write("scan.bed", text);
  const std::vector<std::string> plain = lines_of(path);
  LineSource source;
  ASSERT_TRUE(source.open(path));
  std::vector<std::string> got;
  std::string_view line;
  ShortLine s, alone;
  bool scanned = false;
  size_t scanned_lines = 0;
  while (source.next(line, s, scanned)) {
    got.emplace_back(line);
    // Without `scanned`, `s` is not looked at; such a line is compared by its text alone.
    if (!scanned) continue;
    ++scanned_lines;
    ASSERT_LT(line.size(), 64u);
    scan_short_line(line, alone);
    ASSERT_EQ(s.n, alone.n);
    ASSERT_EQ(s.tabs, alone.tabs);
    ASSERT_EQ(s.colons, alone.colons);
    ASSERT_EQ(s.digits, alone.digits);
    ASSERT_EQ(s.fields, alone.fields);
  }
  EXPECT_EQ(got, plain);
  // At least 49000 of the 50000 lines are short enough, so 40000 leaves a margin. Where
  // short_lines_scanned is false no minimum is asked, but the texts must still agree.
  if (short_lines_scanned) {
    EXPECT_GT(scanned_lines, 40000u);
  }
}

TEST_F(LineSourceTest, ShortAndEmptyFiles) {
  EXPECT_TRUE(lines_of(write("empty", "")).empty());
  EXPECT_EQ(lines_of(write("one", "x")), std::vector<std::string>{"x"});
  // 0x1f is the first of the two gzip magic bytes; alone it must be read as text.
  EXPECT_EQ(lines_of(write("magic-only", "\x1f")), std::vector<std::string>{"\x1f"});
  // A line feed ends a line and does not begin another, so two of them give two empty lines, not
  // three.
  EXPECT_EQ(lines_of(write("blank-lines", "\n\n")), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(lines_of(write("empty.gz", gzip_member(""))).empty());
}

TEST_F(LineSourceTest, DamagedCompressedDataIsAnError) {
  const std::string whole = gzip_member(std::string(100000, 'a') + "\nb\n");
  // Half the member, the member without the last 4 of its 8 trailer bytes, and the member with
  // bytes 20 to 69 overwritten at unchanged length. The last needs `whole` to be at least 70 bytes
  // long, or substr(70) throws.
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"truncated.gz", whole.substr(0, whole.size() / 2)},
      {"no-trailer.gz", whole.substr(0, whole.size() - 4)},
      {"corrupt.gz", whole.substr(0, 20) + std::string(50, '\xff') + whole.substr(70)},
  };
  for (const auto &c : cases) {
    std::string error;
    lines_of(write(c.name, c.bytes), &error);
    EXPECT_NE(error.find(c.name), std::string::npos) << c.name << ": " << error;
  }
  std::string error;
  lines_of((dir_ / "missing").string(), &error);
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  // Bytes after a complete member that are no gzip header are ignored, as gzip does.
  EXPECT_EQ(lines_of(write("padded.gz", whole + std::string(512, '\0')), &error).size(), 2u);
  EXPECT_EQ(error, "");
  // A BGZF file must end with its empty block, and nothing after it.
  const std::string bgzf = tool_test::gzip_text(std::string(100000, 'a') + "\nb\n", true);
  EXPECT_EQ(lines_of(write("whole.bgz", bgzf), &error).size(), 2u);
  EXPECT_EQ(error, "");
  // The empty block that ends a BGZF file is 28 bytes long. It is removed, followed by a stray
  // byte, or repeated and then followed by one; a second empty block does not excuse what comes
  // after it.
  for (const auto &[name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"no-eof.bgz", bgzf.substr(0, bgzf.size() - 28)}, {"stray.bgz", bgzf + "x"}, {"eof-twice-and-stray.bgz", bgzf + bgzf.substr(bgzf.size() - 28) + "\n"}}) {
    lines_of(write(name, bytes), &error);
    EXPECT_NE(error.find(missing_eof_marker), std::string::npos) << name << ": " << error;
  }
}

// (line, cut) of every line a source gives.
using CutLines = std::vector<std::pair<std::string, bool>>;
// Appends to `into`, so successive parts build up one list; callers clear it between rounds. cut()
// is asked right after the next() it belongs to.
void take_all(LineSource &source, CutLines &into) {
  std::string_view line;
  while (source.next(line)) into.emplace_back(line, source.cut());
  EXPECT_EQ(source.error(), "");
}

TEST_F(LineSourceTest, LinesBeyondTheLimitAreCutWhereverTheTextIsCut) {
  constexpr size_t limit = 100000;
  std::string text;
  CutLines want;
  for (int i = 0; i < 300; ++i) {
    // Nine lines (0, 37, ... 296) are over 250000 bytes, the others a few bytes. "r0" with its
    // 250000 x's is 250002 bytes long and is wanted as its first 100000, marked as cut.
    const std::string line = "r" + std::to_string(i) + std::string(i % 37 == 0 ? 250000 + i : i % 7, 'x');
    text += line + "\n";
    want.emplace_back(line.substr(0, limit), line.size() > limit);
  }
  text += std::string(limit + 1, 'z');  // the last line, no line feed, one byte too long
  want.emplace_back(std::string(limit, 'z'), true);
  const std::string path = write("long.bed", text);

  LineSource whole;
  whole.set_line_limit(limit);
  ASSERT_TRUE(whole.open(path));
  CutLines got;
  take_all(whole, got);
  EXPECT_EQ(got, want);

  // Parts cut at any offset, long lines straddling them, give every line once.
  const int fd = ::open(path.c_str(), O_RDONLY);
  // With a step of 70000, the parts starting at 70000 and 140000 lie wholly inside line r0, so the
  // comparison fails if more than one part gives that line.
  for (uint64_t step : {uint64_t{70000}, uint64_t{250000}, uint64_t{1} << 20}) {
    got.clear();
    for (uint64_t begin = 0; begin < text.size(); begin += step) {
      LineSource part;
      part.set_line_limit(limit);
      // The descriptor is lent to one source after another and closed by the test after the last;
      // the final range is clipped to the text's size.
      ASSERT_TRUE(part.open_range(fd, path, begin, std::min<uint64_t>(begin + step, text.size())));
      take_all(part, got);
    }
    EXPECT_EQ(got, want) << step;
  }
  ::close(fd);
  // A stream's chunks of whole lines, read by another source.
  LineSource stream, reader;
  stream.set_line_limit(limit);
  reader.set_line_limit(limit);
  ASSERT_TRUE(stream.open(write("long.gz", gzip_member(text))));
  got.clear();
  for (std::vector<char> chunk; stream.next_chunk(chunk, 50000);) {
    // A chunk carries line_padding bytes after its text, so they are left out of the length handed
    // over.
    reader.adopt(chunk, chunk.size() - LineSource::line_padding, path);
    take_all(reader, got);
  }
  EXPECT_EQ(got, want);
  // BGZF parts.
  const std::string bgz = write("long.bgz", tool_test::gzip_text(text, true));
  const int bfd = ::open(bgz.c_str(), O_RDONLY);
  std::vector<BgzfBlock> blocks;
  ASSERT_TRUE(scan_bgzf_blocks(bfd, fs::file_size(bgz), blocks));
  got.clear();
  for (size_t first = 0; first < blocks.size(); first += 3) {
    LineSource part;
    part.set_line_limit(limit);
    // A part starts at a block index but ends at an offset in the uncompressed text: that of the
    // block three further on, or the text's end for the last part.
    const uint64_t end = first + 3 < blocks.size() ? blocks[first + 3].text_offset : text.size();
    ASSERT_TRUE(part.open_bgzf_range(bfd, bgz, blocks, first, end));
    take_all(part, got);
  }
  ::close(bfd);
  EXPECT_EQ(got, want);
}

TEST_F(LineSourceTest, RewindReadsAgainFromTheStart) {
  for (const std::string &path : {write("r.bed", "a\nb\n"), write("r.gz", gzip_member("a\nb\n"))}) {
    LineSource source;
    ASSERT_TRUE(source.open(path));
    EXPECT_TRUE(source.seekable());
    std::string_view line;
    // One line is consumed first; otherwise a rewind() that did nothing would pass too.
    ASSERT_TRUE(source.next(line));
    ASSERT_TRUE(source.rewind());
    std::vector<std::string> again;
    while (source.next(line)) again.emplace_back(line);
    EXPECT_EQ(again, (std::vector<std::string>{"a", "b"})) << path;
  }
}

TEST_F(LineSourceTest, WholeFileAndMagicCheck) {
  const std::string gz = write("g.gz", gzip_member("x\ty\n"));
  std::string text, error;
  ASSERT_TRUE(read_whole_file(gz, text, error)) << error;
  EXPECT_EQ(text, "x\ty\n");
  EXPECT_TRUE(is_gzip_file(gz));
  EXPECT_FALSE(is_gzip_file(write("p", "x\ty\n")));
  EXPECT_FALSE(read_whole_file((dir_ / "none").string(), text, error));
}

}  // namespace
}  // namespace tarn
