// vesk_lib: text, sequence, alignment, search-tool and helper routines.
//
// Plain functions in namespace vesk over NUL-terminated strings, caller-owned
// buffers and FILE* streams. Conventions:
//   - failure is a null pointer, -1 (or -1.0) or a small documented code; no
//     routine throws;
//   - a caller's buffer is never resized: each routine states the room it needs;
//   - a few routines own one growing buffer for the life of the process and
//     return a pointer into it that stays valid until their next call (the
//     splitters, the FASTA and quality readers, translate);
//   - results allocated for the caller (combination lists, tree nodes, score
//     tables) are released by the caller with free().
// Process-wide state and threads. These routines keep state for the whole
// process, so no two threads may call them at once: strsplit and
// strsimplesplit (each its token list), nextfasta, nextfasta_nochange and
// nextqual (each its buffer), translate (its buffer), permutation and
// permutation_handler_register (the handler), rgb (fills RGB_Color on its
// first call), run_blast2 (sets NCBI, BLASTMAT and BLASTFILTER, which
// run_fast3 and read_mtx read back from the environment), keep_alive (forks),
// and get_cgi_s/i/b/f (read standard input). csnp, pt_index and the
// search-tool drivers write to standard output. Every other routine works on
// its arguments alone (and on the streams it is handed) and may be called
// from several threads at once on different data.
#ifndef VESK_LIB_H
#define VESK_LIB_H

#include "vesk_version.h"

#include <cstdint>
#include <cstdio>

