#pragma once
// Stable numbers for picking faces: the same inputs give the same outputs
// across runs and machines.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace oskel::motion {

struct TeamFaces {
  // 64-bit FNV-1a over the text's UTF-8 bytes; ill-formed UTF-8 is hashed as
  // its U+FFFD replacement so equal-looking texts hash alike.
  static std::uint64_t Fnv(std::string_view text);
  // One SplitMix64 step: advances `state` and returns the next output.
  static std::uint64_t SplitMix(std::uint64_t& state);
  // The drawing (0 .. count - 1) for a team's `draw`-th pick: the first is its
  // home drawing (ordinal modulo count); later ones run through the other
  // drawings in an order shuffled by `seed`, then repeat. 0 when count <= 0.
  static int Drawing(std::uint64_t ordinal, std::uint64_t seed, int draw, int count);
  // `Drawing` for draws 0 .. n - 1 at once, shuffling only once.
  static std::vector<int> Drawings(std::uint64_t ordinal, std::uint64_t seed, int n, int count);
};

struct HomeFace {
  // The face a pack holds back for last: face 0 when it has two or more.
  static std::optional<int> Reserved(int count);
};

}  // namespace oskel::motion
