// Web page helpers: the form field readers (header from the first line, the
// rest as standard input), the HTML stripper and the keyword highlighter.
#include <vector>

#include "fuzz_util.h"
#include "vesk_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string s = fuzz::as_text(data, size);
  size_t nl = s.find('\n');
  std::string header = s.substr(0, nl);
  std::string body = nl == std::string::npos ? "" : s.substr(nl + 1);

  FILE *saved = stdin;
  static std::vector<char> value(20000);
  const char *fields[] = {"gene", "n", "flag", "x"};
  for (int k = 0; k < 4; ++k) {
    FILE *in = fuzz::as_stream(reinterpret_cast<const uint8_t *>(body.data()), body.size());
    if (!in) break;
    stdin = in;
    int i = 0;
    double d = 0;
    switch (k) {
      case 0: vesk::get_cgi_s(header.c_str(), fields[k], value.data(), nullptr); break;
      case 1: vesk::get_cgi_i(header.c_str(), fields[k], &i, nullptr); break;
      case 2: vesk::get_cgi_b(header.c_str(), fields[k], &i, nullptr); break;
      case 3: vesk::get_cgi_f(header.c_str(), fields[k], &d, nullptr); break;
    }
    stdin = saved;
    fclose(in);
  }

  if (FILE *in = fuzz::as_stream(data, size)) {
    char *out_buf = nullptr;
    size_t out_len = 0;
    if (FILE *out = open_memstream(&out_buf, &out_len)) {
      vesk::remove_html(in, out);
      fclose(out);
    }
    free(out_buf);
    fclose(in);
  }

  // Keyword from the header line, text from the body; room for 26 more
  // characters per possible occurrence, as the contract asks.
  if (!header.empty()) {
    size_t room = body.size() + 26 * (body.size() / header.size() + 1) + 1;
    std::vector<char> text(room, '\0');
    std::copy(body.begin(), body.end(), text.begin());
    vesk::highlight_keyword(text.data(), header.c_str());
  }
  return 0;
}
