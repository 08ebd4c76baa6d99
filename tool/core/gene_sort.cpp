#include "gene_sort.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "parallel.h"

namespace tarn {

void TextLines::add(std::string_view line) {
  if (starts_.empty()) starts_.push_back(0);
  text_.append(line);
  text_.push_back('\0');
  starts_.push_back(text_.size());
}

// ----- the collation ------------------------------------------------------------------

namespace {

// The name the locale gives its collation category.
std::string collate_name(locale_t locale) {
#ifdef _NL_LOCALE_NAME
  if (const char *name = nl_langinfo_l(_NL_LOCALE_NAME(LC_COLLATE), locale)) return name;
#endif
  (void)locale;
  for (const char *variable : {"LC_ALL", "LC_COLLATE", "LANG"})
    if (const char *value = std::getenv(variable); value && *value) return value;
  return "C";
}

}  // namespace

Collation Collation::from_environment() {
  Collation c;
  c.blanks_[static_cast<unsigned char>(' ')] = c.blanks_[static_cast<unsigned char>('\t')] = true;
  // All categories or none, as setlocale(LC_ALL, "") in the sort program: one
  // category naming a locale that is not installed leaves the C locale.
  locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (!locale) return c;
  for (int b = 0; b < 256; ++b) c.blanks_[b] = isblank_l(b, locale) != 0;
  const std::string name = collate_name(locale);
  if (name == "C" || name == "POSIX") {
    freelocale(locale);
    return c;
  }
  c.locale_ = locale;
  c.bytewise_ = false;
  return c;
}

Collation::~Collation() {
  if (locale_) freelocale(locale_);
}

Collation::Collation(Collation &&other) noexcept
    : locale_(std::exchange(other.locale_, nullptr)), bytewise_(other.bytewise_) {
  std::memcpy(blanks_, other.blanks_, sizeof blanks_);
}

// ----- the order ---------------------------------------------------------------------

namespace {

constexpr int key_count = 3;
constexpr int key_fields[key_count] = {3, 0, 4};  // fields 4, 1 and 5, counted from 0

// Byte order, a text that is the other's beginning first.
int compare_bytes(std::string_view a, std::string_view b) {
  const int diff = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (diff) return diff;
  return a.size() < b.size() ? -1 : a.size() != b.size();
}

// Collation order of two texts that each end in a NUL byte (sizes count it):
// strcoll over the pieces between NUL bytes, in turn; when every piece of
// the shorter list equals its partner, the shorter list first.
int collate_pieces(const char *a, size_t a_size, const char *b, size_t b_size, locale_t locale) {
  for (;;) {
    if (const int diff = strcoll_l(a, b, locale)) return diff;
    const size_t a_piece = std::strlen(a) + 1, b_piece = std::strlen(b) + 1;
    a += a_piece;
    b += b_piece;
    a_size -= a_piece;
    b_size -= b_piece;
    if (a_size == 0) return -(b_size != 0);
    if (b_size == 0) return 1;
  }
}

// Where each key of a line lies: fields as the sort program splits them
// without a separator, each beginning with the blanks before it.
void find_keys(std::string_view line, const Collation &c, std::string_view keys[key_count]) {
  size_t ends[6] = {0};  // ends[k]: the end of the k-th field, counted from 1
  size_t at = 0;
  for (int f = 1; f <= 5; ++f) {
    while (at < line.size() && c.blank(static_cast<unsigned char>(line[at]))) ++at;
    while (at < line.size() && !c.blank(static_cast<unsigned char>(line[at]))) ++at;
    ends[f] = at;
  }
  for (int k = 0; k < key_count; ++k) {
    const int f = key_fields[k];
    keys[k] = line.substr(ends[f], ends[f + 1] - ends[f]);
  }
}

// The distinct key texts of the lines, each stored with a NUL byte after it
// for strcoll, and each line's keys as indices into them.
class DistinctKeys {
 public:
  explicit DistinctKeys(const std::vector<std::string_view> &keys) : ids_(keys.size()) {
    std::unordered_map<std::string_view, uint32_t> known;
    std::vector<size_t> starts;
    for (size_t k = 0; k < keys.size(); ++k) {
      // The lines of one gene come together: a key mostly repeats the line before's.
      if (k >= key_count && keys[k] == keys[k - key_count]) {
        ids_[k] = ids_[k - key_count];
        continue;
      }
      auto [slot, added] = known.try_emplace(keys[k], static_cast<uint32_t>(starts.size()));
      if (added) {
        starts.push_back(text_.size());
        text_.append(keys[k]).push_back('\0');
      }
      ids_[k] = slot->second;
    }
    starts.push_back(text_.size());
    for (size_t d = 0; d + 1 < starts.size(); ++d)
      texts_.emplace_back(text_.data() + starts[d], starts[d + 1] - starts[d] - 1);
  }
  size_t size() const { return texts_.size(); }
  /// Distinct key d, followed in memory by a NUL byte.
  std::string_view text(uint32_t d) const { return texts_[d]; }
  /// The distinct key that key k of the lines is.
  uint32_t id(size_t k) const { return ids_[k]; }

