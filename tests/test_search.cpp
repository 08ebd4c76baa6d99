// Search-tool drivers: option editing, program choice, the command line they
// print and run, and runs of the real FASTA-package and blastall programs
// linked into the site root.
//
// Every test works in a fresh temporary directory of its own (also its
// current directory). The one program a test fakes is tfasta34_t, which no
// Debian package provides: a stub that records its arguments into the file
// named by VESK_TEST_ARGS_FILE. Each test process names its own file, and the
// stub is installed by an atomic rename, so tests may run in parallel.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// The root is fixed when the tests are built. The expected command lines start from it, so the
// library has to use the same root for them to match.
const std::string kSite = VESK_TEST_SITE_ROOT;
const std::string kFastaDir = kSite + "/linux/FASTA";
const std::string kBlastall = kSite + "/linux/TOOLS/bin/blastall";

// N is left out of the count, so all four counted letters are bases and the record is taken as
// nucleotide.
const char *kNucleotide = "ACGTNNNN";
// A, A and G are also base letters, but 3 of 8 is far below the eight tenths that a nucleotide
// record needs.
const char *kProtein = "MKVLAAGI";

// The stream is a temporary that dies at the end of the statement, so the file is flushed and
// closed before a driver opens it.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a missing report shows up as a failed
// comparison in the caller.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A final line end adds no empty line: "a\nb\n" gives two entries. The tests that expect exactly
// two printed lines depend on this.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The header line is always ended, even for an empty sequence. That makes an empty record differ
// from a header cut off at the end of the file.
void write_fasta(const std::string &path, const std::string &name, const std::string &seq) {
    write_file(path, ">" + name + "\n" + seq + "\n");
}

// The shell word the drivers are expected to produce.
std::string q(const std::string &word) {
    // Between single quotes the shell takes everything literally except the quote itself, so each
    // quote closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What fn prints on standard output (its children's output included), as
// lines; standard error is discarded for the time.
std::vector<std::string> printed_by(const std::function<void()> &fn) {
    // The capture file lies in the current directory, which in these tests is the temporary one,
    // so it goes away with it.
    const std::string file = (fs::current_path() / "stdout.txt").string();
    // Text still buffered from before the call would otherwise land in the capture file and be
    // counted as the driver's.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies start at descriptor 3, clear of the standard ones, and close on exec, so child
    // programs do not inherit the saved outputs.
    const int saved_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int saved_err = fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Switching the descriptors, not the C streams, is what catches the children's output as well.
    // dup2 leaves close-on-exec off on its target, so 1 and 2 stay open in the children while the
    // spare copies do not.
    dup2(out, 1);
    dup2(null, 2);
    close(out);
    close(null);
    fn();
    // This has to come before the descriptors are put back; otherwise the driver's buffered lines
    // would go to the real output and be missing from the file.
    std::fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    return lines_of(read_file(file));
}

// The change applies to the whole process and is inherited by the programs a driver starts.
void set_env(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

// The marker keeps an unset variable apart from one that is set but empty.
std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "(unset)";
}

// Working inside a fresh directory lets the tests use short relative names such as "q.fa", which
// then appear unchanged in the printed commands. Drivers run in the test's own process, so they
// see its directory and environment.
class Search : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "vesk_search_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern
        // holds the real name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
        // Values inherited from the shell or left by an earlier test in this process would send
        // the database lookup elsewhere.
        unsetenv("BLASTDB");
        unsetenv("BLASTMAT");
        // A search program must never wait for input from the test's terminal.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }
    void TearDown() override {
        // The old directory is restored first, so the process is not left standing in a directory
        // that is about to be deleted.
        fs::current_path(old_cwd_);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(dir_, ec);
    }
    // Gives an absolute name, for BLASTDB values and for the database paths expected in printed
    // commands.
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    fs::path old_cwd_, dir_;
};

// ----- rm_arg ----------------------------------------------------------------

