// Inflating a gzip stream read from a file descriptor, member after member.
//
// The inflate is ISA-L's (igzip), two to three times as fast as zlib's on the
// large single-member files users bring: when one thread inflates while the
// others count, its speed is the speed of the run. Concatenated members read
// as one text; bytes after a complete member that are no gzip header end the
// text and are otherwise ignored, as gzip does, unless the stream is BGZF
// (its first member has the BC extra field): then it must end with the empty
// member bgzip writes last, and nothing after it, else it was cut.
#ifndef TARN_GZIP_INFLATER_H
#define TARN_GZIP_INFLATER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarn {

class GzipInflater {
 public:
  /// `head`: the stream's first bytes, already taken from the file.
  explicit GzipInflater(std::string_view head);
  ~GzipInflater();
  GzipInflater(const GzipInflater &) = delete;
  GzipInflater &operator=(const GzipInflater &) = delete;

  enum class Outcome { text, end, error };
  /// Inflates into out[0, room) (room > 0), reading `fd` for more input as
  /// needed: `text` with `made` > 0, `end` after the last member, or `error`
  /// with `why` set.
  Outcome inflate(int fd, char *out, size_t room, size_t &made, std::string &why);
  /// Compressed bytes taken so far, the head included.
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  struct State;
  bool refill(int fd, std::string &why);  // more input, keeping unread bytes
  Outcome next_member(std::string &why);  // after a complete member

  std::unique_ptr<State> state_;
  uint64_t bytes_read_ = 0;
  bool file_done_ = false;    // read() has returned 0
  bool member_done_ = false;  // the last member inflated so far is complete
  bool judged_ = false;       // whether the stream is BGZF is known
  bool bgzf_ = false;
  bool last_member_empty_ = false;
};

}  // namespace tarn

#endif
