/*
 * Picks drawings for a team from an ordinal and a seed, with no stored state, so equal inputs give
 * equal picks. The first pick is the ordinal modulo the count; later ones index a list of the
 * other drawings that shuffledOthers mixes with SplitMix steps. Drawing and Drawings follow the
 * same rules and must change together.
 */
#include "motion/vocabulary/team_faces.h"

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

std::uint64_t TeamFaces::SplitMix(std::uint64_t& state) {
  return base::splitMix64(state);
}

namespace {

// The drawings other than home, in the order the team's later draws take them.
std::vector<int> shuffledOthers(int home, std::uint64_t seed, int count) {
  // Callers make sure count is at least 2 and home lies below it, so the list holds exactly n
  // entries.
  int n = count - 1;
  std::vector<int> others;
  others.reserve(static_cast<std::size_t>(n));
  for (int d = 0; d < count; ++d) {
    if (d != home) others.push_back(d);
  }
  std::uint64_t state = seed;
  // A Fisher-Yates shuffle from the back. With home 1, count 4 and seed 0, {0, 2, 3} swaps places
  // 2 and 1, then 1 and 0, giving {3, 0, 2}. Changing the loop order would change the picks for
  // existing seeds.
  for (int j = n - 1; j >= 1; --j) {
    std::uint64_t k = TeamFaces::SplitMix(state) % static_cast<std::uint64_t>(j + 1);
    std::swap(others[static_cast<std::size_t>(j)], others[static_cast<std::size_t>(k)]);
  }
  return others;
}

}  // namespace

int TeamFaces::Drawing(std::uint64_t ordinal, std::uint64_t seed, int draw, int count) {
  if (count <= 0) return 0;
  // The remainder is taken in 64 bits before narrowing, so ordinals too large for an int still
  // work.
  auto home = static_cast<int>(ordinal % static_cast<std::uint64_t>(count));
  if (draw <= 0 || count < 2) return home;
  std::vector<int> others = shuffledOthers(home, seed, count);
  return others[static_cast<std::size_t>((draw - 1) % (count - 1))];
}

std::vector<int> TeamFaces::Drawings(std::uint64_t ordinal, std::uint64_t seed, int n, int count) {
  std::vector<int> out;
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n));
  if (count <= 0) {
    out.assign(static_cast<std::size_t>(n), 0);
    return out;
  }
  auto home = static_cast<int>(ordinal % static_cast<std::uint64_t>(count));
  out.push_back(home);
  if (count < 2) {
    out.resize(static_cast<std::size_t>(n), home);
    return out;
  }
  std::vector<int> others = shuffledOthers(home, seed, count);
  for (int draw = 1; draw < n; ++draw)
    out.push_back(others[static_cast<std::size_t>((draw - 1) % (count - 1))]);
  return out;
}

std::optional<int> HomeFace::Reserved(int count) {
  // Face 0 is a real answer, so callers must test whether a value is present, not whether it is
  // zero.
  if (count >= 2) return 0;
  return std::nullopt;
}

}  // namespace oskel::motion