TEST(RmArg, DeletesEveryOccurrenceWithItsValue) {
    // A match must be followed by a blank or the end of the string, but it may start inside a
    // word. That is why "-hx 2" survives the removal of "-h" while "x-q 3" loses "-q 3".
    struct Case { const char *in, *option, *out; } cases[] = {
        {"-W 3 -q -3 -r 1", "-q", "-W 3 -3 -r 1"},  // a value never begins with '-'
        {"-W 3 -q -3 -r 1", "-r", "-W 3 -q -3"},
        {"-W 3 -q -3 -r 1", "-W", "-q -3 -r 1"},
        {"-e 10 -h", "-h", "-e 10"},                // option ending the string
        {"-hx 2", "-h", "-hx 2"},                   // part of a longer word
        {"  -b 5  ", "-z", "-b 5"},                 // absent: only trimmed
        {"x-q 3", "-q", "x"},                       // found at the end of a word
        {"-q 1 -b 2 -q 3", "-q", "-b 2"},
        {"-q   -b 2", "-q", "-b 2"},
        {"-q", "-q", ""},
        {" -q ", "-q", ""},
        {"-b 2 -q\t7", "-q", "-b 2"},
        // An e-value holding a '-' goes whole with its option.
        {"-d nr -e 1e-5", "-e", "-d nr"},
        {"-e 1e-5 -b 2", "-e", "-b 2"},
        {"-E 2.0e-10 -W 3", "-E", "-W 3"},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        // rm_arg shortens the text in its own buffer and returns the new length.
        const int n = rm_arg(s.data(), c.option);
        // The string object does not know that its text got shorter; without this cut the
        // comparison would include the old characters behind the new terminator.
        s.resize(std::strlen(s.c_str()));
        EXPECT_EQ(s, c.out) << '"' << c.in << "\" without " << c.option;
        EXPECT_EQ(n, static_cast<int>(s.size())) << c.in;
    }
}

TEST(RmArg, NullAndEmptyArguments) {
    EXPECT_EQ(rm_arg(nullptr, "-q"), -1);
    char s[] = "  -q 1 ";
    // An empty option removes nothing, but the blanks at both ends still go: "  -q 1 " becomes the
    // 4 characters "-q 1".
    EXPECT_EQ(rm_arg(s, ""), 4);
    EXPECT_STREQ(s, "-q 1");
    // This works on the text the previous call already trimmed, so the length stays 4.
    EXPECT_EQ(rm_arg(s, nullptr), 4);
}

// ----- run_fast3: program choice and the printed command line -----------------

struct FastCase {
    // Shared by the tables of both drivers. The first two members are sequences, not file names;
    // the tests write them to files.
    const char *query, *db, *options;
    // For run_fast3 this is the name of an executable, for run_blast2 the value after -p.
    const char *program;
    const char *words;  // the option words as they must be passed
};

TEST_F(Search, Fast3ChoosesTheProgramAndEditsTheOptions) {
    // The kinds of the two sequences pick the program family, then shft1 or shft0 picks within it,
    // shft1 winning when both are given. The same option can stay or go depending on the program:
    // -3 is passed to tfasty34_t but dropped for fasty34_t, and -i is kept for two nucleotide
    // sequences but dropped for two proteins.
    const FastCase cases[] = {
        {kNucleotide, kProtein, "", "fasty34_t", ""},
        {kNucleotide, kProtein, "shft1 -b 3", "fastx34_t", " '-b' '3'"},
        {kNucleotide, kProtein, "-3 -b 2", "fasty34_t", " '-b' '2'"},
        {kProtein, kNucleotide, "-b 2 shft1", "tfastx34_t", " '-b' '2'"},
        {kProtein, kNucleotide, "shft0", "tfasta34_t", ""},
        {kProtein, kNucleotide, "shft0 shft1", "tfastx34_t", ""},
        {kProtein, kNucleotide, "-3 -h", "tfasty34_t", " '-3' '-h'"},
        {kProtein, kProtein, "-t 2 -3 -h -i -b 5 -s P250", "fasta34_t", " '-b' '5' '-s' 'P250'"},
        {kNucleotide, kNucleotide, "-t 2 -3 -h -i -s 1", "fasta34_t", " '-i'"},
        // 4 of the 5 letters other than N are A, C, G or T: nucleotide (4 >= 8*5/10).
        {"ACGTMNN", kNucleotide, "", "fasta34_t", ""},
        // 3 of 5: protein.
        {"ACGMM", kNucleotide, "", "tfasty34_t", ""},
        // U is read as T; X is not counted; an empty record is nucleotide.
        {"ACGUUX", kNucleotide, "", "fasta34_t", ""},
        {"", kNucleotide, "", "fasta34_t", ""},
    };
    for (const auto &c : cases) {
        write_fasta("q.fa", "q", c.query);
        write_fasta("db.fa", "d", c.db);
        const auto out = printed_by([&] { run_fast3("q.fa", "out.txt", "db.fa", c.options); });
        // The program's own output is redirected away inside the command, so the two captured
        // lines come from the driver alone: the command and "done".
        const std::string expected = q(kFastaDir + "/" + c.program) + " -O 'out.txt'" + c.words +
                                     " -q 'q.fa' 'db.fa' >/dev/null 2>&1";
        // An ASSERT is needed because the next lines index into the vector.
        ASSERT_EQ(out.size(), 2u) << c.query << " / " << c.db << " / " << c.options;
        EXPECT_EQ(out[0], expected) << c.query << " / " << c.db << " / " << c.options;
        EXPECT_EQ(out[1], "done");
    }
}

