// tarnlocus on broken and hostile input, end to end, with both engines.
//
// Every case writes its small input files into fresh directories, runs the
// built tool once with --engine=pipeline and once with --engine=native (at the
// same time, each in its own directory, each under `timeout`), and checks the
// exit status, the messages on standard error and the report. Wherever the two
// engines are expected to give the same outcome, their reports and their own
// "tarnlocus:" lines must also be equal to each other.
//
// Whatever the input, a run must never crash, hang, run a command taken from
// the data, or end with a status other than 0 or 2: those checks hold for
// every case. A case marked with a known fault states the sound outcome the
// tool does not give yet; while the fault shows the case is skipped with the
// reason and what differed, and once it no longer shows the case passes with
// a note that the mark can go.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "tool_test_files.h"
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_SANITIZED 1
#endif
#endif

namespace {

using tool_test::read_file;
using tool_test::TempDir;

// ----- the report -------------------------------------------------------------------

const std::string report_header =
    "Gene\tLocus\tChromosome\tStrand\tAnnotated_Start\tAnnotated_Stop\tLocus_Start\tLocus_Stop\t"
    "Length\t5'UTR_Length\tCoding_Length\t3'UTR_Length\tUniq_5'UTR\tUniq_CDS\tUniq_3'UTR\t"
    "Uniq_Locus\tTot_5'UTR\tTot_CDS\tTot_3'UTR\tTot_Locus\tNor_5'UTR\tNor_CDS\tNor_3'UTR\tNor_"
    "Locus\t"
    "Uniq_5'UTR(+)\tUniq_CDS(+)\tUniq_3'UTR(+)\tUniq_Locus(+)\tTot_5'UTR(+)\tTot_CDS(+)\t"
    "Tot_3'UTR(+)\tTot_Locus(+)\tNor_5'UTR(+)\tNor_CDS(+)\tNor_3'UTR(+)\tNor_Locus(+)\t"
    "Uniq_5'UTR(-)\tUniq_CDS(-)\tUniq_3'UTR(-)\tUniq_Locus(-)\tTot_5'UTR(-)\tTot_CDS(-)\t"
    "Tot_3'UTR(-)\tTot_Locus(-)\tNor_5'UTR(-)\tNor_CDS(-)\tNor_3'UTR(-)\tNor_Locus(-)\n";

// Unique, total and normalised sums of one counted set.
struct Sum {
  int64_t u = 0, t = 0;
  double n = 0;
};
struct Sets {
  Sum utr5, cds, utr3, locus;
};

// One report row; Rpm is 1 in every case, the window 500.
struct Row {
  std::string gene, chrom;
  char strand = '+';
  int64_t start = 1000, end = 2000;
  int64_t len5 = 700, lenc = 600, len3 = 700;
  Sets same, opp;
};

std::string text(const Row &r) {
  constexpr int64_t w = 500;
  const int64_t ls = r.start - w < 0 ? 0 : r.start - w, le = r.end + w;
  std::string out;
  char buf[128];
  auto put = [&](const char *format, auto... values) {
    std::snprintf(buf, sizeof buf, format, values...);
    out += buf;
  };
  out += r.gene + "\t" + r.chrom + ":" + std::to_string(ls) + "-" + std::to_string(le) + "\t" +
         r.chrom + "\t" + r.strand + "\t";
  put("%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", r.start, r.end, ls, le,
      r.end - r.start);
  put("%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", r.len5, r.lenc, r.len3);
  // The both-strand sums stop at the 64-bit limit, as the tool's do.
  auto add = [](int64_t x, int64_t y) {
    int64_t sum = 0;
    return __builtin_add_overflow(x, y, &sum) ? (y > 0 ? INT64_MAX : INT64_MIN) : sum;
  };
  auto block = [&](const Sets &s, const Sets *plus) {
    const Sum *a[] = {&s.utr5, &s.cds, &s.utr3, &s.locus};
    const Sum *b[] = {&plus->utr5, &plus->cds, &plus->utr3, &plus->locus};
    for (int i = 0; i < 4; ++i) put("%" PRId64 "\t", add(a[i]->u, b[i]->u));
    for (int i = 0; i < 4; ++i) put("%" PRId64 "\t", add(a[i]->t, b[i]->t));
    for (int i = 0; i < 4; ++i) put("%.3f\t", a[i]->n + b[i]->n);
  };
  const Sets none;
  block(r.same, &r.opp);
  block(r.same, &none);
  block(r.opp, &none);
  out.back() = '\n';
  return out;
}

// The row of a plus-strand locus.
std::string locus(const std::string &gene, const std::string &chrom, int64_t start, int64_t end,
                  int64_t len5, int64_t lenc, int64_t len3, Sets same, Sets opp = {}) {
  return text({gene, chrom, '+', start, end, len5, lenc, len3, same, opp});
}

// ----- the standard inputs ----------------------------------------------------------

// A plus-strand single-exon model 1000-2000, coding 1200-1800, on `chrom`.
std::string model(const std::string &chrom, const std::string &name) {
  return chrom + "\t1000\t2000\t" + name + "\t0\t+\t1200\t1800\t0\t1\t1000,\t0,\n";
}
const std::string g1_model = model("chr2L", "g1");
// Reads a:5:1 and b:4:2 in g1's CDS, on the plus strand.
const std::string ab_reads = "chr2L\t1300\t1336\ta:5:1\t0\t+\nchr2L\t1400\t1436\tb:4:2\t0\t+\n";
const std::string title_only = "##id:start-stop\tlocation\n";

const Sum sum_a_b{5, 9, 7.0};
std::string g1_with(Sets same) { return locus("g1", "chr2L", 1000, 2000, 700, 600, 700, same); }
std::string g1_with_opp(Sets same, Sets opp) {
  return locus("g1", "chr2L", 1000, 2000, 700, 600, 700, same, opp);
}
const std::string g1_ab = g1_with({{}, sum_a_b, {}, sum_a_b});
const std::string g1_zero = g1_with({});

// Bytes of a fixed pseudo-random sequence: NULs, high bytes, tabs and line feeds.
std::string garbage(size_t n, unsigned seed) {
  std::mt19937 bits(seed);
  std::string out(n, '\0');
  for (char &c : out) c = static_cast<char>(bits() & 0xff);
  return out;
}

std::string crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string without_final_lf(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// ----- the cases --------------------------------------------------------------------

struct Outcome {
  int status = 0;
  std::vector<std::string> rows;  // status 0: the report after its header; status 2: none
  std::vector<std::string> said;  // each a substring of standard error
  int signal = 0;                 // the run ends by this signal (status is then not looked at)
};

// Where the tool runs.
enum class Cwd {
  inputs,   // the directory holding the inputs
  removed,  // a directory removed after the tool's chdir (inputs given as @/name)
  proc,     // /proc, where not even root can create a file (inputs given as @/name)
};

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::vector<std::string> args;  // "@" stands for the input directory, "%pipe%" for the piped file
  Outcome pipeline, native;
  std::string pipeline_fault, native_fault;  // a known fault: what the tool does instead
  std::vector<std::string> env = {};
  Cwd cwd = Cwd::inputs;
  std::string piped = {};        // a file served through a pipe, as `<(cat file)` would
  bool piped_gzip = false;       // ... compressed on the way, as `<(gzip -c file)` would
  std::string report_file = {};  // the report is read from this file (stdout must be empty)
  size_t most_files = 0;         // when set: at most this many files left where the tool ran
  bool piped_fifo = false;       // `piped` is served through a named FIFO, not a pipe
  // Shell commands run in the tool's directory by the shell that then becomes
  // the tool (same process id, $$ in them); "%pid%" in the arguments, in
  // report_file and in `kept` stands for that process id.
  std::string prelude = {};
  std::vector<std::pair<std::string, std::string>> kept = {};  // files that must hold this afterwards
};

const std::vector<std::string> standard_args = {"-r",      "genes.bed", "-v",
                                                "cov.txt", "-m",        "reads.bed"};

std::vector<std::string> with(std::vector<std::string> args,
                              std::initializer_list<const char *> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

Outcome rows(std::vector<std::string> r, std::vector<std::string> said = {}) {
  return {0, std::move(r), std::move(said)};
}
Outcome refused(std::vector<std::string> said) { return {2, {}, std::move(said)}; }
Outcome killed(int signal) { return {-1, {}, {}, signal}; }

// A row with its twelve normalised fields (21-24, 33-36, 45-48) replaced.
std::string with_normalised(const std::string &row, const std::vector<std::string> &nor) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t tab; (tab = row.find_first_of("\t\n", at)) != std::string::npos; at = tab + 1)
    fields.push_back(row.substr(at, tab - at));
  size_t k = 0;
  for (size_t first : {20, 32, 44})
    for (size_t i = 0; i < 4; ++i) fields[first + i] = nor[k++];
  std::string out;
  for (const std::string &f : fields) out += f + "\t";
  out.back() = '\n';
  return out;
}

