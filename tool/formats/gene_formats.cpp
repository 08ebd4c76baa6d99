#include "gene_formats.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "line_source.h"

namespace tarn {

namespace {

constexpr uint32_t no_node = UINT32_MAX;

// ---------------------------------------------------------------------------
// Small text helpers, all on views into the line.

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// A coordinate: 1 to 18 digits and nothing else (so it fits 64 bits); -1 otherwise.
int64_t read_position(std::string_view s) {
  if (s.empty() || s.size() > 18) return -1;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// GFF3 escapes (%XX) decoded into `out`. An escape that would give a control
// character (a tab or a line feed would break the BED line) stays as written,
// and so does a '%' that starts no escape.
void url_decode(std::string_view s, std::string &out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      const int byte = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
      if (byte >= 0x20 && byte != 0x7f) {
        out.push_back(static_cast<char>(byte));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
}

// The nine columns of a feature line; false when it has fewer. Column 9 is
// the rest of the line: a tab in it ends the attributes, which the attribute
// readers see to (so no value holds a tab), and tenth_column() tells whether
// text follows one.
bool split_columns(std::string_view line, std::string_view (&cols)[9]) {
  // The first eight columns are short: one pass over them beats a call per tab.
  const size_t n = line.size();
  size_t pos = 0, at = 0;
  for (int k = 0; k < 8; ++k) {
    while (at < n && line[at] != '\t') ++at;
    if (at == n) return false;
    cols[k] = line.substr(pos, at - pos);
    pos = ++at;
  }
  cols[8] = line.substr(pos);
  return true;
}

// Column 9 up to its first tab.
std::string_view ninth_column(std::string_view rest) { return rest.substr(0, rest.find('\t')); }

bool tenth_column(std::string_view rest) {
  const size_t tab = rest.find('\t');
  return tab != std::string_view::npos && !trim_blanks(rest.substr(tab)).empty();
}

// ---------------------------------------------------------------------------
// GTF attributes: `key "value"; key value; ...`, read pair by pair in place.

enum class PairStep { pair, end, bad };

// The characters that end a GTF key or an unquoted value.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable() {
    for (unsigned char c : std::string_view(" \t;\"")) stop[c] = true;
  }
};
constexpr StopTable gtf_stops;

bool gtf_stop(char c) { return gtf_stops.stop[static_cast<unsigned char>(c)]; }

PairStep next_gtf_pair(std::string_view text, size_t &i, std::string_view &key,
                       std::string_view &value) {
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == ';')) ++i;
  // A '#' starts a trailing comment; a tab ends the column.
  if (i >= n || text[i] == '#' || text[i] == '\t') return PairStep::end;
  const size_t key_start = i;
  while (i < n && !gtf_stop(text[i])) ++i;
  key = text.substr(key_start, i - key_start);
  while (i < n && text[i] == ' ') ++i;
  if (key.empty() || i >= n || text[i] == ';' || text[i] == '\t')
    return PairStep::bad;  // a key without value
  if (text[i] == '"') {
    const void *close = std::memchr(text.data() + i + 1, '"', n - i - 1);
    if (!close) return PairStep::bad;  // a quote left open
    const size_t at = static_cast<const char *>(close) - text.data();
    value = text.substr(i + 1, at - i - 1);
    if (value.find('\t') != std::string_view::npos) return PairStep::bad;  // open to the column's end
    i = at + 1;
  } else {
    const size_t value_start = i;
    while (i < n && !gtf_stop(text[i])) ++i;
    value = text.substr(value_start, i - value_start);
  }
  // Whatever else stands before the next ';' belongs to no key.
  while (i < n && text[i] != ';' && text[i] != '\t') ++i;
  if (i < n && text[i] == ';') ++i;
  return PairStep::pair;
}

// ---------------------------------------------------------------------------
// GFF3 attributes: `key=value;key=v1,v2;...`, up to a tab (which ends the
// column). Pairs without '=' are passed over.