TEST_F(Search, Fast3FindsTheDatabaseThroughBlastdb) {
    write_fasta("q.fa", "q", kNucleotide);
    fs::create_directory(path("dbs"));
    write_fasta(path("dbs/lib.fa"), "d", kProtein);
    // The doubled slash at the end must not reach the command: the expected path joins directory
    // and file with a single one.
    set_env("BLASTDB", path("dbs") + "//");
    // The protein content of the library file decides for fasty34_t, so the driver must have read
    // the file it found through BLASTDB.
    const auto out = printed_by([] { run_fast3("q.fa", "out.txt", "lib.fa", ""); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], q(kFastaDir + "/fasty34_t") + " -O 'out.txt' -q 'q.fa' " +
                          q(path("dbs") + "/lib.fa") + " >/dev/null 2>&1");

    // A file of that name in the current directory comes first.
    write_fasta("lib.fa", "d", kNucleotide);
    // The local file has the same name but nucleotide content, so a change of program proves which
    // of the two was read.
    const auto here = printed_by([] { run_fast3("q.fa", "out.txt", "lib.fa", ""); });
    ASSERT_EQ(here.size(), 2u);
    // The bare 'lib.fa' shows that a local database is passed as given, without the BLASTDB
    // directory in front.
    EXPECT_NE(here[0].find("fasta34_t' -O 'out.txt' -q 'q.fa' 'lib.fa' "), std::string::npos)
        << here[0];
}

TEST_F(Search, DriversRunNothingWithoutReadableRecords) {
    write_fasta("q.fa", "q", kNucleotide);
    write_fasta("db.fa", "d", kNucleotide);
    write_file("empty.fa", "");
    write_file("text.fa", "no record here\n");
    // The header never ends, so this is not a record, unlike an empty sequence after a complete
    // header, which counts as nucleotide.
    write_file("headless.fa", ">name without line end");
    // One file of each pair is fine, so a row can fail for one reason only.
    struct Case { const char *query, *db; } cases[] = {
        {"missing.fa", "db.fa"}, {"q.fa", "missing.fa"}, {"empty.fa", "db.fa"},
        {"q.fa", "text.fa"},     {"text.fa", "db.fa"},   {"q.fa", "headless.fa"},
    };
    for (const auto &c : cases) {
        // Empty output means that the driver stopped before printing even the command line; "done"
        // is missing too.
        EXPECT_TRUE(printed_by([&] { run_fast3(c.query, "out.txt", c.db, ""); }).empty())
            << c.query << " " << c.db;
        EXPECT_TRUE(printed_by([&] { run_blast2(c.query, "out.txt", c.db, ""); }).empty())
            << c.query << " " << c.db;
    }
    // Not in the default database directory either.
    EXPECT_TRUE(printed_by([] { run_fast3("q.fa", "out.txt", "no_such_db", ""); }).empty());
    EXPECT_TRUE(printed_by([] { run_blast2("q.fa", "out.txt", "no_such_db", ""); }).empty());
    // A null name is handled like an unreadable file: nothing is printed and nothing is run.
    EXPECT_TRUE(printed_by([] { run_fast3(nullptr, "out.txt", "db.fa", ""); }).empty());
    EXPECT_TRUE(printed_by([] { run_blast2("q.fa", nullptr, "db.fa", ""); }).empty());
    // The calls above share this output name, so a single program run by mistake could leave the
    // file behind.
    EXPECT_FALSE(fs::exists("out.txt"));
}

