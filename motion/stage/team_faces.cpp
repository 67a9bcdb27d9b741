/*
 * Maps a team's ordinal to one of count drawings. The home drawing is the ordinal modulo count,
 * and later draws step through a seeded shuffle of the others, so equal arguments give equal
 * results.
 */
#include "motion/stage/team_faces.h"

#include <numeric>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/utf8.h"

namespace oskel::motion {

std::uint64_t TeamFaces::Fnv(std::string_view text) {
  if (base::isValidUtf8(text)) return base::fnv1a64(text);
  return base::fnv1a64(base::sanitizeUtf8(text));
}

std::uint64_t TeamFaces::SplitMix(std::uint64_t& state) { return base::splitMix64(state); }

int TeamFaces::Drawing(std::uint64_t ordinal, std::uint64_t seed, int draw, int count) {
  if (count <= 0) return 0;
  auto home = static_cast<int>(ordinal % static_cast<std::uint64_t>(count));
  if (draw <= 0 || count < 2) return home;
  int n = count - 1;
  std::vector<int> others;
  others.reserve(static_cast<std::size_t>(n));
  for (int d = 0; d < count; ++d) {
    if (d != home) others.push_back(d);
  }
  std::uint64_t state = seed;
  for (int j = n - 1; j >= 1; --j) {
    std::uint64_t k = SplitMix(state) % static_cast<std::uint64_t>(j + 1);
    std::swap(others[static_cast<std::size_t>(j)], others[static_cast<std::size_t>(k)]);
  }
  // Draws wrap around the n others without returning to the home drawing: with a count of 5, draws
  // 1 to 4 differ and draw 5 repeats draw 1.
  return others[static_cast<std::size_t>((draw - 1) % n)];
}

std::optional<int> HomeFace::Reserved(int count) {
  if (count >= 2) return 0;
  return std::nullopt;
}

}  // namespace oskel::motion
