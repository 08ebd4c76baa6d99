// Drivers for external similarity searches: the FASTA package and blastall.
//
// A driver looks at the first record of the query and of the database to tell
// nucleotides from amino acids, picks the search program that fits the pair
// (a caller may steer the choice with marker words among the options), drops
// the options that program does not accept, and runs one command line through
// the shell, waiting for it to end.
//
// The command line is built as a list of words, each wrapped in single quotes
// (an embedded quote becomes '\''), so that file paths and option words reach
// the program exactly as given: the shell expands, splits and redirects
// nothing inside them. The same string is printed and run. Nothing here has a
// fixed size: options and command lines of any length are built on the heap.
#include "vesk_lib.h"
#include "vesk_config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk {
namespace {

const std::string kSiteRoot = VESK_SITE_ROOT;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool path_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The database as passed when something exists under that name; otherwise the
// name inside $BLASTDB (or the default database directory), trailing '/' cut.
std::string find_database(const char *db) {
    if (path_exists(db)) return db;
    const char *env = std::getenv("BLASTDB");
    std::string dir = env ? env : kSiteRoot + "/linux/dt/blast";
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir + "/" + db;
}

enum class Molecule { none, nucleotide, protein };

// A sequence as nextfasta leaves it (upper case, U read as T) is nucleotide
// when A, C, G and T make at least 80 % (rounded down) of the letters other
// than the unknowns N and X. An empty sequence counts as nucleotide.
Molecule molecule_of(const char *seq) {
    long acgt = 0, known = 0;
    for (const char *p = seq; *p; ++p) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (c == 'A' || c == 'C' || c == 'G' || c == 'T') ++acgt;
        if (c != 'N' && c != 'X') ++known;
    }
    return acgt >= (8 * known) / 10 ? Molecule::nucleotide : Molecule::protein;
}

// Type of the first record of a file; none when the file cannot be opened or
// holds no record, in which case the driver runs nothing.
Molecule molecule_of_file(const std::string &path) {
    FILE *fp = std::fopen(path.c_str(), "r");
    if (!fp) return Molecule::none;
    const char *seq = nextfasta(fp, nullptr);
    const Molecule m = seq ? molecule_of(seq) : Molecule::none;
    std::fclose(fp);
    return m;
}

// The caller's options in a buffer of our own, NUL-terminated, to edit in place.
std::vector<char> copy_options(const char *options) {
    if (!options) options = "";
    return std::vector<char>(options, options + std::strlen(options) + 1);
}

bool contains(const std::vector<char> &opts, const char *word) {
    return std::strstr(opts.data(), word) != nullptr;
}

// Blanks the first occurrence of a program-selection marker.
void blank_marker(std::vector<char> &opts, const char *marker) {
    if (char *p = std::strstr(opts.data(), marker)) std::memset(p, ' ', std::strlen(marker));
}

void remove_options(std::vector<char> &opts, std::initializer_list<const char *> names) {
    for (const char *name : names) rm_arg(opts.data(), name);
}

// One shell word that the shell takes literally.
std::string quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Appends each blank-separated word of the options as its own quoted word.
void append_option_words(std::string &cmd, const std::vector<char> &opts) {
    const char *p = opts.data();
    while (*p) {
        while (*p && is_blank(*p)) ++p;
        const char *start = p;
        while (*p && !is_blank(*p)) ++p;
        if (p > start) cmd += " " + quoted(std::string(start, p));
    }
}

void run_and_report(const std::string &cmd) {
    std::fputs(cmd.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // The search program's outcome shows in its output file only.
    [[maybe_unused]] const int status = std::system(cmd.c_str());
    std::fputs("done\n", stdout);
    std::fflush(stdout);
}

const char *fasta_program(Molecule query, Molecule db, const std::vector<char> &opts) {
    if (query == Molecule::nucleotide) {
        if (db == Molecule::nucleotide) return "fasta34_t";
        return contains(opts, "shft1") ? "fastx34_t" : "fasty34_t";
    }
    if (db == Molecule::nucleotide) {
        if (contains(opts, "shft1")) return "tfastx34_t";
        if (contains(opts, "shft0")) return "tfasta34_t";
        return "tfasty34_t";
    }
    return "fasta34_t";
}

const char *blast_program(Molecule query, Molecule db, const std::vector<char> &opts) {
    if (query == Molecule::nucleotide) {
        if (db == Molecule::nucleotide) return contains(opts, "tblastx") ? "tblastx" : "blastn";
        return "blastx";
    }
    return db == Molecule::nucleotide ? "tblastn" : "blastp";
}

// Options each blastall program refuses.
void remove_blast_options(std::vector<char> &opts, const std::string &program) {
    if (program == "blastn") remove_options(opts, {"-M", "-Q", "-D"});
    else if (program == "tblastx") remove_options(opts, {"-q", "-r", "-g"});
    else if (program == "blastx") remove_options(opts, {"-q", "-r", "-D"});
    else if (program == "tblastn") remove_options(opts, {"-q", "-r", "-Q", "-S"});
    else remove_options(opts, {"-q", "-r", "-Q", "-D", "-S"});
}

// A database that is not a readable file is told by its alias file.
Molecule blast_database_molecule(const std::string &path) {
    if (FILE *fp = std::fopen(path.c_str(), "r")) {
        std::fclose(fp);
        return molecule_of_file(path);
    }
    if (path_exists(path + ".nal")) return Molecule::nucleotide;
    if (path_exists(path + ".pal")) return Molecule::protein;
    return Molecule::none;
}

// p is where an option's value would start (no blank there): unless another
// option starts at p, passes over the value word and the blanks behind it.
// Returns where the following text begins.
const char *skip_value(const char *p) {
    if (*p == '-') return p;
    while (*p && !is_blank(*p)) ++p;
    while (*p && is_blank(*p)) ++p;
    return p;
}

}  // namespace