// ----- run_blast2: program choice, database kinds, environment ----------------

TEST_F(Search, Blast2ChoosesTheProgramAndEditsTheOptions) {
    // The word tblastx is a switch, not an option to pass on. It changes the program for two
    // nucleotide sequences, and with a protein query it is just dropped. Options are filtered by
    // program: blastn loses -M, -Q and -D, while blastp keeps -M and -g.
    const FastCase cases[] = {
        {kNucleotide, kProtein, "-q 1 -r 2 -D 3 -e 10", "blastx", " '-e' '10'"},
        {kNucleotide, kNucleotide, "-e 10 tblastx -q 1 -r 2 -g T", "tblastx", " '-e' '10'"},
        {kNucleotide, kNucleotide, "-M BLOSUM62 -Q 2 -D 3 -W 11", "blastn", " '-W' '11'"},
        {kProtein, kNucleotide, "-q 1 -r 2 -Q 3 -S 1 -e 1 tblastx", "tblastn", " '-e' '1'"},
        {kProtein, kProtein, "-q 1 -r 1 -Q 1 -D 1 -S 1 -e 1e-5", "blastp", " '-e' '1e-5'"},
        {kProtein, kProtein, "-M PAM30 -g F", "blastp", " '-M' 'PAM30' '-g' 'F'"},
    };
    for (const auto &c : cases) {
        write_fasta("q.fa", "q", c.query);
        write_fasta("db.fa", "d", c.db);
        const auto out = printed_by([&] { run_blast2("q.fa", "out.txt", "db.fa", c.options); });
        const std::string expected = q(kBlastall) + " -p " + c.program +
                                     " -d 'db.fa' -i 'q.fa' -o 'out.txt' -a 4" + c.words;
        // Unlike the FASTA command, this one has no redirection, so blastall may print lines of
        // its own between the command and "done". Hence the lower bound here and the checks on
        // first and last line.
        ASSERT_GE(out.size(), 2u) << c.options;
        EXPECT_EQ(out.front(), expected) << c.query << " / " << c.db << " / " << c.options;
        EXPECT_EQ(out.back(), "done");
    }
}

TEST_F(Search, Blast2TellsAFormattedDatabaseByItsAliasFile) {
    write_fasta("nq.fa", "q", kNucleotide);
    write_fasta("pq.fa", "q", kProtein);
    fs::create_directory(path("dbs"));
    // No sequence file goes with the alias files, so the suffix alone has to tell the kind: .pal
    // for protein, .nal for nucleotide.
    write_file(path("dbs/prot.pal"), "DBLIST prot\n");
    write_file(path("dbs/nucl.nal"), "DBLIST nucl\n");
    set_env("BLASTDB", path("dbs") + "/");
    // The four rows cover both query kinds against both database kinds.
    struct Case { const char *query, *db, *program; } cases[] = {
        {"pq.fa", "prot", "blastp"}, {"nq.fa", "prot", "blastx"},
        {"nq.fa", "nucl", "blastn"}, {"pq.fa", "nucl", "tblastn"},
    };
    for (const auto &c : cases) {
        const auto out = printed_by([&] { run_blast2(c.query, "out.txt", c.db, ""); });
        ASSERT_GE(out.size(), 2u) << c.db;
        // The database is passed as directory plus name, without the suffix that was used to
        // recognise it.
        EXPECT_EQ(out.front(), q(kBlastall) + " -p " + c.program + " -d " +
                                   q(path("dbs/") + c.db) + " -i " + q(c.query) +
                                   " -o 'out.txt' -a 4");
    }
}

