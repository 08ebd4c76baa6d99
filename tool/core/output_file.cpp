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

PendingFile::~PendingFile() { discard(); }

bool PendingFile::open(const std::string &path, std::string &error) {
  discard();
  path_ = path;
  const std::filesystem::path final_path(path);
  const std::string base = final_path.filename().string();
  const std::filesystem::path dir = final_path.parent_path();
  std::string pattern = (dir / ("." + base + ".partial-XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = "Can't open output file " + path + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fd, 0666 & ~current_umask());
  temporary_ = pattern;
  slot_ = claim_slot(temporary_);
  stream_ = fdopen(fd, "w");
  if (!stream_) {
    error = "Can't open output file " + path + ": " + std::strerror(errno);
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
    error = "tarnlocus: " + path_ + " could not be written whole: " + std::strerror(why ? why : EIO);
    discard();
    return false;
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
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
