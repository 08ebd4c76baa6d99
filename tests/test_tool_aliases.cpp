// Chromosome names that do not meet: the note's wording on sets of names, the
// aliases file and its errors, and both engines end to end on gene models on
// 2L and 2R with reads on chr2L and chr2R.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "aliases.h"
#include "chromosome_names.h"
#include "tool_test_files.h"

namespace fs = std::filesystem;

namespace {

using tarn::ChromosomeAliases;
using tool_test::read_file;
using tool_test::TempDir;

std::set<std::string> names(std::initializer_list<const char *> list) { return {list.begin(), list.end()}; }

// Parses the text by way of a real file, since aliases are read from a path. A text that is
// refused is recorded as a failure of the calling test, which still goes on.
ChromosomeAliases aliases_of(const std::string &text) {
  TempDir dir("aliases");
  // The temporary stream closes at the end of this statement, so the text is on disk before read
  // opens the file.
  std::ofstream(dir.path / "aliases.tsv") << text;
  ChromosomeAliases aliases;
  std::string error;
  EXPECT_TRUE(aliases.read((dir.path / "aliases.tsv").string(), error)) << error;
  return aliases;
}

// ----- the note --------------------------------------------------------------------

struct NoteCase {
  const char *label;
  // Being sets, the names are sorted and unique, which fixes the order in which the note lists
  // them.
  std::set<std::string> models, reads;
  std::string aliases;  // the aliases file's text
  std::string note;     // the whole note, or empty for none
};

// A note is due when no name is shared, or when most names on both sides are without a partner. In
// "MostlyApart" only 2L meets, leaving 5 of 6 on each side. With reads on chromosome 4 alone, 5 of
// 6 gene-model chromosomes are empty too, but each read name has its partner, so nothing is said.
// An empty side gives no note either. Three names are listed and the rest counted: six names read
// as three "and 3 more".
TEST(UnmetNamesNote, Wording) {
  const auto fly = names({"2L", "2R", "3L", "3R", "4", "X"});
  const auto fly_chr = names({"chr2L", "chr2R", "chr3L", "chr3R", "chr4", "chrX"});
  const std::vector<NoteCase> cases = {
      {"ReadsHaveChr", fly, fly_chr, "",
       "tarnlocus: no read lies on a chromosome of the gene models: the gene models name 2L, 2R, "
       "3L and 3 more; the reads name chr2L, chr2R, chr3L and 3 more; the reads' names are the gene "
       "models' with \"chr\" in front: strip \"chr\" from the reads' chromosome names or add it to "
       "the gene models', or pair the names with --aliases FILE (lines such as 2L<TAB>chr2L)"},
      {"ModelsHaveChr", names({"Chr1", "Chr2", "ChrM"}), names({"1", "2", "mitochondria"}), "",
       "tarnlocus: no read lies on a chromosome of the gene models: the gene models name Chr1, Chr2, "
       "ChrM; the reads name 1, 2, mitochondria; the gene models' names are the reads' with \"Chr\" "
       "in front: add \"Chr\" to the reads' chromosome names or strip it from the gene models', or "
       "pair the names with --aliases FILE (lines such as Chr1<TAB>1)"},
      {"NoPrefixRelation", names({"I", "II"}), names({"NC_003279.8", "NC_003280.10"}), "",
       "tarnlocus: no read lies on a chromosome of the gene models: the gene models name I, II; the "
       "reads name NC_003279.8, NC_003280.10; rename one side, or pair the names that mean one "
       "chromosome with --aliases FILE (lines GENE-MODEL-NAME<TAB>READ-NAME)"},
      {"MostlyApart", fly, names({"2L", "chr2R", "chr3L", "chr3R", "chr4", "chrX"}), "",
       "tarnlocus: the chromosome names of gene models and reads hardly meet: 5 of 6 gene-model "
       "chromosomes have no reads (2R, 3L, 3R and 2 more), and 5 of 6 read chromosomes have no gene "
       "models (chr2R, chr3L, chr3R and 2 more); the reads' names are the gene models' with \"chr\" "
       "in front: strip \"chr\" from the reads' chromosome names or add it to the gene models', or "
       "pair the names with --aliases FILE (lines such as 2R<TAB>chr2R)"},
      // Reads on a few chromosomes only, or on many scaffolds besides: nothing to tell.
      {"ReadsOnOneChromosome", fly, names({"4"}), "", ""},
      {"ReadsOnScaffoldsToo", fly,
       names({"2L", "2R", "3L", "3R", "4", "X", "Un_1", "Un_2", "Un_3", "Un_4", "Un_5", "Un_6", "Un_7"}),
       "", ""},
      {"ModelsOnScaffoldsToo", names({"2L", "2R", "3L", "U1", "U2", "U3", "U4"}), names({"2L", "2R", "3L"}),
       "", ""},
      {"AliasesMakeThemMeet", fly, fly_chr,
       "2L\tchr2L\n2R\tchr2R\n3L\tchr3L\n3R\tchr3R\n4\tchr4\nX\tchrX\n", ""},
      {"AliasesForOneOfThem", fly, fly_chr, "2L\tchr2L\n",
       "tarnlocus: the chromosome names of gene models and reads hardly meet: 5 of 6 gene-model "
       "chromosomes have no reads (2R, 3L, 3R and 2 more), and 5 of 6 read chromosomes have no gene "
       "models (chr2R, chr3L, chr3R and 2 more); the reads' names are the gene models' with \"chr\" "
       "in front: strip \"chr\" from the reads' chromosome names or add it to the gene models', or "
       "pair the names with --aliases FILE (lines such as 2R<TAB>chr2R)"},
      {"NoReads", fly, {}, "", ""},
      {"NoModels", {}, fly_chr, "", ""},
  };
  for (const NoteCase &c : cases) {
    // Cases without aliases use an object that has read no file, as in a run without the option.
    const ChromosomeAliases aliases = c.aliases.empty() ? ChromosomeAliases{} : aliases_of(c.aliases);
    EXPECT_EQ(tarn::unmet_names_note(c.models, c.reads, aliases), c.note) << c.label;
  }
}

// ----- the aliases file ---------------------------------------------------------------

TEST(ChromosomeAliases, PairsAndTheirLookup) {
  // The text mixes a CRLF line end, an empty line, a line of blanks, two read names for one model
  // chromosome and a name paired with itself.
  const ChromosomeAliases aliases = aliases_of("2L\tchr2L\r\n\n  \n2L\tchr2L_alt\n2R\tchr2R\nX\tX\n");
  EXPECT_EQ(aliases.model_chromosome("chr2L"), "2L");
  EXPECT_EQ(aliases.model_chromosome("chr2L_alt"), "2L");
  EXPECT_EQ(aliases.model_chromosome("chr2R"), "2R");
  EXPECT_EQ(aliases.model_chromosome("X"), "X");
  EXPECT_EQ(aliases.model_chromosome("2L"), "2L");  // a model name stays itself
  // A name in no pair comes back unchanged, so callers need no separate test for it.
  EXPECT_EQ(aliases.model_chromosome("chr3L"), "chr3L");
  // One pair for each read name: chr2L, chr2L_alt, chr2R and X. The empty and blank lines add
  // none, and pairing X with itself is counted.
  EXPECT_EQ(aliases.pairs().size(), 4u);
}

TEST(ChromosomeAliases, FaultyFilesAreToldByLine) {
  struct Faulty {
    const char *text;
    // The @ stands for the path, which is known only at run time and put in below.
    std::string message;
  };
  const std::vector<Faulty> cases = {
      {"2L\tchr2L\n2R chr2R\n", "line 2 of aliases file @ is not NAME<TAB>OTHER"},
      {"2L\n", "line 1 of aliases file @ is not NAME<TAB>OTHER"},
      {"2L\tchr2L\textra\n", "line 1 of aliases file @ is not NAME<TAB>OTHER"},
      {"\tchr2L\n", "line 1 of aliases file @ is not NAME<TAB>OTHER"},
      {"2L\t\n", "line 1 of aliases file @ is not NAME<TAB>OTHER"},
      {"2L\tchr2L\n\n2R\tchr2L\n",
       "line 3 of aliases file @ pairs chr2L with 2R, but line 1 paired it with 2L"},
  };
  TempDir dir("aliases-faulty");
  const std::string path = (dir.path / "aliases.tsv").string();
  for (const Faulty &c : cases) {
    // Opening the same path again empties it, so each case sees only its own text.
    std::ofstream(path) << c.text;
    // A new object for each case, so that pairs from an earlier file cannot clash with this one.
    ChromosomeAliases aliases;
    std::string error;
    EXPECT_FALSE(aliases.read(path, error)) << c.text;
    std::string expected = "tarnlocus: " + c.message;
    expected.replace(expected.find('@'), 1, path);
    // Only the beginning is compared, as the message may go on with an explanation;
    // FaultyAliasesFileEndsTheRunFirst checks one in full.
    EXPECT_EQ(error.substr(0, expected.size()), expected) << c.text;
  }
  ChromosomeAliases aliases;
  std::string error;
  EXPECT_FALSE(aliases.read((dir.path / "missing.tsv").string(), error));
  EXPECT_NE(error.find("cannot read aliases file " + (dir.path / "missing.tsv").string()),
            std::string::npos)
      << error;
}

// ----- both engines, end to end -----------------------------------------------------

struct ToolRun {
  // Stays -1 when the tool did not exit by itself, for example when a signal ended it.
  int status = -1;
  std::string report, err;
  // Comparing two runs compares exit status, report and error output together, so one EXPECT_EQ
  // also catches an extra message.
  bool operator==(const ToolRun &) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it to show a run in a
// failed comparison.
void PrintTo(const ToolRun &r, std::ostream *os) {
  *os << "status " << r.status << "\nreport:\n" << r.report << "stderr:\n" << r.err;
}

// Runs the tool in `dir` (a fresh copy of the inputs) with the engine and extra arguments.
ToolRun run_tool(const fs::path &dir, const std::string &engine, const std::string &reads,
             const std::string &extra = "") {
  // Changing into the directory first lets the tool get plain file names, so its messages contain
  // "bad.tsv" and not a path that differs from run to run. The quotes keep paths with blanks in
  // one piece.
  const std::string command = "cd '" + dir.string() + "' && '" + TARNLOCUS_BIN + "' --engine=" + engine +
                              " -r genes.bed -v cov.txt -m " + reads + " " + extra +
                              " > out.tsv 2> err.txt";
  // system returns a wait status, not the exit code, which has to be taken out with the macros
  // below.
  const int status = std::system(command.c_str());
  // Both files are read right away, because the next run in this directory writes over them.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "out.tsv"),
          read_file(dir / "err.txt")};
}

// One BED12 line with two exons. For start 1000 the gene spans 1000 to 2000, the exons are
// 1000-1400 and 1700-2000 with the intron between them, and the thick part is 1200-1800. The last
// block, at offset 700 with 300 bases, ends exactly at the gene's end, as the format demands.
std::string model(const std::string &chrom, const std::string &name, int start, char strand) {
  return chrom + "\t" + std::to_string(start) + "\t" + std::to_string(start + 1000) + "\t" + name +
         "\t0\t" + strand + "\t" + std::to_string(start + 200) + "\t" + std::to_string(start + 800) +
         "\t0\t2\t400,300,\t0,700,\n";
}

// Reads on the chromosomes as named: a read line for each start, some in
// exons, some in the intron, on both strands, one line twice.
std::string reads_on(const std::string &chr2l, const std::string &chr2r) {
  std::string text;
  // The counter runs on over both chromosomes, and halving it gives each two lines in a row one
  // read name. The two reads at 1900 have ids 4 and 5, both r2, so their lines are identical; on
  // the second chromosome they have 10 and 11, both r5.
  int id = 0;
  for (const std::string &chrom : {chr2l, chr2r})
    for (int start : {1050, 1250, 1500, 1750, 1900, 1900})
      text += chrom + "\t" + std::to_string(start) + "\t" + std::to_string(start + 30) + "\tr" +
              std::to_string(id++ / 2) + ":" + std::to_string(1 + start % 7) + ":1\t0\t" +
              (start % 2 ? "-" : "+") + "\n";
  return text;
}

// The parameter is the engine's name. Each TEST_P gets a fresh directory with the same inputs, so
// files that one test adds do not reach another.
class AliasesEndToEnd : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    // The two models of gA overlap and share a name, so one read can lie in both.
    std::ofstream(dir.path / "genes.bed") << model("2L", "gA", 1000, '+') << model("2L", "gA", 1100, '+')
                                          << model("2R", "gB", 1000, '-');
    std::ofstream(dir.path / "cov.txt") << "##id:start-stop\tlocation\n";
    // The same reads under three namings: chr.bed needs the aliases to meet the models,
    // renamed.bed uses the models' own names, and elsewhere.bed meets none of them and shows what
    // a report looks like when nothing is counted.
    std::ofstream(dir.path / "chr.bed") << reads_on("chr2L", "chr2R");
    std::ofstream(dir.path / "renamed.bed") << reads_on("2L", "2R");
    std::ofstream(dir.path / "elsewhere.bed") << reads_on("3L", "3R");
    std::ofstream(dir.path / "aliases.tsv") << "2L\tchr2L\n2R\tchr2R\n";
  }
  TempDir dir{"aliases-run"};
};

