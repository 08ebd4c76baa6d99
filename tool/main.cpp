// tarnlocus: counts mapped reads over the 5' UTR, CDS and 3' UTR regions of gene loci.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "aliases.h"
#include "commands.h"
#include "engine.h"
#include "input_kind.h"
#include "interrupts.h"
#include "native_engine.h"
#include "output_file.h"
#include "samples.h"
#include "settings.h"
#include "usage.h"

namespace {

// A fault in the command line: the message, then the usage text, both on standard error.
[[noreturn]] void usage_after(const std::string &message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  tarn::usage(stderr);
}

// Every line the tool writes on standard error begins with its name.
int refuse(const std::string &message) {
  std::fprintf(stderr, "%s%s\n", message.starts_with("tarnlocus: ") ? "" : "tarnlocus: ", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // Buffers of 128 KiB and more are mapped and given back when freed. By
  // default glibc raises that threshold each time such a buffer is freed, and
  // then every counting thread's arena keeps the largest buffers it has had.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  tarn::install_interrupt_handlers();
  tarn::install_out_of_memory_handler();
  const tarn::Options options = tarn::read_options(std::vector<std::string>(argv + 1, argv + argc));
  for (const std::string &warning : options.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  switch (options.outcome) {
    case tarn::OptionOutcome::help: tarn::usage(stdout, options.help_status);
    case tarn::OptionOutcome::version:
      std::fputs(tarn::version_line(), stdout);
      return 0;
    case tarn::OptionOutcome::missing_value:
    case tarn::OptionOutcome::bad_engine:
    case tarn::OptionOutcome::bad_value:
    case tarn::OptionOutcome::unknown_option: usage_after(options.message);
    case tarn::OptionOutcome::cannot_open: return refuse(options.message);
    case tarn::OptionOutcome::run: break;
  }
  if (!options.merge.empty()) return tarn::run_merge(options);
  if (!options.samples.empty()) {
    tarn::apply_settings(options);
    tarn::NativeEngine engine(options.paths, tarn::native_options(options));
    return tarn::run_samples(options, engine);
  }
  if (const std::string problem = tarn::single_run_option_problem(options); !problem.empty()) {
    std::fprintf(stderr, "tarnlocus: %s\n", problem.c_str());
    return 2;
  }
  if (const std::string missing = tarn::missing_path_message(options); !missing.empty())
    usage_after(missing);
  tarn::apply_settings(options);
  if (const std::string unreadable = tarn::unreadable_input_message(options.paths); !unreadable.empty())
    return refuse(unreadable);
  if (const std::string misplaced = tarn::misplaced_input_message(options.paths); !misplaced.empty())
    return refuse(misplaced);
  if (const std::string note = tarn::coverage_without_clusters_note(options.paths.coverage); !note.empty())
    std::fprintf(stderr, "%s\n", note.c_str());
  // Before any working file: a faulty aliases file ends the run here.
  if (std::string error; !options.aliases.empty() && !tarn::run_aliases().read(options.aliases, error))
    return refuse(error);
  // Nothing is opened for writing before the -o files are known to be no input
  // and, for the pipelines, none of the run's own working files.
  if (const std::string clash = tarn::output_clash_message(options); !clash.empty()) return refuse(clash);
  if (options.engine == tarn::EngineKind::pipeline) {
    if (const std::string format = tarn::pipeline_format_message(options.paths); !format.empty())
      return refuse(format);
    if (tarn::record_filters_given(options))
      return refuse("tarnlocus: " + tarn::record_filters_message(options.paths.mapping));
    if (const std::string clash = tarn::working_file_clash_message(options, tarn::Pid); !clash.empty())
      return refuse(clash);
  }
  tarn::PendingFile report;
  if (std::string error; !tarn::open_report(options, report, error)) return refuse(error);
  if (const std::string note = tarn::rpm_note(options); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  if (options.engine == tarn::EngineKind::native) {
    tarn::NativeEngine engine(options.paths, tarn::native_options(options));
    return tarn::run_counting(options.paths, engine, &report, options.summary);
  }
  tarn::PipelineEngine engine(options.paths);
  return tarn::run_counting(options.paths, engine, &report, options.summary);
}