bool next_gff3_pair(std::string_view text, size_t &i, std::string_view &key,
                    std::string_view &value) {
  const size_t n = text.size();
  while (i < n) {
    const size_t pair_start = i;
    while (i < n && text[i] != '=' && text[i] != ';' && text[i] != '\t') ++i;
    if (i == n || text[i] == '\t') {
      i = n;
      return false;
    }
    if (text[i] == ';') {  // a pair without '='
      ++i;
      continue;
    }
    key = trim_blanks(text.substr(pair_start, i - pair_start));
    const size_t value_start = ++i;
    while (i < n && text[i] != ';' && text[i] != '\t') ++i;
    value = trim_blanks(text.substr(value_start, i - value_start));
    if (i < n && text[i] == ';') ++i;
    else i = n;  // the end, or a tab: nothing more
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Feature types.

enum class Kind : uint8_t { exon, coding, utr, other };

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if ((a[k] | 0x20) != (b[k] | 0x20)) return false;
  return true;
}

Kind kind_of(std::string_view type) {
  if (type == "exon" || type == "pseudogenic_exon") return Kind::exon;
  if (type == "CDS" || type == "start_codon" || type == "stop_codon") return Kind::coding;
  for (std::string_view utr : {"UTR", "five_prime_UTR", "three_prime_UTR", "5UTR", "3UTR"})
    if (equal_nocase(type, utr)) return Kind::utr;
  return Kind::other;
}

// ---------------------------------------------------------------------------
// Text kept for the whole run: views into large blocks that never move.

class Arena {
 public:
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > room_) {
      const size_t size = std::max(block_size, s.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    std::memcpy(next_, s.data(), s.size());
    const std::string_view kept(next_, s.size());
    next_ += s.size();
    room_ -= s.size();
    return kept;
  }

 private:
  static constexpr size_t block_size = size_t{1} << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char *next_ = nullptr;
  size_t room_ = 0;
};

// Keys (transcript IDs, chromosome names) numbered in the order first seen,
// in an open-addressing table of their numbers: one probe sequence of 32-bit
// slots and a stored hash per key, no allocation per key.
class KeyIndex {
 public:
  /// The number of `key`, a new one when it is new (the key is then kept in `arena`).
  uint32_t number(std::string_view key, Arena &arena) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    const uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>{}(key));
    size_t slot = hash & (slots_.size() - 1);
    for (; slots_[slot] != no_node; slot = (slot + 1) & (slots_.size() - 1)) {
      const uint32_t id = slots_[slot];
      if (hashes_[id] == hash && keys_[id] == key) return id;
    }
    slots_[slot] = static_cast<uint32_t>(keys_.size());
    keys_.push_back(arena.keep(key));
    hashes_.push_back(hash);
    return slots_[slot];
  }
  std::string_view key(uint32_t id) const { return keys_[id]; }
  size_t size() const { return keys_.size(); }

 private:
  void grow() {
    std::vector<uint32_t> slots(std::max<size_t>(1024, slots_.size() * 2), no_node);
    for (uint32_t id = 0; id < keys_.size(); ++id) {
      size_t slot = hashes_[id] & (slots.size() - 1);
      while (slots[slot] != no_node) slot = (slot + 1) & (slots.size() - 1);
      slots[slot] = id;
    }
    slots_.swap(slots);
  }

  std::vector<std::string_view> keys_;
  std::vector<uint32_t> hashes_;
  std::vector<uint32_t> slots_;
};

struct Span {
  int64_t start, end;
};

// A feature that is, or may turn out to be, a transcript or a gene.
struct Node {
  std::string_view key;      // transcript_id (GTF) or ID (GFF3)
  std::string_view name;     // gene_name (GTF) or Name (GFF3)
  int64_t thick_start = INT64_MAX, thick_end = 0;  // over CDS and codons (BED coordinates)
  std::string_view gene_id;  // GTF: gene_id; GFF3: gene_name, else gene, else geneID of its own line
  uint32_t parent = no_node;  // GFF3: the first Parent of the feature's own line
  uint32_t chrom = no_node;   // of its first piece
  char strand = 0;
  bool described = false;  // GFF3: its own line has been read
  bool mixed = false;      // pieces on more than one chromosome or strand
  bool has_exon = false;
};

// One exon line, once for each transcript it belongs to; CDS, codon and UTR
// lines only while their transcript has no exon yet (a transcript without
// exon lines is made of them). Sixteen bytes: the transcript's number and the
// kind share a word (a file of 2^30 transcripts would not fit memory anyway).
struct Piece {
  int64_t start;    // 1-based
  uint32_t length;  // bases
  uint32_t node_kind;

  Piece(uint32_t node, Kind kind, int64_t from, int64_t to)
      : start(from), length(static_cast<uint32_t>(to - from + 1)),
        node_kind(node << 2 | static_cast<uint32_t>(kind)) {}
  Piece() = default;
  uint32_t node() const { return node_kind >> 2; }
  Kind kind() const { return static_cast<Kind>(node_kind & 3); }
  int64_t end() const { return start + length - 1; }
};