void run_fast3(const char *query, const char *out, const char *db, const char *options) {
    if (!query || !out || !db) return;
    std::vector<char> opts = copy_options(options);
    const std::string db_path = find_database(db);

    const Molecule query_type = molecule_of_file(query);
    if (query_type == Molecule::none) return;
    const Molecule db_type = molecule_of_file(db_path);
    if (db_type == Molecule::none) return;

    const std::string program = fasta_program(query_type, db_type, opts);
    blank_marker(opts, "shft0");
    blank_marker(opts, "shft1");
    if (program == "fasta34_t")
        remove_options(opts, {"-t", "-3", "-h", query_type == Molecule::nucleotide ? "-s" : "-i"});
    else if (program == "fasty34_t")
        remove_options(opts, {"-3"});

    std::string cmd = quoted(kSiteRoot + "/linux/FASTA/" + program) + " -O " + quoted(out);
    append_option_words(cmd, opts);
    cmd += " -q " + quoted(query) + " " + quoted(db_path) + " >/dev/null 2>&1";
    run_and_report(cmd);
}

void run_blast2(const char *query, const char *out, const char *db, const char *options) {
    // setenv copies the values, so they outlive the call as the environment requires.
    ::setenv("NCBI", (kSiteRoot + "/linux/ncbi").c_str(), 1);
    ::setenv("BLASTMAT", (kSiteRoot + "/linux/CORE/VESK_LIB/matrix").c_str(), 1);
    ::setenv("BLASTFILTER", (kSiteRoot + "/linux/CORE/VESK_LIB/filter").c_str(), 1);
    if (!query || !out || !db) return;

    std::vector<char> opts = copy_options(options);
    const std::string db_path = find_database(db);

    const Molecule query_type = molecule_of_file(query);
    if (query_type == Molecule::none) return;
    const Molecule db_type = blast_database_molecule(db_path);
    if (db_type == Molecule::none) return;

    const std::string program = blast_program(query_type, db_type, opts);
    blank_marker(opts, "tblastx");
    remove_blast_options(opts, program);

    std::string cmd = quoted(kSiteRoot + "/linux/TOOLS/bin/blastall") + " -p " + program +
                      " -d " + quoted(db_path) + " -i " + quoted(query) + " -o " + quoted(out) +
                      " -a 4";
    append_option_words(cmd, opts);
    run_and_report(cmd);
}

// Deletes every occurrence of the option (also at the end of a longer word,
// as in x-q) with its value: the whole next word, unless that word is itself
// an option. The value is taken as a word, not up to the next '-', so that an
// e-value such as 1e-5 goes with its option instead of leaving -5 behind.
// One pass: what is kept is copied down behind a write position, and the
// search goes on at the text that follows a deletion, which is where that
// text would stand had it been moved down at once.
int rm_arg(char *cmdline, const char *option) {
    if (!cmdline) return -1;
    pack(cmdline);
    const size_t n = option ? std::strlen(option) : 0;
    if (n == 0) return static_cast<int>(std::strlen(cmdline));

    char *write = cmdline;
    const char *read = cmdline;
    while (const char *hit = std::strstr(read, option)) {
        const size_t keep = static_cast<size_t>(hit - read);
        std::memmove(write, read, keep);
        write += keep;
        const char *after = hit + n;
        if (*after == '\0') {  // the option ends the string: cut it there
            read = after;
            break;
        }
        if (!is_blank(*after)) {  // part of a longer word such as -qx
            std::memmove(write, hit, n);
            write += n;
            read = after;
            continue;
        }
        const char *rest = after + 1;
        while (is_blank(*rest)) ++rest;
        read = skip_value(rest);
    }
    std::memmove(write, read, std::strlen(read) + 1);
    return pack(cmdline);
}

}  // namespace vesk