TEST_P(AliasesEndToEnd, NamesThatDoNotMeetAreTold) {
  // The native engine pairs names that differ by "chr" itself (below); the
  // pipelines, and a name that pairs with nothing, are told.
  // A pipe is read once, so its names are told, not paired.
  const bool native = std::string(GetParam()) == "native";
  const std::string fifo = (dir.path / "fifo.bed").string();
  if (native) {
    // Opening a pipe for writing waits for a reader, so cat runs in the background and the shell
    // returns at once; the tool started below is that reader.
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "' && (cat '" + (dir.path / "chr.bed").string() + "' > '" + fifo +
                           "' &)").c_str()),
              0);
  }
  const ToolRun chr = run_tool(dir.path, GetParam(), native ? "fifo.bed" : "chr.bed");
  const ToolRun elsewhere = run_tool(dir.path, GetParam(), "elsewhere.bed");
  EXPECT_EQ(chr.status, 0);
  // Reads that meet no model must leave the report as it is for reads on quite different
  // chromosomes.
  EXPECT_EQ(chr.report, elsewhere.report);  // nothing counted
  EXPECT_NE(chr.err.find("tarnlocus: no read lies on a chromosome of the gene models: the gene "
                         "models name 2L, 2R; the reads name chr2L, chr2R; the reads' names are"),
            std::string::npos)
      << chr.err;
  // One line of the tool's own (the pipelines' sort-bed also says it finds no read file).
  size_t own = 0;
  // Stepping one past each hit lets the search move on to the next one.
  for (size_t at = 0; (at = chr.err.find("tarnlocus:", at)) != std::string::npos; ++at) ++own;
  EXPECT_EQ(own, 1u) << chr.err;
}