void append_number(std::string &out, int64_t v) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, res.ptr);
}

std::string_view shortened(std::string_view key) { return key.substr(0, 60); }

}  // namespace

struct GeneModelConverter::State {
  explicit State(GeneFormat f) : format(f) {}

  GeneFormat format;
  Arena arena;
  std::vector<Node> nodes;
  KeyIndex node_keys;
  KeyIndex chroms;
  std::vector<Piece> pieces;
  GeneFormatNotes notes;
  long line_number = 0;
  bool features_done = false;
  // The two keys looked up last: a transcript's lines come together, and in
  // GFF3 its exons follow its own line, which looks up its gene last.
  uint32_t last_node = no_node, previous_node = no_node;
  uint32_t last_chrom = no_node;
  std::string decoded;  // scratch for GFF3 values
  std::vector<uint32_t> line_parents;
  std::vector<Span> exons;  // scratch for bed_line

  uint32_t node(std::string_view key) {
    if (last_node != no_node && nodes[last_node].key == key) return last_node;
    if (previous_node != no_node && nodes[previous_node].key == key) {
      std::swap(last_node, previous_node);
      return last_node;
    }
    previous_node = last_node;
    const uint32_t id = node_keys.number(key, arena);
    if (id == nodes.size()) {
      nodes.emplace_back();
      nodes.back().key = node_keys.key(id);
    }
    return last_node = id;
  }

  uint32_t chrom(std::string_view name) {
    if (last_chrom != no_node && chroms.key(last_chrom) == name) return last_chrom;
    return last_chrom = chroms.number(name, arena);
  }

  // A GFF3 value, URL-decoded when it holds an escape; valid until the next call.
  std::string_view gff3_value(std::string_view raw) {
    if (raw.find('%') == std::string_view::npos) return raw;
    url_decode(raw, decoded);
    return decoded;
  }

  void add_piece(uint32_t id, Kind kind, uint32_t chrom_id, char strand, int64_t start,
                 int64_t end) {
    Node &n = nodes[id];
    if (n.chrom == no_node) {
      n.chrom = chrom_id;
      n.strand = strand;
    } else if (n.chrom != chrom_id || n.strand != strand) {
      n.mixed = true;
    }
    if (kind == Kind::coding) {
      n.thick_start = std::min(n.thick_start, start - 1);
      n.thick_end = std::max(n.thick_end, end);
    }
    if (kind == Kind::exon) n.has_exon = true;
    if (kind == Kind::exon || !n.has_exon) pieces.emplace_back(id, kind, start, end);
  }

  void exon_without_transcript() {
    if (notes.exon_without_transcript++ == 0) notes.first_exon_without_transcript = line_number;
  }

  void add_feature(const std::string_view (&cols)[9]);
  void add_gtf(const std::string_view (&cols)[9], Kind kind, uint32_t chrom_id, char strand,
               int64_t start, int64_t end);
  void add_gff3(const std::string_view (&cols)[9], Kind kind, uint32_t chrom_id, char strand,
                int64_t start, int64_t end);
  std::string_view model_name(const Node &n) const;
  bool bed_line(uint32_t id, std::span<const Piece> own, std::string &out);
};

void GeneModelConverter::State::add_feature(const std::string_view (&cols)[9]) {
  const int64_t start = read_position(cols[3]), end = read_position(cols[4]);
  // A piece's length must fit 32 bits: no feature of 4 Gb or more.
  if (start < 1 || end < start || end - start >= int64_t{UINT32_MAX}) {
    if (notes.bad_coordinates++ == 0) notes.first_bad_coordinates = line_number;
    return;
  }
  const Kind kind = kind_of(cols[2]);
  if (format == GeneFormat::gtf && kind == Kind::other && cols[2] != "transcript") return;
  const char strand = cols[6].empty() ? '.' : cols[6][0];
  if (format == GeneFormat::gtf) {
    add_gtf(cols, kind, kind == Kind::other ? no_node : chrom(cols[0]), strand, start, end);
  } else {
    std::string_view seqid = cols[0];
    std::string decoded_seqid;
    if (seqid.find('%') != std::string_view::npos) {
      url_decode(seqid, decoded_seqid);
      seqid = decoded_seqid;
    }
    add_gff3(cols, kind, kind == Kind::other ? no_node : chrom(seqid), strand, start, end);
  }
}

