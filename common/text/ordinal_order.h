#pragma once
// Ordinal text order as UTF-16 code units compare, which is the order the
// island's stored maps and its tie-breaks use. It differs from UTF-8 byte
// order only where a character above U+FFFF meets one from U+E000 to U+FFFF:
// in UTF-16 the former (a surrogate pair) sorts first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace oskel::common {

namespace detail {
// The full walk, scalar by scalar; any text that is not plain ASCII ends up here.
int compareOrdinalScalars(std::string_view a, std::string_view b);
}  // namespace detail

// Negative, zero or positive as `a` sorts before, with or after `b`.
// Ill-formed UTF-8 compares as U+FFFD.
// Map keys are nearly always ASCII and the stage's maps compare them by the
// thousand per update, so an ASCII prefix is walked here, inline, eight bytes
// at a time; the first byte above 0x7F hands the pair to the full walk.
inline int compareOrdinal(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* pa = a.data();
  const char* pb = b.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, pa + i, 8);
    std::memcpy(&y, pb + i, 8);
    if (x != y || ((x | y) & 0x8080808080808080ULL) != 0) break;
  }
  for (; i < n; ++i) {
    auto ca = static_cast<unsigned char>(pa[i]);
    auto cb = static_cast<unsigned char>(pb[i]);
    if ((ca | cb) >= 0x80) return detail::compareOrdinalScalars(a, b);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

struct OrdinalLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compareOrdinal(a, b) < 0; }
};

// Borrowed keys asked about many times in one pass: added, sorted once, then
// looked up without a string copy or a tree node per key; a key is held when
// it compares equal in ordinal order. The texts must outlive the view and
// stay put while it is asked.
class OrdinalKeyView {
 public:
  void reserve(std::size_t n) { keys_.reserve(n); }
  void add(std::string_view key) {
    keys_.push_back(key);
    for (std::size_t i = 0; ascii_ && i < key.size(); ++i)
      ascii_ = static_cast<unsigned char>(key[i]) < 0x80;
  }
  // Stable, so that among equal keys the first added comes first.
  void seal() {
    if (ascii_) {
      std::stable_sort(keys_.begin(), keys_.end());
    } else {
      std::stable_sort(keys_.begin(), keys_.end(), OrdinalLess{});
    }
  }
  // Among ASCII keys byte order is ordinal order, and no other text equals
  // one of them, so the cheaper byte comparison gives the same answer.
  bool contains(std::string_view key) const {
    auto it = lowerBound(key);
    return it != keys_.end() && !(ascii_ ? key < *it : OrdinalLess{}(key, *it));
  }
  // Whether `key`, one of the added texts (told by its address), is the first
  // added of the keys equal to it.
  bool firstAdded(std::string_view key) const {
    auto it = lowerBound(key);
    return it != keys_.end() && it->data() == key.data() && it->size() == key.size();
  }

 private:
  std::vector<std::string_view>::const_iterator lowerBound(std::string_view key) const {
    return ascii_ ? std::lower_bound(keys_.begin(), keys_.end(), key)
                  : std::lower_bound(keys_.begin(), keys_.end(), key, OrdinalLess{});
  }

  std::vector<std::string_view> keys_;
  bool ascii_ = true;
};

}  // namespace oskel::common
