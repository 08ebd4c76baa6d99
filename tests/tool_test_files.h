// Files for the tool's end-to-end tests: a fresh directory per run (ctest
// runs cases in parallel, each as its own process) and whole-file reads.
#ifndef TARN_TOOL_TEST_FILES_H
#define TARN_TOOL_TEST_FILES_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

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

/// What a program run by run_program did.
struct ProgramOutput {
  int status = -1;  // the exit status; -1 when it ended by a signal
  std::string out, err;
};

/// Runs `program` (found through PATH) with `args` in `dir`, its standard
/// output and error in files there (named after `tag`, removed afterwards).
inline ProgramOutput run_program(const std::filesystem::path &dir, const std::string &program,
                                 const std::vector<std::string> &args, const std::string &tag = ".run") {
  const std::filesystem::path out = dir / (tag + ".stdout"), err = dir / (tag + ".stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  ProgramOutput run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(err, ignored);
  return run;
}

}  // namespace tool_test

#endif
