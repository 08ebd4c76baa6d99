/*
 * Turns the command line into an Options value, copies part of it into process-wide settings, and
 * checks the paths a run reads and writes. Reading the options leaves the globals alone;
 * apply_settings fills them, and open_report must come after it, because apply_settings points Out
 * back at stdout. The checks return a message, where an empty string means no objection, and leave
 * printing and exiting to the caller. Outputs are compared with inputs by device and inode, so a
 * link or another spelling of a path is still recognised.
 */
#include "settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "output_file.h"

namespace tarn {

int Pid = 0;
int Extend_window = 500;
int Cluster_only = 0;
FILE *Out = stdout;
// Not set by apply_settings: open_report chooses it for a single run, and run_samples turns it off
// for its reports.
bool Flush_report = true;
double Rpm = 1.0;
bool Reverse_strand = false;

// Skips leading white space, takes one optional sign and stops at the first character that is no
// digit, so "12x" gives 12 and "abc" gives 0. `clamped` is only ever set to true, so the caller
// must start it at false.
int64_t read_integer(std::string_view text, bool *clamped) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate towards the sign so that INT64_MIN itself is reachable.
  constexpr int64_t low = std::numeric_limits<int64_t>::min();
  constexpr int64_t high = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (negative) {
      // Tests before multiplying, as signed overflow is undefined. Division truncates towards
      // zero: at -922337203685477580 a digit 8 passes and gives exactly INT64_MIN, while a digit 9
      // makes the bound -922337203685477579 and clamps.
      if (value < (low + digit) / 10) {
        if (clamped) *clamped = true;
        return low;
      }
      value = value * 10 - digit;
    } else {
      if (value > (high - digit) / 10) {
        if (clamped) *clamped = true;
        return high;
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

// Values outside 32 bits wrap: 4294967297 becomes 1. A number too large for 64 bits is first
// clamped to INT64_MAX, whose low 32 bits read as -1.
int32_t read_int32(std::string_view text) {
  return static_cast<int32_t>(read_integer(text));  // modular since C++20
}

// The sign is tested after the wrap to 32 bits, so 3000000000 reads as -1294967296 and gives 500.
// Text without digits gives 0, not the default.
int extend_window_from(std::string_view text) {
  const int32_t window = read_int32(text);
  return window < 0 ? 500 : window;
}

// The factor that scales counts to one million reads: a library of 20000000 gives 0.05. A size of
// 0 or text without digits divides to infinity, which passes the test and is returned for rpm_note
// to report; a negative size gives 1.0.
double rpm_from(std::string_view text) {
  // atof needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  const double quotient = 1000000.0 / std::atof(copy.c_str());
  return quotient <= 0 ? 1.0 : quotient;
}

namespace {

bool takes_value(char letter) { return std::strchr("rvmeno", letter) != nullptr; }

// Returns false so that read_long_option can record the outcome and end the reading in one return
// statement.
bool stop(Options &o, OptionOutcome outcome, std::string message) {
  o.outcome = outcome;
  o.message = std::move(message);
  return false;
}

// Notes an argument the rules pass over; true (reading goes on).
bool passed_over(Options &o, const std::string &arg) {
  // A lone "-" is too short to be an option and gets the other message.
  if (arg.size() >= 2 && arg[0] == '-') {
    std::string line = "tarnlocus: " + arg + " is no option of this tool; ignored";
    if (arg[1] == 'i') line += " (the mapping file is given with -m)";
    o.warnings.push_back(line);
  } else {
    o.warnings.push_back("tarnlocus: " + arg + ": an argument that is no option's value; ignored");
  }
  return true;
}

// Whether the -e value is a whole number as written (a sign, then digits only).
bool is_whole_number(std::string_view text) {
  // After the sign is removed an empty rest is refused, so "+" alone is no number. White space is
  // refused too, although read_integer skips it: " 500" still reads as 500 but earns a note.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The note on an -e value the rules read otherwise than written, or "".
std::string extend_window_note(const std::string &text, int window) {
  if (!is_whole_number(text))
    return "tarnlocus: -e " + text + " is no whole number of bases; the extension window reads as " +
           std::to_string(window);
  // Looks at the value after the wrap to 32 bits, the same one extend_window_from tests, so the
  // note appears whenever a whole number was replaced by the default.
  if (read_int32(text) < 0)
    return "tarnlocus: -e " + text + ": a negative extension window; the default of 500 is used";
  return "";
}

// A count of threads: decimal digits only, at most 4096.
bool read_thread_count(const std::string &text, int &threads) {
  // Four digits at most keep std::stoi from throwing on a huge number.
  if (text.empty() || text.size() > 4) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // Stored before the range test: "5000" leaves 5000 in `threads` although the result is false, so
  // a caller must not use it after a failure.
  threads = std::stoi(text);
  return threads <= 4096;
}

// A mapping quality: decimal digits only, at most 255.
bool read_mapq(const std::string &text, int &mapq) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  mapq = std::stoi(text);
  return mapq <= 255;
}

// The long options that take no value, and the setting each one sets.
bool *long_flag_option(const std::string &name, Options &o) {
  // Names must match whole. "--mates=1" is therefore not taken as a flag and ends in
  // read_long_option as the unknown option --mates.
  if (name == "--counts-in-names") return &o.counts_in_names;
  if (name == "--read-spans") return &o.read_spans;
  if (name == "--mates") return &o.mates;
  if (name == "--reverse-strand") return &o.reverse_strand;
  if (name == "--primary") return &o.primary;
  if (name == "--skip-duplicates") return &o.skip_duplicates;
  return nullptr;
}

// The long options that take a value, and where it goes.
std::string *long_text_option(const std::string &name, Options &o) {
  if (name == "--reference") return &o.reference;
  if (name == "--aliases") return &o.aliases;
  if (name == "--samples") return &o.samples;
  if (name == "--out-dir") return &o.out_dir;
  if (name == "--matrix-column") return &o.matrix_column;
  if (name == "--summary") return &o.summary;
  return nullptr;
}

// The "--" argument at args[i] (its value may follow: i moves past it);
// false when reading stops here (help, version, a bad or missing value).
bool read_long_option(const std::vector<std::string> &args, size_t &i, Options &o) {
  const std::string &arg = args[i];
  if (arg == "--help") {
    o.help_status = 0;
    return stop(o, OptionOutcome::help, "");
  }
  if (arg == "--version") return stop(o, OptionOutcome::version, "");
  // Matches by prefix, so a bare "--engine" or a misspelt value gets the message listing the two
  // engines instead of "unknown option". The value cannot be a separate argument.
  if (arg.starts_with("--engine")) {
    if (arg == "--engine=native") {
      o.engine = EngineKind::native;
    } else if (arg == "--engine=pipeline") {
      o.engine = EngineKind::pipeline;
    } else {
      return stop(o, OptionOutcome::bad_engine,
                  "tarnlocus: " + arg + ": the engine is --engine=pipeline or --engine=native");
    }
    return true;
  }
  if (bool *flag = long_flag_option(arg, o)) {
    *flag = true;
    return true;
  }
  // Takes the arguments up to the next one that starts with "-", so a report whose name begins
  // with a dash has to be given as ./-name. A repeated --merge adds to the list.
  if (arg == "--merge") {
    while (i + 1 < args.size() && !args[i + 1].starts_with("-")) o.merge.push_back(args[++i]);
    if (o.merge.empty())
      return stop(o, OptionOutcome::missing_value, "tarnlocus: option --merge needs report files");
    return true;
  }
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  std::string *text = long_text_option(name, o);
  // Has to precede the unknown-option test, which would otherwise stop the run at a bare "--".
  if (arg == "--") return passed_over(o, arg);
  if (!text && name != "--threads" && name != "--min-mapq")
    return stop(o, OptionOutcome::unknown_option, "tarnlocus: unknown option " + name);
  std::string value;
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
  } else if (i + 1 < args.size()) {
    // The next argument is the value whatever it looks like: in "--threads --mates", "--mates" is
    // consumed and then refused as a number.
    value = args[++i];
  } else {
    return stop(o, OptionOutcome::missing_value, "tarnlocus: option " + name + " needs a value");
  }
  if (text) {
    // An empty text means "not given" to the later checks, so "--reference=" is refused here
    // rather than silently ignored.
    if (value.empty())
      return stop(o, OptionOutcome::missing_value, "tarnlocus: option " + name + " needs a value");
    *text = value;
    return true;
  }
  if (name == "--min-mapq") {
    if (!read_mapq(value, o.min_mapq))
      return stop(o, OptionOutcome::bad_value,
                  "tarnlocus: --min-mapq " + value + ": the mapping quality is a whole number from 0 to 255");
    return true;
  }
  // The name can only be --threads here; the other names have returned above.
  if (!read_thread_count(value, o.threads))
    return stop(o, OptionOutcome::bad_value,
                "tarnlocus: --threads " + value + ": the number of threads is a whole number from 0 to 4096");
  return true;
}

}  // namespace

// Reads left to right and returns at the first argument that stops it, leaving later ones unread.
// Arguments that are merely not understood add a warning and reading goes on. When an option with
// a value is repeated, the last one wins.
Options read_options(const std::vector<std::string> &args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      passed_over(o, arg);
      continue;
    }
    if (arg.starts_with("--")) {
      if (!read_long_option(args, i, o)) return o;
      continue;
    }
    const char letter = arg[1];
    // Characters after the letter are dropped, not used as the value: "-e200 300" reads as -e with
    // 300. Letters outside this list get their warning from passed_over instead, so none is warned
    // of twice.
    if (arg.size() > 2 && std::strchr("hlrvmeno", letter))
      o.warnings.push_back("tarnlocus: " + arg + " is read as -" + std::string(1, letter));
    if (letter == 'h') {
      o.outcome = OptionOutcome::help;
      return o;
    }
    if (letter == 'l') {
      o.cluster_only = 1;
      continue;
    }
    // The argument after an unknown letter is not consumed, so "-i reads.bed" gives two warnings,
    // one for each argument.
    if (!takes_value(letter)) {
      passed_over(o, arg);
      continue;
    }
    if (i + 1 >= args.size()) {
      o.outcome = OptionOutcome::missing_value;
      o.message = "tarnlocus: option " + arg + " needs a value";
      return o;
    }
    const std::string &value = args[++i];
    switch (letter) {
      case 'r': o.paths.genes = value; break;
      case 'v': o.paths.coverage = value; break;
      case 'm': o.paths.mapping = value; break;
      case 'e':
        o.extend_window = extend_window_from(value);
        if (std::string note = extend_window_note(value, o.extend_window); !note.empty())
          o.warnings.push_back(note);
        break;
      case 'n':
        o.rpm = rpm_from(value);
        o.rpm_text = value;
        break;
      case 'o':
        // Earlier -o paths are kept because open_report still creates or empties each of them, and
        // output_clash_message has to check them too.
        if (!o.out_path.empty()) o.earlier_out_paths.push_back(o.out_path);
        o.out_path = value;
        break;
    }
  }
  return o;
}

