/*
 * Plays the caller's part for `FlatIndex`: a value is appended exactly when `findOrAdd` answers
 * `kAbsent`, which keeps entry numbers equal to vector positions.
 */
#include "engine/core/tokens/flat_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace oskel::engine {
namespace {

// Far past the room it was made with, and with hashes that share their
// slot bits or their whole value, every entry keeps its number.
TEST(FlatIndex, GrowsPastItsRoomAndKeepsEveryEntry) {
  struct Case {
    const char* name;
    std::size_t (*hash)(std::uint64_t);
  };
  const Case cases[] = {
      {"spread",
       [](std::uint64_t v) { return static_cast<std::size_t>(v * 0x9E3779B97F4A7C15ULL); }},
      {"same slot bits", [](std::uint64_t v) { return static_cast<std::size_t>(v << 40); }},
      {"one hash for all", [](std::uint64_t) { return std::size_t{42}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With one hash for all, slot and tag match everywhere, so adding 300 values already takes
    // 44,850 comparisons.
    const std::uint64_t count = c.hash(1) == c.hash(2) ? 300 : 20'000;
    // Room for 1 still gives 16 slots; the ninth entry causes the first growth, since 9 * 2 > 16.
    FlatIndex index(1);
    std::vector<std::uint64_t> values;
    const auto add = [&](std::uint64_t v) {
      const std::uint32_t found =
          index.findOrAdd(c.hash(v), [&](std::uint32_t i) { return values[i] == v; });
      if (found == FlatIndex::kAbsent) values.push_back(v);
      return found;
    };
    for (std::uint64_t v = 0; v < count; ++v) ASSERT_EQ(add(v * 7), FlatIndex::kAbsent);
    ASSERT_EQ(index.size(), count);
    for (std::uint64_t v = 0; v < count; ++v) {
      ASSERT_EQ(add(v * 7), v);
      ASSERT_EQ(index.find(c.hash(v * 7), [&](std::uint32_t i) { return values[i] == v * 7; }), v);
    }
    // Only multiples of 7 were added, so 3 is absent even where its hash equals theirs.
    EXPECT_EQ(index.find(c.hash(3), [&](std::uint32_t i) { return values[i] == 3; }),
              FlatIndex::kAbsent);
    EXPECT_EQ(index.size(), count);
  }
}

}  // namespace
}  // namespace oskel::engine
