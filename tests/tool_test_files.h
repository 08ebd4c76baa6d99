// Files for the tool's end-to-end tests: a fresh directory per run (ctest
// runs cases in parallel, each as its own process) and whole-file reads.
#ifndef TARN_TOOL_TEST_FILES_H
#define TARN_TOOL_TEST_FILES_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tool_test {

/// A new directory below the temporary folder, removed with all it holds.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string &tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("tarn-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};

/// The whole content of a file, as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tool_test

#endif
