#include "commands.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "aliases.h"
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

std::string cluster_select_command(const std::string &coverage_path) {
  // Byte-wise and as text: a NUL byte or bytes that are no UTF-8 must not make
  // grep take the file for binary and print nothing.
  const std::string input = coverage_path.empty() ? "" : " " + path_word(coverage_path);
  return "LC_ALL=C grep -a '^##'" + input +
         " | LC_ALL=C grep -a -v 'id:start-stop' | cut -f2,6,9";
}

std::string chromosome_list_command(const std::string &mapping_path) {
  // Only lines that have fields can hold a read: a line without a tab (a FASTQ
  // record, a stray text line) is no chromosome and gets no read file.
  return "cut -s -f1 " + path_word(mapping_path) + " | LC_ALL=C grep -a -v 'track' | uniq | sort -u";
}

std::string read_split_command(const std::string &mapping_path, std::string_view chrom) {
  // The first field equal to the name, byte for byte; the name's hit count below 100.
  return "LC_ALL=C grep -a " + shell_quote("^" + bre_literal(chrom) + "\t") + " " +
         path_word(mapping_path) +
         " | cut -f1,2,3,4,6 | LC_ALL=C grep -a ':[0-9]\\{1,2\\}\t'";
}

std::string cluster_query(const WorkFiles &f) {
  const std::string c = f.cluster(), q = f.query();
  return " if [ ! -e " + c + ".sorted ]; then sort-bed  " + c + " >  " + c +
         ".sorted ; fi ; sort-bed " + q + " >  " + q + ".sorted ;   bedops  --element-of 1   " + c +
         ".sorted  " + q + ".sorted  ";
}

namespace {

// Makes the sorted copy of a chromosome's read file when it does not exist yet.
std::string sort_reads_once(const std::string &reads, const std::string &sorted) {
  return "if [ ! -e " + sorted + " ]; then sort-bed " + reads + " > " + sorted + " ; fi ; ";
}

}  // namespace

std::string cluster_filter(const WorkFiles &f, std::string_view chrom) {
  const std::string reads = shell_quote(f.reads(chrom));
  const std::string sorted = shell_quote(f.reads(chrom) + ".sorted");
  const std::string c = f.cluster(), z9 = "z9-" + pid_text(f);
  return sort_reads_once(reads, sorted) + "if [ ! -e " + c + ".sorted ]; then sort-bed " + c +
         " > " + c + ".sorted ; fi ; bedops --element-of 1 " + sorted + " " + c +
         ".sorted | sort -u > " + z9 + " ; mv " + z9 + " " + reads + " ; sort-bed " + reads +
         " > " + sorted;
}

std::string locus_read_query(const WorkFiles &f, std::string_view chrom) {
  const std::string reads = shell_quote(f.reads(chrom));
  const std::string sorted = shell_quote(f.reads(chrom) + ".sorted");
  const std::string q = f.query(), sub = "z0-" + pid_text(f) + "-sub";
  return sort_reads_once(reads, sorted) + "sort-bed " + q + " > " + q +
         ".sorted ; bedops --element-of 1 " + sorted + " " + q + ".sorted | sort -u | tee " + sub;
}

std::string region_read_query(const WorkFiles &f) {
  const std::string p = pid_text(f);
  return "sort -u z1-" + p + ".bed > z2-" + p + ".bed;  sort-bed  z0-" + p + "-sub >  z0-" + p +
         "-sub.sorted ;  sort-bed z2-" + p + ".bed >  z2-" + p + ".bed.sorted ;  bedops  --element-of 1   z0-" +
         p + "-sub.sorted  z2-" + p + ".bed.sorted  | sort -u";
}

std::string region_length_command(const WorkFiles &f, const std::string &merge_bed) {
  // mergeBed needs its input in coordinate order: the sort-bed copy, not the text-sorted file.
  return shell_quote(merge_bed) + " -i z2-" + pid_text(f) + ".bed.sorted";
}

int run_command(const std::string &command) { return std::system(command.c_str()); }

bool read_command(const std::string &command, const std::function<void(const char *)> &take,
                  int *status) {
  if (status) *status = -1;
  FILE *output = popen(command.c_str(), "r");
  if (!output) return false;
  {
    WholeLines lines(output);
    while (const char *line = lines.next()) take(line);
  }
  const int waited = pclose(output);
  if (status && waited != -1) *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
  return true;
}

