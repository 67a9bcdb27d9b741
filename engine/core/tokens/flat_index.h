#pragma once
// An open-addressed index of entries the caller keeps in a vector, by a
// hash the caller computes: one probe sequence over a flat array in place
// of a node per entry, for tables built once per pass over many records.
// Entries are numbered densely as they are added (0, 1, 2, ...), which lets
// the index grow without asking the caller for hashes again.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oskel::engine {

class FlatIndex {
 public:
  // Room for `expected` entries before the first growth.
  explicit FlatIndex(std::size_t expected) {
    std::size_t n = 16;
    while (n < expected * 2) n <<= 1;
    slots_.assign(n, Slot{});
    hashes_.reserve(expected);
  }
  // The entry equal by `same`, or `kAbsent` after taking `size()` as the
  // new entry's number, which the caller then appends.
  template <class Same>
  std::uint32_t findOrAdd(std::size_t hash, Same same) {
    const std::uint32_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.tag == 0) {
        slot = Slot{static_cast<std::uint32_t>(hashes_.size()), tag};
        hashes_.push_back(hash);
        if (hashes_.size() * 2 > slots_.size()) grow();
        return kAbsent;
      }
      if (slot.tag == tag && same(slot.entry)) return slot.entry;
    }
  }
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  std::uint32_t size() const { return static_cast<std::uint32_t>(hashes_.size()); }
  // Asks for the first slot of `hash` ahead of its lookup: the slots of a
  // large index lie far apart, and a lookup mostly waits for memory.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

 private:
  struct Slot {
    std::uint32_t entry = 0;
    std::uint32_t tag = 0;  // never 0 once taken
  };
  static std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32) | 1u;
  }
  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t e = 0; e < hashes_.size(); ++e) {
      std::size_t i = hashes_[e] & mask;
      while (slots_[i].tag != 0) i = (i + 1) & mask;
      slots_[i] = Slot{e, tagOf(hashes_[e])};
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::size_t> hashes_;  // by entry
};

// Folds `value` into the hash `h`.
inline std::size_t hashMixed(std::size_t h, std::size_t value) {
  return (h ^ value) * 0x9E3779B97F4A7C15ULL + (h >> 29);
}

}  // namespace oskel::engine
