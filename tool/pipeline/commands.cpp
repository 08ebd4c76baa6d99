#include "commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "aliases.h"
#include "gene_formats.h"
#include "interrupts.h"
#include "sam_reads.h"
#include "line_source.h"
#include "read_split.h"
#include "vesk_config.h"
#include "vesk_lib.h"

namespace tarn {

// ----- shell words ----------------------------------------------------------------

std::string shell_quote(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'')
      word += "'\\''";  // close the quote, an escaped quote, open again
    else
      word += c;
  }
  return word + "'";
}

std::string path_word(const std::string &path) {
  const bool looks_like_option = !path.empty() && (path[0] == '-' || path[0] == '+');
  return shell_quote(looks_like_option ? "./" + path : path);
}

std::string bre_literal(std::string_view name) {
  std::string pattern;
  for (char c : name) {
    if (c == '\\' || c == '.' || c == '[' || c == '*' || c == '^' || c == '$') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string chrom_file_tag(std::string_view chrom) {
  std::string tag;
  for (char c : chrom) {
    if (c == '/')
      tag += "%2F";
    else if (c == '%')
      tag += "%25";
    else
      tag += c;
  }
  // z0-PID-sub holds the reads of the current window, and every read file has a
  // .sorted copy: a chromosome must not be named like either.
  if (tag == "sub") return "%73ub";
  constexpr std::string_view sorted = ".sorted";
  if (tag.size() >= sorted.size() && tag.ends_with(sorted))
    tag.replace(tag.size() - sorted.size(), 1, "%2E");
  // A file name may have 255 bytes: a long tag keeps its beginning and takes a
  // hash of the whole name. "%~" appears in no other tag (a '%' is "%25").
  constexpr size_t longest_tag = 200, kept = 160;
  if (tag.size() > longest_tag) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : chrom) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
    tag = tag.substr(0, kept) + "%~" + hex;
  }
  return tag;
}

// ----- working files ----------------------------------------------------------------

namespace {

std::string pid_text(const WorkFiles &f) { return std::to_string(f.pid); }

}  // namespace

std::string WorkFiles::cluster() const { return "z-" + pid_text(*this) + "-cluster.bed"; }
std::string WorkFiles::reads(std::string_view chrom) const {
  return "z0-" + pid_text(*this) + "-" + chrom_file_tag(chrom);
}
std::string WorkFiles::query() const { return "z1-" + pid_text(*this) + ".bed"; }
std::string WorkFiles::lock() const { return "z-" + pid_text(*this) + "-lock"; }

bool WorkFiles::owns(std::string_view file_name) const {
  const std::string p = pid_text(*this);
  if (file_name.starts_with("z0-" + p + "-")) return true;  // read files and z0-PID-sub
  for (const std::string &fixed :
       {cluster(), cluster() + ".sorted", query(), query() + ".sorted", "z2-" + p + ".bed",
        "z2-" + p + ".bed.sorted", "z9-" + p})
    if (file_name == fixed) return true;
  return false;
}

void remove_working_files(const WorkFiles &files) {
  std::error_code error;
  std::vector<std::filesystem::path> doomed;
  for (const auto &item : std::filesystem::directory_iterator(".", error))
    if (files.owns(item.path().filename().string())) doomed.push_back(item.path());
  for (const auto &path : doomed) std::filesystem::remove(path, error);
}

// ----- commands -------------------------------------------------------------------

// Every command line runs with pipefail (run_shell): a pipeline fails when any
// of its commands does, and the steps of a line are joined by && so that a
// failed step ends the line with its status. grep ends with status 1 when it
// selects no line, which is no failure here: grep_ok lets only that pass.
namespace {

std::string grep_ok(const std::string &arguments) {
  return "{ LC_ALL=C grep " + arguments + " || [ $? -eq 1 ]; }";
}

}  // namespace

std::string cluster_select_command(const std::string &coverage_path) {
  // Byte-wise and as text: a NUL byte or bytes that are no UTF-8 must not make
  // grep take the file for binary and print nothing.
  const std::string input = coverage_path.empty() ? "" : " " + path_word(coverage_path);
  return grep_ok("-a '^##'" + input) + " | " + grep_ok("-a -v 'id:start-stop'") + " | cut -f2,6,9";
}

