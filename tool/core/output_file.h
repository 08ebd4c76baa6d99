// Output files that appear whole or not at all.
//
// A report, matrix or summary is written under a temporary name in the folder
// of its final path and renamed into place once it is complete, so a run that
// is interrupted (a signal, a killed cluster job, a full disk) never leaves a
// file that looks finished. Temporary files not yet renamed are removed when
// their writer is destroyed, and by remove_pending_files() from a signal
// handler.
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
  /// Creates the temporary file beside `path`; false with `error` set (naming
  /// the path) when it cannot be made. The final path is not touched.
  bool open(const std::string &path, std::string &error);
  /// The stream to write to; null before open() and after commit().
  FILE *stream() const { return stream_; }
  /// Closes the stream and renames the temporary file to the final path;
  /// false with `error` set when the file could not be written whole or renamed
  /// (the temporary file is removed then).
  bool commit(std::string &error);
  /// Closes and removes the temporary file without renaming it.
  void discard();
  const std::string &path() const { return path_; }

 private:
  std::string path_, temporary_;
  FILE *stream_ = nullptr;
  int slot_ = -1;  // its place in the list remove_pending_files() reads
};

/// Unlinks every temporary file of a PendingFile not yet committed. Safe to
/// call from a signal handler (it only calls unlink()).
void remove_pending_files();

}  // namespace tarn

#endif