TEST_F(Search, Blast2SetsTheBlastEnvironmentForGood) {
    // Starting from other values shows that the driver overwrites them and does not merely fill in
    // what is unset.
    set_env("BLASTMAT", "/elsewhere");
    set_env("NCBI", "/elsewhere");
    // Set even when nothing can be run.
    EXPECT_TRUE(printed_by([] { run_blast2("missing.fa", "out.txt", "db", ""); }).empty());
    // The driver runs in this process, so its changes can be read here after it has returned.
    EXPECT_EQ(env("NCBI"), kSite + "/linux/ncbi");
    EXPECT_EQ(env("BLASTMAT"), kSite + "/linux/CORE/VESK_LIB/matrix");
    EXPECT_EQ(env("BLASTFILTER"), kSite + "/linux/CORE/VESK_LIB/filter");
}

TEST_F(Search, CommandLinesLongerThanALineBuffer) {
    write_fasta("q.fa", "q", kNucleotide);
    write_fasta("db.fa", "d", kNucleotide);
    std::string options;
    while (options.size() < 170000) options += "-b 5 -t 1 ";
    const auto out = printed_by([&] { run_fast3("q.fa", "out.txt", "db.fa", options.c_str()); });
    ASSERT_EQ(out.size(), 2u);
    std::string words;
    // The repeated piece is 10 characters long, so 170000 characters hold 17000 of them, and each
    // leaves one '-b' '5' behind.
    for (size_t i = 0; i < options.size() / 10; ++i) words += " '-b' '5'";  // -t 1 removed
    EXPECT_EQ(out[0], q(kFastaDir + "/fasta34_t") + " -O 'out.txt'" + words +
                          " -q 'q.fa' 'db.fa' >/dev/null 2>&1");
    EXPECT_EQ(out[1], "done");
}

// ----- Shell words: what the program really receives ---------------------------

const char *kStubMark = "# vesk test stub";

// Installs the recording stub as tfasta34_t unless a real program has that name.
bool install_stub() {
    // The stub goes to the path from which run_fast3 takes the program, inside the site root and
    // not in the test's own directory, so it outlives the test.
    const std::string target = kFastaDir + "/tfasta34_t";
    // symlink_status does not follow links, so even a dangling link counts as a program that is
    // there. It reads as empty text, lacks the mark and is left alone, whereas an earlier stub
    // carries the mark and is replaced.
    if (fs::exists(fs::symlink_status(target)) &&
        read_file(target).find(kStubMark) == std::string::npos)
        return false;
    // The process id keeps parallel tests off each other's temporary file. It sits beside the
    // target because a rename is atomic only within one file system.
    const std::string tmp = target + ".tmp." + std::to_string(getpid());
    // The quoted "$@" keeps each argument whole, so the recorded lines are the words as received.
    // Without the variable the stub exits with 127, the shell's status for a missing command, and
    // tests that do not record see it as not installed.
    write_file(tmp, std::string("#!/bin/sh\n") + kStubMark +
                        ": records its arguments, one a line, in $VESK_TEST_ARGS_FILE.\n"
                        "if [ -z \"$VESK_TEST_ARGS_FILE\" ]; then\n"
                        "  echo 'tfasta34_t: not installed' >&2; exit 127\n"
                        "fi\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$VESK_TEST_ARGS_FILE\"\n");
    // The mode is set before the rename, so no other process can find the stub in place but not
    // yet executable.
    fs::permissions(tmp, fs::perms(0755));
    return std::rename(tmp.c_str(), target.c_str()) == 0;
}