std::string chromosome_list_command(const std::string &mapping_path) {
  // Only lines that have fields can hold a read: a line without a tab (a FASTQ
  // record, a stray text line) is no chromosome and gets no read file.
  const std::string input = mapping_path.empty() ? "" : " " + path_word(mapping_path);
  return "cut -s -f1" + input + " | " + grep_ok("-a -v 'track'") + " | uniq | sort -u";
}

std::string read_split_command(const std::string &mapping_path, std::string_view chrom) {
  // The first field equal to the name, byte for byte; the name's hit count below 100.
  const std::string input = mapping_path.empty() ? "" : " " + path_word(mapping_path);
  return grep_ok("-a " + shell_quote("^" + bre_literal(chrom) + "\t") + input) +
         " | cut -f1,2,3,4,6 | " + grep_ok("-a ':[0-9]\\{1,2\\}\t'");
}

namespace {

// `command > to`, the file made anew. Every command line runs with noclobber
// (start_shell): `>` never writes into a file that is there, so the old file
// goes first, and a name another user fills in meanwhile (a link planted in a
// shared folder) makes the line fail instead of being written through.
std::string write_new(const std::string &command, const std::string &to) {
  return "rm -f " + to + " && " + command + " > " + to;
}

// Sorts a working file into its sorted copy (sort_bed_whole, a function of
// every command line: start_shell).
std::string sort_into(const std::string &from, const std::string &to) { return "sort_bed_whole " + from + " " + to; }

// The sorted copy of a working file, made when it does not exist yet.
std::string sort_once(const std::string &from, const std::string &to) {
  return "if [ ! -e " + to + " ]; then " + sort_into(from, to) + " ; fi && ";
}

}  // namespace

std::string cluster_query(const WorkFiles &f) {
  const std::string c = f.cluster(), q = f.query();
  return sort_once(c, c + ".sorted") + sort_into(q, q + ".sorted") + " && bedops --element-of 1 " + c +
         ".sorted " + q + ".sorted";
}

std::string cluster_filter(const WorkFiles &f, std::string_view chrom) {
  const std::string reads = shell_quote(f.reads(chrom));
  const std::string sorted = shell_quote(f.reads(chrom) + ".sorted");
  const std::string c = f.cluster(), z9 = "z9-" + pid_text(f);
  return sort_once(reads, sorted) + sort_once(c, c + ".sorted") +
         write_new("bedops --element-of 1 " + sorted + " " + c + ".sorted | sort -u", z9) + " && mv -T " + z9 +
         " " + reads + " && " + sort_into(reads, sorted);
}

std::string locus_read_query(const WorkFiles &f, std::string_view chrom) {
  const std::string reads = shell_quote(f.reads(chrom));
  const std::string sorted = shell_quote(f.reads(chrom) + ".sorted");
  const std::string q = f.query(), sub = "z0-" + pid_text(f) + "-sub";
  return sort_once(reads, sorted) + sort_into(q, q + ".sorted") + " && " +
         write_new("bedops --element-of 1 " + sorted + " " + q + ".sorted | sort -u", sub) + " && cat " + sub;
}

std::string region_read_query(const WorkFiles &f) {
  const std::string p = pid_text(f);
  const std::string sub = "z0-" + p + "-sub", z2 = "z2-" + p + ".bed";
  return write_new("sort -u z1-" + p + ".bed", z2) + " && " + sort_into(sub, sub + ".sorted") + " && " +
         sort_into(z2, z2 + ".sorted") + " && bedops --element-of 1 " + sub + ".sorted " + z2 +
         ".sorted | sort -u";
}

