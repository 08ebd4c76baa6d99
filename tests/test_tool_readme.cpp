// README.md as a new user meets it: every `sh` block runs as written, in
// order, from the top of a copy of the repository's tracked files with the
// built tool where the two commands leave it (build/tool/tarnlocus); and the
// usage text names the options of README's option table, no more, no fewer.
// A block whose first line is "# not run by the README test: REASON" is
// passed over; blocks of other languages are never run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace {

using tool_test::ProgramOutput;
using tool_test::read_file;
using tool_test::run_program;
using tool_test::TempDir;

const fs::path source = VESK_SOURCE_DIR;
constexpr const char *not_run = "# not run by the README test:";

// The text of every fenced block whose info string is `sh`, in order.
std::vector<std::string> sh_blocks(const std::string &readme) {
  std::vector<std::string> blocks;
  std::istringstream in(readme);
  std::string line, block;
  bool in_sh = false, in_other = false;
  while (std::getline(in, line)) {
    if (line.starts_with("```")) {
      if (in_sh) blocks.push_back(block);
      const bool opening = !in_sh && !in_other;
      in_sh = opening && line == "```sh";
      in_other = opening && !in_sh;
      block.clear();
      continue;
    }
    if (in_sh) block += line + "\n";
  }
  return blocks;
}

// Copies the files git tracks (as they are in the working tree) into `to`.
bool copy_tracked_files(const fs::path &to) {
  const ProgramOutput listed = run_program(source, "git", {"ls-files", "-z"});
  if (listed.status != 0) return false;
  std::istringstream names(listed.out);
  for (std::string name; std::getline(names, name, '\0');) {
    const fs::path from = source / name;
    if (!fs::exists(fs::symlink_status(from))) continue;  // deleted in the working tree
    fs::create_directories((to / name).parent_path());
    fs::copy(from, to / name, fs::copy_options::copy_symlinks);
  }
  return true;
}

bool have(const char *program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Readme, EveryShBlockRunsAsWritten) {
  for (const char *program : {"git", "bash", "samtools", "bedtools", "snakemake", "multiqc"})
    if (!have(program)) GTEST_SKIP() << program << " is needed (sh scripts/setup.sh installs it)";
  TempDir dir("readme");
  ASSERT_TRUE(copy_tracked_files(dir.path)) << "git ls-files failed in " << source;
  fs::create_directories(dir.path / "build/tool");
  fs::copy_file(TARNLOCUS_BIN, dir.path / "build/tool/tarnlocus");

  const std::vector<std::string> blocks = sh_blocks(read_file(dir.path / "README.md"));
  ASSERT_GE(blocks.size(), 5u);
  size_t run = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].starts_with(not_run)) continue;
    const std::string script = ".readme-block-" + std::to_string(i) + ".sh";
    std::ofstream(dir.path / script) << blocks[i];
    const ProgramOutput out = run_program(dir.path, "bash", {"-e", "-o", "pipefail", script}, ".readme");
    EXPECT_EQ(out.status, 0) << "README block " << i + 1 << ":\n" << blocks[i] << "standard error:\n" << out.err;
    ++run;
  }
  EXPECT_GT(run, 0u);
}

// The option names of a text: -x and --long-name words.
std::set<std::string> option_names(const std::string &text) {
  static const std::regex option("(^|[^A-Za-z0-9_-])(--?[a-z][a-z-]*)");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) names.insert((*it)[2]);
  return names;
}

TEST(Readme, UsageTextNamesTheOptionsOfTheOptionTable) {
  // The first column of each row of the table under "Using tarnlocus".
  std::istringstream readme(read_file(source / "README.md"));
  std::string table;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| option | meaning |") in_table = true;
    if (in_table && !line.starts_with("|")) break;
    if (in_table) table += line.substr(0, line.find(" |", 2)) + "\n";
  }
  const std::set<std::string> documented = option_names(table);
  ASSERT_TRUE(documented.contains("-r") && documented.contains("--threads")) << table;

  TempDir dir("readme-usage");
  const ProgramOutput help = run_program(dir.path, TARNLOCUS_BIN, {"--help"});
  EXPECT_EQ(help.status, 0);
  // The options are the words that begin an indented line, and their alternatives after ", ".
  std::string option_column;
  std::istringstream usage(help.out);
  for (std::string line; std::getline(usage, line);)
    if (line.starts_with("  -")) option_column += line.substr(0, line.find("  ", 2)) + "\n";
  EXPECT_EQ(option_names(option_column), documented) << help.out;
}

}  // namespace