// A minimum quality of 0 excludes nothing, so it does not count as a filter.
bool record_filters_given(const Options &options) {
  return options.min_mapq > 0 || options.primary || options.skip_duplicates;
}

std::string record_filters_message(const std::string &mapping) {
  return "the mapping file " + mapping +
         " is no SAM, BAM or CRAM file: --min-mapq, --primary and --skip-duplicates filter "
         "alignment records only";
}

std::string missing_path_message(const Options &options) {
  if (options.paths.genes.empty()) return "tarnlocus: no gene-model file given (-r)";
  if (options.paths.mapping.empty()) return "tarnlocus: no mapping file given (-m)";
  if (options.cluster_only && options.paths.coverage.empty())
    return "tarnlocus: -l counts only reads inside clusters, which come from a coverage file (-v)";
  return "";
}

void apply_settings(const Options &options) {
  Pid = static_cast<int>(getpid());
  Extend_window = options.extend_window;
  Cluster_only = options.cluster_only;
  Out = stdout;
  Rpm = options.rpm;
  Reverse_strand = options.reverse_strand;
}

// Only an infinite factor is noted. The nan arises because infinity times 0 is nan in floating
// point.
std::string rpm_note(const Options &options) {
  if (!std::isinf(options.rpm)) return "";
  return "tarnlocus: -n " + options.rpm_text +
         ": the library size reads as 0 (no digits, 0, or too small to divide by); every "
         "normalised column (Nor_) is inf for a sum above 0 and nan for a sum of 0";
}

