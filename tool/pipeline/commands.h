// Working files, the shell commands that run over them, and the pipeline
// engine that counts each locus with sort-bed, bedops and mergeBed.
//
// Every working file lies in the current directory and carries the process id:
//   z-PID-cluster.bed[.sorted]   the clusters of the coverage file
//   z0-PID-N[.sorted]            the reads of chromosome N (N encoded by chrom_file_tag)
//   z1-PID.bed[.sorted]          the locus window, or the regions of one pass
//   z0-PID-sub[.sorted]          the reads of the current locus window
//   z2-PID.bed[.sorted]          the distinct region lines of the current pass
//   z9-PID                       the cluster filter's output
//   z-PID-lock                   locked (flock) while a run uses the others
// They stay in place after the run; a run removes its own (same process id)
// before its first command, so an earlier run's sorted copies are never reused.
// A run with the same process id in the same directory (another container or
// PID namespace on a shared folder) finds the lock held and stops before it
// touches a file.
//
// The directory may be one others write to (/tmp): every working file, the
// lock included, is made anew and never through a symbolic link. The tool's
// own opens use O_EXCL and O_NOFOLLOW; the command lines run with noclobber
// and remove a file before they write it, so a name another user fills in
// between makes the command fail instead of being written through. Each
// sorted copy is checked to hold every line of its file (sort-bed may end
// with status 0 on a full disk, its copy short).
//
// Every command line runs through bash with pipefail, and the run stops at the
// first command that fails (status 2, the command named), so that no failure
// (a full disk, a sort without room for its temporary files) can pass for
// counts of 0. A command that dies of an interrupt ends the run by the same
// signal (interrupts.h).
#ifndef TARN_COMMANDS_H
#define TARN_COMMANDS_H

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine.h"
#include "whole_lines.h"

namespace tarn {

class LineSource;

// ----- shell words ------------------------------------------------------------

/// The text as one single-quoted shell word: the shell takes it literally.
std::string shell_quote(std::string_view text);

/// An input path as one shell word that no program takes for an option: a
/// path beginning with '-' or '+' is written ./path.
std::string path_word(const std::string &path);

/// The name as a basic regular expression that matches exactly itself.
std::string bre_literal(std::string_view name);

/// The part of a working-file name that stands for a chromosome: the name with
/// '/' and '%' percent-encoded, and the names that would meet another working
/// file ("sub", and names ending in ".sorted") encoded further, so that every
/// chromosome gets its own files.
std::string chrom_file_tag(std::string_view chrom);

// ----- working files and commands ---------------------------------------------

/// The names of one run's working files.
struct WorkFiles {
  int pid;
  std::string cluster() const;            // z-PID-cluster.bed
  std::string reads(std::string_view chrom) const;  // z0-PID-<tag>
  std::string query() const;              // z1-PID.bed
  std::string lock() const;               // z-PID-lock (not removed with the others)
  /// Whether a file name in the current directory belongs to this run.
  bool owns(std::string_view file_name) const;
};

/// Removes this run's working files from the current directory.
void remove_working_files(const WorkFiles &files);

/// The cluster lines of the coverage file; with an empty path, of standard input.
std::string cluster_select_command(const std::string &coverage_path);
std::string chromosome_list_command(const std::string &mapping_path);
std::string read_split_command(const std::string &mapping_path, std::string_view chrom);
std::string cluster_query(const WorkFiles &files);
std::string cluster_filter(const WorkFiles &files, std::string_view chrom);
std::string locus_read_query(const WorkFiles &files, std::string_view chrom);
std::string region_read_query(const WorkFiles &files);
std::string region_length_command(const WorkFiles &files, const std::string &merge_bed);

/// Starts `bash -o pipefail -o noclobber -c command` (a pipeline fails when
/// any of its commands does; `>` makes a file only where there is none), with standard input from `input_fd` when it is 0 or more
/// and, when `output` is given, standard output into a pipe whose reading end
/// is put there (the caller closes it). Its process id, or -1 when it could
/// not be started. An interrupt handler passes its signal on to it.
pid_t start_shell(const std::string &command, int input_fd, FILE **output);

/// Waits for a command start_shell started; its wait status.
int wait_shell(pid_t pid);

/// Runs a command line and waits for it; its wait status (-1 when it could not start).
int run_command(const std::string &command);

/// Runs a command line and hands every non-blank line of its output (see
/// WholeLines) to `take`. False when the command could not be started;
/// `status`, when given, receives its wait status (-1 then).
bool read_command(const std::string &command, const std::function<void(const char *)> &take,
                  int *status = nullptr);

/// How a command ended, for a message: "failed (exit status N)", "was killed
/// by signal N (name)" or "could not be started".
std::string exit_text(int wait_status);

/// Whether a command ended with status 0. A command that died of an interrupt
/// (interrupt_of) ends this process by that signal instead of returning.
bool command_succeeded(int wait_status);

/// A shell command whose standard input is the text of an input file, written
/// by a child process that reads the file (inflating gzip data): for inputs no
/// command can read as they are, such as a pipe already opened to look at its
/// first bytes, or a compressed file.
class FedCommand {
 public:
  FedCommand() = default;
  ~FedCommand() { finish(); }
  FedCommand(const FedCommand &) = delete;
  FedCommand &operator=(const FedCommand &) = delete;
  /// Starts `command` with the rest of `source` as its standard input; its
  /// output stream, or null when it could not be started. `what` names the
  /// input in the message the feeder prints when the input cannot be read.
  FILE *start(const std::string &command, LineSource &source, const char *what);
  /// Closes the output and waits for both processes; false when the feeder
  /// could not read the input whole.
  bool finish();
  /// The command's wait status once finish() has run (-1 when it did not start).
  int status() const { return status_; }