// Files the run writes: never one of its inputs, never a link or a name
// another user put in place of a working file, nothing left that looks whole
// when the run failed.
std::vector<Case> output_cases() {
  std::vector<Case> cases;
  auto both = [&](std::string name, std::vector<std::pair<std::string, std::string>> files,
                  std::vector<std::string> args, Outcome sound) -> Case & {
    cases.push_back({std::move(name), std::move(files), std::move(args), sound, sound, "", ""});
    return cases.back();
  };
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}};
  const Outcome summary_refused = refused({"--summary needs the native engine"});

  // --summary naming an input, or the report: refused before anything is written.
  for (const auto &[kind, summary, said] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Mapping", "reads.bed", "the output file reads.bed is the mapping file"},
           {"GeneModels", "genes.bed", "the output file genes.bed is the gene-model file"},
           {"Report", "report.tsv", "the --summary file report.tsv is the report file report.tsv"}}) {
    Case &c = both("SummaryIsAnInput_" + kind, inputs,
                   with(standard_args, {"-o", "report.tsv", "--summary", summary.c_str()}), refused({said}));
    c.pipeline = summary_refused;
    c.kept = inputs;
    c.report_file = "report.tsv";
  }

  // A sample sheet whose out-dir holds its inputs: a report would be written
  // over a mapping file, the gene models or the sheet.
  for (const auto &[kind, genes, sheet, said] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"Mapping", "genes.bed", "sheet.txt", "s1.tsv is the mapping file of sample s1"},
           {"GeneModels", "matrix.tsv", "sheet.txt", "matrix.tsv is the gene-model file"},
           {"Sheet", "genes.bed", "summary.tsv", "summary.tsv is the sample sheet"}}) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {genes, g1_model}, {"cov.txt", title_only}, {"s1.tsv", ab_reads}, {sheet, "s1\ts1.tsv\n"}};
    Case &c = both("OutDirHoldsTheInputs_" + kind, files,
                   {"-r", genes, "-v", "cov.txt", "--samples", sheet, "--out-dir", "."}, refused({said}));
    c.pipeline = refused({"--samples counts with the native engine only"});
    c.kept = files;
  }
  {
    // Another run holds the out-dir: refused, its files stay as they are.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"genes.bed", g1_model}, {"cov.txt", title_only}, {"s1.bed", ab_reads},
        {"sheet.tsv", "s1\ts1.bed\n"}, {"out/matrix.tsv", "theirs\n"}};
    Case &c = both("OutDirLockedByAnotherRun", files,
                   {"-r", "genes.bed", "-v", "cov.txt", "--samples", "sheet.tsv", "--out-dir", "out"},
                   refused({"another run is writing into the output folder out"}));
    c.pipeline = refused({"--samples counts with the native engine only"});
    c.prelude = "exec 9<out; flock -n 9 || exit 99";
    c.kept = files;
  }

  {
    // An input named as a working file of the run: the pipelines would remove it first.
    Case &c = both("InputIsAWorkingFile", inputs, {"-r", "genes.bed", "-v", "cov.txt", "-m", "z0-%pid%-chr2L"},
                   rows({g1_ab}));
    c.prelude = "mv reads.bed z0-$$-chr2L";
    c.kept = {{"z0-%pid%-chr2L", ab_reads}};
    c.pipeline = refused({"mapping file z0-", "is a working file of this run"});
  }

  // The pipelines' working files in a folder others may write to.
  {
    // A link planted at the lock: never followed, its target never made.
    Case &c = both("LinkPlantedAtTheLock", inputs, standard_args, rows({g1_ab}));
    c.prelude = "ln -s victim z-$$-lock";
    c.pipeline = refused({"cannot write working file z-"});
    c.kept = {{"victim", ""}};
  }
  {
    // Another user's link put in place of a sorted working file while the run
    // goes (here by the first sort-bed of the run): replaced, never written through.
    Case &c = both("LinkPlantedAtASortedWorkingFile",
                   {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads},
                    {"victim", "mine\n"},
                    {"bin/sort-bed",
                     "#!/bin/sh\n[ \"$1\" = --version ] || [ -e planted ] || { touch planted; ln -s victim z1-$TOOL_PID.bed.sorted; }\n"
                     "exec \"$REAL_SORT_BED\" \"$@\"\n"}},
                   standard_args, rows({g1_ab}));
    c.prelude = "export TOOL_PID=$$ REAL_SORT_BED=$(command -v sort-bed); chmod +x bin/sort-bed; "
                "PATH=\"$PWD/bin:$PATH\"; export PATH";
    c.kept = {{"victim", "mine\n"}};
  }
  {
    // sort-bed leaves an empty sorted file and ends with 0 (a full disk at the
    // wrong moment): a short sorted copy stops the run.
    Case &c = both("SortedWorkingFileLeftShort",
                   {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads},
                    {"bin/sort-bed",
                     "#!/bin/sh\ncase \"$1\" in z1-*) exit 0;; esac\nexec \"$REAL_SORT_BED\" \"$@\"\n"}},
                   with(standard_args, {"-o", "report.tsv"}), rows({g1_ab}));
    c.prelude = "export REAL_SORT_BED=$(command -v sort-bed); chmod +x bin/sort-bed; "
                "PATH=\"$PWD/bin:$PATH\"; export PATH";
    c.report_file = "report.tsv";
    c.pipeline = refused({"sort-bed wrote fewer lines into z1-", "counting stopped"});
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(TARN_SANITIZED)
  {
    // Too few file descriptors for bedtools: said so. (Not in a sanitized
    // build: the sanitizers' runtime needs descriptors of its own.)
    Case &c = both("FewFileDescriptors", inputs, with(standard_args, {"-o", "report.tsv"}), rows({g1_ab}));
    c.prelude = "ulimit -n 10";
    c.report_file = "report.tsv";
    c.pipeline = refused({"the file descriptors ran out (ulimit -n is 10"});
  }
#endif
  {
    // A chromosome name of UTF-8 bytes beyond ASCII: both engines count it.
    const std::string chrom = "chr\xc3\xa9";
    Case &c = both("ChromosomeNameInUtf8",
                   {{"genes.bed", g1_model + model(chrom, "ge")},
                    {"cov.txt", title_only},
                    {"reads.bed", ab_reads + chrom + "\t1300\t1336\tr:3:1\t0\t+\n"}},
                   standard_args,
                   rows({g1_ab, locus("ge", chrom, 1000, 2000, 700, 600, 700, {{}, {3, 3, 3.0}, {}, {3, 3, 3.0}})}));
    c.env = {"LC_ALL=C.UTF-8"};
  }
  return cases;
}

// --- damaged compressed and alignment input, and records the read rules must judge
//
// SAM text is written as it stands; BAM, CRAM and their cuts are made by
// samtools and head in the prelude. The pipelines read neither SAM nor
// compressed files: they refuse every one of these with status 2.
std::vector<Case> damaged_input_cases() {
  std::vector<Case> cases;
  const std::string sam_header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2L\tLN:100000\n";
  auto record = [](const std::string &name, int pos, const std::string &cigar, const std::string &tags = "NH:i:1") {
    return name + "\t0\tchr2L\t" + std::to_string(pos) + "\t0\t" + cigar + "\t*\t0\t0\t*\t*\t" + tags + "\n";
  };
  const Outcome not_sam = refused({"the pipeline engine reads BED files only"});
  auto native = [&](std::string name, std::vector<std::pair<std::string, std::string>> files,
                    std::vector<std::string> args, Outcome sound, Outcome pipeline) {
    cases.push_back({std::move(name), std::move(files), std::move(args), std::move(pipeline), std::move(sound), "", ""});
    return &cases.back();
  };
  const std::vector<std::string> sam_args = {"-r", "genes.bed", "-v", "cov.txt", "-m", "reads.sam"};
  const Sum one{1, 1, 1.0};

  // One read line from records of other CIGARs at one position (1110M over
  // the whole model, 40M1060N10M over its UTRs only): it counts once, in
  // every kind either record touches, in any order, sorted or not.
  const std::string whole = record("r", 1001, "1110M"), spliced = record("r", 1001, "40M1060N10M");
  const std::string elsewhere = record("x", 5001, "20M");
  for (const auto &[order, body] : std::vector<std::pair<std::string, std::string>>{
           {"WholeFirst", whole + spliced}, {"SplicedFirst", spliced + whole},
           {"ApartUnsorted", spliced + elsewhere + whole}}) {
    native("SameLineOtherCigars_" + order,
           {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.sam", sam_header + body}}, sam_args,
           rows({g1_with({one, one, one, one})}), not_sam);
  }
  // A record touches by its aligned blocks, even one block short of its span;
  // a record with no aligned block (50N) is left out as malformed, and told.
  // The same as BAM, whose records the counting threads decode themselves.
  const std::string short_blocks = sam_header + record("a", 1101, "150N50M") + record("n", 1301, "50N") +
                                   record("b", 1701, "50M150N");
  for (const auto &[name, prelude] : std::vector<std::pair<std::string, std::string>>{
           {"AlignedBlockShorterThanSpan", "cp r.sam reads.sam"},
           {"AlignedBlockShorterThanSpanInBam", "samtools view -b -o reads.sam r.sam"}}) {
    Case *c = native(name, {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"r.sam", short_blocks}}, sam_args,
                     rows({g1_with({{}, {2, 2, 2.0}, {}, {2, 2, 2.0}})},
                          {"1 read lines of the mapping file were left out"}),
                     not_sam);
    c->prelude = prelude;
  }
  // A negative NH counts in no sum, as the BED line r:1:-2 would, and is told.
  native("NegativeNh",
         {{"genes.bed", g1_model},
          {"cov.txt", title_only},
          {"reads.sam", sam_header + record("neg", 1301, "36M", "NH:i:-2") + record("ok", 1401, "36M")}},
         sam_args, rows({g1_with({{}, one, {}, one})}, {"1 records of the mapping file have a negative NH tag"}),
         not_sam);

  // BGZF and CRAM files cut where a block or container ends (the end-of-file
  // marker gone), inside the BAM header, or with a byte after the end:
  // refused as truncated, no rows, at any thread count; never a hang.
  const std::string sam_of_ab = sam_header + record("a", 1301, "36M") + record("b", 1401, "36M", "NH:i:2");
  const std::string truncated = "the file is truncated or damaged";
  for (const auto &[name, make] : std::vector<std::pair<std::string, std::string>>{
           {"BamWithoutEndOfFileBlock", "samtools view -b -o whole.bam r.sam && head -c -28 whole.bam > reads.sam"},
           {"BamCutInsideItsHeader", "samtools view -b -o whole.bam r.sam && head -c 60 whole.bam > reads.sam"},
           {"BamWithAByteAfterItsEnd", "samtools view -b -o whole.bam r.sam && { cat whole.bam; printf x; } > reads.sam"},
           {"CramWithoutEndOfFileContainer",
            "samtools view -C -T ref.fa -o whole.cram r.sam && head -c -38 whole.cram > reads.sam"}}) {
    Case *c = native(name,
                     {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"r.sam", sam_of_ab},
                      {"ref.fa", ">chr2L\n" + std::string(3000, 'A') + "\n"}},
                     sam_args, refused({"mapping file reads.sam: " + truncated}), not_sam);
    c->prelude = make + " 2>/dev/null";
    c->env = {"REF_PATH=/nonexistent/%s", "REF_CACHE=/nonexistent/%s"};
  }
  {
    // The same with --threads 3: the BAM cut inside its header hung.
    Case *c = native("BamCutInsideItsHeaderOnThreads",
                     {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"r.sam", sam_of_ab}},
                     with(sam_args, {"--threads", "3"}), refused({"mapping file reads.sam: " + truncated}), not_sam);
    c->prelude = "samtools view -b -o whole.bam r.sam && head -c 60 whole.bam > reads.sam";
  }
  // bgzip text of every input: the end-of-file block gone, or a byte after it.
  const std::string bgz_reads = tool_test::gzip_text(ab_reads, true);
  for (const auto &[which, cut] : std::vector<std::pair<std::string, std::string>>{
           {"Mapping", bgz_reads.substr(0, bgz_reads.size() - 28)},
           {"MappingWithAByteAfterItsEnd", bgz_reads + "x"},
           {"GeneModels", tool_test::gzip_text(g1_model, true).substr(0, tool_test::gzip_text(g1_model, true).size() - 28)},
           {"Coverage", tool_test::gzip_text(title_only, true).substr(0, tool_test::gzip_text(title_only, true).size() - 28)}}) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}};
    const std::string file = which.starts_with("Mapping") ? "reads.bed" : which == "GeneModels" ? "genes.bed" : "cov.txt";
    for (auto &[path, content] : files)
      if (path == file) content = cut;
    native("BgzipWithoutEndOfFileBlock_" + which, files, standard_args,
           refused({"file " + file + ": " + truncated}), refused({file + " is gzip-compressed"}));
  }
  {
    // Read and cluster lines longer than 1 MiB are malformed whatever they
    // hold (a read line with a long seventh column, a line without a tab), and
    // never held whole; a long line that is no cluster line is no cluster.
    const std::string long_reads = ab_reads + "chr2L\t1500\t1536\tc:3:1\t0\t+\t" + std::string(2 << 20, 's') +
                                   "\n" + std::string(3 << 20, 'A') + "\nchr2L\t1600\t1636\td:2:1\t0\t+\n";
    const std::string long_cov = title_only + "##c1\tchr2L:1250-1650\t.\t.\t.\t12\t.\t.\t0.5\n##" +
                                 std::string(2 << 20, 'A') + "\n##id:start-stop" + std::string(2 << 20, 'B') + "\n" +
                                 std::string(2 << 20, 'C') + "\n";
    const std::string g1_abd = g1_with({{}, {7, 11, 9.0}, {}, {7, 11, 9.0}});
    const std::vector<std::string> said = {"2 read lines of the mapping file were left out",
                                           "1 cluster lines of the coverage file were left out"};
    cases.push_back({"LinesLongerThan1MiB",
                     {{"genes.bed", g1_model}, {"cov.txt", long_cov}, {"reads.bed", long_reads}},
                     with(standard_args, {"-l"}), rows({g1_abd}, said), rows({g1_abd}, said), "", ""});
    for (const char *threads : {"1", "3"}) {
      Case *c = native(std::string("LinesLongerThan1MiBThroughAPipe_Threads") + threads,
                       {{"genes.bed", g1_model}, {"cov.txt", long_cov}, {"reads.bed", long_reads}},
                       {"-r", "genes.bed", "-v", "cov.txt", "-m", "%pipe%", "-l", "--threads", threads},
                       rows({g1_abd}, said), refused({"is not a regular file"}));
      c->piped = "reads.bed";
      native(std::string("LinesLongerThan1MiBInBgzip_Threads") + threads,
                       {{"genes.bed", g1_model}, {"cov.txt", long_cov}, {"reads.bed", tool_test::gzip_text(long_reads, true)}},
                       with(standard_args, {"-l", "--threads", threads}), rows({g1_abd}, said),
                       refused({"reads.bed is gzip-compressed"}));
    }
  }
  {
    // Gene-model coordinates that do not fit (64 bits; 32 in the exon lists):
    // each such line is left out and counted, by both engines.
    std::string genes = g1_model;
    for (const char *line : {"chr2L\t99999999999999999999\t2000\tbig\t0\t+\t1200\t1800\t0\t1\t1000,\t0,\n",
                             "chr2L\t1000\t9223372036854775808\tbig\t0\t+\t1200\t1800\t0\t1\t1000,\t0,\n",
                             "chr2L\t1000\t2000\tbig\t0\t+\t-99999999999999999999\t1800\t0\t1\t1000,\t0,\n",
                             "chr2L\t1000\t2000\tbig\t0\t+\t1200\t1800\t0\t1\t4294968296,\t0,\n",
                             "chr2L\t1000\t2000\tbig\t0\t+\t1200\t1800\t0\t2\t500,500,\t0,2147483648,\n"})
      genes += line;
    cases.push_back({"GeneCoordinatesThatDoNotFit",
                     {{"genes.bed", genes}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
                     standard_args,
                     rows({g1_ab}, {"5 gene-model lines were left out: a coordinate does not fit"}),
                     rows({g1_ab}, {"5 gene-model lines were left out: a coordinate does not fit"}), "", ""});
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(TARN_SANITIZED)
  {
    // A BAM with no descriptor left beside the one its format is told
    // through is an error, never read as text.
    Case *c = native("BamWithoutADescriptorToReadItBy",
                     {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"r.sam", sam_of_ab}},
                     sam_args, refused({"mapping file reads.sam: cannot be opened (Too many open files)"}),
                     refused({}));
    c->prelude = "samtools view -b -o reads.sam r.sam && fd=3 && while [ -e /proc/$$/fd/$fd ]; do fd=$((fd + 1)); "
                 "done && ulimit -n $((fd + 1))";
  }
#endif  // the sanitizers' runtime needs descriptors of its own: no run of theirs has so few
  return cases;
}

