#pragma once
// An open-addressed index of entries the caller keeps in a vector, by a
// hash the caller computes: one probe sequence over a flat array in place
// of a node per entry, for tables built once per pass over many records.
// Entries are numbered densely as they are added (0, 1, 2, ...), which lets
// the index grow without asking the caller for hashes again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace oskel::engine {

class FlatIndex {
 public:
  // Room for `expected` entries before the first growth.
  explicit FlatIndex(std::size_t expected) {
    std::size_t n = 16;
    while (n < expected * 2) n <<= 1;
    slots_ = zeroedSlots(n);
    mask_ = n - 1;
    hashes_.reset(new std::size_t[std::max<std::size_t>(expected, 16)]);
    capacity_ = std::max<std::size_t>(expected, 16);
  }
  // The entry equal by `same`, or `kAbsent` after taking `size()` as the
  // new entry's number, which the caller then appends.
  template <class Same>
  std::uint32_t findOrAdd(std::size_t hash, Same same) {
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.tag == 0) {
        slot = Slot{static_cast<std::uint32_t>(count_), tag};
        if (count_ == capacity_) [[unlikely]]
          moreHashes();
        hashes_[count_++] = hash;
        if (count_ * 2 > mask_ + 1) [[unlikely]]
          grow();
        return kAbsent;
      }
      if (slot.tag == tag && same(slot.entry)) return slot.entry;
    }
  }
  // The entry equal by `same`, or `kAbsent`; adds nothing.
  template <class Same>
  std::uint32_t find(std::size_t hash, Same same) const {
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.tag == 0) return kAbsent;
      if (slot.tag == tag && same(slot.entry)) return slot.entry;
    }
  }
  static constexpr std::uint32_t kAbsent = UINT32_MAX;
  std::uint32_t size() const { return static_cast<std::uint32_t>(count_); }
  // Asks for the first slot of `hash` ahead of its lookup: the slots of a
  // large index lie far apart, and a lookup mostly waits for memory.
  void prefetch(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

 private:
  struct Slot {
    std::uint32_t entry;
    std::uint32_t tag;  // 0 while free, never 0 once taken
  };
  struct Free {
    void operator()(Slot* slots) const { std::free(slots); }
  };
  // Zeroed by the allocator: a large block comes fresh from the system,
  // already zero, and is not written twice.
  static std::unique_ptr<Slot[], Free> zeroedSlots(std::size_t n) {
    auto* slots = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
    if (!slots) throw std::bad_alloc();
    return std::unique_ptr<Slot[], Free>(slots);
  }
  static std::uint32_t tagOf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32) | 1u;
  }
  [[gnu::noinline]] void moreHashes() {
    std::unique_ptr<std::size_t[]> more(new std::size_t[capacity_ * 2]);
    std::copy(hashes_.get(), hashes_.get() + count_, more.get());
    hashes_ = std::move(more);
    capacity_ *= 2;
  }
  [[gnu::noinline]] void grow() {
    const std::size_t n = (mask_ + 1) * 2;
    slots_ = zeroedSlots(n);
    mask_ = n - 1;
    for (std::uint32_t e = 0; e < count_; ++e) {
      std::size_t i = hashes_[e] & mask_;
      while (slots_[i].tag != 0) i = (i + 1) & mask_;
      slots_[i] = Slot{e, tagOf(hashes_[e])};
    }
  }

  std::unique_ptr<Slot[], Free> slots_;
  std::size_t mask_ = 0;
  std::unique_ptr<std::size_t[]> hashes_;  // by entry
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

// Folds `value` into the hash `h`.
inline std::size_t hashMixed(std::size_t h, std::size_t value) {
  return (h ^ value) * 0x9E3779B97F4A7C15ULL + (h >> 29);
}

// A hash of a short text, inline, for the index: the identifiers a fold or
// a report hashes per record are a few words long, where the library's
// hash costs a call and a loop of its own. Whole words are mixed in, the
// last one overlapping the one before it; every bit of the result depends
// on every byte, as the index reads its low bits and its tag the high ones.
[[gnu::always_inline]] inline std::size_t hashText(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  const auto word = [](const char* at, auto width) {
    decltype(width) v;
    std::memcpy(&v, at, sizeof v);
    return static_cast<std::uint64_t>(v);
  };
  const auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 31);
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) h = mix(h, word(p + i, std::uint64_t{}));
    h = mix(h, word(p + n - 8, std::uint64_t{}));
  } else if (n >= 4) {
    h = mix(h, word(p, std::uint32_t{}) << 32 | word(p + n - 4, std::uint32_t{}));
  } else if (n > 0) {
    h = mix(h, static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
                   static_cast<unsigned char>(p[n - 1]));
  }
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace oskel::engine