// ----- the report file ------------------------------------------------------------

namespace {

// An inode number is unique only within its device, so both must match. Hard links to one file
// compare as equal.
bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether two output paths name one file that one would replace: the same
// regular file when both exist, else the same path once made absolute and resolved.
bool same_output(const std::string &a, const std::string &b) {
  struct stat a_info {}, b_info {};
  // When just one of the two exists they cannot be the same file, so the path comparison below is
  // left for the case where neither does.
  const bool a_there = ::stat(a.c_str(), &a_info) == 0, b_there = ::stat(b.c_str(), &b_info) == 0;
  // Two streams into one pipe or device replace nothing.
  if (a_there || b_there) return a_there && b_there && same_file(a_info, b_info) && S_ISREG(a_info.st_mode);
  // Before either file exists there is no inode to compare, so "out.tsv" and "./out.tsv" are
  // matched by their resolved paths. The error code overloads keep a failure from throwing.
  std::error_code ignored;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(a, ignored), ignored) ==
         std::filesystem::weakly_canonical(std::filesystem::absolute(b, ignored), ignored);
}

}  // namespace

std::vector<NamedPath> input_files(const Options &o) {
  std::vector<NamedPath> inputs = {
      {"gene-model file", o.paths.genes},  {"coverage file", o.paths.coverage},
      {"mapping file", o.paths.mapping},   {"reference", o.reference},
      {"alias file", o.aliases},           {"sample sheet", o.samples},
  };
  for (const std::string &report : o.merge) {
    inputs.push_back({"report to merge", report});
    inputs.push_back({"summary of the report to merge", report + ".summary"});
  }
  // Options that were not given leave empty paths in the list; removing them here means callers
  // see only files the user named.
  std::erase_if(inputs, [](const NamedPath &input) { return input.path.empty(); });
  return inputs;
}