void GeneModelConverter::State::add_gtf(const std::string_view (&cols)[9], Kind kind,
                                        uint32_t chrom_id, char strand, int64_t start,
                                        int64_t end) {
  std::string_view key, value, transcript, gene_id, gene_name;
  bool have_transcript = false, have_gene_id = false, have_gene_name = false;
  bool named = false;  // the transcript was named by an earlier line
  size_t i = 0;
  PairStep step;
  while ((step = next_gtf_pair(cols[8], i, key, value)) == PairStep::pair) {
    if (key == "transcript_id") {
      transcript = value;
      have_transcript = true;
      named = last_node != no_node && nodes[last_node].key == transcript &&
              !nodes[last_node].name.empty();
    } else if (key == "gene_id") {
      gene_id = value;
      have_gene_id = true;
    } else if (key == "gene_name") {
      gene_name = value;
      have_gene_name = true;
    }
    // The rest of the line is read only while the transcript may still lack a name.
    if (have_transcript && (named || (have_gene_id && have_gene_name))) break;
  }
  if (!have_transcript && step == PairStep::bad) {
    if (notes.bad_attributes++ == 0) notes.first_bad_attributes = line_number;
    return;
  }
  if (transcript.empty()) {
    if (kind != Kind::other) exon_without_transcript();
    return;
  }
  const uint32_t id = node(transcript);
  Node &n = nodes[id];
  if (n.name.empty() && !gene_name.empty()) n.name = arena.keep(gene_name);
  if (n.gene_id.empty() && !gene_id.empty()) n.gene_id = arena.keep(gene_id);
  if (kind != Kind::other) add_piece(id, kind, chrom_id, strand, start, end);
}

void GeneModelConverter::State::add_gff3(const std::string_view (&cols)[9], Kind kind,
                                         uint32_t chrom_id, char strand, int64_t start,
                                         int64_t end) {
  std::string_view key, value, id_value, name_value, parents;
  std::string_view gene_values[3];  // gene_name, gene, geneID: a transcript without gene Parent
  size_t i = 0;
  while (next_gff3_pair(cols[8], i, key, value)) {
    if (key == "Parent") {
      parents = value;
      if (kind != Kind::other) break;  // a piece needs nothing else
    } else if (key == "ID") {
      id_value = value;
    } else if (key == "Name") {
      name_value = value;
    } else if (key == "gene_name") {
      gene_values[0] = value;
    } else if (key == "gene") {
      gene_values[1] = value;
    } else if (key == "geneID") {
      gene_values[2] = value;
    }
  }
  if (kind == Kind::other) {
    if (id_value.empty()) return;
    const uint32_t id = node(gff3_value(id_value));
    if (nodes[id].described) return;  // a feature over several lines: its first line names it
    // Keep the name before looking up the parent, whose value reuses the scratch text.
    const std::string_view name = arena.keep(gff3_value(name_value));
    std::string_view gene;
    for (std::string_view candidate : gene_values)
      if (gene.empty() && !candidate.empty()) gene = arena.keep(gff3_value(candidate));
    const std::string_view first_parent = parents.substr(0, parents.find(','));
    const uint32_t parent = first_parent.empty() ? no_node : node(gff3_value(first_parent));
    Node &n = nodes[id];
    n.described = true;
    n.name = name;
    n.gene_id = gene;
    n.parent = parent;
    return;
  }
  // A piece belongs to each of its parents, once even where a parent is named twice.
  line_parents.clear();
  size_t pos = 0;
  while (pos <= parents.size() && !parents.empty()) {
    const size_t comma = std::min(parents.find(',', pos), parents.size());
    const std::string_view one = trim_blanks(parents.substr(pos, comma - pos));
    pos = comma + 1;
    if (one.empty()) continue;
    const uint32_t id = node(gff3_value(one));
    if (std::find(line_parents.begin(), line_parents.end(), id) != line_parents.end()) continue;
    line_parents.push_back(id);
    add_piece(id, kind, chrom_id, strand, start, end);
  }
  if (line_parents.empty()) exon_without_transcript();
}