namespace {

// In the feeder: the rest of the source's text into `fd`; false on a read or write error.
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
  if (pipe(pipe_fds) != 0) return nullptr;
  feeder_ = fork();
  if (feeder_ == 0) {
    close(pipe_fds[0]);
    _exit(feed(source, pipe_fds[1], what) ? 0 : 1);
  }
  close(pipe_fds[1]);
  if (feeder_ > 0) {
    // The command's shell takes its standard input from the pipe.
    const int saved = dup(STDIN_FILENO);
    dup2(pipe_fds[0], STDIN_FILENO);
    output_ = popen(command.c_str(), "r");
    dup2(saved, STDIN_FILENO);
    close(saved);
  }
  close(pipe_fds[0]);
  return output_;
}

bool FedCommand::finish() {
  if (output_) pclose(output_);
  output_ = nullptr;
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

std::string missing_program_message(const std::string &merge_bed) {
  for (const char *program : {"sort-bed", "bedops"}) {
    const std::string path = find_on_path(program);
    if (path.empty())
      return "tarnlocus: required program " + std::string(program) +
             " not found on the search path (install BEDOPS)";
    if (!runs(shell_quote(path) + " --version"))
      return "tarnlocus: required program " + path + " cannot run";
  }
  if (access(merge_bed.c_str(), X_OK) != 0)
    return "tarnlocus: required program " + merge_bed + " is missing (build the site_root target)";
  if (!runs(shell_quote(merge_bed) + " -i /dev/null"))
    return "tarnlocus: required program " + merge_bed + " cannot run (is bedtools installed?)";
  return "";
}

// ----- the engine -----------------------------------------------------------------

PipelineEngine::PipelineEngine(InputPaths paths, std::string merge_bed)
    : paths_(std::move(paths)), merge_bed_(std::move(merge_bed)), files_{0} {}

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

// A working file this run writes itself; a run that cannot make it cannot count.
FILE *create_working_file(const std::string &name) {
  FILE *file = std::fopen(name.c_str(), "w");
  if (!file) say("tarnlocus: cannot write working file " + name + " in the current directory");
  return file;
}

}  // namespace