namespace vesk {

// ===== Line reading and field splitting =====================================

/// Size of every line buffer handed to nexttext/nextline (163839 chars + NUL).
constexpr int LINE_BUFFER_SIZE = 163840;
/// Next non-blank line into caller's `line` (LINE_BUFFER_SIZE bytes; longer lines come in chunks), trailing blanks cut (tabs too: an empty last field of a tab-separated line is gone); its length (> 0), 0 at end.
int    nexttext(char *line, FILE *fp);
/// Next line into caller's `line` (LINE_BUFFER_SIZE bytes; longer lines come in chunks), trailing blanks cut (tabs too: "a\tb\t" reads as "a\tb", two fields); its length (0 if blank), -1 at end.
int    nextline(char *line, FILE *fp);
/// Cuts trailing blanks (space, tab, LF, CR) in place; new length, -1 for null.
int    trimr(char *s);
/// Cuts leading blanks (space, tab, LF, CR) in place, moving the rest to the front; new length, -1 for null.
int    triml(char *s);
/// trimr then triml; new length, -1 for null.
int    pack(char *s);
/// Splits s on runs of delims; count via `count`; null-terminated token list owned by strsplit (never free it): the next call overwrites the list and frees its tokens, so copy what you keep; null, count 0, for null s.
char **strsplit(const char *s, const char *delims, int *count);
/// Splits s on every single delim (empty fields kept); token list owned by strsimplesplit and overwritten by its next call, as for strsplit (the two lists are separate).
char **strsimplesplit(const char *s, const char *delims, int *count);

// ===== Number recognition and conversion =====================================

/// 1 if s (blanks at the ends ignored) is a plain integer, 2 if written with thousands commas, else 0 (also for null).
int    isinteger(const char *s);
/// 1 if s is a decimal real with a point and no exponent, 2 if its integer part has thousands commas, else 0.
int    ispurereal(const char *s);
/// 1 if s is an exponential real (mantissa with a point, or none: e5, -E3), else 0.
int    isexpreal(const char *s);
/// Kind of number s is: 1 integer, 2 grouped integer, 3 real, 4 grouped real, 5 exponential, 0 none.
int    isanumber(const char *s);
/// s converted to int, every comma ignored, clamped to the int range; 0 for null or no number.
int    a2i(const char *s);
/// s converted to long, every comma ignored, clamped to the long range; 0 for null or no number.
long   a2l(const char *s);
/// s converted to double, every comma ignored; a leading e or E reads as 1e; 0.0 for null or no number.
double a2f(const char *s);

// ===== String search and transformation ======================================

/// Reverses s in place (null is ignored).
void   strrev(char *s);
/// Length of the trailing run of s made of characters not in set; -1 if either is null.
int    strrcspn(const char *s, const char *set);
/// Length of the trailing run of s made of characters in set; -1 if either is null.
int    strrspn(const char *s, const char *set);
/// Rotates s in place by n places (n > 0: last characters wrap to the front; n < 0: the other way); returns s, null for null.
char  *strrot(char *s, int n);
/// Pointer into s to the last occurrence of pattern (overlaps counted); null if none, pattern empty or null.
char  *strrstr(const char *s, const char *pattern);
/// Pointer into s to the first occurrence of pattern ignoring case (not the platform's strcasestr); null if none.
char  *strcasestr(const char *s, const char *pattern);
/// Pointer into s to the last occurrence of pattern ignoring case; null if none or pattern empty.
char  *strcaserstr(const char *s, const char *pattern);
/// Upper-cases s in place; returns s, null for null.
char  *strtoupper(char *s);
/// Lower-cases s in place; returns s, null for null.
char  *strtolower(char *s);

// ===== Tokenising and replacement ============================================

/// Next token of buf (runs of delims separate): rest moved to buf's front, token behind it; null when none left. A lone token needs 1 byte past the NUL.
char  *strtoken(char *buf, const char *delims);
/// Next field of buf (every delim separates, may be empty), laid out as strtoken does; null when buf is empty or null.
char  *strsimpletoken(char *buf, const char *delims);
/// Replaces each occurrence of pattern in s in place, left to right, no rescan; number replaced (-1 out of memory). Caller provides room to grow.
int    strreplace(char *s, const char *pattern, const char *replacement);
/// As strreplace, matching without regard to case.
int    strcasereplace(char *s, const char *pattern, const char *replacement);

// ===== FASTA and quality streams =============================================

/// Quality value (0..99) of each one-character quality code 0..129; 100 where a code has no value.
extern const int8_t Qty_table[130];
/// Next record's body upper-cased, U as T, non-letters dropped; reader-owned, valid until its next call; null at end. The header line without its '>', not trimmed (a DOS CR stays), into `header` (LINE_BUFFER_SIZE bytes; longer lines cut) unless null.
char   *nextfasta(FILE *fp, char *header);
/// As nextfasta (own buffer, valid until its next call), the body kept as it stands less its line feeds.
char   *nextfasta_nochange(FILE *fp, char *header);
/// Next quality record: *count values 0..100, one per byte, reader-owned until its next call; null at end (count 0) or on a bad byte or value (count -1).
int8_t *nextqual(FILE *fp, char *header, int64_t *count);
/// Writes >header (trimmed in place) and seq in lines of 100; nothing for null seq (returns 0); the flush status.
int     to_fasta(FILE *fp, char *header, const char *seq);
/// Writes >header (trimmed in place) and count values, 100 a line, '|' bytes skipped; the flush status.
int     to_qual(FILE *fp, char *header, const int8_t *qual, int count);
/// Copies > lines, rewrites others from two hex digits per value to decimal (non-hex pair: 100); the flush status.
int     convqualhex2dec(FILE *in, FILE *out);
/// Copies > lines, rewrites others from one Qty_table code per value to decimal (codes past 129: 100); the flush status.
int     convquallifeseq2dec(FILE *in, FILE *out);

// ===== Alignment to CIGAR and MD =============================================

/// Edit distance of two gapped rows (read over reference); the CIGAR without a prefix ("3M1D2M") and the MD with its "MD:Z:" prefix ("MD:Z:3^G1C0") into caller buffers of 3 chars per column + 8 each.
int    align_to_cigar(const char *read, const char *ref, char *cigar, char *md);

// ===== Genetic code and translation ==========================================

/// One codon of the genetic code, IUPAC letters allowed; key orders the table.
struct tran_entry { int32_t key; char codon[4]; char aa; };
/// The genetic code over IUPAC codons, sorted by key.
extern const tran_entry Tran_table[182];
/// Amino acid of the three characters at codon (no NUL needed; IUPAC, either case, X as N in third place); '$' for a stop (translate writes '*'), '?' none.
char   nt2aa(const char *codon);
/// bsearch/qsort comparator: the int32_t search key minus the tran_entry key (clamped to int).
int    comp_nt2aa(const void *key, const void *entry);
/// seq in frame 1..3 or -1..-3 as protein: '*' for a stop (nt2aa's '$'), 'X' for no value and for a final 1- or 2-base tail; translator-owned until its next call; null for other frames. A negative frame leaves seq as its reverse complement: give each such call a fresh copy.
char  *translate(char *seq, int frame);
/// Effect of allele at 1-based pos (written into seq): 0 same, 1 changed, 2 not a base or codon past the end, 3/4 stop gained/lost, 5/6 before/after the region, -1 bad base.
int    csnp(char *seq, int cds_first, int cds_last, int pos, const char *allele,
            char *aa_before, char *aa_after);

// ===== Nucleotide and amino-acid tables ======================================

/// Complement of an IUPAC nucleotide letter, case kept; any other character is returned as is.
int         nt_comp(int c);
/// Reverse complement of seq in place; null in, null out.
char       *rev_comp(char *seq);
/// Upper-case IUPAC letter for the union of the bases named in s; '.' for none or null.
char        nttont(const char *s);
/// Three-letter name of a one-letter code, either case ("Stp" for $); "???" otherwise; constant string.
const char *aa1toaa3(int c);
/// One-letter code as an upper-case one-character constant string; "?" for a non-code.
const char *aa1toaa1(int c);
/// One-character constant string for a three-letter name in any case ("$" for stp); "?" otherwise.
const char *aa3toaa1(const char *name);
/// Hydrophobicity 0..9 of a one-letter code, either case (X 4.5); -1.0 for any other character.
double      aa1tohydrophobicity(int c);
/// Prints on stdout one line per decimal place of n: indent+1 blanks, then that digit of 1..n.
void        pt_index(int indent, int n);

// ===== Structure-prediction readers ==========================================

/// Residue count of PSIPRED residue lines read to the end, -1 on any other line; caller room: n+1 states, n floats each.
int    read_psipred_ss2(FILE *fp, char *states, float *p1, float *p2, float *p3);
/// Residue count of a GOR report, states H/E/T/C (n+1 bytes of caller room); -1 if a residue is unmarked or the report is cut short.
int    read_garnier(FILE *fp, char *states);

// ===== Search-tool drivers ===================================================

/// Runs the FASTA-package program that fits query and db (path, or name in $BLASTDB) into out; prints the command and "done"; options not changed.
void   run_fast3(const char *query, const char *out, const char *db, const char *options);
/// Runs blastall with the program that fits query and db (FASTA file, or .nal/.pal database); sets NCBI, BLASTMAT, BLASTFILTER for good.
void   run_blast2(const char *query, const char *out, const char *db, const char *options);
/// Deletes every occurrence of option and its value word from cmdline in place, trimmed; the new length (-1 for null cmdline).
int    rm_arg(char *cmdline, const char *option);

// ===== Scoring-matrix loader =================================================

/// Matrix by path, or name in $BLASTMAT/aa (DNA: nt/NUC.4.4): 27 rows of 27 ints, -9999 where not given; caller frees each row, then the array; null on failure.
int  **read_mtx(const char *name);
/// Score of the pair a, b (either case; J, O, U as X; non-letters index 26) in a table of read_mtx.
int    aa_wt(int **mtx, char a, char b);

// ===== Global alignment family ===============================================

/// Lowest cost of aligning s with t (mismatch 1, gap 10, '*' in t absorbs any run); when as and at are both given, the aligned rows go there (m+n+1 bytes each); -1 when out of memory.
int    seq_align(const char *s, const char *t, char *as, char *at);
/// As seq_align with 3 more for opening a gap; -1 when out of memory.
int    seq_align_open(const char *s, const char *t, char *as, char *at);
/// Highest total weight of matched equal characters (weights by s when selector is 1, else by t); aligned rows into as/at (m+n+1 bytes each, required); -1.0 when out of memory.
double seq_align_user_award(const char *s, const char *t, char *as, char *at,
                            const double *weights, int selector);
/// Lowest total weight of unmatched positions of the weighted string (s when selector is 1, else t); aligned rows into as/at (m+n+1 bytes each, required); -1.0 when out of memory.
double seq_align_user_penalty(const char *s, const char *t, char *as, char *at,
                              const double *weights, int selector);

// ===== Edit distance and longest common substring ============================

/// Unit-cost edit distance from s to the strings matched by t ('*' in t matches any run); -1 when out of memory.
int    seq_distance(const char *s, const char *t);
/// Length of the longest common substring of a and b (earliest end in a, then in b), 0 if none; 0-based starts through start_a/start_b; -1 when out of memory.
int    longest_common_substring(const char *a, const char *b, int *start_a, int *start_b);

// ===== Poly-A and poly-T trimming ============================================

/// Cuts a trailing run of a/A in place; the number of characters removed, -1 for null.
int    remove_tail_a(char *seq);
/// Cuts a leading run of t/T in place; the number of characters removed, -1 for null.
int    remove_poly_t(char *seq);
/// Cuts a poly-A tail 10-40 characters after an AATAAA/ATTAAA signal in place; the number of characters removed (0 if none), -1 for null.
int    remove_poly_a(char *seq);
/// Cuts at the best match of n A (alignment cost at most max_cost) in place; the number of characters removed (0 if none), -1 for null.
int    remove_poly_a2(char *seq, int n, int max_cost);

// ===== Combinations and permutations =========================================

/// Every combination of 0..n-1 with size between the bounds (either order, lower at least 1), lexicographic, none holding a pair with exclusion[a*500+b] == 1 (a < b; null: no exclusions; n <= 500 with one); malloc'd list of *count records {k, i1..ik}, caller frees each record then the list; null when out of memory.
int  **combination(int n, int bound1, int bound2, const char *exclusion, int *count);
/// Hands the same combinations to callback (indices valid during the call only) until it returns 0; the number handed over, the stopping one included; -1 when out of memory, for a null callback or n > 500 with a matrix.
int    generate_combination(int n, int bound1, int bound2, const char *exclusion,
                            int (*callback)(const int *indices, int k));
/// Binomial coefficient n over k, exact in 64 bits; 0 when k < 1 or k > n; -1 when it exceeds the long range.
long   comb(int n, int k);
/// Sets the process-wide handler that permutation calls (null: none); it returns 0 to stop, and may change the values it is given.
void   permutation_handler_register(int (*handler)(int n, int *values));
/// Calls the registered handler on every permutation of 1..n once, each a swap of two values from the last, the identity first; nothing for n < 1 or no handler.
void   permutation(int n);

// ===== Generic tree ==========================================================

/// A labelled tree node: first child, next sibling, parent.
struct gtree_node { int value; gtree_node *child; gtree_node *sibling; gtree_node *parent; };
/// A new node with null links, malloc'd: the caller frees it (the library frees no node); null when out of memory.
gtree_node *gtree_create(int value);
/// Adds node as the last child of parent (node's own sibling link is kept).
void        gtree_insert_right_child(gtree_node *parent, gtree_node *node);
/// Adds node as the first child of parent.
void        gtree_insert_left_child(gtree_node *parent, gtree_node *node);
/// Appends new_node behind the last sibling of node's list, with that sibling's parent.
void        gtree_insert_right_sibling(gtree_node *node, gtree_node *new_node);
/// Inserts new_node directly before node in its parent's child list; nothing when node has no parent.
void        gtree_insert_left_sibling(gtree_node *node, gtree_node *new_node);
/// First node holding value in pre-order from root; null if none (a root with siblings also searches them).
gtree_node *gtree_dsf_search(gtree_node *root, int value);
/// Next node holding value after node in the pre-order of the whole tree (node itself not tested); null if none.
gtree_node *gtree_dsf_next_search(gtree_node *node, int value);
/// Writes start's subtree to fp, one line per node: "..." per depth level, then the value as "%3d\n"; flushes fp.
void        gtree_dsf_print(gtree_node *start, FILE *fp);
/// Calls action(node, depth) on start's subtree in pre-order (start at depth 0) while it returns exactly 1.
void        gtree_dsf_action(gtree_node *start, int (*action)(gtree_node *node, int depth));

// ===== Web page helpers ======================================================

/// If header names field name (name="NAME" starting an attribute), skips the blank line on stdin and reads the value line, trimmed, into value (20000 bytes), logging it to log if not null; 1, or 0 (nothing stored) when not named or input ends.
int    get_cgi_s(const char *header, const char *name, char *value, FILE *log);
/// As get_cgi_s with a line of at most 1999 characters, the value converted by a2i; 1 or 0.
int    get_cgi_i(const char *header, const char *name, int *value, FILE *log);
/// As get_cgi_i, storing 1 if the value is "yes" in any letter case, else 0; 1 or 0.
int    get_cgi_b(const char *header, const char *name, int *value, FILE *log);
/// As get_cgi_i, the value converted by a2f; 1 or 0.
int    get_cgi_f(const char *header, const char *name, double *value, FILE *log);
/// Copies in to out without HTML tags, decoding &lt; &gt; &amp; &quot; in either case (other entities pass through); flushes out.
void   remove_html(FILE *in, FILE *out);
/// Wraps each occurrence of keyword (case ignored) outside text's first tag in <FONT COLOR=FF0000>...</FONT>, in place: text needs room for 26 more characters per occurrence; number marked, 0 for null or empty arguments.
int    highlight_keyword(char *text, const char *keyword);
/// Flushes stdout and forks a companion that writes a NUL byte to stdout every 180 s while the caller lives; its process id (the caller may kill it), -1 if it cannot start.
int    keep_alive();

// ===== Colour scale, de-duplication and byte order ===========================

/// The colour scale's five entries (red, green, blue): black, blue, green, yellow, red; zeros until rgb first interpolates.
extern int16_t RGB_Color[5][3];
/// Colour of value on the scale from minimum to maximum into red, green, blue; packed 0xRRGGBB; black below (or NaN), white above, red at the top.
int    rgb(float value, int *red, int *green, int *blue, float maximum, float minimum);
/// Trims the n heap-string pairs, drops self-pairs and duplicates ((a,b) = (b,a)), then pairs whose name is on no other pair, until none is (the 2-core); frees removed pairs' strings, packs the rest to the front and nulls the slots behind; pairs left, -1 when out of memory.
int    eliminate_singleton(char **first, char **second, int n);
/// Reverses the byte order of the 2 bytes at p (no alignment needed; null ignored).
void   endian_swap2(void *p);
/// Reverses the byte order of the 4 bytes at p (no alignment needed; null ignored).
void   endian_swap4(void *p);
/// Reverses the byte order of the 8 bytes at p (no alignment needed; null ignored).
void   endian_swap8(void *p);

}  // namespace vesk

#endif  // VESK_LIB_H