std::string input_clash_message(const std::string &out, const std::vector<NamedPath> &inputs,
                                const std::string &written, const std::string &remedy) {
  struct stat out_info {};
  if (::stat(out.c_str(), &out_info) != 0) return "";  // not there yet: no input
  if (S_ISCHR(out_info.st_mode)) return "";  // a device (/dev/null) is written as it is: nothing is lost
  for (const NamedPath &input : inputs) {
    struct stat in_info {};
    // An input that cannot be examined is passed over here; unreadable inputs are reported by
    // other checks.
    if (::stat(input.path.c_str(), &in_info) != 0 || !same_file(out_info, in_info)) continue;
    return "tarnlocus: the output file " + out + " is the " + input.what + " " + input.path + "; writing " +
           written + " there would destroy it (" + remedy + ")";
  }
  return "";
}

std::string output_clash_message(const Options &options) {
  const std::vector<NamedPath> inputs = input_files(options);
  // The report paths come first, the last -o at the end, and each is checked against the inputs
  // before the summary is checked against both inputs and reports.
  std::vector<std::string> outputs = options.earlier_out_paths;
  if (!options.out_path.empty()) outputs.push_back(options.out_path);
  for (const std::string &out : outputs)
    if (std::string clash = input_clash_message(out, inputs, "the report", "choose another -o file");
        !clash.empty())
      return clash;
  if (options.summary.empty()) return "";
  if (std::string clash = input_clash_message(options.summary, inputs, "the summary", "choose another --summary file");
      !clash.empty())
    return clash;
  for (const std::string &out : outputs)
    if (same_output(out, options.summary))
      return "tarnlocus: the --summary file " + options.summary + " is the report file " + out +
             " (choose another --summary file)";
  return "";
}

