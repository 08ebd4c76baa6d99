#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tarn {

namespace {

// The temporary names a signal handler may have to remove: fixed slots of
// NUL-terminated paths, each claimed by one PendingFile.
constexpr int slots = 64;
constexpr size_t slot_size = 4096;
char pending_names[slots][slot_size];
std::atomic<bool> pending_used[slots];

int claim_slot(const std::string &name) {
  if (name.size() >= slot_size) return -1;  // not removable from a handler; still removed normally
  for (int i = 0; i < slots; ++i) {
    bool expected = false;
    if (pending_used[i].compare_exchange_strong(expected, true)) {
      std::memcpy(pending_names[i], name.c_str(), name.size() + 1);
      return i;
    }
  }
  return -1;
}

void release_slot(int &slot) {
  if (slot < 0) return;
  pending_names[slot][0] = '\0';
  pending_used[slot] = false;
  slot = -1;
}

// mkstemp makes the file 0600; a report gets the mode fopen would give it.
mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void remove_pending_files() {
  for (int i = 0; i < slots; ++i)
    if (pending_used[i] && pending_names[i][0] != '\0') unlink(pending_names[i]);
}

namespace {

// A symbolic link the kernel's protected_symlinks rule would not follow: in a
// sticky world-writable folder (/tmp, a shared scratch space), owned neither
// by the user nor by the folder's owner. Another user may have planted it to
// have this run replace a file of the user's.
bool is_foreign_link_in_shared_folder(const std::string &path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  struct stat folder {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

std::string cannot_open(const std::string &path, const std::string &why) {
  return "Can't open output file " + path + ": " + why;
}

}  // namespace

std::string output_path_problem(const std::string &path) {
  if (is_foreign_link_in_shared_folder(path))
    return "it is another user's symbolic link in a shared folder; it is not followed";
  // A file that exists and may not be written stays as it is, as when it was
  // opened in place: renaming over it would replace it all the same.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  return "";
}

bool can_make_files_in(const std::string &dir, std::string &error) {
  std::string pattern = (std::filesystem::path(dir) / ".tarnlocus-probe-XXXXXX").string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot make files in the output folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(pattern.c_str());
  return true;
}

PendingFile::~PendingFile() { discard(); }

bool PendingFile::open(const std::string &path, std::string &error) {
  discard();
  path_ = target_ = path;
  if (const std::string problem = output_path_problem(path); !problem.empty()) {
    error = cannot_open(path, problem);
    return false;
  }
  // A symbolic link keeps pointing where it did: the file it names is replaced.
  std::error_code ignored;
  if (std::filesystem::is_symlink(path, ignored)) {
    const std::filesystem::path resolved = std::filesystem::canonical(path, ignored);
    if (!ignored) target_ = resolved.string();
  }
  struct stat info {};
  if (::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A FIFO or a device (/dev/stdout, /dev/null): written as it is, streamed.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    stream_ = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!stream_) {
      error = cannot_open(path, std::strerror(errno));
      if (fd >= 0) close(fd);
      return false;
    }
    return true;
  }
  const std::filesystem::path final_path(target_);
  const std::string base = final_path.filename().string();
  std::string pattern = (final_path.parent_path() / ("." + base + ".partial-XXXXXX")).string();
  // Made anew (O_EXCL) and closed in every command the run starts.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = cannot_open(path, std::strerror(errno));
    return false;
  }
  fchmod(fd, 0666 & ~current_umask());
  temporary_ = pattern;
  slot_ = claim_slot(temporary_);
  stream_ = fdopen(fd, "w");
  if (!stream_) {
    error = cannot_open(path, std::strerror(errno));
    close(fd);
    discard();
    return false;
  }
  return true;
}

bool PendingFile::commit(std::string &error) {
  if (!stream_) return false;
  const bool written = std::ferror(stream_) == 0;
  const bool closed = std::fclose(stream_) == 0;
  const int why = errno;
  stream_ = nullptr;
  if (!written || !closed) {
    write_error_ = why ? why : EIO;
    error = "tarnlocus: " + path_ + " could not be written whole: " + std::strerror(write_error_);
    discard();
    return false;
  }
  if (temporary_.empty()) return true;  // streamed into a FIFO or a device
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = "tarnlocus: cannot rename the finished " + path_ + " into place: " + std::strerror(errno);
    discard();
    return false;
  }
  release_slot(slot_);
  temporary_.clear();
  return true;
}

void PendingFile::discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
  release_slot(slot_);
}

}  // namespace tarn