TEST_F(Search, Fast3PassesEveryPathAndOptionAsOneLiteralWord) {
    if (!install_stub()) GTEST_SKIP() << "a real tfasta34_t is installed";
    // Blanks, both kinds of quote, $ and ; would each split, expand or end the command if a name
    // reached the shell unquoted.
    const std::string query = "q 'uo'te\"d $HOME;x.fa";
    const std::string outfile = "o ut;$PATH'.txt";
    const std::string dbdir = path("db dir $x;'q' \"w\"");
    const std::string dbname = "d\"b 1;.fa";
    fs::create_directory(dbdir);
    write_fasta(query, "q", kProtein);
    write_fasta(dbdir + "/" + dbname, "d", kNucleotide);
    set_env("BLASTDB", dbdir + "//");
    // The stub inherits this variable through the shell that starts it, which tells it where to
    // write.
    set_env("VESK_TEST_ARGS_FILE", path("args.txt"));

    const auto out = printed_by([&] {
        // With a protein query and a nucleotide database, shft0 selects tfasta34_t, the stub, and
        // is not passed on. The rest is split at blanks only; quotes, $ and * have no special
        // meaning and arrive as they are.
        run_fast3(query.c_str(), outfile.c_str(), dbname.c_str(), "shft0 -x $HOME;y it's \"z\" *");
    });
    // With the variable gone, a later run of the stub from this process records nothing.
    unsetenv("VESK_TEST_ARGS_FILE");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "done");
    const std::vector<std::string> expected = {
        "-O", outfile, "-x", "$HOME;y", "it's", "\"z\"", "*", "-q", query, dbdir + "/" + dbname};
    // One argument a line is unambiguous here because none of the words contains a line end.
    EXPECT_EQ(lines_of(read_file(path("args.txt"))), expected) << out[0];
}

TEST_F(Search, Blast2CommandLineReadsBackAsTheIntendedWords) {
    // The site's blastall is not run with these names: a do-nothing
    // legacy_blast comes first on PATH for Debian's wrapper script.
    fs::create_directory(path("bin"));
    write_file(path("bin/legacy_blast"), "#!/bin/sh\nexit 0\n");
    fs::permissions(path("bin/legacy_blast"), fs::perms(0755));
    const std::string old_path = env("PATH");
    // The directory goes in front of the old value, so just this one command is replaced and the
    // usual tools are still found.
    set_env("PATH", path("bin") + ":" + old_path);

    const std::string query = "q 'uo'te\"d $HOME;x.fa";
    const std::string outfile = "o ut;$PATH'.txt";
    const std::string db = "d\"b 1;.fa";
    write_fasta(query, "q", kNucleotide);
    write_fasta(db, "d", kNucleotide);
    const auto out = printed_by([&] {
        // Quotes in the option string do not group words: 'm S' arrives as two words, 'm and S',
        // each with its stray quote.
        run_blast2(query.c_str(), outfile.c_str(), db.c_str(), "-e $HOME;1 -F 'm S'");
    });
    // PATH belongs to the whole process, so it is put back before anything else is run.
    set_env("PATH", old_path);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back(), "done");

    // Run the printed line with a recorder in place of blastall.
    const std::string prefix = q(kBlastall);
    // rfind with position 0 can match only at the start, so this is a prefix test. The substr
    // below relies on it to cut off exactly the program word.
    ASSERT_EQ(out.front().rfind(prefix, 0), 0u) << out.front();
    write_file(path("record"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n");
    fs::permissions(path("record"), fs::perms(0755));
    // Everything after the program name stays as printed, so a real shell parses the same quoting
    // that the driver produced.
    const std::string cmd = q(path("record")) + out.front().substr(prefix.size());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<std::string> expected = {"-p", "blastn", "-d", db, "-i", query, "-o", outfile,
                                               "-a", "4", "-e", "$HOME;1", "-F", "'m", "S'"};
    EXPECT_EQ(lines_of(read_file("args.txt")), expected);
}

// ----- The real programs ---------------------------------------------------------

// 300 bases of a fixed pseudo-random sequence; the query is bases 50..169 of
// the first record.
std::string random_bases(unsigned seed, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same bases on every run.
        seed = seed * 1103515245u + 12345u;
        // Bits 16 and 17 are used because the lowest bits of such a generator repeat after very
        // few steps.
        s += "ACGT"[(seed >> 16) & 3];
    }
    return s;
}

const char *kProteinHit =
    "MSTNPKPQRKTKRNTNRRPQDVKFPGGGQIVGGVYLLPRRGPRLGVRATRKTSERSQPRGRRQPIPKARRPEGRTWAQPGYPWPLYGNEGCGWAGW";

// The index files appear beside the FASTA file. A failed ASSERT leaves only this helper, so the
// calling test goes on and reports its own failures as well.
void make_blast_db(const std::string &fasta, const char *type) {
    const std::string cmd = "makeblastdb -in " + q(fasta) + " -dbtype " + type + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "makeblastdb (package ncbi-blast+) failed";
}

