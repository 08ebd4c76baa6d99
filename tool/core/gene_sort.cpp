#include "gene_sort.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <utility>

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

// Transformed keys: memcmp on two of them orders them as the collation orders
// the keys. A key that is not empty is 0x01 and then the strxfrm forms of its
// pieces, each piece's followed by a NUL byte but the last's: an empty key
// comes first, and a key that runs out of pieces first sorts first.
class KeyForms {
 public:
  explicit KeyForms(locale_t locale) : locale_(locale) {}

  /// The offset and size of the form of `key` in text().
  std::pair<size_t, size_t> form(std::string_view key) {
    auto [slot, added] = known_.try_emplace(std::string(key));
    if (!added) return slot->second;
    const size_t start = forms_.size();
    if (!key.empty()) {
      forms_.push_back('\x01');
      const std::string &pieces = slot->first;  // NUL-terminated, NUL bytes inside
      for (size_t at = 0;;) {
        append_transformed(pieces.c_str() + at);
        at += std::strlen(pieces.c_str() + at) + 1;
        if (at > pieces.size()) break;
        forms_.push_back('\0');
      }
    }
    slot->second = {start, forms_.size() - start};
    return slot->second;
  }
  const std::string &text() const { return forms_; }

 private:
  void append_transformed(const char *piece) {
    const size_t at = forms_.size();
    size_t room = 4 * std::strlen(piece) + 16;
    for (;;) {
      forms_.resize(at + room);
      const size_t n = strxfrm_l(forms_.data() + at, piece, room, locale_);
      if (n < room) {
        forms_.resize(at + n);
        return;
      }
      room = n + 1;
    }
  }

  locale_t locale_;
  std::string forms_;
  std::unordered_map<std::string, std::pair<size_t, size_t>> known_;
};

}  // namespace

std::vector<size_t> gene_sort_order(const TextLines &lines, const Collation &collation) {
  const size_t n = lines.size();
  std::vector<std::string_view> keys(n * key_count);
  for (size_t i = 0; i < n; ++i) find_keys(lines[i], collation, &keys[i * key_count]);

  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  if (collation.bytewise()) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      for (int k = 0; k < key_count; ++k)
        if (const int diff = compare_bytes(keys[a * key_count + k], keys[b * key_count + k]))
          return diff < 0;
      return compare_bytes(lines[a], lines[b]) < 0;
    });
    return order;
  }

  KeyForms forms(collation.locale());
  std::vector<std::pair<size_t, size_t>> at(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) at[k] = forms.form(keys[k]);
  const std::string &text = forms.text();
  for (size_t k = 0; k < keys.size(); ++k) keys[k] = std::string_view(text).substr(at[k].first, at[k].second);

  const locale_t locale = collation.locale();
  auto compare_lines = [&](std::string_view a, std::string_view b) {
    if (a.empty()) return -static_cast<int>(!b.empty());
    if (b.empty()) return 1;
    if (a == b) return 0;
    return collate_pieces(a.data(), a.size() + 1, b.data(), b.size() + 1, locale);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (int k = 0; k < key_count; ++k)
      if (const int diff = compare_bytes(keys[a * key_count + k], keys[b * key_count + k]))
        return diff < 0;
    return compare_lines(lines[a], lines[b]) < 0;
  });
  return order;
}

}  // namespace tarn