TEST(AliasesEndToEnd, NamesThatDifferByChrArePairedByTheNativeEngine) {
  // A plain TEST does not get the fixture's directory and inputs, so this one makes its own.
  TempDir dir("aliases-guessed");
  std::ofstream(dir.path / "genes.bed") << model("2L", "gA", 1000, '+') << model("2R", "gB", 1000, '-')
                                        << model("chrM", "gM", 1000, '+');
  std::ofstream(dir.path / "cov.txt") << "##id:start-stop\tlocation\n";
  // MT can be paired with the model chromosome chrM. chr9 has no partner in either file, so its
  // reads stay uncounted and it must not appear in the message.
  std::ofstream(dir.path / "chr.bed") << reads_on("chr2L", "chr2R") << reads_on("MT", "chr9");
  std::ofstream(dir.path / "renamed.bed") << reads_on("2L", "2R") << reads_on("chrM", "chr9");
  std::ofstream(dir.path / "only-2l.tsv") << "2L\tchr2L\n";
  const ToolRun guessed = run_tool(dir.path, "native", "chr.bed");
  const ToolRun renamed = run_tool(dir.path, "native", "renamed.bed");
  EXPECT_EQ(guessed.status, 0);
  EXPECT_EQ(guessed.report, renamed.report);
  // The whole error output is compared, so the usual note about names that do not meet must be
  // absent once pairs were found.
  EXPECT_EQ(guessed.err,
            "tarnlocus: no read lies on a chromosome of the gene models as named; reads on MT counted for "
            "chrM, on chr2L counted for 2L, on chr2R counted for 2R (names paired by \"chr\" and chrM/MT, as "
            "--aliases would pair them; give --aliases FILE to pair them otherwise)\n");
  // --aliases given: its pairs only.
  const ToolRun aliased = run_tool(dir.path, "native", "chr.bed", "--aliases only-2l.tsv");
  // With a file given nothing is guessed any more: only chr2L is paired, the reads on chr2R and MT
  // drop out, and the report must differ.
  EXPECT_EQ(aliased.err.find("counted for"), std::string::npos) << aliased.err;
  EXPECT_NE(aliased.report, guessed.report);
  // Reads already under the models' names count as before, whether or not the file mentions them.
  EXPECT_EQ(run_tool(dir.path, "native", "renamed.bed", "--aliases only-2l.tsv").report, renamed.report);
}

