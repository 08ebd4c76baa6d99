// Output files that appear whole or not at all.
//
// A report, matrix or summary is written under a temporary name in the folder
// of its final path and renamed into place once it is complete, so a run that
// is interrupted (a signal, a killed cluster job, a full disk) never leaves a
// file that looks finished. Temporary files not yet renamed are removed when
// their writer is destroyed, and by remove_pending_files() from a signal
// handler.
//
// Every output path follows the same rules: a FIFO or a device is written as
// it is (streamed, never renamed over); a file that exists and may not be
// written stays as it is; a symbolic link is followed, unless it lies in a
// sticky world-writable folder and belongs neither to the user nor to the
// folder's owner (the kernel's protected_symlinks rule), where another user
// may have planted it.
#ifndef TARN_OUTPUT_FILE_H
#define TARN_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace tarn {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;
  /// Creates the temporary file beside `path` (or opens `path` itself when it
  /// is a FIFO or a device); false with `error` set (naming the path) when it
  /// cannot be made or the path may not be written. The final path is not touched.
  bool open(const std::string &path, std::string &error);
  /// Whether the stream goes to a temporary file to be renamed into place
  /// (false for a FIFO or a device written as it is).
  bool renamed_when_done() const { return !temporary_.empty(); }
  /// The stream to write to; null before open() and after commit().
  FILE *stream() const { return stream_; }
  /// Closes the stream and renames the temporary file to the final path (a
  /// FIFO or a device is only closed);
  /// false with `error` set when the file could not be written whole or renamed
  /// (the temporary file is removed then).
  bool commit(std::string &error);
  /// The error number of the last commit() that failed to write (0 for none).
  int write_error() const { return write_error_; }
  /// Closes and removes the temporary file without renaming it.
  void discard();
  /// The final path as given to open().
  const std::string &path() const { return path_; }

 private:
  std::string path_, target_, temporary_;  // as given, with a link resolved, the temporary file
  FILE *stream_ = nullptr;
  int write_error_ = 0;
  int slot_ = -1;  // its place in the list remove_pending_files() reads
};

/// Why the output `path` may not be written: "" when it may; else the reason
/// (a symbolic link of another user in a shared sticky folder, a file that
/// exists and may not be written). Opens nothing.
std::string output_path_problem(const std::string &path);

/// Whether a file can be made in `dir`: a temporary file is made and removed;
/// false with `error` set when it cannot.
bool can_make_files_in(const std::string &dir, std::string &error);

/// Unlinks every temporary file of a PendingFile not yet committed. Safe to
/// call from a signal handler (it only calls unlink()).
void remove_pending_files();

}  // namespace tarn

#endif
