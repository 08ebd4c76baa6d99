// Tokenisers and replacers. The first byte picks the delimiters, the text
// is cut at its first two '|' into subject, pattern and replacement;
// the replacement buffer gets the room the contract asks for.
#include <vector>

#include "fuzz_util.h"
#include "vesk_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string s = fuzz::as_text(data, size);
  static const char *delim_sets[] = {" ", "\t", ",;", " \t\n", "ab"};
  const char *delims = delim_sets[s.empty() ? 0 : static_cast<unsigned char>(s[0]) % 5];

  // The tokenisers keep their progress in the buffer and need one spare byte.
  std::vector<char> buf(s.begin(), s.end());
  buf.resize(buf.size() + 2, '\0');
  while (vesk::strtoken(buf.data(), delims)) {}
  std::vector<char> buf2(s.begin(), s.end());
  buf2.resize(buf2.size() + 2, '\0');
  while (vesk::strsimpletoken(buf2.data(), delims)) {}

  size_t a = s.find('|'), b = a == std::string::npos ? a : s.find('|', a + 1);
  if (b == std::string::npos) return 0;
  std::string subject = s.substr(0, a), pattern = s.substr(a + 1, b - a - 1), repl = s.substr(b + 1);
  if (pattern.empty()) return 0;
  // Room: every position could start a match that grows by the replacement.
  size_t room = subject.size() * (repl.size() + 1) + 1;
  std::vector<char> out(room + 1, '\0');
  std::copy(subject.begin(), subject.end(), out.begin());
  vesk::strreplace(out.data(), pattern.c_str(), repl.c_str());
  std::fill(out.begin(), out.end(), '\0');
  std::copy(subject.begin(), subject.end(), out.begin());
  vesk::strcasereplace(out.data(), pattern.c_str(), repl.c_str());
  return 0;
}