std::string_view GeneModelConverter::State::model_name(const Node &n) const {
  if (format == GeneFormat::gtf) {
    if (!n.name.empty()) return n.name;
    return n.gene_id.empty() ? n.key : n.gene_id;
  }
  if (n.parent != no_node) {
    const Node &gene = nodes[n.parent];
    return gene.name.empty() ? gene.key : gene.name;
  }
  // Without a gene Parent (FlyBase mRNA lines), the isoforms of one gene meet
  // through the gene their own attributes name.
  if (!n.gene_id.empty()) return n.gene_id;
  return n.name.empty() ? n.key : n.name;
}

// The BED12 line of one transcript from its pieces (sorted by start), or false
// when the transcript is left out (and counted).
bool GeneModelConverter::State::bed_line(uint32_t id, std::span<const Piece> own,
                                         std::string &out) {
  const Node &n = nodes[id];
  if (n.mixed) {
    if (notes.mixed_chromosome_or_strand++ == 0) notes.first_mixed = shortened(n.key);
    return false;
  }
  exons.clear();
  for (const Piece &p : own) {
    if (n.has_exon && p.kind() != Kind::exon) continue;
    if (!n.has_exon && !exons.empty() && p.start <= exons.back().end + 1) {
      // Without exon lines, the CDS, codon and UTR pieces that meet make one exon.
      exons.back().end = std::max(exons.back().end, p.end());
      continue;
    }
    if (!exons.empty() && p.start <= exons.back().end) {
      if (notes.overlapping_exons++ == 0) notes.first_overlapping = shortened(n.key);
      return false;
    }
    exons.push_back(Span{p.start, p.end()});
  }
  const int64_t chrom_start = exons.front().start - 1;
  const int64_t chrom_end = exons.back().end;
  int64_t thick_start = n.thick_start, thick_end = n.thick_end;
  // No coding region: it is put at the transcript's 3' end, so that every exon
  // of a non-coding transcript is 5' UTR on either strand.
  if (thick_end == 0) thick_start = thick_end = n.strand == '-' ? chrom_start : chrom_end;

  out.clear();
  out.append(chroms.key(n.chrom)).push_back('\t');
  append_number(out, chrom_start);
  out.push_back('\t');
  append_number(out, chrom_end);
  out.push_back('\t');
  out.append(model_name(n)).append("\t0\t").push_back(n.strand);
  out.push_back('\t');
  append_number(out, thick_start);
  out.push_back('\t');
  append_number(out, thick_end);
  out.append("\t0\t");
  append_number(out, static_cast<int64_t>(exons.size()));
  out.push_back('\t');
  for (const Span &e : exons) {
    append_number(out, e.end - e.start + 1);
    out.push_back(',');
  }
  out.push_back('\t');
  for (const Span &e : exons) {
    append_number(out, e.start - 1 - chrom_start);
    out.push_back(',');
  }
  return true;
}

GeneModelConverter::GeneModelConverter(GeneFormat format)
    : state_(std::make_unique<State>(format)) {}

GeneModelConverter::~GeneModelConverter() = default;

void GeneModelConverter::add_line(std::string_view line) {
  State &s = *state_;
  ++s.line_number;
  if (s.features_done) return;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (trim_blanks(line).empty()) return;
  if (line.front() == '#') {
    if (line.starts_with("##FASTA")) s.features_done = true;
    return;
  }
  if (line.front() == '>' && s.format == GeneFormat::gff3) {  // sequences without ##FASTA
    s.features_done = true;
    return;
  }
  std::string_view cols[9];
  if (!split_columns(line, cols)) {
    if (s.notes.short_lines++ == 0) s.notes.first_short_line = s.line_number;
    return;
  }
  s.add_feature(cols);
}