bool open_report(const Options &options, PendingFile &pending, std::string &error) {
  for (const std::string &earlier : options.earlier_out_paths) {
    if (const std::string problem = output_path_problem(earlier); !problem.empty()) {
      error = "Can't open output file " + earlier + ": " + problem;
      return false;
    }
    // Opening for writing creates the file or empties it, and nothing is written to it. With "-o a
    // -o b", a ends up empty and b receives the report. A failure on a later path does not undo
    // the earlier ones.
    FILE *file = std::fopen(earlier.c_str(), "we");
    if (!file) {
      error = "Can't open output file " + earlier + ": " + std::strerror(errno);
      return false;
    }
    std::fclose(file);
  }
  // Set before the report is opened, so a run without -o, or a failed open, leaves Out at stdout
  // with flushing on.
  Out = stdout;
  Flush_report = true;
  if (options.out_path.empty()) return true;
  if (!pending.open(options.out_path, error)) return false;
  // The stream belongs to the caller's `pending`, which must therefore stay alive while rows are
  // written through Out.
  Out = pending.stream();
  // Nobody reads a temporary file before it is renamed; a pipe's reader waits for rows.
  Flush_report = !pending.renamed_when_done();
  return true;
}

// `reason` may be null and is written only when the result is cannot_open. An empty file or one of
// a single byte counts as readable.
InputState inspect_input(const std::string &path, std::string *reason) {
  auto cannot = [&](int error) {
    if (reason) *reason = std::strerror(error);
    return InputState::cannot_open;
  };
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return cannot(errno);
  // stat succeeds on a directory, so it is turned away here with its own reason.
  if (S_ISDIR(info.st_mode)) return cannot(EISDIR);
  // Only a regular file is opened and looked into: opening a named FIFO and
  // closing it again would leave its writer without a reader (the run's own
  // open then waits for ever), and reading a pipe (-m <(zcat ...)) would take
  // its first bytes from the reader that comes next.
  if (!S_ISREG(info.st_mode)) {
    if (access(path.c_str(), R_OK) != 0) return cannot(errno);
    return InputState::not_regular;
  }
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return cannot(errno);
  unsigned char magic[2] = {0, 0};
  // Cleared so that a value left by an earlier call is not taken for the read's error; it is saved
  // again before fclose, which may change it.
  errno = 0;
  const size_t got = std::fread(magic, 1, 2, file);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    // A failed read that set no errno is reported as a general input/output error, not as
    // "Success".
    if (reason) *reason = std::strerror(error ? error : EIO);
    return InputState::cannot_open;
  }
  // The two bytes that open every gzip file.
  if (got == 2 && magic[0] == 0x1f && magic[1] == 0x8b) return InputState::gzip_compressed;
  return InputState::readable;
}

// Reports the first unreadable path in the order listed and skips paths not given. Compressed
// files and pipes pass, since only cannot_open is an objection here.
std::string unreadable_input_message(const InputPaths &paths) {
  const std::pair<const char *, const std::string *> inputs[] = {
      {"gene-model file", &paths.genes},
      {"coverage file", &paths.coverage},
      {"mapping file", &paths.mapping},
  };
  for (const auto &[what, path] : inputs) {
    std::string reason;
    if (!path->empty() && inspect_input(*path, &reason) == InputState::cannot_open)
      return "tarnlocus: cannot read " + std::string(what) + " " + *path + ": " + reason;
  }
  return "";
}

}  // namespace tarn