std::vector<Case> make_cases() {
  std::vector<Case> cases;
  cases.reserve(128);  // the pointers `both` returns stay valid
  auto both = [&](std::string name, std::vector<std::pair<std::string, std::string>> files,
                  std::vector<std::string> args, Outcome sound) {
    cases.push_back({std::move(name), std::move(files), std::move(args), sound, sound, "", ""});
    return &cases.back();
  };
  const std::string cluster_1250_1450 = "##c1\tchr2L:1250-1450\t.\t.\t.\t12\t.\t.\t0.5\n";
  const std::string cluster_1250_1350 = "##c1\tchr2L:1250-1350\t.\t.\t.\t12\t.\t.\t0.5\n";
  const std::string g1_a_only = g1_with({{}, {5, 5, 5.0}, {}, {5, 5, 5.0}});

  // --- empty, unterminated and CRLF files
  both("EmptyGeneFile", {{"genes.bed", ""}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
       standard_args, rows({}));
  both("EmptyMappingFile", {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ""}},
       standard_args, rows({g1_zero}));
  both("EmptyCoverageFileClusterOnly",
       {{"genes.bed", g1_model}, {"cov.txt", ""}, {"reads.bed", ab_reads}},
       with(standard_args, {"-l"}), rows({g1_zero}));
  both("NoFinalLineFeed",
       {{"genes.bed", without_final_lf(g1_model)},
        {"cov.txt", without_final_lf(title_only + cluster_1250_1450)},
        {"reads.bed", without_final_lf(ab_reads)}},
       with(standard_args, {"-l"}), rows({g1_ab}));
  both("CrlfLineEnds",
       {{"genes.bed", crlf(g1_model)},
        {"cov.txt", crlf(title_only + cluster_1250_1450 + "##c2\tchr2L:5000-6000\n")},
        {"reads.bed", crlf(ab_reads)}},
       with(standard_args, {"-l"}), rows({g1_ab}));

  // --- lines of 1 MB
  {
    const size_t n = 100000;  // exons of 5 bases every 10: exon lists of 1.3 MB
    std::string sizes, starts;
    for (size_t i = 0; i < n; ++i) {
      sizes += "5,";
      starts += std::to_string(10 * i) + ",";
    }
    const int64_t end = 1000 + 10 * static_cast<int64_t>(n) - 5;
    const std::string big = "chr2L\t1000\t" + std::to_string(end) + "\tbig\t0\t+\t1000\t" +
                            std::to_string(end) + "\t0\t" + std::to_string(n) + "\t" + sizes +
                            "\t" + starts + "\n";
    both("GeneLineOf1MbExonLists",
         {{"genes.bed", big}, {"cov.txt", title_only}, {"reads.bed", ab_reads}}, standard_args,
         rows({locus("big", "chr2L", 1000, end, 500, 500000, 500, {{}, sum_a_b, {}, sum_a_b})}));
  }
  {
    std::string phantoms;
    while (phantoms.size() < (1u << 20))
      phantoms += "\tchr2L\t5000\t6000\tphantom\t0\t+\t5200\t5800\t0\t1\t1000,\t0,";
    // Columns beyond the twelfth are ignored, however many: no piece of them is a model.
    both("GeneLineOf1MbTrailingColumns",
         {{"genes.bed", without_final_lf(g1_model) + phantoms + "\n"},
          {"cov.txt", title_only},
          {"reads.bed", ab_reads}},
         standard_args, rows({g1_ab}));
  }
  // A read line sort-bed would refuse is left out and told; the others count.
  both("ReadNameOf1Mb",
       {{"genes.bed", g1_model},
        {"cov.txt", title_only},
        {"reads.bed",
         ab_reads + "chr2L\t1500\t1536\t" + std::string(1 << 20, 'x') + ":3:1\t0\t+\n"}},
       standard_args, rows({g1_ab}, {"1 read lines of the mapping file were left out"}));
  both("ReadNameOf10000Characters",
       {{"genes.bed", g1_model},
        {"cov.txt", title_only},
        {"reads.bed", ab_reads + "chr2L\t1500\t1536\t" + std::string(10000, 'x') + ":3:1\t0\t+\n"}},
       standard_args, rows({g1_ab}, {"1 read lines of the mapping file were left out"}));
  // A line without a tab names no chromosome, however long.
  both("MappingLineOf1MbWithoutTab",
       {{"genes.bed", g1_model},
        {"cov.txt", title_only},
        {"reads.bed", ab_reads + std::string(1 << 20, 'A') + "\n"}},
       standard_args, rows({g1_ab}));
  {
    // A FASTQ file given as the mapping file: no line of it is a read line.
    std::string fastq;
    for (int i = 0; i < 200; ++i) {
      std::string bases;
      for (int j = 0; j < 36; ++j) bases += "ACGT"[(i * 7 + j * j) % 4];
      fastq += "@read" + std::to_string(i) + "/1\n" + std::to_string(i) + bases + "\n+\n" +
               std::string(36, 'I') + "\n";
    }
    Case *c =
        both("FastqGivenAsMappingFile",
             {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads + fastq}},
             standard_args, rows({g1_ab}));
    c->most_files = 20;
  }
  both("CoverageLineOf1Mb",
       {{"genes.bed", g1_model},
        {"cov.txt", title_only + cluster_1250_1350 + "##" + std::string(1 << 20, 'A') + "\n"},
        {"reads.bed", ab_reads}},
       with(standard_args, {"-l"}),
       rows({g1_a_only}, {"cluster lines of the coverage file were left out"}));

  {
    // Column 2 not chrom:start-end, or end not after start: each left out and
    // counted; the sound clusters still select their reads (a in c1, b in c2).
    std::string cov = title_only + cluster_1250_1350;
    for (const char *location :
         {"chr2L:abc-200", "chr2L:100-", "chr2L:-100", "chr2L-1300-1400", ":1300-1400",
          "chr2L:1400-1300", "chr2L:1400-1400", "chr2L:-5-1500", "chr2L:1300-1234567890123",
          "chr2L:13 00-1400", "chr2L:1300-1400 "})
      cov += std::string("##bad\t") + location + "\t.\t.\t.\t1\t.\t.\t1\n";
    cov += "##\n##only\n## \n";
    cov += "##c2\tchr2L:1390-1450\t.\t.\t.\t1-2\t.\t.\t3-4\n";  // hyphens in the carried columns
    both("MalformedClusterLines",
         {{"genes.bed", g1_model}, {"cov.txt", cov}, {"reads.bed", ab_reads}},
         with(standard_args, {"-l"}),
         rows({g1_ab}, {"14 cluster lines of the coverage file were left out"}));
  }

  // --- binary garbage
  both("GarbageAfterGeneModels",
       {{"genes.bed", g1_model + garbage(4096, 1)},
        {"cov.txt", title_only},
        {"reads.bed", ab_reads}},
       standard_args, rows({g1_ab}));
  // A NUL byte in the mapping file: its read lines are still read as text.
  both("GarbageAfterReads",
       {{"genes.bed", g1_model},
        {"cov.txt", title_only},
        {"reads.bed", ab_reads + garbage(4096, 2)}},
       standard_args, rows({g1_ab}));
  // A NUL byte in the coverage file: the cluster lines are still read as text.
  both("GarbageAfterClusters",
       {{"genes.bed", g1_model},
        {"cov.txt", title_only + cluster_1250_1350 + garbage(4096, 3)},
        {"reads.bed", ab_reads}},
       with(standard_args, {"-l"}), rows({g1_a_only}));
  both("GarbageGeneFileOnly",
       {{"genes.bed", garbage(4096, 4)}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
       standard_args, rows({}, {"fewer than twelve columns"}));
  {
    // Bytes that are not UTF-8 in a UTF-8 locale: the greps still read them as text.
    Case *c = both("Latin1BytesInUtf8Locale",
                   {{"genes.bed", g1_model + model("chr\xe9", "g\xe9")},
                    {"cov.txt", title_only + cluster_1250_1450 +
                                    "##c\xe9\tchr\xe9:1000-2000\t.\t.\t.\t1\t.\t.\t1\n"},
                    {"reads.bed", "chr\xe9\t1300\t1336\tq\xe9:1:1\t0\t+\n" + ab_reads}},
                   with(standard_args, {"-l"}),
                   rows({g1_ab, locus("g\xe9", "chr\xe9", 1000, 2000, 700, 600, 700,
                                      {{}, {1, 1, 1.0}, {}, {1, 1, 1.0}})}));
    c->env = {"LC_ALL=C.UTF-8"};
  }

  // --- compressed input the engines cannot read whole
  const std::string gz_magic = "\x1f\x8b";
  {
    cases.push_back({"TruncatedGzipMapping",
                     {{"genes.bed", g1_model},
                      {"cov.txt", title_only},
                      {"reads.bed", gz_magic + std::string("\x08\x00\x00\x00\x00\x00\x00\x03", 8)}},
                     standard_args,
                     refused({"reads.bed is gzip-compressed"}),
                     refused({"cannot read mapping file reads.bed"}),
                     "",
                     ""});
    cases.push_back({"CorruptGzipGeneModels",
                     {{"genes.bed", gz_magic + "garbage, not deflate data\n"},
                      {"cov.txt", title_only},
                      {"reads.bed", ab_reads}},
                     standard_args,
                     refused({"genes.bed is gzip-compressed"}),
                     refused({"cannot read gene-model file genes.bed"}),
                     "",
                     ""});
    cases.push_back({"TruncatedGzipCoverage",
                     {{"genes.bed", g1_model},
                      {"cov.txt", gz_magic + std::string("\x08\x00\x00\x00\x00\x00\x00\x03", 8)},
                      {"reads.bed", ab_reads}},
                     with(standard_args, {"-l"}),
                     refused({"cov.txt is gzip-compressed"}),
                     refused({"cannot read coverage file cov.txt"}),
                     "",
                     ""});
  }
  // The same through pipes, which both engines inflate: the damage is found on the way.
  for (const char *what : {"gene-model", "coverage"}) {
    const bool genes = what == std::string("gene-model");
    const std::string truncated = gz_magic + std::string("\x08\x00\x00\x00\x00\x00\x00\x03", 8);
    Case *c = both(std::string("TruncatedGzip") + (genes ? "GeneModels" : "Coverage") + "ThroughAPipe",
                   {{"genes.bed", genes ? truncated : g1_model},
                    {"cov.txt", genes ? title_only : truncated},
                    {"reads.bed", ab_reads}},
                   genes ? std::vector<std::string>{"-r", "%pipe%", "-v", "cov.txt", "-m", "reads.bed"}
                         : std::vector<std::string>{"-r", "genes.bed", "-v", "%pipe%", "-m", "reads.bed", "-l"},
                   refused({std::string("cannot read ") + what + " file /dev/fd/"}));
    c->piped = genes ? "genes.bed" : "cov.txt";
  }
  both("MappingPathIsADirectory",
       {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed/inside", ""}}, standard_args,
       refused({"cannot read mapping file reads.bed"}));
  // Inputs through a pipe, as `<(cat file)` or `<(gzip -c file)` give them.
  for (bool gzipped : {false, true}) {
    const std::string how = gzipped ? "Compressed" : "";
    Case *genes = both(how + "GeneModelsThroughAPipe",
                       {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
                       {"-r", "%pipe%", "-v", "cov.txt", "-m", "reads.bed"}, rows({g1_ab}));
    genes->piped = "genes.bed";
    genes->piped_gzip = gzipped;
    Case *cov =
        both(how + "CoverageThroughAPipe",
             {{"genes.bed", g1_model},
              {"cov.txt", title_only + cluster_1250_1350},
              {"reads.bed", ab_reads}},
             {"-r", "genes.bed", "-v", "%pipe%", "-m", "reads.bed", "-l"}, rows({g1_a_only}));
    cov->piped = "cov.txt";
    cov->piped_gzip = gzipped;
    // The pipeline engine reads the mapping file once per chromosome, which a
    // pipe cannot give: it refuses it. The native engine reads it once.
    Case *reads = both(how + "MappingFileThroughAPipe",
                       {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
                       {"-r", "genes.bed", "-v", "cov.txt", "-m", "%pipe%"}, rows({g1_ab}));
    reads->piped = "reads.bed";
    reads->piped_gzip = gzipped;
    reads->pipeline = refused({"is not a regular file"});
  }

  // --- gene-model lines
  both(
      "GeneLineWithFewerThanTwelveColumns",
      {{"genes.bed", g1_model + "chr2L\t100\t150\tshort\t0\t+\n"},
       {"cov.txt", title_only},
       {"reads.bed", ab_reads}},
      standard_args,
      rows({g1_ab},
           {"skipped a gene-model line with fewer than twelve columns: \"chr2L\t100\t150\tshort"}));
  {
    // Each model on a chromosome of its own, with reads a:5:1 (+, 1300), b:4:2
    // (+, 2100) and c:3:1 (-, 100) on every chromosome.
    const char *models[] = {
        "chr2L\tabc\t2000\tnonnum\t0\t+\t1200\t1800\t0\t1\t1000,\t0,\n",
        "chr3\t2000\t1000\tinverted\t0\t+\t1200\t1800\t0\t1\t1000,\t0,\n",
        "chr4\t-100\t2000\tnegative\t0\t+\t1200\t1800\t0\t1\t2100,\t0,\n",
        "chr6\t1000\t2000\tshortlist\t0\t+\t1200\t1800\t0\t3\t100,200,\t0,800,\n",
        "chr7\t1000\t2000\thugecount\t0\t+\t1200\t1800\t0\t4294967297\t1000,\t0,\n",
        "chr8\t1000\t2000\tnegcount\t0\t+\t1200\t1800\t0\t-1\t1000,\t0,\n",
        "chr9\t1000\t2000\tbadlists\t0\t+\t1200\t1800\t0\t1\tx,\ty,\n",
    };
    std::string genes, reads;
    for (const char *m : models) {
      genes += m;
      const std::string chrom(m, std::strchr(m, '\t'));
      reads += chrom + "\t1300\t1336\ta:5:1\t0\t+\n" + chrom + "\t2100\t2136\tb:4:2\t0\t+\n" +
               chrom + "\t100\t136\tc:3:1\t0\t-\n";
    }
    const Sum a{5, 5, 5.0}, b{0, 4, 2.0}, c{3, 3, 3.0}, ab{5, 9, 7.0};
    both("GeneLinesWithOddValues",
         {{"genes.bed", genes}, {"cov.txt", title_only}, {"reads.bed", reads}}, standard_args,
         rows({
             // exon 1000-1000: 5' UTR 500-1000, 3' UTR 1800-2500
             locus("badlists", "chr9", 1000, 2000, 500, 0, 700, {{}, {}, b, ab}),
             // block_count keeps its low 32 bits: 1
             locus("hugecount", "chr7", 1000, 2000, 700, 600, 700, {{}, a, b, ab}),
             // start after end: an empty window, so no read in any set
             locus("inverted", "chr3", 2000, 1000, 0, 0, 1500, {}),
             locus("negative", "chr4", -100, 2000, 1200, 600, 700, {{}, a, b, ab}, {c, {}, {}, c}),
             locus("negcount", "chr8", 1000, 2000, 0, 0, 0, {{}, {}, {}, ab}),
             // a start of no digits reads as 0
             locus("nonnum", "chr2L", 0, 2000, 1000, 0, 700, {{}, {}, b, ab}, {c, {}, {}, c}),
             // three exons listed, two given: exons 1000-1100 and 1800-2000
             locus("shortlist", "chr6", 1000, 2000, 600, 0, 700, {{}, {}, b, ab}),
         }));
    both("GeneModelWithAnExonBelowZero",
             {{"genes.bed",
               "chr5\t-300\t2000\tnegexon\t0\t+\t1200\t1800\t0\t3\t50,50,1900,\t0,100,400,\n"},
              {"cov.txt", title_only},
              {"reads.bed",
               "chr5\t1300\t1336\ta:5:1\t0\t+\nchr5\t2100\t2136\tb:4:2\t0\t+\n"
               "chr5\t100\t136\tc:3:1\t0\t-\n"}},
             standard_args,
             // exons -300..-250, -200..-150 and 100..2000: no base lies below 0,
             // so the 5' UTR is 100-1200 (and one region below 0 loses no other)
             rows({locus("negexon", "chr5", -300, 2000, 1100, 600, 700, {{}, a, b, ab},
                         {c, {}, {}, c})}));
  }

  // --- mapping lines
  {
    const std::string reads =
        "chr2L\t1300\t1336\ta:5:1\t0\t+\n"
        "chr2L\t1310\t1346\tfour:7:1\n"     // four columns: no strand, not selected
        "chr2L\t1320\t1356\tfive:7:1\t0\n"  // five columns
        "chr2L\t1330\n"
        "chr2L\n"
        "chr2L\t1340\t1376\tsingle\t0\t+\n"  // a name of one field
        "chr2L\t1350\t1386\t3:1\t0\t+\n"     // two fields: counted in no sum, told
        "chr2L\t1360\t1396\tbig:3000000000:1\t0\t+\n"
        "chr2L\t1370\t1406\twrap:4294967301:1\t0\t-\n"
        "chr2L\t1390\t1426\tmanyhits:1:4294967297\t0\t+\n"  // more than two digits of hits
        "chr2L\t1400\t1436\tzero:6:0\t0\t+\n"               // 0 hits: counted in no sum, told
        "chr2L\t-5\t1436\tneg:6:1\t0\t+\n"                  // left out, told
        "chr2L\t1400\t1234567890123\tlong:6:1\t0\t+\n"
        "\n   \n";
    const Sum plus{3000000005, 3000000005, 3000000005.0},
        minus{4294967301, 4294967301, 4294967301.0};
    both("ReadLinesOfEveryShape",
         {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", reads}}, standard_args,
         rows({locus("g1", "chr2L", 1000, 2000, 700, 600, 700, {{}, plus, {}, plus},
                     {{}, minus, {}, minus})},
              {"2 read lines of the mapping file were left out",
               "2 reads in locus windows were counted in no sum"}));
    both("CopyCountBeyond64Bits",
             {{"genes.bed", g1_model},
              {"cov.txt", title_only},
              {"reads.bed",
               "chr2L\t1300\t1336\ta:5:1\t0\t+\n"
               "chr2L\t1380\t1416\thuge:99999999999999999999999:1\t0\t+\n"}},
             standard_args, rows({g1_a_only}, {"1 reads in locus windows were counted in no sum"}));
    // Each count fits, their sum does not: the sums stop at the limit, and that is told.
    const Sum clamped{INT64_MAX, INT64_MAX, 1e19};
    both("CopyCountSumBeyond64Bits",
         {{"genes.bed", g1_model},
          {"cov.txt", title_only},
          {"reads.bed",
           "chr2L\t1300\t1336\tx:5000000000000000000:1\t0\t+\n"
           "chr2L\t1380\t1416\ty:5000000000000000000:1\t0\t+\n"}},
         standard_args,
         rows({g1_with({{}, clamped, {}, clamped})},
              {"1 loci have a copy-count sum at the 64-bit limit"}));
  }

  // --- chromosome names and paths the shell must not read
  {
    const char *names[] = {"chr'q\"",
                           "c;touch${IFS}pwned1",
                           "c$(touch${IFS}pwned2)",
                           "c`touch${IFS}pwned3`",
                           "c|touch${IFS}pwned4",
                           "c&&touch${IFS}pwned5",
                           "chrUn/7",
                           "../up",
                           "a*b",
                           "c\\x",
                           "[x]",
                           "-e",
                           "%2F"};
    std::string genes, reads;
    std::vector<std::string> expected;
    int copies = 0;
    for (const char *chrom : names) {
      char gene[8];
      std::snprintf(gene, sizeof gene, "n%02d", ++copies);
      genes += model(chrom, gene);
      reads += std::string(chrom) + "\t1300\t1336\tr:" + std::to_string(copies) + ":1\t0\t+\n";
      const Sum s{copies, copies, static_cast<double>(copies)};
      expected.push_back(locus(gene, chrom, 1000, 2000, 700, 600, 700, {{}, s, {}, s}));
    }
    both("ChromosomeNamesWithShellCharacters",
         {{"genes.bed", genes}, {"cov.txt", title_only}, {"reads.bed", reads}}, standard_args,
         rows(expected));
  }
  // sort-bed cannot take a chromosome name with a blank or of more than 127
  // characters: the loci on such chromosomes are counted as 0 and told, and
  // their read lines are left out (told).
  const std::string cannot_take = "loci lie on chromosomes whose names sort-bed cannot take";
  both("ChromosomeNameWithBlanks",
       {{"genes.bed", g1_model + model("chr 2", "g2") + model("c;touch pwned6", "g3")},
        {"cov.txt", title_only},
        {"reads.bed", ab_reads + "chr 2\t1300\t1336\tr:1:1\t0\t+\n"
                                 "c;touch pwned6\t1300\t1336\tr:1:1\t0\t+\n"}},
       standard_args,
       // The gene sort splits its keys at blanks too: these lines sort by their
       // fourth blank-separated field, "\t2000", before g1.
       rows({locus("g3", "c;touch pwned6", 1000, 2000, 0, 0, 0, {}),
             locus("g2", "chr 2", 1000, 2000, 0, 0, 0, {}), g1_ab},
            {"2 " + cannot_take, "2 read lines of the mapping file were left out"}));
  {
    const std::string chrom(300, 'c');
    both("ChromosomeNameOf300Characters",
         {{"genes.bed", g1_model + model(chrom, "long")},
          {"cov.txt", title_only},
          {"reads.bed", ab_reads + chrom + "\t1300\t1336\tr:1:1\t0\t+\n"}},
         standard_args,
         rows({g1_ab, locus("long", chrom, 1000, 2000, 0, 0, 0, {})},
              {"1 " + cannot_take, "1 read lines of the mapping file were left out"}));
  }
  {
    // Names sort-bed takes whose working-file names would be too long once
    // '/' is encoded, two of them alike but for the last character; and a
    // name longer than a shell command may be.
    const std::string slashes(120, '/'), huge(200000, 'c');
    const Sum one{1, 1, 1.0}, two{2, 2, 2.0};
    both("ChromosomeNamesOfLongWorkingFileNames",
         {{"genes.bed", g1_model + model(slashes + "a", "s1") + model(slashes + "b", "s2")},
          {"cov.txt", title_only},
          {"reads.bed", ab_reads + slashes + "a\t1300\t1336\tr:1:1\t0\t+\n" + slashes +
                            "b\t1300\t1336\tr:2:1\t0\t+\n" + huge + "\t1300\t1336\tr:1:1\t0\t+\n"}},
         standard_args,
         rows({g1_ab, locus("s1", slashes + "a", 1000, 2000, 700, 600, 700, {{}, one, {}, one}),
               locus("s2", slashes + "b", 1000, 2000, 700, 600, 700, {{}, two, {}, two})},
              {"1 read lines of the mapping file were left out"}));
  }
  {
    const std::string dir = "d;x $(touch pwned7) `touch pwned8`";
    const std::string genes = dir + "/g 'e'\"n\\e*s\n.bed", cov = dir + "/-c;touch pwned9",
                      reads = dir + "/r|touch${IFS}pwned10&.bed";
    Case *c =
        both("PathsWithShellCharacters",
             {{genes, g1_model}, {cov, title_only + cluster_1250_1450}, {reads, ab_reads}},
             {"-r", genes, "-v", cov, "-m", reads, "-l", "-o", dir + "/out $(touch pwned11).tsv"},
             rows({g1_ab}));
    c->report_file = dir + "/out $(touch pwned11).tsv";
  }


  // --- failures that must not end with status 0
  {
    // Working files cannot grow beyond 64 KB (as on a full disk): the
    // pipelines stop at the first that cannot be written whole.
    std::string reads;
    for (int i = 0; i < 6000; ++i)
      reads += "chr2L\t" + std::to_string(1300 + i % 400) + "\t" + std::to_string(1336 + i % 400) +
               "\tr" + std::to_string(i) + ":1:1\t0\t+\n";
    const Sum all{6000, 6000, 6000.0};
    Case *c = both("WorkingFilesCannotBeWrittenWhole",
                   {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", reads}},
                   with(standard_args, {"-o", "report.tsv"}), rows({g1_with({{}, all, {}, all})}));
    c->prelude = "ulimit -f 128; trap '' XFSZ";
    c->report_file = "report.tsv";
    c->pipeline = refused({"cannot write working file", "File too large", "counting stopped"});
  }
  {
    // bedops passes the check at the start and fails on the first query.
    Case *c = both("ACommandFailsDuringTheRun",
                   {{"genes.bed", g1_model},
                    {"cov.txt", title_only},
                    {"reads.bed", ab_reads},
                    {"bin/bedops", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 3\n"}},
                   with(standard_args, {"-o", "report.tsv"}), rows({g1_ab}));
    c->prelude = "chmod +x bin/bedops; PATH=\"$PWD/bin:$PATH\"; export PATH";
    c->report_file = "report.tsv";
    c->pipeline = refused({"the command", "bedops", "failed (exit status 3) for locus g1", "counting stopped"});
  }
  {
    // A run interrupted while a command runs (cluster-only mode, many loci):
    // it ends by the signal and leaves no report file; the native engine is
    // done long before the signal comes.
    std::string genes, reads, cov = title_only;
    std::vector<std::string> expected;
    for (int i = 1; i <= 60; ++i) {
      const int64_t at = 10000 * i;
      const std::string gene = "g" + std::to_string(100 + i);
      genes += "chr2L\t" + std::to_string(at) + "\t" + std::to_string(at + 1000) + "\t" + gene +
               "\t0\t+\t" + std::to_string(at + 200) + "\t" + std::to_string(at + 800) + "\t0\t1\t1000,\t0,\n";
      reads += "chr2L\t" + std::to_string(at + 300) + "\t" + std::to_string(at + 336) + "\tr" +
               std::to_string(i) + ":2:1\t0\t+\n";
      cov += "##c\tchr2L:" + std::to_string(at + 250) + "-" + std::to_string(at + 400) + "\t.\t.\t.\t1\t.\t.\t1\n";
      expected.push_back(locus(gene, "chr2L", at, at + 1000, 700, 600, 700, {{}, {2, 2, 2.0}, {}, {2, 2, 2.0}}));
    }
    const std::vector<std::pair<std::string, std::string>> files = {
        {"genes.bed", genes}, {"cov.txt", cov}, {"reads.bed", reads}};
    Case *group = both("InterruptToTheProcessGroup", files, with(standard_args, {"-l", "-o", "report.tsv"}),
                       rows(expected));
    group->prelude = "(sleep 1; kill -INT 0) &";
    group->report_file = "report.tsv";
    group->pipeline = killed(SIGINT);
    Case *alone = both("TerminatedAlone", files, with(standard_args, {"-l", "-o", "report.tsv"}), rows(expected));
    alone->prelude = "(sleep 1; kill -TERM $$) &";
    alone->report_file = "report.tsv";
    alone->pipeline = killed(SIGTERM);
  }
  {
    // Another run with the same process id in this directory holds the lock:
    // refused before any file is touched (its query file stays as it was).
    Case *c = both("WorkingFilesLockedByAnotherRun",
                   {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
                   standard_args, rows({g1_ab}));
    c->prelude = "echo theirs > z1-$$.bed; exec 9>>z-$$-lock; flock -n 9 || exit 99";
    c->kept = {{"z1-%pid%.bed", "theirs\n"}};
    c->pipeline = refused({"holds the working files here"});
  }
  // -o naming an input (or a hard link to it): refused before anything is opened.
  for (const char *target : {"reads.bed", "genes.bed", "cov.txt", "link.bed"}) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"genes.bed", g1_model}, {"cov.txt", title_only + cluster_1250_1450}, {"reads.bed", ab_reads}};
    const std::string kind = target[0] == 'l' ? "HardLinkToMapping" : target[0] == 'r' ? "Mapping"
                             : target[0] == 'g' ? "GeneModels" : "Coverage";
    Case *c = both("OutputIsAnInput_" + kind,
                   files, with(standard_args, {"-l", "-o", target}),
                   refused({std::string("the output file ") + target + " is the"}));
    c->kept = files;
    if (target[0] == 'l') c->prelude = "ln reads.bed link.bed";
  }
  {
    Case *c = both("EarlierOutputIsAnInput",
                   {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
                   with(standard_args, {"-o", "reads.bed", "-o", "report.tsv"}),
                   refused({"the output file reads.bed is the mapping file"}));
    c->kept = {{"reads.bed", ab_reads}};
  }
  // -o naming one of the pipelines' own working files: refused by them.
  for (const char *name : {"z1-%pid%.bed", "z-%pid%-cluster.bed", "z0-%pid%-chr2L"}) {
    Case *c = both(std::string("OutputIsAWorkingFile_") + (name[1] == '1' ? "Query" : name[1] == '-' ? "Clusters" : "Reads"),
                   {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
                   with(standard_args, {"-o", name}), rows({g1_ab}));
    c->prelude = ":";
    c->report_file = name;
    c->pipeline = refused({"is a working file of this run"});
  }
  // Inputs through named FIFOs: each opened once, by the reader that reads it.
  for (const char *which : {"genes.bed", "cov.txt", "reads.bed"}) {
    std::vector<std::string> args = with(standard_args, {"-l"});
    for (size_t i = 1; i < args.size(); i += 2)
      if (args[i] == which) args[i] = "%pipe%";
    const std::string kind = which[0] == 'g' ? "GeneModels" : which[0] == 'c' ? "Coverage" : "Mapping";
    Case *c = both("NamedFifo_" + kind,
                   {{"genes.bed", g1_model}, {"cov.txt", title_only + cluster_1250_1450}, {"reads.bed", ab_reads}},
                   args, rows({g1_ab}));
    c->piped = which;
    c->piped_fifo = true;
    if (which == std::string("reads.bed")) c->pipeline = refused({"is not a regular file"});
  }
  // "chrX " beside "chrX": one chromosome for the pipelines too, each line told once.
  both("ChromosomeNameWithATrailingBlank",
       {{"genes.bed", g1_model + model("chrX", "gx")},
        {"cov.txt", title_only},
        {"reads.bed", ab_reads + "chrX \t1300\t1336\tr:1:1\t0\t+\nchrX\t-5\t1336\tbad:1:1\t0\t+\n"
                                 "chrX\t1400\t1436\tok:2:1\t0\t+\n"}},
       standard_args,
       rows({g1_ab, locus("gx", "chrX", 1000, 2000, 700, 600, 700, {{}, {2, 2, 2.0}, {}, {2, 2, 2.0}})},
            {"1 read lines of the mapping file were left out"}));
  {
    // Each strand's sum fits in 64 bits, their total in the both-strand columns does not.
    const Sum half{5000000000000000000, 5000000000000000000, 5e18};
    both("BothStrandSumBeyond64Bits",
         {{"genes.bed", g1_model},
          {"cov.txt", title_only},
          {"reads.bed",
           "chr2L\t1300\t1336\tx:5000000000000000000:1\t0\t+\n"
           "chr2L\t1380\t1416\ty:5000000000000000000:1\t0\t-\n"}},
         standard_args,
         rows({g1_with_opp({{}, half, {}, half}, {{}, half, {}, half})},
              {"1 loci have a copy-count sum at the 64-bit limit"}));
  }
  // A fault in the command line: the message and the usage text on standard
  // error, nothing on standard output (it may be the report file).
  for (const auto &[name, args, said] : std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"UsageAfterAMissingMappingFile", {"-r", "genes.bed", "-v", "cov.txt"}, "no mapping file given (-m)"},
           {"UsageAfterAMissingValue", with(standard_args, {"-e"}), "option -e needs a value"},
           {"UsageAfterABadEngine", with(standard_args, {"--engine=fast"}), "--engine=fast"},
           {"UsageAfterABadThreadCount", with(standard_args, {"--threads", "x"}), "--threads x"}})
    both(name, {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}}, args,
         refused({said, "  -r GENES     gene models: GTF, GFF3 or twelve-column BED"}));
  // -n that makes the factor infinite: inf and nan columns, as always, and told.
  for (const char *value : {"abc", "1e-400"}) {
    const std::string nor = with_normalised(g1_ab, {"-nan", "inf", "-nan", "inf", "-nan", "inf", "-nan", "inf",
                                                    "-nan", "-nan", "-nan", "-nan"});
    both(std::string("LibrarySizeOfNoNumber_") + (value[0] == 'a' ? "Letters" : "Underflow"),
         {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
         with(standard_args, {"-n", value}),
         rows({nor}, {std::string("tarnlocus: -n ") + value + ": the library size reads as 0",
                      "is inf for a sum above 0 and nan for a sum of 0"}));
  }

  // --- working directories where no file can be made
  {
    const std::vector<std::string> abs_args = {"-r",        "@/genes.bed", "-v",
                                               "@/cov.txt", "-m",          "@/reads.bed"};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}};
    for (Cwd where : {Cwd::removed, Cwd::proc}) {
      // The native engine makes no working file; the pipelines cannot run.
      Case *c = both(where == Cwd::removed ? "WorkingDirectoryRemoved" : "WorkingDirectoryProc",
                     files, abs_args, rows({g1_ab}));
      c->cwd = where;
      c->pipeline = refused({"cannot write working file"});
      Case *o = both(where == Cwd::removed ? "ReportFileInRemovedDirectory" : "ReportFileInProc",
                     files, with(abs_args, {"-o", "report.tsv"}),
                     refused({"Can't open output file report.tsv"}));
      o->cwd = where;
    }
  }
  for (Case &c : output_cases()) cases.push_back(std::move(c));
  for (Case &c : damaged_input_cases()) cases.push_back(std::move(c));
  return cases;
}

const std::vector<Case> &all_cases() {
  static const std::vector<Case> cases = make_cases();
  return cases;
}

// ----- running the tool ---------------------------------------------------------------

void write_file(const fs::path &path, const std::string &content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct ToolRun {
  int status = -1;  // exit status; -1 when killed by a signal
  int signal = 0;
  std::string out, err, report;
  std::vector<std::string> injected;  // files a command from the data would have made
  size_t files_left = 0;              // in the input directory, afterwards
  bool report_exists = false;         // the case's report file is there afterwards
  std::vector<std::string> not_kept;  // files of `kept` that do not hold what they held
};

// A name of the case with "%pid%" standing for the tool's process id.
std::string with_pid(std::string name, const std::string &pid) {
  if (const size_t at = name.find("%pid%"); at != std::string::npos) name.replace(at, 5, pid);
  return name;
}

// One run of the tool in progress.
struct Started {
  pid_t tool = -1, feeder = -1;
  fs::path out, err;
};

constexpr int run_timeout_seconds = 60;

// Starts the tool under `timeout`. Inputs lie in `inputs`; `cwd` is where it runs.
Started start(const Case &c, const std::string &engine, const fs::path &inputs, const fs::path &cwd,
              const fs::path &out, const fs::path &err) {
  int pipe_fds[2] = {-1, -1};
  Started s{-1, -1, out, err};
  const fs::path fifo = inputs / "served.fifo";
  if (!c.piped.empty() && c.piped_fifo) {
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    s.feeder = fork();
    if (s.feeder == 0) {
      const int w = open(fifo.c_str(), O_WRONLY);  // waits for the tool to open it
      if (w < 0) _exit(1);
      const std::string content = read_file(inputs / c.piped);
      for (size_t at = 0; at < content.size();) {
        const ssize_t n = write(w, content.data() + at, content.size() - at);
        if (n <= 0) _exit(1);
        at += static_cast<size_t>(n);
      }
      _exit(0);
    }
  } else if (!c.piped.empty()) {
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    s.feeder = fork();
    if (s.feeder == 0) {
      close(pipe_fds[0]);
      if (c.piped_gzip) {
        dup2(pipe_fds[1], 1);
        execlp("gzip", "gzip", "-c", "--", (inputs / c.piped).c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
      }
      const std::string content = read_file(inputs / c.piped);
      for (size_t at = 0; at < content.size();) {
        const ssize_t n = write(pipe_fds[1], content.data() + at, content.size() - at);
        if (n <= 0) _exit(1);
        at += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(pipe_fds[1]);
  }
  std::vector<std::string> args = {"timeout", "-k", "5", std::to_string(run_timeout_seconds)};
  if (!c.prelude.empty()) {
    // The shell writes its process id, runs the prelude, puts its process id
    // for "%pid%" in the arguments and becomes the tool.
    args.insert(args.end(), {"sh", "-c",
                             "echo $$ > .tool-pid\n" + c.prelude +
                                 "\nfor a do shift; case $a in *%pid%*) "
                                 "a=\"${a%%%pid%*}$$${a#*%pid%}\";; esac; set -- \"$@\" \"$a\"; done\n"
                                 "exec \"$0\" \"$@\""});
  }
  args.insert(args.end(), {TARNLOCUS_BIN, "--engine=" + engine});
  // TARN_BROKEN_THREADS=N runs the whole table with --threads N (the outcome must not change).
  if (const char *threads = std::getenv("TARN_BROKEN_THREADS")) args.insert(args.end(), {"--threads", threads});
  for (std::string a : c.args) {
    if (a == "%pipe%") a = c.piped_fifo ? fifo.string() : "/dev/fd/" + std::to_string(pipe_fds[0]);
    if (a.starts_with("@/")) a = (inputs / a.substr(2)).string();
    args.push_back(a);
  }
  s.tool = fork();
  if (s.tool == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    if (c.cwd == Cwd::removed && rmdir(cwd.c_str()) != 0) _exit(126);
    putenv(const_cast<char *>("LC_ALL=C"));
    for (const std::string &assignment : c.env) putenv(strdup(assignment.c_str()));
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("timeout", argv.data());
    _exit(127);
  }
  if (pipe_fds[0] >= 0) close(pipe_fds[0]);
  return s;
}

// The files under `dir` whose names show that a command from the data ran.
std::vector<std::string> injected_files(const fs::path &dir) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it);
       it.increment(error))
    if (it->path().filename().string().starts_with("pwned")) found.push_back(it->path().string());
  return found;
}

ToolRun finish(const Case &c, Started s, const fs::path &inputs) {
  ToolRun run;
  int status = 0;
  waitpid(s.tool, &status, 0);
  if (s.feeder > 0) {
    kill(s.feeder, SIGKILL);  // still waiting for a reader that never came
    waitpid(s.feeder, nullptr, 0);
  }
  if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  run.out = read_file(s.out);
  run.err = read_file(s.err);
  std::string pid = read_file(inputs / ".tool-pid");
  if (!pid.empty() && pid.back() == '\n') pid.pop_back();
  if (!c.report_file.empty()) {
    const fs::path report = inputs / with_pid(c.report_file, pid);
    run.report = read_file(report);
    run.report_exists = fs::exists(report);
  }
  for (const auto &[name, content] : c.kept)
    if (read_file(inputs / with_pid(name, pid)) != content) run.not_kept.push_back(with_pid(name, pid));
  run.injected = injected_files(inputs);
  std::error_code error;
  for (auto it = fs::directory_iterator(inputs, error); !error && it != fs::end(it);
       it.increment(error)) {
    ++run.files_left;
    if (it->path().filename().string().find(".partial-") != std::string::npos)
      run.not_kept.push_back("a temporary report file was left: " + it->path().filename().string());
  }
  fs::remove(s.out);
  fs::remove(s.err);
  return run;
}

// The tool's own lines on standard error.
std::vector<std::string> tool_lines(const std::string &err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("tarnlocus:")) lines.push_back(line);
  return lines;
}

std::string shorten(const std::string &text, size_t most = 2000) {
  return text.size() <= most
             ? text
             : text.substr(0, most) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The report's lines after its header, each with its line feed.
std::vector<std::string> report_rows(const std::string &report) {
  std::vector<std::string> rows;
  size_t at = report.starts_with(report_header) ? report_header.size() : 0;
  while (at < report.size()) {
    const size_t lf = report.find('\n', at);
    const size_t end = lf == std::string::npos ? report.size() : lf + 1;
    rows.push_back(report.substr(at, end - at));
    at = end;
  }
  return rows;
}

// Whatever the input: no crash, no hang, no status but 0 and 2, no command from the data.
void expect_safe(const std::string &engine, const ToolRun &run, int expected_signal = 0) {
  if (expected_signal == 0) {
    EXPECT_EQ(run.signal, 0) << engine << ": killed by signal " << run.signal << "\n"
                             << shorten(run.err);
  }
  EXPECT_NE(run.status, 124) << engine << ": still running after " << run_timeout_seconds << " s";
  EXPECT_TRUE(run.status == 0 || run.status == 2 || run.signal != 0 || run.status == 124)
      << engine << ": exit status " << run.status << "\n"
      << shorten(run.err);
  EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos) << engine << "\n"
                                                                 << shorten(run.err);
  EXPECT_EQ(run.err.find("runtime error:"), std::string::npos) << engine << "\n"
                                                               << shorten(run.err);
  EXPECT_TRUE(run.injected.empty())
      << engine << ": a command from the data ran, it made " << run.injected.front();
}

// What differs from the sound outcome, one line each.
std::vector<std::string> differences(const Case &c, const Outcome &sound, const ToolRun &run) {
  std::vector<std::string> found;
  if (sound.signal != 0) {
    // timeout passes the signal its command died of on as 128 + its number, or dies of it too.
    if (run.signal != sound.signal && run.status != 128 + sound.signal)
      found.push_back("not ended by signal " + std::to_string(sound.signal) + " (status " +
                      std::to_string(run.status) + ", signal " + std::to_string(run.signal) + ")");
  } else if (run.status != sound.status) {
    found.push_back("exit status " + std::to_string(run.status) + ", not " +
                    std::to_string(sound.status));
  }
  const std::string &report = c.report_file.empty() ? run.out : run.report;
  const std::vector<std::string> got = report_rows(report);
  if (sound.status == 0) {
    if (!report.starts_with(report_header)) found.push_back("no report header");
    for (const std::string &row : got)
      if (std::find(sound.rows.begin(), sound.rows.end(), row) == sound.rows.end())
        found.push_back("row not expected: " + shorten(row, 300));
    for (const std::string &row : sound.rows)
      if (std::find(got.begin(), got.end(), row) == got.end())
        found.push_back("row missing: " + shorten(row, 300));
    if (found.empty() && got != sound.rows) found.push_back("rows out of order");
    if (!c.report_file.empty() && !run.out.empty()) found.push_back("standard output not empty");
  } else {
    // A run ended by a signal may have streamed rows to standard output.
    if (!got.empty() && !(sound.signal != 0 && c.report_file.empty()))
      found.push_back("a refused run wrote " + std::to_string(got.size()) + " report rows");
    if (run.report_exists) found.push_back("a report file was left: " + c.report_file);
  }
  for (const std::string &name : run.not_kept)
    found.push_back(name.starts_with("a temporary") ? name : name + " was changed");
  if (c.most_files && run.files_left > c.most_files)
    found.push_back(std::to_string(run.files_left) + " files left in the directory, not at most " +
                    std::to_string(c.most_files));
  for (const std::string &message : sound.said)
    if (run.err.find(message) == std::string::npos) found.push_back("not said: " + message);
  return found;
}

bool same_outcome(const Outcome &a, const Outcome &b) {
  return a.status == b.status && a.rows == b.rows && a.said == b.said && a.signal == b.signal;
}

class BrokenInput : public testing::TestWithParam<size_t> {};

TEST_P(BrokenInput, BothEnginesGiveTheSoundOutcome) {
  const Case &c = all_cases()[GetParam()];
  const char *engines[] = {"pipeline", "native"};
  std::vector<std::unique_ptr<TempDir>> inputs, cwds;
  std::vector<Started> started;
  for (const char *engine : engines) {
    inputs.push_back(std::make_unique<TempDir>(engine));
    for (const auto &[name, content] : c.files) write_file(inputs.back()->path / name, content);
    fs::path cwd = inputs.back()->path;
    if (c.cwd == Cwd::removed) {
      cwds.push_back(std::make_unique<TempDir>(std::string(engine) + "-gone"));
      cwd = cwds.back()->path;
    } else if (c.cwd == Cwd::proc) {
      cwd = "/proc";
    }
    const fs::path base = inputs.back()->path.string();
    started.push_back(
        start(c, engine, inputs.back()->path, cwd, base.string() + ".out", base.string() + ".err"));
  }
  std::vector<ToolRun> runs;
  for (size_t i = 0; i < 2; ++i) runs.push_back(finish(c, started[i], inputs[i]->path));

  if (std::getenv("TARN_BROKEN_SHOW")) {  // what each engine did, for a reader of the log
    for (size_t i = 0; i < 2; ++i) {
      std::cout << "== " << c.name << " " << engines[i] << ": status " << runs[i].status << "\n";
      for (const std::string &row :
           report_rows(c.report_file.empty() ? runs[i].out : runs[i].report))
        std::cout << "  row " << shorten(row, 160);
      std::cout << "  stderr: " << shorten(runs[i].err, 600) << "\n";
    }
  }
  std::vector<std::string> found[2];
  const Outcome *sound[2] = {&c.pipeline, &c.native};
  for (size_t i = 0; i < 2; ++i) {
    expect_safe(engines[i], runs[i], sound[i]->signal);
    for (const std::string &d : differences(c, *sound[i], runs[i])) found[i].push_back(d);
  }
  if (same_outcome(c.pipeline, c.native)) {
    // The engines must agree with each other too, word for word in their own lines.
    std::string why;
    if ((c.report_file.empty() ? runs[0].out : runs[0].report) !=
        (c.report_file.empty() ? runs[1].out : runs[1].report))
      why = "the engines' reports differ";
    else if (tool_lines(runs[0].err) != tool_lines(runs[1].err))
      why = "the engines' messages differ";
    if (!why.empty()) {
      std::string detail = why + "\npipeline said:\n" + shorten(runs[0].err) + "\nnative said:\n" +
                           shorten(runs[1].err);
      // A difference is the fault of whichever engine is known to be wrong here.
      found[c.pipeline_fault.empty() && !c.native_fault.empty() ? 1 : 0].push_back(detail);
    }
  }

  const std::string *fault[2] = {&c.pipeline_fault, &c.native_fault};
  std::string skipped;
  for (size_t i = 0; i < 2; ++i) {
    std::string listed;
    for (const std::string &d : found[i]) listed += "  - " + d + "\n";
    if (fault[i]->empty()) {
      EXPECT_TRUE(found[i].empty()) << engines[i] << " engine:\n"
                                    << listed << "standard error:\n"
                                    << shorten(runs[i].err);
    } else if (found[i].empty()) {
      // Fixed: the case now holds as it stands; the mark only hides a relapse.
      std::cout << "NOTE: " << c.name << ", " << engines[i]
                << " engine: the known fault no longer shows; remove its mark (" << *fault[i]
                << ")\n";
    } else {
      skipped +=
          std::string("KNOWN FAULT, ") + engines[i] + " engine: " + *fault[i] + "\n" + listed;
    }
  }
  if (!skipped.empty() && !HasFailure()) GTEST_SKIP() << skipped;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenInput, testing::Range<size_t>(0, all_cases().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                           return all_cases()[info.param].name;
                         });

// Runs of both engines at the same time in one directory, in cluster-only mode
// (the pipelines rewrite their read files there at every locus), each with its
// own report file, all give the one report.
TEST(BrokenInputConcurrency, FourRunsAtOnceInOneDirectory) {
  TempDir dir("together");
  std::string genes, reads;
  std::vector<std::string> expected;
  for (int i = 1; i <= 6; ++i) {
    const std::string chrom = i % 2 ? "chr2L" : "chr3R";
    const int64_t at = 10000 * i;
    genes += chrom + "\t" + std::to_string(at) + "\t" + std::to_string(at + 1000) + "\tg" +
             std::to_string(i) + "\t0\t+\t" + std::to_string(at + 200) + "\t" +
             std::to_string(at + 800) + "\t0\t1\t1000,\t0,\n";
    reads += chrom + "\t" + std::to_string(at + 300) + "\t" + std::to_string(at + 336) +
             "\tr:" + std::to_string(i) + ":1\t0\t+\n";
    reads += chrom + "\t" + std::to_string(at + 500) + "\t" + std::to_string(at + 536) +
             "\toutside:7:1\t0\t-\n";
  }
  std::string cov = title_only;
  for (int i = 1; i <= 6; ++i) {
    const std::string chrom = i % 2 ? "chr2L" : "chr3R";
    const int64_t at = 10000 * i;
    cov += "##c\t" + chrom + ":" + std::to_string(at + 250) + "-" + std::to_string(at + 400) +
           "\t.\t.\t.\t1\t.\t.\t1\n";
    const Sum s{i, i, static_cast<double>(i)};
    expected.push_back(
        locus("g" + std::to_string(i), chrom, at, at + 1000, 700, 600, 700, {{}, s, {}, s}));
  }
  write_file(dir.path / "genes.bed", genes);
  write_file(dir.path / "reads.bed", reads);
  write_file(dir.path / "cov.txt", cov);
  std::string report = report_header;
  for (const std::string &row : expected) report += row;

  std::vector<Started> started;
  std::vector<Case> runs;
  for (int k = 0; k < 4; ++k) {
    Case c;
    c.name = "run" + std::to_string(k);
    c.args = with(standard_args, {"-l", "-o"});
    c.args.push_back("report" + std::to_string(k) + ".tsv");
    c.report_file = c.args.back();
    runs.push_back(c);
  }
  for (int k = 0; k < 4; ++k)
    started.push_back(start(runs[k], k % 2 ? "native" : "pipeline", dir.path, dir.path,
                            dir.path.string() + "." + std::to_string(k) + ".out",
                            dir.path.string() + "." + std::to_string(k) + ".err"));
  for (int k = 0; k < 4; ++k) {
    const ToolRun run = finish(runs[k], started[k], dir.path);
    const char *engine = k % 2 ? "native" : "pipeline";
    expect_safe(engine, run);
    EXPECT_EQ(run.status, 0) << engine << "\n" << shorten(run.err);
    EXPECT_EQ(run.report, report) << engine << " run " << k;
    EXPECT_EQ(run.out, "") << engine;
  }
}

}  // namespace

// ----- the files a run writes: own tests -------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define TARN_ADDRESS_LIMITS_UNUSABLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ADDRESS_LIMITS_UNUSABLE 1
#endif
#endif

#ifndef TARN_ADDRESS_LIMITS_UNUSABLE
// Runs a case with both engines, each in a fresh directory, and expects the
// sound outcome of each.
void expect_sound_outcome(const Case &c) {
  for (const char *engine : {"pipeline", "native"}) {
    TempDir inputs(engine);
    for (const auto &[name, content] : c.files) write_file(inputs.path / name, content);
    const ToolRun run = finish(c, start(c, engine, inputs.path, inputs.path, inputs.path.string() + ".out",
                                        inputs.path.string() + ".err"),
                               inputs.path);
    const Outcome &sound = engine == std::string("native") ? c.native : c.pipeline;
    expect_safe(engine, run, sound.signal);
    std::string listed;
    for (const std::string &d : differences(c, sound, run)) listed += "  - " + d + "\n";
    EXPECT_EQ(listed, "") << c.name << ", " << engine << " engine; standard error:\n" << shorten(run.err);
  }
}

#endif

}  // namespace

// Memory runs out while the gene models are read, on one thread or with
// counting threads: one message, status 2, no temporary report left.
TEST(BrokenInputLimits, OutOfMemoryEndsTheRunWithOneMessage) {
#ifdef TARN_ADDRESS_LIMITS_UNUSABLE
  GTEST_SKIP() << "the sanitizer's shadow memory defeats an address-space limit";
#else
  for (const char *threads : {"1", "4"}) {
    Case c{std::string("OutOfMemory_threads_") + threads,
           {{"genes.bed", g1_model}, {"cov.txt", title_only}, {"reads.bed", ab_reads}},
           with(standard_args, {"-o", "report.tsv", "--threads", threads}),
           refused({"tarnlocus: out of memory"}),
           refused({"tarnlocus: out of memory"}),
           "",
           ""};
    // A million models (70 MB, read whole) need far more than the 40 MB of
    // address space left to the run; a small run needs about 20.
    c.prelude =
        "awk 'BEGIN { for (i = 0; i < 1000000; ++i) printf \"chr2L\\t%d\\t%d\\tg%d\\t0\\t+\\t%d\\t%d\\t0\\t1\\t1000,\\t0,\\n\", "
        "3000 * i, 3000 * i + 1000, i, 3000 * i + 200, 3000 * i + 800 }' > genes.bed; ulimit -v 40000";
    c.report_file = "report.tsv";
    expect_sound_outcome(c);
  }
#endif
}

// A FIFO or a device named as the summary is written as it is, never
// replaced by a regular file.
TEST(BrokenInputOutputs, SummaryIntoAFifoOrADeviceIsStreamed) {
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "device" : "fifo");
    TempDir dir("summary-node");
    write_file(dir.path / "genes.bed", g1_model);
    write_file(dir.path / "cov.txt", title_only);
    write_file(dir.path / "reads.bed", ab_reads);
    const fs::path node = dir.path / "summary";
    pid_t reader = -1;
    if (device) {
      // A node of the null device of the test's own: the machine's stays untouched.
      if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        std::cout << "device case left out: mknod failed (" << std::strerror(errno) << ")\n";
        continue;
      }
    } else {
      ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
      reader = fork();
      if (reader == 0) {
        const int in = open(node.c_str(), O_RDONLY);
        const int out = open((dir.path / "got").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buffer[4096];
        for (ssize_t n; in >= 0 && (n = read(in, buffer, sizeof buffer)) > 0;)
          if (write(out, buffer, static_cast<size_t>(n)) != n) _exit(1);
        _exit(0);
      }
    }
    const tool_test::ProgramOutput run = tool_test::run_program(
        dir.path, TARNLOCUS_BIN, with(standard_args, {"-o", "report.tsv", "--summary", "summary"}));
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(lstat(node.c_str(), &info), 0);
    EXPECT_TRUE(device ? S_ISCHR(info.st_mode) : S_ISFIFO(info.st_mode)) << "replaced by another kind of file";
    if (reader > 0) {
      for (int i = 0; i < 100 && waitpid(reader, nullptr, WNOHANG) == 0; ++i) usleep(50000);
      kill(reader, SIGKILL);  // still waiting when the FIFO was renamed over
      waitpid(reader, nullptr, 0);
      EXPECT_TRUE(read_file(dir.path / "got").starts_with("Sample\tRead_lines"));
    }
  }
}