std::vector<std::string> GeneModelConverter::finish(GeneFormatNotes &notes) {
  State &s = *state_;
  // Group the pieces by transcript (a counting sort keeps each one's file order).
  std::vector<uint32_t> first(s.nodes.size() + 1, 0);
  for (const Piece &p : s.pieces) ++first[p.node() + 1];
  for (size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
  std::vector<Piece> grouped(s.pieces.size());
  {
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (const Piece &p : s.pieces) grouped[next[p.node()]++] = p;
  }
  std::vector<Piece>().swap(s.pieces);

  std::vector<std::string> lines;
  std::string line;
  for (uint32_t id = 0; id < s.nodes.size(); ++id) {
    if (first[id] == first[id + 1]) continue;  // no pieces: a gene or another feature
    const auto begin = grouped.begin() + first[id], end = grouped.begin() + first[id + 1];
    std::sort(begin, end, [](const Piece &a, const Piece &b) {
      return a.start != b.start ? a.start < b.start : a.length < b.length;
    });
    if (s.bed_line(id, std::span<const Piece>(&*begin, end - begin), line)) lines.push_back(line);
  }
  notes = s.notes;
  state_ = std::make_unique<State>(s.format);
  return lines;
}

std::vector<std::string> gene_format_note_lines(const GeneFormatNotes &notes) {
  std::vector<std::string> lines;
  auto at_line = [](long n) { return " (the first at line " + std::to_string(n) + ")"; };
  auto say = [&](long n, const std::string &what) {
    if (n > 0) lines.push_back("tarnlocus: " + std::to_string(n) + " " + what);
  };
  say(notes.short_lines, "gene-model lines with fewer than nine columns were left out" +
                             at_line(notes.first_short_line));
  say(notes.bad_coordinates,
      "gene-model lines were left out: start or end not a number, start below 1, start after "
      "end or a feature longer than 4 Gb" + at_line(notes.first_bad_coordinates));
  say(notes.bad_attributes,
      "gene-model lines were left out: attributes that cannot be read (a quote left open or a "
      "key without value) before transcript_id" + at_line(notes.first_bad_attributes));
  say(notes.exon_without_transcript,
      "exon, CDS or UTR lines name no transcript (no transcript_id or Parent) and were left "
      "out" + at_line(notes.first_exon_without_transcript));
  say(notes.mixed_chromosome_or_strand,
      "transcripts were left out: their exons lie on more than one chromosome or strand (the "
      "first: " + notes.first_mixed + ")");
  say(notes.overlapping_exons,
      "transcripts were left out: they have exons that overlap (the first: " +
          notes.first_overlapping + ")");
  return lines;
}

// ---------------------------------------------------------------------------
// Telling the formats apart.

namespace {

bool looks_like_feature_line(std::string_view line, GeneFormat &format) {
  std::string_view cols[9];
  if (!split_columns(line, cols) || tenth_column(cols[8])) return false;  // BED12 has twelve
  if (read_position(cols[3]) < 0 || read_position(cols[4]) < 0) return false;
  const std::string_view attrs = trim_blanks(ninth_column(cols[8]));
  const std::string_view pair = trim_blanks(attrs.substr(0, attrs.find(';')));
  const size_t eq = pair.find('='), blank = pair.find_first_of(" \t");
  const std::string_view key = trim_blanks(pair.substr(0, eq));
  if (eq != std::string_view::npos && !key.empty() &&
      key.find_first_of(" \t") == std::string_view::npos) {
    format = GeneFormat::gff3;
    return true;
  }
  if (blank != std::string_view::npos && blank > 0 && !trim_blanks(pair.substr(blank)).empty()) {
    format = GeneFormat::gtf;
    return true;
  }
  return false;
}

// Whether a line is blank or a comment or directive; a gff-version 3 directive sets `gff3`.
bool is_comment_line(std::string_view line, bool &gff3) {
  if (trim_blanks(line).empty()) return true;
  if (line.front() != '#') return false;
  if (line.starts_with("##gff-version")) {
    const std::string_view version = trim_blanks(line.substr(13));
    gff3 = gff3 || version.starts_with('3');
  }
  return true;
}

}  // namespace

GeneFormat detect_gene_format(std::string_view head) {
  size_t pos = 0;
  while (pos < head.size()) {
    const size_t nl = std::min(head.find('\n', pos), head.size());
    std::string_view line = head.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool gff3 = false;
    if (is_comment_line(line, gff3)) {
      if (gff3) return GeneFormat::gff3;
      continue;
    }
    GeneFormat format = GeneFormat::bed;
    return looks_like_feature_line(line, format) ? format : GeneFormat::bed;
  }
  return GeneFormat::bed;
}

bool GeneFormatHead::add(std::string_view line) {
  text_.append(line).push_back('\n');
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  bool gff3 = false;
  return !is_comment_line(line, gff3) || gff3 || text_.size() >= limit;
}

GeneFormat detect_gene_file_format(const std::string &path) {
  if (!is_regular_file(path)) return GeneFormat::bed;
  LineSource source;
  if (!source.open(path)) return GeneFormat::bed;
  GeneFormatHead head;
  std::string_view line;
  while (source.next(line))
    if (head.add(line)) break;
  return head.format();
}

}  // namespace tarn