 private:
  std::string text_;
  std::vector<std::string_view> texts_;
  std::vector<uint32_t> ids_;
};

// Collation order of two texts followed by NUL bytes, as the sort program
// compares keys and lines: an empty text first, equal bytes equal, otherwise
// strcoll piece by piece.
int collate(std::string_view a, std::string_view b, locale_t locale) {
  if (a.empty()) return -static_cast<int>(!b.empty());
  if (b.empty()) return 1;
  if (a == b) return 0;
  return collate_pieces(a.data(), a.size() + 1, b.data(), b.size() + 1, locale);
}

// The strxfrm form of a text and its pieces between NUL bytes, each piece's
// form followed by a NUL byte: mostly in collation order, a hint only, since
// glibc's strxfrm and strcoll disagree on some texts (ignorable characters
// next to others, bytes that are no UTF-8).
std::string hint_form(std::string_view text, locale_t locale) {
  std::string form;
  for (size_t at = 0; at <= text.size();) {
    const char *piece = text.data() + at;  // every piece ends in a NUL byte
    const size_t length = std::strlen(piece);
    size_t room = 4 * length + 16;
    const size_t base = form.size();
    for (;;) {
      form.resize(base + room);
      const size_t n = strxfrm_l(form.data() + base, piece, room, locale);
      if (n < room) {
        form.resize(base + n);
        break;
      }
      room = n + 1;
    }
    form.push_back('\0');
    at += length + 1;
  }
  return form;
}

// Sorts items that are close to sorted order with few comparisons: the items
// that keep the order are kept, the others (the misfits) are sorted on their
// own and merged in by binary search. When the order is far off, an ordinary
// merge sort. `compare` must be a total preorder; equal items may come in any
// order (they are ranked alike).
template <class Compare>
void sort_nearly_sorted(std::vector<uint32_t> &items, const Compare &compare) {
  std::vector<uint32_t> kept, misfits;
  for (uint32_t x : items) (kept.empty() || compare(kept.back(), x) <= 0 ? kept : misfits).push_back(x);
  if (misfits.empty()) return;
  if (misfits.size() > items.size() / 4) {
    std::stable_sort(items.begin(), items.end(),
                     [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    return;
  }
  sort_nearly_sorted(misfits, compare);
  items.clear();
  auto from = kept.begin();
  for (uint32_t m : misfits) {
    const auto at = std::upper_bound(from, kept.end(), m,
                                     [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    items.insert(items.end(), from, at);
    items.push_back(m);
    from = at;
  }
  items.insert(items.end(), from, kept.end());
}

// The rank of every distinct key in collation order; keys that collate equal
// share a rank. Sorted in their strxfrm order first, so that strcoll is
// called about twice per distinct key.
std::vector<uint32_t> collation_ranks(const DistinctKeys &keys, locale_t locale, int threads) {
  std::vector<std::string> hints(keys.size());
  in_turns(keys.size(), 1024, threads, [&](size_t first, size_t last) {
    for (size_t d = first; d < last; ++d) hints[d] = hint_form(keys.text(static_cast<uint32_t>(d)), locale);
  });
  std::vector<uint32_t> order(keys.size());
  for (uint32_t d = 0; d < keys.size(); ++d) order[d] = d;
  // Any order of equal hints will do: the collation settles the order below.
  parallel_stable_sort(order, threads, [&](uint32_t a, uint32_t b) { return hints[a] < hints[b]; });
  auto compare = [&](uint32_t a, uint32_t b) { return collate(keys.text(a), keys.text(b), locale); };
  sort_nearly_sorted(order, compare);
  std::vector<uint32_t> rank(keys.size());
  for (size_t i = 1; i < order.size(); ++i)
    rank[order[i]] = rank[order[i - 1]] + (compare(order[i - 1], order[i]) != 0);
  return rank;
}

}  // namespace

std::vector<size_t> gene_sort_order(const TextLines &lines, const Collation &collation, int threads) {
  const size_t n = lines.size();
  std::vector<std::string_view> keys(n * key_count);
  in_turns(n, 4096, threads, [&](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) find_keys(lines[i], collation, &keys[i * key_count]);
  });

  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  if (collation.bytewise()) {
    parallel_stable_sort(order, threads, [&](size_t a, size_t b) {
      for (int k = 0; k < key_count; ++k)
        if (const int diff = compare_bytes(keys[a * key_count + k], keys[b * key_count + k]))
          return diff < 0;
      return compare_bytes(lines[a], lines[b]) < 0;
    });
    return order;
  }

  // Each key replaced by its rank among the distinct keys: the sort compares
  // numbers, and strcoll is left for lines whose keys are all alike.
  const locale_t locale = collation.locale();
  const DistinctKeys distinct(keys);
  const std::vector<uint32_t> rank_of = collation_ranks(distinct, locale, threads);
  std::vector<uint32_t> ranks(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) ranks[k] = rank_of[distinct.id(k)];
  parallel_stable_sort(order, threads, [&](size_t a, size_t b) {
    for (int k = 0; k < key_count; ++k)
      if (ranks[a * key_count + k] != ranks[b * key_count + k])
        return ranks[a * key_count + k] < ranks[b * key_count + k];
    return collate(lines[a], lines[b], locale) < 0;
  });
  return order;
}

}  // namespace tarn