// Names pair when they are equal after a leading "chr" in any case is dropped and M and MT are
// taken as one. This is tried only if no name is shared as it stands. A key that two names on one
// side have in common is ambiguous, so chr1 and Chr1 leave the read name 1 unpaired, while 2 still
// goes to chr2.
TEST(GuessedNamePairs, OnlyWhenNothingMeets) {
  const struct {
    const char *label;
    std::set<std::string> models, reads;
    // From read name to gene-model name, the opposite order of a line in the aliases file.
    std::map<std::string, std::string> pairs;
  } cases[] = {
      {"chr added", names({"2L", "X"}), names({"chr2L", "chrX", "chrUn"}), {{"chr2L", "2L"}, {"chrX", "X"}}},
      {"chr stripped, any case; M and MT", names({"chr1", "Chr2", "chrM"}), names({"1", "2", "MT"}),
       {{"1", "chr1"}, {"2", "Chr2"}, {"MT", "chrM"}}},
      {"some names meet: nothing guessed", names({"chr1", "chr2"}), names({"chr1", "2"}), {}},
      {"a model key two names share is left alone", names({"chr1", "Chr1", "chr2"}), names({"1", "2"}),
       {{"2", "chr2"}}},
      {"two read names of one key are left alone", names({"1"}), names({"chr1", "Chr1"}), {}},
      {"nothing pairs", names({"2L"}), names({"3L"}), {}},
  };
  for (const auto &c : cases) EXPECT_EQ(tarn::guessed_name_pairs(c.models, c.reads), c.pairs) << c.label;
}