// In a sticky world-writable folder (/tmp) a link of another user is not
// followed, as the kernel's protected_symlinks rule would not (it may be off);
// the user's own link is.
TEST(BrokenInputSharedFolders, AnotherUsersLinkIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user (lchown)";
  constexpr uid_t other = 65534;  // nobody
  for (const char *option : {"-o", "--summary", "--out-dir"}) {
    for (const bool others : {true, false}) {
      SCOPED_TRACE(std::string(option) + (others ? ", another user's link" : ", the user's own link"));
      TempDir dir("sticky");
      ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
      write_file(dir.path / "genes.bed", g1_model);
      write_file(dir.path / "cov.txt", title_only);
      write_file(dir.path / "reads.bed", ab_reads);
      write_file(dir.path / "victim", "mine\n");
      fs::create_symlink("victim", dir.path / "out.tsv");
      if (others) {
        ASSERT_EQ(lchown((dir.path / "out.tsv").c_str(), other, other), 0);
      }
      // --out-dir: the link names a folder, and the sample's report goes into it.
      const bool folder = option == std::string("--out-dir");
      if (folder) {
        fs::remove(dir.path / "victim");
        fs::create_directory(dir.path / "victim");
        write_file(dir.path / "victim/s1.tsv", "mine\n");
        write_file(dir.path / "sheet.tsv", "s1\treads.bed\n");
      }
      const tool_test::ProgramOutput run = tool_test::run_program(
          dir.path, TARNLOCUS_BIN,
          folder ? std::vector<std::string>{"-r", "genes.bed", "-v", "cov.txt", "--samples", "sheet.tsv", "--out-dir", "out.tsv"}
                 : with(standard_args, {option, "out.tsv"}));
      const fs::path victim = folder ? dir.path / "victim/s1.tsv" : dir.path / "victim";
      if (others) {
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("another user's symbolic link"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(victim), "mine\n");
      } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(read_file(victim), "mine\n");
      }
      EXPECT_TRUE(fs::is_symlink(dir.path / "out.tsv"));
    }
  }
}

