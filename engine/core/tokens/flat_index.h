#pragma once
// An open-addressed index of entries the caller keeps in a vector, by a
// hash the caller computes: one probe sequence over a flat array in place
// of a node per entry, for tables built once per pass over many records.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oskel::engine {

class FlatIndex {
 public:
  // Room for `most` entries, which it must never exceed.
  explicit FlatIndex(std::size_t most) {
    std::size_t n = 16;
    while (n < most * 2) n <<= 1;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
  }
  // The entry equal by `same`, or `kAbsent` after reserving its place for
  // `next`, which the caller then appends.
  template <class Same>
  std::uint32_t findOrAdd(std::size_t hash, std::uint32_t next, Same same) {
    const auto tag = static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32) | 1u;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.tag == 0) {
        slot = Slot{next, tag};
        return kAbsent;
      }
      if (slot.tag == tag && same(slot.entry)) return slot.entry;
    }
  }
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  // Asks for the first slot of `hash` ahead of its lookup: the slots of a
  // large index lie far apart, and a lookup mostly waits for memory.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

 private:
  struct Slot {
    std::uint32_t entry = 0;
    std::uint32_t tag = 0;  // never 0 once taken
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Folds `value` into the hash `h`.
inline std::size_t hashMixed(std::size_t h, std::size_t value) {
  return (h ^ value) * 0x9E3779B97F4A7C15ULL + (h >> 29);
}

}  // namespace oskel::engine
