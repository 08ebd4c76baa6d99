// The in-process gene-model order against the sort program it replaces,
// `sort +3 -4 +0 -1 +4 -5`, on random lines made to hit the sort program's
// rules: fields split at blanks with the blanks before them, keys with NUL
// bytes, carriage returns, leading blanks, UTF-8 and bytes that are no UTF-8,
// equal keys with different tails, short and blank lines. Under the C, POSIX,
// C.UTF-8 and other UTF-8 locales, and locales named by LANG and LC_COLLATE;
// the sorted text must be the same byte for byte. Then what the line reader
// makes of sorted lines, and a run with no sort program to be found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gene_sort.h"
#include "genes.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace {

using tarn::Collation;
using tool_test::read_file;
using tool_test::TempDir;

// The command the gene models went through before they were sorted in process.
// _POSIX2_VERSION keeps the positional keys valid under POSIXLY_CORRECT too.
std::string gene_sort_command(const fs::path &file) {
  return "_POSIX2_VERSION=199209 sort +3 -4 +0 -1 +4 -5 '" + file.string() + "'";
}

// The standard output of a shell command, as bytes.
std::string command_output(const std::string &command) {
  std::string text;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return text;
  char block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, p)) > 0;) text.append(block, n);
  pclose(p);
  return text;
}

// ----- random gene-model-like lines ----------------------------------------------------

class LineMaker {
 public:
  explicit LineMaker(unsigned seed) : random_(seed) {}

  std::string line() {
    const int shape = pick(40);
    if (shape == 0) return "";
    if (shape == 1) return one_of({" ", "\t", " \t ", "\r"});
    std::vector<std::string> f = {chromosome(), number(), number(), name(), score(),
                                  one_of({"+", "-", "."}), number(), number(), "0",
                                  "2", "10,20,", "0,40,"};
    if (shape == 2) f.resize(1 + pick(11));  // a short line
    std::string text = pick(10) == 0 ? one_of({" ", "  ", "\t"}) : "";
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0) text += separator();
      text += f[i];
    }
    if (pick(12) == 0) text += one_of({"\r", " ", "\t", std::string("\0", 1), "\t\r"});
    return text;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::string one_of(std::initializer_list<std::string> options) {
    return *(options.begin() + pick(static_cast<int>(options.size())));
  }
  std::string separator() { return pick(15) == 0 ? one_of({" ", "\t\t", " \t", "\t "}) : "\t"; }
  std::string number() { return std::to_string(pick(3) == 0 ? pick(10) : pick(100000)); }
  std::string chromosome() {
    return one_of({"chr2L", "2L", "Chr2L", "chr2l", "chrX", "X", "chr10", "chr9", "scaffold_1",
                   "scaffold-1", "\xc3\xa9" "contig", "chr2L\r", std::string("chr\0" "2L", 6), "_u"});
  }
  std::string score() { return one_of({"0", "0", "0", "00", "-1", "1", "10", "9", "0\r", "1e3"}); }

  // Names from a small pool of parts, so that many lines share a name.
  std::string name() {
    static const std::vector<std::string> parts = {
        "g", "G", "gene", "Gene", "GENE", "a", "B", "1", "10", "9", "-", "_", ".", ":", "(",
        "'", "a b", " lead", "x\ty", "\xc3\xa4", "A\xcc\x88", "\xc3\x9f", "ss", "\xc3\xa9",
        "e\xcc\x81", "\xce\xb1", "\xe4\xb8\xad", "\x80", "\xff", std::string("\0", 1), "\r",
        "\x01", "~", "Z", "z"};
    std::string text;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) text += parts[pick(static_cast<int>(parts.size()))];
    return text;
  }

  std::mt19937 random_;
};

// ----- the environment of a case ----------------------------------------------------