 private:
  FILE *output_ = nullptr;
  pid_t feeder_ = -1;
  pid_t command_ = -1;
  int status_ = -1;
};

// ----- the programs -------------------------------------------------------------

/// The site root's mergeBed.
std::string default_merge_bed();

/// The path of an executable found through PATH, or "".
std::string find_on_path(std::string_view program);

/// A line for standard error when sort-bed, bedops or the given mergeBed is
/// missing or cannot run, or "" when all three can.
std::string missing_program_message(const std::string &merge_bed);

// ----- the engine -----------------------------------------------------------------

/// One line for standard error when an -o file or an input of the options is
/// one of the working files a pipeline run with process id `pid` makes in the
/// current directory (the report would be overwritten, the input removed), or "".
std::string working_file_clash_message(const Options &options, int pid);

/// A line for standard error when an input is in a format only the native
/// engine reads (GTF or GFF3 gene models, a SAM, BAM or CRAM mapping file),
/// or "" when the pipelines can take the inputs.
std::string pipeline_format_message(const InputPaths &paths);

/// Counts each locus by running the read and length commands over the working
/// files, one locus at a time.
class PipelineEngine : public CountingEngine {
 public:
  explicit PipelineEngine(InputPaths paths, std::string merge_bed = default_merge_bed());
  ~PipelineEngine() override;
  PipelineEngine(const PipelineEngine &) = delete;
  PipelineEngine &operator=(const PipelineEngine &) = delete;
  bool prepare(InputNotes &notes) override;
  bool counts_whole_run() const override { return false; }
  bool count(std::span<LocusJob> jobs, Progress &progress) override;

 private:
  bool make_cluster_file(InputNotes &notes);
  bool make_read_files(InputNotes &notes);
  bool lock_working_files();
  bool count_locus(LocusJob &job);
  bool write_query_file(const std::string &lines);
  bool run_checked(const std::string &command, const Locus &locus,
                   const std::function<void(const char *)> &take);

  InputPaths paths_;
  std::string merge_bed_;
  WorkFiles files_;
  int lock_fd_ = -1;                             // z-PID-lock, held for the whole run
  std::unordered_set<std::string> read_files_;  // chromosomes that have a read file
};

}  // namespace tarn

#endif