TEST_P(AliasesEndToEnd, ReadsOnAnAliasCountForItsGeneModels) {
  const ToolRun renamed = run_tool(dir.path, GetParam(), "renamed.bed");
  const ToolRun aliased = run_tool(dir.path, GetParam(), "chr.bed", "--aliases aliases.tsv");
  // Status, report and error output must all be the same as if the reads had been renamed
  // beforehand.
  EXPECT_EQ(aliased, renamed);
  EXPECT_EQ(aliased.err, "");
  // Guards against two reports that agree only because neither counted anything.
  EXPECT_NE(renamed.report, run_tool(dir.path, GetParam(), "elsewhere.bed").report);

  // Reads under both names: lines alike but for the name count once, as in
  // the file with every read renamed.
  // and reads of each name that the other has not, which all count.
  const std::string own_2l = "\t1060\t1090\tx:5:1\t0\t+\n", own_chr2l = "\t1070\t1100\ty:9:1\t0\t+\n";
  // Each of the twelve lines is there twice, once with "chr" and once without, so the copies
  // become equal only after the names are paired. The two added lines, at 1060 and 1070, have no
  // such twin.
  std::ofstream(dir.path / "both.bed") << reads_on("chr2L", "2R") << reads_on("2L", "chr2R") << "2L"
                                       << own_2l << "chr2L" << own_chr2l;
  std::ofstream(dir.path / "both-renamed.bed") << reads_on("2L", "2R") << reads_on("2L", "2R") << "2L"
                                               << own_2l << "2L" << own_chr2l;
  const ToolRun both = run_tool(dir.path, GetParam(), "both.bed", "--aliases aliases.tsv");
  // If equal lines were dropped before the names are replaced, the copies would count twice here
  // and the two runs would differ.
  EXPECT_EQ(both, run_tool(dir.path, GetParam(), "both-renamed.bed"));
  // The two added reads must show up in the report, so it cannot equal the one without them.
  EXPECT_NE(both.report, renamed.report);
}

// An aliases file that is contradictory or cannot be read ends the run with status 2 and an empty
// report, so no result is given on half-read pairs.
TEST_P(AliasesEndToEnd, FaultyAliasesFileEndsTheRunFirst) {
  std::ofstream(dir.path / "bad.tsv") << "2L\tchr2L\n2R\tchr2L\n";
  const ToolRun bad = run_tool(dir.path, GetParam(), "chr.bed", "--aliases bad.tsv");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.report, "");
  EXPECT_EQ(bad.err,
            "tarnlocus: line 2 of aliases file bad.tsv pairs chr2L with 2R, but line 1 paired it with "
            "2L: reads on one chromosome can count for one gene-model chromosome only\n");
  const ToolRun missing = run_tool(dir.path, GetParam(), "chr.bed", "--aliases missing.tsv");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.report, "");
  EXPECT_NE(missing.err.find("cannot read aliases file missing.tsv"), std::string::npos) << missing.err;
  // Neither failed run may leave an entry starting with "z" in the run directory. The inputs and
  // the two output files the shell creates have other names.
  for (const auto &item : fs::directory_iterator(dir.path))
    EXPECT_FALSE(item.path().filename().string().starts_with("z")) << item.path();
}

// Runs each TEST_P above once per engine; the string is passed on as the value of --engine. The
// plain TESTs are not affected.
INSTANTIATE_TEST_SUITE_P(Engines, AliasesEndToEnd, ::testing::Values("native", "pipeline"));

}  // namespace