TEST_F(Search, Fast3RunsTheRealFasta) {
    ASSERT_TRUE(fs::exists(kFastaDir + "/fasta34_t")) << "fasta36 (package fasta3) not linked";
    const std::string hit = random_bases(7, 300);
    write_file("db.fa", ">hit_one\n" + hit + "\n>other\n" + random_bases(99, 300) + "\n");
    // The query is an exact piece of the first record, which is why the report can be expected to
    // show full identity.
    write_fasta("q.fa", "query", hit.substr(50, 120));
    // The option -t 2 is there to be removed; the command expected below has only -b 5.
    const auto out = printed_by([] { run_fast3("q.fa", "out.txt", "db.fa", "-b 5 -t 2"); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], q(kFastaDir + "/fasta34_t") +
                          " -O 'out.txt' '-b' '5' -q 'q.fa' 'db.fa' >/dev/null 2>&1");
    const std::string report = read_file("out.txt");
    // The double > marks the heading of an alignment, so a mere mention in the list of scores
    // would not satisfy this.
    EXPECT_NE(report.find(">>hit_one"), std::string::npos) << report;
    EXPECT_NE(report.find("100.0% identity"), std::string::npos) << report;
}

TEST_F(Search, Blast2RunsTheRealBlastallOnFormattedDatabases) {
    ASSERT_TRUE(fs::exists(kBlastall)) << "blastall (ncbi-blast+-legacy) not linked";
    const std::string hit = random_bases(7, 300);
    write_file("db.fa", ">hit_one\n" + hit + "\n>other\n" + random_bases(99, 300) + "\n");
    write_fasta("q.fa", "query", hit.substr(50, 120));
    make_blast_db("db.fa", "nucl");

    // By the FASTA file that the database was made from.
    auto out = printed_by([] { run_blast2("q.fa", "out.txt", "db.fa", "-e 1e-5 -Q 2"); });
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), q(kBlastall) + " -p blastn -d 'db.fa' -i 'q.fa' -o 'out.txt' -a 4 '-e' '1e-5'");
    std::string report = read_file("out.txt");
    EXPECT_NE(report.find(">hit_one"), std::string::npos) << report;

    // By name in $BLASTDB, through an alias file.
    const std::string alias = "blastdb_aliastool -dblist db.fa -dbtype nucl -out alias -title alias"
                              " >/dev/null 2>&1";
    ASSERT_EQ(std::system(alias.c_str()), 0);
    // This time the directory has no slash at its end, so the driver has to add one to reach the
    // expected path.
    set_env("BLASTDB", dir_.string());
    // A second output name keeps the report of the first run from passing for this one.
    out = printed_by([] { run_blast2("q.fa", "out2.txt", "alias", ""); });
    ASSERT_GE(out.size(), 2u);
    EXPECT_NE(out.front().find(" -p blastn -d " + q(path("alias")) + " "), std::string::npos);
    report = read_file("out2.txt");
    EXPECT_NE(report.find(">hit_one"), std::string::npos) << report;
}

TEST_F(Search, Blast2ChoosesBlastpForProteins) {
    ASSERT_TRUE(fs::exists(kBlastall)) << "blastall (ncbi-blast+-legacy) not linked";
    write_file("prot.fa", std::string(">prot_hit\n") + kProteinHit + "\n>other\nMKVLAAGIWWLLPPEEKKRRDD\n");
    // Letters 10 to 69 of the first record make the query, so that record must be found.
    write_fasta("pq.fa", "query", std::string(kProteinHit).substr(10, 60));
    make_blast_db("prot.fa", "prot");
    const auto out = printed_by([] { run_blast2("pq.fa", "out.txt", "prot.fa", "-q 1 -r 1 -D 1"); });
    ASSERT_GE(out.size(), 2u);
    // All three options are dropped for blastp, so nothing follows -a 4.
    EXPECT_EQ(out.front(), q(kBlastall) + " -p blastp -d 'prot.fa' -i 'pq.fa' -o 'out.txt' -a 4");
    const std::string report = read_file("out.txt");
    EXPECT_NE(report.find(">prot_hit"), std::string::npos) << report;
}

}  // namespace
