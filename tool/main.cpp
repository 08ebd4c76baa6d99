// tarnlocus: counts mapped reads over the 5' UTR, CDS and 3' UTR regions of gene loci.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "engine.h"
#include "native_engine.h"
#include "settings.h"
#include "usage.h"

namespace {

[[noreturn]] void usage_after(const std::string &message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  tarn::usage();
}

}  // namespace

int main(int argc, char **argv) {
  const tarn::Options options = tarn::read_options(std::vector<std::string>(argv + 1, argv + argc));
  switch (options.outcome) {
    case tarn::OptionOutcome::help: tarn::usage();
    case tarn::OptionOutcome::version:
      std::fputs(tarn::version_line(), stdout);
      return 0;
    case tarn::OptionOutcome::missing_value:
    case tarn::OptionOutcome::bad_engine:
    case tarn::OptionOutcome::bad_value: usage_after(options.message);
    case tarn::OptionOutcome::cannot_open:
      std::fprintf(stderr, "%s\n", options.message.c_str());
      return 2;
    case tarn::OptionOutcome::run: break;
  }
  if (const std::string missing = tarn::missing_path_message(options.paths); !missing.empty())
    usage_after(missing);
  tarn::apply_settings(options);
  if (const std::string unreadable = tarn::unreadable_input_message(options.paths);
      !unreadable.empty()) {
    std::fprintf(stderr, "%s\n", unreadable.c_str());
    return 2;
  }
  if (options.engine == tarn::EngineKind::native) {
    tarn::NativeEngine engine(options.paths, tarn::native_options(options));
    return tarn::run_counting(options.paths, engine);
  }
  tarn::PipelineEngine engine(options.paths);
  return tarn::run_counting(options.paths, engine);
}