// Sets the locale variables for one case and restores them after it.
class LocaleEnvironment {
 public:
  explicit LocaleEnvironment(const std::vector<std::pair<std::string, std::string>> &settings) {
    for (const char *name : names) {
      const char *value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    for (const auto &[name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
  }
  ~LocaleEnvironment() {
    for (const auto &[name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }
  LocaleEnvironment(const LocaleEnvironment &) = delete;
  LocaleEnvironment &operator=(const LocaleEnvironment &) = delete;

 private:
  static constexpr const char *names[] = {"LC_ALL", "LC_COLLATE", "LC_CTYPE", "LANG", "LANGUAGE",
                                          "POSIXLY_CORRECT"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool installed(const std::string &locale) {
  locale_t l = newlocale(LC_ALL_MASK, locale.c_str(), static_cast<locale_t>(nullptr));
  if (l) freelocale(l);
  return l != nullptr;
}

struct SortCase {
  const char *label;
  std::vector<std::pair<std::string, std::string>> environment;
  const char *needs;  // a locale that must be installed, or null
  bool bytewise;      // whether the order is byte order
};

void PrintTo(const SortCase &c, std::ostream *os) { *os << c.label; }

class GeneSortDifferential : public ::testing::TestWithParam<SortCase> {};

TEST_P(GeneSortDifferential, SameTextAsTheSortCommand) {
  const SortCase &c = GetParam();
  if (c.needs && !installed(c.needs))
    GTEST_SKIP() << "locale " << c.needs << " is not installed (Debian package locales-all)";
  TempDir dir("gene-sort");
  const LocaleEnvironment environment(c.environment);
  const Collation collation = Collation::from_environment();
  EXPECT_EQ(collation.bytewise(), c.bytewise);

  for (unsigned seed : {1u, 2u, 3u}) {
    LineMaker maker(seed);
    tarn::TextLines lines;
    std::string file_text;
    const int count = seed == 2 ? 20000 : 3000;  // seed 2: enough lines to sort in pieces
    for (int i = 0; i < count; ++i) {
      const std::string line = maker.line();
      lines.add(line);
      file_text += line + "\n";
    }
    if (seed == 3) {  // a last line without its line feed
      lines.add("g\tlast");
      file_text += "g\tlast";
    }
    const fs::path file = dir.path / ("genes-" + std::to_string(seed) + ".bed");
    std::ofstream(file, std::ios::binary) << file_text;

    const std::vector<size_t> order = tarn::gene_sort_order(lines, collation);
    for (int threads : {3, 7})  // odd and even counts of pieces merged
      EXPECT_EQ(tarn::gene_sort_order(lines, collation, threads), order) << "seed " << seed << ", threads " << threads;
    std::string ours;
    for (size_t i : order) ours.append(lines[i]).push_back('\n');
    const std::string theirs = command_output(gene_sort_command(file));
    ASSERT_EQ(theirs.size(), ours.size()) << "seed " << seed;
    if (theirs != ours) {
      size_t at = 0;
      while (theirs[at] == ours[at]) ++at;
      const size_t from = theirs.rfind('\n', at) + 1;
      FAIL() << "seed " << seed << ": first difference in the line at byte " << from << ":\n sort: "
             << testing::PrintToString(theirs.substr(from, 80))
             << "\n ours: " << testing::PrintToString(ours.substr(from, 80));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, GeneSortDifferential,
    ::testing::Values(
        SortCase{"C", {{"LC_ALL", "C"}}, nullptr, true},
        SortCase{"POSIX", {{"LC_ALL", "POSIX"}}, nullptr, true},
        SortCase{"Unset", {}, nullptr, true},
        SortCase{"C_UTF8", {{"LC_ALL", "C.UTF-8"}}, "C.UTF-8", false},
        SortCase{"en_US_UTF8", {{"LC_ALL", "en_US.UTF-8"}}, "en_US.UTF-8", false},
        SortCase{"sv_SE_UTF8", {{"LC_ALL", "sv_SE.UTF-8"}}, "sv_SE.UTF-8", false},
        SortCase{"Latin1", {{"LC_ALL", "en_US.ISO-8859-1"}}, "en_US.ISO-8859-1", false},
        SortCase{"LangOnly", {{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8", false},
        SortCase{"CollateCUnderUtf8Lang", {{"LANG", "en_US.UTF-8"}, {"LC_COLLATE", "C"}},
                 "en_US.UTF-8", true},
        SortCase{"CollateUtf8UnderCLang", {{"LANG", "C"}, {"LC_COLLATE", "en_US.UTF-8"}},
                 "en_US.UTF-8", false},
        // A locale that is not installed leaves the C locale, in full.
        SortCase{"NotInstalled", {{"LC_ALL", "xx_NOWHERE.UTF-8"}}, nullptr, true},
        SortCase{"OneCategoryNotInstalled", {{"LANG", "en_US.UTF-8"}, {"LC_CTYPE", "xx_NOWHERE"}},
                 nullptr, true},
        SortCase{"PosixlyCorrect", {{"LC_ALL", "en_US.UTF-8"}, {"POSIXLY_CORRECT", "1"}},
                 "en_US.UTF-8", false}),
    [](const testing::TestParamInfo<SortCase> &info) { return std::string(info.param.label); });

// ----- what the line reader makes of sorted lines -------------------------------------

std::string model(const std::string &chrom, const std::string &name, int start) {
  return chrom + "\t" + std::to_string(start) + "\t" + std::to_string(start + 100) + "\t" + name +
         "\t0\t+\t" + std::to_string(start) + "\t" + std::to_string(start + 100) +
         "\t0\t1\t100,\t0,";
}

TEST(GeneLines, CutAtNulTrimmedAndBlankLinesSkipped) {
  const LocaleEnvironment environment(std::vector<std::pair<std::string, std::string>>{{"LC_ALL", "C"}});
  tarn::TextLines lines;
  for (const std::string &line :
       {model("chr1", "b", 500) + " \t\r", std::string(""), std::string(" \t "),
        model("chr1", "a", 100) + std::string("\0 tail", 6), std::string("\0", 1) + model("chr1", "0", 1),
        model("chr1", "c", 900).substr(0, 12)})
    lines.add(line);
  std::vector<std::string> loci;
  std::vector<std::string> last_columns;
  tarn::GeneReadNotes notes;
  testing::internal::CaptureStderr();
  tarn::loci_from_gene_lines(lines, [&](std::span<const tarn::Entry> models) {
    loci.push_back(models[0].name);
    last_columns.push_back(models[0].block_starts);
  }, notes);
  const std::string err = testing::internal::GetCapturedStderr();
  // The line starting with a NUL byte is empty to the reader, the cut one short.
  EXPECT_EQ(loci, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(last_columns, (std::vector<std::string>{"0,", "0,"}));
  EXPECT_EQ(notes.short_lines, 1);
  EXPECT_NE(err.find("fewer than twelve columns: \"chr1\t900\t100\""), std::string::npos) << err;
}

// ----- no sort program -----------------------------------------------------------------

TEST(GeneSortRun, NeedsNoSortProgram) {
  TempDir dir("gene-sort-run");
  std::ofstream(dir.path / "genes.bed") << model("chr1", "g2", 5000) << "\n"
                                        << model("chr1", "g1", 1000) << "\n";
  std::ofstream(dir.path / "cov.txt") << "title\n";
  std::ofstream(dir.path / "reads.bed") << "chr1\t1020\t1050\tr:3:1\t0\t+\n";
  auto run = [&](const std::string &path_variable) {
    const std::string command = "cd '" + dir.path.string() + "' && PATH=" + path_variable + " '" +
                                TARNLOCUS_BIN +
                                "' -r genes.bed -v cov.txt -m reads.bed > out.tsv 2> err.txt";
    const int status = std::system(command.c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                          read_file(dir.path / "out.tsv") + read_file(dir.path / "err.txt"));
  };
  const auto with_sort = run("\"$PATH\"");
  const auto without = run("/nonexistent");
  EXPECT_EQ(with_sort.first, 0);
  EXPECT_EQ(without, with_sort);
  EXPECT_NE(with_sort.second.find("g1"), std::string::npos);
}

}  // namespace