namespace {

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

bool PipelineEngine::prepare(InputNotes &notes) {
  if (!say(compressed_input_message(paths_)) || !say(mapping_not_regular_message(paths_)) ||
      !say(missing_program_message(merge_bed_)))
    return false;
  files_ = WorkFiles{Pid};
  remove_working_files(files_);
  return make_cluster_file(notes) && make_read_files(notes);
}

bool PipelineEngine::make_cluster_file(InputNotes &notes) {
  // A coverage file that is no regular file (a pipe) cannot be looked at
  // before it is read: the tool's own reader takes it and hands its text, gzip
  // data inflated, to the select command, as it does for piped gene models.
  LineSource piped;
  const bool through_pipe = inspect_input(paths_.coverage, nullptr) == InputState::not_regular;
  if (through_pipe && !piped.open(paths_.coverage))
    return say("tarnlocus: cannot read coverage file " + piped.error());
  FILE *clusters = create_working_file(files_.cluster());
  if (!clusters) return false;
  auto take = [&](const char *cut_line) {
    if (const auto line = cluster_bed_line(cut_line))
      std::fprintf(clusters, "%s\n", line->c_str());
    else
      ++notes.malformed_clusters;
  };
  bool read_whole = true;
  if (through_pipe) {
    FedCommand select;
    FILE *output = select.start(cluster_select_command(""), piped, "coverage");
    if (output) {
      WholeLines lines(output);
      while (const char *line = lines.next()) take(line);
    }
    read_whole = select.finish() && output;
    if (!output) say("tarnlocus: cannot start the cluster select command");
  } else {
    read_command(cluster_select_command(paths_.coverage), take);
  }
  std::fclose(clusters);
  return read_whole;
}

namespace {

// The lines of the given chromosomes that the read split selects, counted as
// the tool's own reader finds them in the mapping file (a name may be too long
// even for a command line).
long count_split_lines(const std::string &mapping, const std::unordered_set<std::string> &chroms) {
  LineSource source;
  if (!source.open(mapping)) return 0;  // it was readable a moment ago
  ReadSplitter splitter;
  long lines = 0;
  std::string_view line;
  while (source.next(line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !chroms.contains(std::string(line.substr(0, tab)))) continue;
    splitter.split(line, true, false, lines, [](const ReadFileLine &) {});
  }
  return lines;
}

}  // namespace

bool PipelineEngine::make_read_files(InputNotes &notes) {
  std::vector<std::string> chroms;
  read_command(chromosome_list_command(paths_.mapping),
               [&](const char *name) { chroms.emplace_back(name); });
  // sort-bed refuses a whole file for one line whose chromosome name it cannot
  // take: such a chromosome gets no read file (its loci count nothing), and its
  // lines are left out and told.
  std::unordered_set<std::string> unsortable;
  for (const std::string &chrom : chroms)
    if (!is_sound_bed_chrom(chrom)) unsortable.insert(chrom);
  if (!unsortable.empty()) notes.malformed_reads += count_split_lines(paths_.mapping, unsortable);
  notes.read_chromosomes.insert(chroms.begin(), chroms.end());
  // The reads of an alias go into the read file of its gene-model chromosome,
  // renamed to it (bedops compares names): the file is made by the first
  // chromosome that writes into it and added to by the others.
  std::unordered_set<std::string> made;
  for (const std::string &chrom : chroms) {
    if (unsortable.contains(chrom)) continue;
    const std::string model(run_aliases().model_chromosome(chrom));
    const std::string file = files_.reads(model);
    const bool first = made.insert(file).second;
    FILE *reads = first ? create_working_file(file) : std::fopen(file.c_str(), "a");
    if (!reads) {
      if (!first) say("tarnlocus: cannot write working file " + file + " in the current directory");
      return false;
    }
    read_command(read_split_command(paths_.mapping, chrom), [&](const char *line) {
      if (is_sound_read_line(line))
        std::fprintf(reads, "%s%s\n", model.c_str(), line + chrom.size());
      else
        ++notes.malformed_reads;
    });
    std::fclose(reads);
  }
  return true;
}

bool PipelineEngine::count(std::span<LocusJob> jobs, Progress &) {
  for (LocusJob &job : jobs)
    if (!count_locus(job)) return false;
  return true;
}

void PipelineEngine::write_query_file(const std::string &lines) {
  if (FILE *file = std::fopen(files_.query().c_str(), "w")) {
    std::fputs(lines.c_str(), file);
    std::fclose(file);
  }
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

}  // namespace

bool PipelineEngine::count_locus(LocusJob &job) {
  const Locus &locus = job.locus;
  LocusTally &tally = job.tally;
  // sort-bed takes none of the locus's lines: it counts nothing (and a name
  // with a blank would be cut into other coordinates). Told at the end.
  if (!is_sound_bed_chrom(locus.chrom)) return true;
  write_query_file(window_line(locus, false));
  read_command(cluster_query(files_), [](const char *) {});  // read to the end, unused
  write_query_file(window_line(locus, true));
  if (Cluster_only) run_command(cluster_filter(files_, locus.chrom));
  read_command(locus_read_query(files_, locus.chrom), [&](const char *line) {
    const ReadLine read = split_read_line(line);
    add_window_read(tally, locus.strand, read.name, read.strand);
  });
  for (Pass pass : passes) {
    write_query_file(region_lines(locus, pass));
    read_command(region_read_query(files_), [&](const char *line) {
      const ReadLine read = split_read_line(line);
      add_read(tally.of(pass), locus.strand, read.name, read.strand);
    });
    int64_t &length = tally.length[index_of(pass)];
    int status = 0;
    read_command(region_length_command(files_, merge_bed_), [&](const char *line) {
      long long start = 0, end = 0;
      if (std::sscanf(line, "%*s %lld %lld", &start, &end) == 2) length += end - start;
    }, &status);
    // mergeBed succeeds on any file the region query leaves, even an empty
    // one: a failure (the program gone or replaced during a long run) would
    // make a length 0 that looks counted.
    if (status != 0) {
      std::fprintf(stderr,
                   "tarnlocus: %s failed (exit status %d) on the regions of locus %s; counting "
                   "stopped\n",
                   merge_bed_.c_str(), status, locus.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace tarn