// A report of another user that the user may not write stays as it is, by
// -o and by --out-dir alike, even in a folder the user may write to.
TEST(BrokenInputSharedFolders, ReadOnlyReportOfAnotherUserStays) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user (setpriv)";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
  constexpr uid_t other = 65534;  // nobody
  for (const bool out_dir : {false, true}) {
    SCOPED_TRACE(out_dir ? "--out-dir" : "-o");
    TempDir dir("read-only");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    fs::create_directory(dir.path / "out");
    for (const char *name : {"genes.bed", "cov.txt", "reads.bed", "sheet.tsv"})
      write_file(dir.path / name, name[0] == 'g' ? g1_model : name[0] == 'c' ? title_only
                                  : name[0] == 'r' ? ab_reads : "s1\treads.bed\n");
    const fs::path theirs = dir.path / "out" / (out_dir ? "s1.tsv" : "report.tsv");
    write_file(theirs, "theirs\n");
    ASSERT_EQ(chmod(theirs.c_str(), 0444), 0);  // root's, and only readable
    ASSERT_EQ(chown((dir.path / "out").c_str(), other, other), 0);
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", TARNLOCUS_BIN,
                                     "-r", "genes.bed", "-v", "cov.txt"};
    if (out_dir)
      args.insert(args.end(), {"--samples", "sheet.tsv", "--out-dir", "out"});
    else
      args.insert(args.end(), {"-m", "reads.bed", "-o", "out/report.tsv"});
    const tool_test::ProgramOutput run = tool_test::run_program(dir.path, "setpriv", args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("Can't open output file out/"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(theirs), "theirs\n");
  }
}