std::string region_length_command(const WorkFiles &f, const std::string &merge_bed) {
  // mergeBed needs its input in coordinate order: the sort-bed copy, not the
  // text-sorted file. Every region lies on the locus's chromosome, so the name
  // is given as "c": bedtools cannot tell the type of a file whose names hold
  // bytes beyond ASCII (chré), and the length does not depend on it.
  return "awk -F'\\t' -v OFS='\\t' '{ $1 = \"c\"; print }' z2-" + pid_text(f) + ".bed.sorted | " +
         shell_quote(merge_bed) + " -i stdin";
}

namespace {

// Defined before every command line. sort_bed_whole FROM TO: sorts a working
// file into its sorted copy, made anew (write_new), and checks that the copy
// holds every line: on a full disk sort-bed may leave a short file and end
// with status 0.
constexpr const char *shell_functions =
    "sort_bed_whole() { rm -f \"$2\" && sort-bed \"$1\" > \"$2\" && "
    "{ [ \"$(wc -l < \"$1\")\" -eq \"$(wc -l < \"$2\")\" ] || "
    "{ echo \"tarnlocus: sort-bed wrote fewer lines into $2 than $1 holds (a full disk?)\" >&2; return 1; }; }; }\n";

}  // namespace

pid_t start_shell(const std::string &command, int input_fd, FILE **output) {
  int out_fds[2] = {-1, -1};
  if (output && pipe2(out_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  if (output) posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  // Not system(): it would ignore SIGINT in this process while the command
  // runs, and an interrupted run would go on as if nothing had happened.
  std::string text = shell_functions + command;
  char bash[] = "bash", pipefail_option[] = "-o", pipefail[] = "pipefail", noclobber_option[] = "-o",
       noclobber[] = "noclobber", dash_c[] = "-c";
  char *argv[] = {bash, pipefail_option, pipefail, noclobber_option, noclobber, dash_c, text.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    close(out_fds[1]);
    *output = failed ? nullptr : fdopen(out_fds[0], "r");
    if (failed || !*output) close(out_fds[0]);
  }
  if (failed || (output && !*output)) {
    if (!failed) waitpid(pid, nullptr, 0);
    return -1;
  }
  set_running_command(pid);
  return pid;
}

int wait_shell(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  set_running_command(-1);
  return status;
}

int run_command(const std::string &command) {
  const pid_t pid = start_shell(command, -1, nullptr);
  return pid < 0 ? -1 : wait_shell(pid);
}

bool read_command(const std::string &command, const std::function<void(const char *)> &take,
                  int *status) {
  if (status) *status = -1;
  FILE *output = nullptr;
  const pid_t pid = start_shell(command, -1, &output);
  if (pid < 0) return false;
  {
    WholeLines lines(output);
    while (const char *line = lines.next()) take(line);
  }
  std::fclose(output);
  const int waited = wait_shell(pid);
  if (status) *status = waited;
  return true;
}

std::string exit_text(int wait_status) {
  if (wait_status == -1) return "could not be started";
  if (WIFSIGNALED(wait_status))
    return "was killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
           strsignal(WTERMSIG(wait_status)) + ")";
  return "failed (exit status " + std::to_string(WEXITSTATUS(wait_status)) + ")";
}

bool command_succeeded(int wait_status) {
  if (const int signal = interrupt_of(wait_status)) end_by_signal(signal);
  return wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

namespace {

// What the feeder writes for a cluster line too long to be read: one the
// cluster rules find malformed (no chrom:start-end), as the tool's reader does.
constexpr const char *cut_cluster_line = "## a line longer than the longest line read";

// In the feeder: the rest of the source's text into `fd`, lines beyond the
// source's limit left out; false on a read or write error.
bool feed(LineSource &source, int fd, const char *what) {
  std::string block;
  std::string_view line;
  auto flush = [&] {
    for (size_t at = 0; at < block.size();) {
      const ssize_t n = write(fd, block.data() + at, block.size() - at);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    block.clear();
    return true;
  };
  while (source.next(line)) {
    if (source.cut()) {
      // Too long to be read: a cluster line among them stays one, malformed.
      if (is_cut_cluster_line(line)) block.append(cut_cluster_line).push_back('\n');
      continue;
    }
    block.append(line).push_back('\n');
    if (block.size() >= (size_t{1} << 16) && !flush()) return false;
  }
  if (!source.error().empty()) {
    std::fprintf(stderr, "tarnlocus: cannot read %s file %s\n", what, source.error().c_str());
    return false;
  }
  return flush();
}

}  // namespace

FILE *FedCommand::start(const std::string &command, LineSource &source, const char *what) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  feeder_ = fork();
  if (feeder_ == 0) {
    close(pipe_fds[0]);
    _exit(feed(source, pipe_fds[1], what) ? 0 : 1);
  }
  close(pipe_fds[1]);
  if (feeder_ > 0) {
    // The command's shell takes its standard input from the pipe.
    command_ = start_shell(command, pipe_fds[0], &output_);
  }
  close(pipe_fds[0]);
  return output_;
}

bool FedCommand::finish() {
  if (output_) std::fclose(output_);
  output_ = nullptr;
  if (command_ > 0) status_ = wait_shell(command_);
  command_ = -1;
  if (feeder_ <= 0) return true;
  int status = 0;
  // Once the command is gone the feeder may be stuck writing to nobody: the
  // pipe's reading end is closed, so its write fails and it ends.
  waitpid(feeder_, &status, 0);
  feeder_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ----- the programs ---------------------------------------------------------------

std::string default_merge_bed() { return std::string(VESK_SITE_ROOT) + "/linux/TOOLS/bin/mergeBed"; }

std::string find_on_path(std::string_view program) {
  const char *path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(program);
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

namespace {

// Whether the command runs and ends with status 0, its output discarded.
bool runs(const std::string &command) {
  const int status = run_command(command + " >/dev/null 2>&1");
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

namespace {

// A program that cannot run under a low limit of open files (ulimit -n) ran
// out of file descriptors, most likely: bedtools says nothing that tells it.
std::string cannot_run(const std::string &program, const char *otherwise) {
  struct rlimit limit {};
  constexpr rlim_t few = 32;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < few)
    return "tarnlocus: required program " + program + " cannot run: the file descriptors ran out (ulimit -n is " +
           std::to_string(limit.rlim_cur) + "; raise it to " + std::to_string(few) + " or more)";
  return "tarnlocus: required program " + program + " cannot run" + otherwise;
}

}  // namespace

std::string missing_program_message(const std::string &merge_bed) {
  for (const char *program : {"sort-bed", "bedops"}) {
    const std::string path = find_on_path(program);
    if (path.empty())
      return "tarnlocus: required program " + std::string(program) +
             " not found on the search path (install BEDOPS)";
    if (!runs(shell_quote(path) + " --version")) return cannot_run(path, "");
  }
  if (access(merge_bed.c_str(), X_OK) != 0)
    return "tarnlocus: required program " + merge_bed + " is missing (build the site_root target)";
  if (!runs(shell_quote(merge_bed) + " -i /dev/null")) return cannot_run(merge_bed, " (is bedtools installed?)");
  return "";
}

// ----- the engine -----------------------------------------------------------------

PipelineEngine::PipelineEngine(InputPaths paths, std::string merge_bed)
    : paths_(std::move(paths)), merge_bed_(std::move(merge_bed)), files_{0} {}

PipelineEngine::~PipelineEngine() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

namespace {

// The pipelines read only plain text: grep and cut would turn compressed data
// into an all-zero report.
std::string compressed_input_message(const InputPaths &paths) {
  for (const std::string *path : {&paths.genes, &paths.coverage, &paths.mapping})
    if (inspect_input(*path, nullptr) == InputState::gzip_compressed)
      return "tarnlocus: " + *path +
             " is gzip-compressed; the pipeline engine reads only uncompressed files "
             "(decompress it first, or count with --engine=native, which reads it)";
  return "";
}

bool say(const std::string &message) {
  if (message.empty()) return true;
  std::fprintf(stderr, "%s\n", message.c_str());
  return false;
}

// A working file this run writes itself; a run that cannot make it cannot
// count. It is made anew (O_EXCL) and never through a link: in a shared folder
// another user may have put one in its place.
FILE *create_working_file(const std::string &name, bool append = false) {
  if (!append && ::unlink(name.c_str()) != 0 && errno != ENOENT) {
    say("tarnlocus: cannot replace working file " + name + " in the current directory: " + std::strerror(errno));
    return nullptr;
  }
  const int flags = append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_EXCL;
  const int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE *file = fd < 0 ? nullptr : fdopen(fd, append ? "a" : "w");
  if (!file) {
    say("tarnlocus: cannot write working file " + name + " in the current directory: " + std::strerror(errno));
    if (fd >= 0) close(fd);
  }
  return file;
}

// Closes a working file the run wrote; false, said, when it was not written whole.
bool close_working_file(FILE *file, const std::string &name) {
  const bool written = std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  return say("tarnlocus: cannot write working file " + name + " in the current directory: " +
             std::strerror(errno ? errno : EIO) + "; counting stopped");
}

// A command line shown in a message: its beginning when it is long.
std::string shown(const std::string &command) {
  constexpr size_t most = 400;
  return command.size() <= most ? command : command.substr(0, most) + "...";
}

// Whether a command of the run succeeded; says which failed and how otherwise
// (an interrupt it died of ends the run by that signal).
bool checked(int wait_status, const std::string &command, const std::string &where) {
  if (command_succeeded(wait_status)) return true;
  return say("tarnlocus: the command " + shown(command) + " " + exit_text(wait_status) + where +
             "; counting stopped");
}

// The pipelines read the mapping file once for its chromosome list and once
// more for each chromosome: a pipe would be empty after the first, and every
// count 0.
std::string mapping_not_regular_message(const InputPaths &paths) {
  if (inspect_input(paths.mapping, nullptr) != InputState::not_regular) return "";
  return "tarnlocus: the mapping file " + paths.mapping +
         " is not a regular file (a pipe?); the pipeline engine reads it once per chromosome "
         "(give a file, or count with --engine=native, which reads it once)";
}

}  // namespace

std::string working_file_clash_message(const Options &options, int pid) {
  const WorkFiles files{pid};
  std::error_code error;
  const std::filesystem::path here = std::filesystem::weakly_canonical(std::filesystem::current_path(error), error);
  auto is_working_file = [&](const std::string &path) {
    std::error_code failed;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, failed), failed);
    const std::string name = resolved.filename().string();
    return !failed && resolved.parent_path() == here && (files.owns(name) || name == files.lock());
  };
  std::vector<std::string> outputs = options.earlier_out_paths;
  if (!options.out_path.empty()) outputs.push_back(options.out_path);
  for (const std::string &out : outputs)
    if (is_working_file(out))
      return "tarnlocus: the output file " + out +
             " is a working file of this run; the pipelines would overwrite it (choose another -o file)";
  // The run removes its working files first: an input of such a name would go.
  for (const NamedPath &input : input_files(options))
    if (is_working_file(input.path))
      return "tarnlocus: the " + input.what + " " + input.path +
             " is a working file of this run; the pipelines would remove it (rename it, or run elsewhere)";
  return "";
}

bool PipelineEngine::lock_working_files() {
  // Runs of one process id in one directory (two containers or PID namespaces
  // sharing a folder) would delete and overwrite each other's working files.
  // The lock file is never removed, so that every run locks the same file.
  const std::string name = files_.lock();
  // Never through a link: one planted here would have the run make its target.
  lock_fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (lock_fd_ < 0) return say("tarnlocus: cannot write working file " + name + " in the current directory: " + std::strerror(errno));
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  const int why = errno;
  close(lock_fd_);
  lock_fd_ = -1;
  if (why == EWOULDBLOCK)
    return say("tarnlocus: another run with process id " + std::to_string(files_.pid) +
               " holds the working files here (" + name +
               " is locked); run in another directory, or when that run has ended");
  return say("tarnlocus: cannot lock working file " + name + ": " + std::strerror(why));
}

bool PipelineEngine::prepare(InputNotes &notes) {
  if (!say(compressed_input_message(paths_)) || !say(mapping_not_regular_message(paths_)) ||
      !say(missing_program_message(merge_bed_)))
    return false;
  files_ = WorkFiles{Pid};
  if (!lock_working_files()) return false;
  remove_working_files(files_);
  return make_cluster_file(notes) && make_read_files(notes);
}

namespace {

// Runs `command` on the text of `source`, fed by a process of its own, and
// hands each line of its output to `take`. False when the command could not
// start (said, naming it as `name`) or the input could not be read whole (the
// feeder said why).
bool read_fed_command(const std::string &command, LineSource &source, const char *what, const char *name,
                      const std::function<void(const char *)> &take, int *status) {
  FedCommand fed;
  FILE *output = fed.start(command, source, what);
  if (output) {
    WholeLines lines(output);
    while (const char *line = lines.next()) take(line);
  }
  const bool whole = fed.finish() && output;
  *status = fed.status();
  if (!output) say(std::string("tarnlocus: cannot start the ") + name + " command");
  return whole;
}

// The lines of the mapping file too long to be read lines: malformed, whatever they hold.
long count_cut_lines(const std::string &mapping) {
  LineSource source;
  source.set_line_limit(longest_line);
  if (!source.open(mapping)) return 0;  // it was readable a moment ago
  long cut = 0;
  std::string_view line;
  while (source.next(line)) cut += source.cut();
  return cut;
}

}  // namespace

bool PipelineEngine::make_cluster_file(InputNotes &notes) {
  if (paths_.coverage.empty()) {  // no coverage file: an empty cluster file
    FILE *clusters = create_working_file(files_.cluster());
    return clusters && close_working_file(clusters, files_.cluster());
  }
  // The tool's own reader takes the coverage file (a pipe too) and hands its
  // text, gzip data inflated, to the select command, as it does for piped
  // gene models; a line too long to read goes as the tool's engine takes it.
  LineSource coverage;
  coverage.set_line_limit(longest_line);
  if (!coverage.open(paths_.coverage)) return say("tarnlocus: cannot read coverage file " + coverage.error());
  FILE *clusters = create_working_file(files_.cluster());
  if (!clusters) return false;
  auto take = [&](const char *cut_line) {
    if (const auto line = cluster_bed_line(cut_line))
      std::fprintf(clusters, "%s\n", line->c_str());
    else
      ++notes.malformed_clusters;
  };
  const std::string select = cluster_select_command("");
  int status = -1;
  const bool read_whole = read_fed_command(select, coverage, "coverage", "cluster select", take, &status);
  const bool written = close_working_file(clusters, files_.cluster());
  // A feeder that could not read the input has said so; the select then only saw its end.
  return read_whole && written && checked(status, select, " (the cluster lines of the coverage file)");
}

namespace {

// The lines of the given chromosomes that the read split selects, counted as
// the tool's own reader finds them in the mapping file (a name may be too long
// even for a command line).
long count_split_lines(const std::string &mapping, const std::unordered_set<std::string> &chroms) {
  LineSource source;
  source.set_line_limit(longest_line);  // longer lines are counted apart
  if (!source.open(mapping)) return 0;  // it was readable a moment ago
  ReadSplitter splitter;
  long lines = 0;
  std::string_view line;
  while (source.next(line)) {
    if (source.cut()) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !chroms.contains(std::string(line.substr(0, tab)))) continue;
    splitter.split(line, true, false, lines, [](const ReadFileLine &) {});
  }
  return lines;
}

// The lines on listed chromosomes that the read split leaves out for a hit
// count of three or more digits, found as the tool's own reader finds them.
long count_many_hit_lines(const std::string &mapping) {
  LineSource source;
  if (!source.open(mapping)) return 0;  // it was readable a moment ago
  ReadSplitter splitter;
  long many = 0, malformed = 0;
  std::string_view line;
  while (source.next(line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !is_listed_chromosome(line.substr(0, tab))) continue;
    bool taken = false;
    const long malformed_before = malformed;
    splitter.split(line, true, is_sound_bed_chrom(line.substr(0, tab)), malformed,
                   [&](const ReadFileLine &) { taken = true; });
    if (!taken && malformed == malformed_before && has_long_hit_count(line)) ++many;
  }
  return many;
}

}  // namespace

bool PipelineEngine::make_read_files(InputNotes &notes) {
  std::vector<std::string> chroms;
  std::unordered_set<std::string> listed;
  // The commands read the mapping file through the tool's own reader: a line
  // too long to be a read line reaches none of them, and is counted apart.
  LineSource mapping;
  mapping.set_line_limit(longest_line);
  if (!mapping.open(paths_.mapping)) return say("tarnlocus: cannot read mapping file " + mapping.error());
  const std::string list = chromosome_list_command("");
  int status = -1;
  // The reader cuts trailing blanks, so "chrX " and "chrX" read as one name:
  // it is listed once (a first field ending in a blank names no chromosome).
  const bool listed_whole = read_fed_command(list, mapping, "mapping", "chromosome list", [&](const char *name) {
    if (listed.insert(name).second) chroms.emplace_back(name);
  }, &status);
  if (!checked(status, list, " (the chromosome list of the mapping file)") || !listed_whole) return false;
  notes.malformed_reads += count_cut_lines(paths_.mapping);
  // sort-bed refuses a whole file for one line whose chromosome name it cannot
  // take: such a chromosome gets no read file (its loci count nothing), and its
  // lines are left out and told.
  std::unordered_set<std::string> unsortable;
  for (const std::string &chrom : chroms)
    if (!is_sound_bed_chrom(chrom)) unsortable.insert(chrom);
  if (!unsortable.empty()) notes.malformed_reads += count_split_lines(paths_.mapping, unsortable);
  notes.many_hit_reads += count_many_hit_lines(paths_.mapping);
  notes.read_chromosomes.insert(chroms.begin(), chroms.end());
  // The reads of an alias go into the read file of its gene-model chromosome,
  // renamed to it (bedops compares names): the file is made by the first
  // chromosome that writes into it and added to by the others.
  std::unordered_set<std::string> made;
  for (const std::string &chrom : chroms) {
    if (unsortable.contains(chrom)) continue;
    const std::string model(run_aliases().model_chromosome(chrom));
    const std::string name = files_.reads(model);
    const bool first = made.insert(name).second;
    FILE *reads = create_working_file(name, !first);
    if (!reads) return false;
    const std::string split = read_split_command("", chrom);
    const bool split_whole = mapping.rewind() &&
                             read_fed_command(split, mapping, "mapping", "read split", [&](const char *line) {
                               if (is_sound_read_line(line))
                                 std::fprintf(reads, "%s%s\n", model.c_str(), line + chrom.size());
                               else
                                 ++notes.malformed_reads;
                             }, &status);
    if (!close_working_file(reads, name) || !checked(status, split, " (the read split of the mapping file)") ||
        !split_whole)
      return false;
    read_files_.insert(model);
  }
  return true;
}

bool PipelineEngine::count(std::span<LocusJob> jobs, Progress &) {
  for (LocusJob &job : jobs)
    if (!count_locus(job)) return false;
  return true;
}

bool PipelineEngine::write_query_file(const std::string &lines) {
  FILE *file = create_working_file(files_.query());
  if (!file) return false;
  std::fputs(lines.c_str(), file);
  return close_working_file(file, files_.query());
}

namespace {

std::string window_line(const Locus &l, bool with_strand) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "\t%" PRId64 "\t%" PRId64, l.window.start, l.window.end);
  std::string line = l.chrom + numbers;
  if (with_strand) line += std::string("\t") + l.strand;
  return line + "\n";
}

std::string region_lines(const Locus &l, Pass pass) {
  std::string lines;
  for (const Region &r : l.pass_regions(pass)) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\t%" PRId64 "\t%" PRId64 "\t", r.start, r.end);
    lines += l.chrom + numbers + l.strand + "\n";
  }
  return lines;
}

// Whether sort-bed takes every region of the pass (and there is one): else
// the pass has no length and no reads, as sort-bed would give it none.
bool pass_counts(const Locus &l, Pass pass) {
  const std::vector<Region> regions = l.pass_regions(pass);
  if (regions.empty()) return false;
  for (const Region &r : regions)
    if (!bed_interval_ok(r.start, r.end)) return false;
  return true;
}

}  // namespace

