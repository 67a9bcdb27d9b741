#pragma once
// A small table of values by name, sorted by name, for the properties of one
// composition object. A frame reads each visual's dozen transform
// properties, most of which the object never set: a 64-bit summary of the
// names held turns most of those misses away without comparing a string,
// and the few names an object holds are found by a scan over their lengths
// and first eight bytes, kept beside them, before the rest of their bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskel::rig::comp {

template <class T>
class NameTable {
 public:
  using Item = std::pair<std::string, T>;
  using iterator = typename std::vector<Item>::iterator;
  using const_iterator = typename std::vector<Item>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // Whether the table may hold `name`; false is certain.
  bool MayHold(std::string_view name) const { return (seen_ & Bit(name)) != 0; }

  const_iterator find(std::string_view name) const {
    return items_.begin() + static_cast<std::ptrdiff_t>(IndexOf(name));
  }
  iterator find(std::string_view name) {
    return items_.begin() + static_cast<std::ptrdiff_t>(IndexOf(name));
  }
  std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }

  // The value of `name`, made (default) in its sorted place when missing.
  T& operator[](std::string_view name) {
    if (auto it = find(name); it != end()) return it->second;
    seen_ |= Bit(name);
    auto at = std::lower_bound(
        items_.begin(), items_.end(), name,
        [](const Item& i, std::string_view n) { return std::string_view(i.first) < n; });
    keys_.insert(keys_.begin() + (at - items_.begin()), KeyOf(name));
    return items_.insert(at, Item(std::string(name), T{}))->second;
  }

  iterator erase(iterator it) {
    keys_.erase(keys_.begin() + (it - items_.begin()));
    return items_.erase(it);
  }
  void clear() {
    items_.clear();
    keys_.clear();
    seen_ = 0;
  }

 private:
  static std::uint64_t Bit(std::string_view n) {
    unsigned h = static_cast<unsigned>(n.size()) * 7;
    if (!n.empty())
      h += static_cast<unsigned char>(n.front()) * 3u + static_cast<unsigned char>(n.back());
    return std::uint64_t{1} << (h & 63);
  }
  // A name's length and its first eight bytes (zeros past its end).
  struct Key {
    std::size_t Size = 0;
    std::uint64_t Head = 0;
    bool operator==(const Key&) const = default;
  };
  static Key KeyOf(std::string_view n) {
    Key k{n.size(), 0};
    if (!n.empty()) std::memcpy(&k.Head, n.data(), std::min<std::size_t>(n.size(), 8));
    return k;
  }
  // Where `name` is held, or size() when it is not.
  std::size_t IndexOf(std::string_view name) const {
    if (!MayHold(name)) return items_.size();
    const Key key = KeyOf(name);
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == key && (key.Size <= 8 || std::memcmp(items_[i].first.data() + 8,
                                                           name.data() + 8, key.Size - 8) == 0))
        return i;
    return items_.size();
  }

  std::vector<Item> items_;
  std::vector<Key> keys_;   // one per item, in the same order
  std::uint64_t seen_ = 0;  // the bits of every name held since the last clear
};

}  // namespace oskel::rig::comp
