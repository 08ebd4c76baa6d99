// Files for the tool's end-to-end tests: a fresh directory per run (ctest
// runs cases in parallel, each as its own process) and whole-file reads.
#ifndef TARN_TOOL_TEST_FILES_H
#define TARN_TOOL_TEST_FILES_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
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

/// One gzip member of `text`; with `bgzf`, in BGZF blocks of at most 60,000
/// bytes of text each, with the BC field, and the empty block at the end.
inline std::string gzip_text(const std::string &text, bool bgzf) {
  auto member = [&](std::string_view piece, bool bc) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string body(deflateBound(&s, piece.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.data()));
    s.avail_in = static_cast<uInt>(piece.size());
    s.next_out = reinterpret_cast<Bytef *>(body.data());
    s.avail_out = static_cast<uInt>(body.size());
    deflate(&s, Z_FINISH);
    body.resize(s.total_out);
    deflateEnd(&s);
    std::string out = bc ? std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16)
                         : std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    const size_t size = out.size() + 2 * bc + body.size() + 8;
    if (bc) {
      out.push_back(static_cast<char>((size - 1) & 0xff));
      out.push_back(static_cast<char>((size - 1) >> 8));
    }
    out += body;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(piece.data()),
                                                     static_cast<uInt>(piece.size())));
    for (uint32_t v : {crc, static_cast<uint32_t>(piece.size())})
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
    return out;
  };
  if (!bgzf) return member(text, false);
  std::string out;
  for (size_t at = 0; at < text.size(); at += 60000) out += member(std::string_view(text).substr(at, 60000), true);
  return out + member("", true);
}

}  // namespace tool_test

#endif