bool PipelineEngine::run_checked(const std::string &command, const Locus &locus,
                                 const std::function<void(const char *)> &take) {
  int status = -1;
  read_command(command, take, &status);
  return checked(status, command, " for locus " + locus.name);
}

bool PipelineEngine::count_locus(LocusJob &job) {
  const Locus &locus = job.locus;
  LocusTally &tally = job.tally;
  // sort-bed takes none of the locus's lines: it counts nothing (and a name
  // with a blank would be cut into other coordinates). Told at the end.
  if (!is_sound_bed_chrom(locus.chrom)) return true;
  // A chromosome with models and no reads gets an empty read file, so that
  // every command finds the files it reads and any failure is a real one.
  if (!read_files_.contains(locus.chrom)) {
    FILE *empty = create_working_file(files_.reads(locus.chrom));
    if (!empty || !close_working_file(empty, files_.reads(locus.chrom))) return false;
    read_files_.insert(locus.chrom);
  }
  auto unused = [](const char *) {};
  if (bed_interval_ok(locus.window.start, locus.window.end)) {
    if (!write_query_file(window_line(locus, false)) ||
        !run_checked(cluster_query(files_), locus, unused))  // read to the end, unused
      return false;
    if (!write_query_file(window_line(locus, true))) return false;
    if (Cluster_only && !checked(run_command(cluster_filter(files_, locus.chrom)),
                                 cluster_filter(files_, locus.chrom), " for locus " + locus.name))
      return false;
    if (!run_checked(locus_read_query(files_, locus.chrom), locus, [&](const char *line) {
          const ReadLine read = split_read_line(line);
          add_window_read(tally, locus.strand, read.name, read.strand);
        }))
      return false;
  } else {
    // sort-bed takes no such window: no read lies in it, and none in its regions.
    const std::string sub = "z0-" + std::to_string(files_.pid) + "-sub";
    FILE *none = create_working_file(sub);
    if (!none || !close_working_file(none, sub)) return false;
  }
  for (Pass pass : passes) {
    if (!pass_counts(locus, pass)) continue;
    if (!write_query_file(region_lines(locus, pass))) return false;
    if (!run_checked(region_read_query(files_), locus, [&](const char *line) {
          const ReadLine read = split_read_line(line);
          add_read(tally.of(pass), locus.strand, read.name, read.strand);
        }))
      return false;
    int64_t &length = tally.length[index_of(pass)];
    int status = 0;
    read_command(region_length_command(files_, merge_bed_), [&](const char *line) {
      long long start = 0, end = 0;
      if (std::sscanf(line, "%*s %lld %lld", &start, &end) == 2) length += end - start;
    }, &status);
    // mergeBed succeeds on any file the region query leaves, even an empty
    // one: a failure (the program gone or replaced during a long run) would
    // make a length 0 that looks counted.
    if (!command_succeeded(status)) {
      std::fprintf(stderr,
                   "tarnlocus: %s %s on the regions of locus %s; counting stopped\n",
                   merge_bed_.c_str(), exit_text(status).c_str(), locus.name.c_str());
      return false;
    }
  }
  return true;
}

std::string pipeline_format_message(const InputPaths &paths) {
  auto refused = [](const std::string &what, const std::string &path, const char *format) {
    return "tarnlocus: the pipeline engine reads BED files only, and the " + what + " " + path +
           " is " + format + ": leave out --engine=pipeline, the default engine reads it";
  };
  switch (detect_gene_file_format(paths.genes)) {
    case GeneFormat::gtf: return refused("gene-model file", paths.genes, "GTF");
    case GeneFormat::gff3: return refused("gene-model file", paths.genes, "GFF3");
    case GeneFormat::bed: break;
  }
  if (is_alignment_file(paths.mapping)) return refused("mapping file", paths.mapping, "SAM, BAM or CRAM");
  return "";
}

}  // namespace tarn
