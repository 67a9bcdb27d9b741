/*
 * Covers the symbol table and the pool in front of it: one copy per string, promotion from pooled
 * to interned, the trim, comparison of Unicode spellings and interning from several threads.
 * Sharing is checked by comparing addresses, not texts. Apart from the process-wide pool, each
 * test uses its own table, so symbol numbers start at 1.
 */
#include "engine/core/tokens/token_symbols.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace oskel::engine {
namespace {

TEST(TokenSymbols, SharingAndInterningKeepOneCopy) {
  TokenSymbols table;
  auto first = table.shared("session-a");
  auto again = table.shared(std::string("session-a"));
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(table.pooledCount(), 1);

  // Interning a pooled string promotes it without a second copy.
  const auto a = table.intern("session-a");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(table.pooledCount(), 0);
  EXPECT_EQ(table.resolve(a).get(), first.get());
  EXPECT_EQ(table.intern("b"), 2u);
  EXPECT_EQ(table.intern("session-a"), 1u);
  EXPECT_EQ(table.resolve(0), nullptr);
  EXPECT_EQ(table.resolve(99), nullptr);
}

TEST(TokenSymbols, TrimDropsOnlyPooledStrings) {
  TokenSymbols table;
  const auto kept = table.intern("kept");
  // Fills the pool exactly to the threshold. The limit is checked before a new string is added, so
  // the last of these does not trim yet.
  for (std::int64_t i = 0; i < TokenSymbols::kPooledTrimThreshold; ++i)
    (void)table.shared(std::to_string(i));
  EXPECT_EQ(table.pooledCount(), TokenSymbols::kPooledTrimThreshold);
  auto held = table.shared("0");  // already pooled: no trim yet
  (void)table.shared("new one");
  // "new one" found the count at the threshold, dropped the 200,000 pooled entries and then added
  // itself. With "kept" that leaves two entries.
  EXPECT_EQ(table.pooledCount(), 1);
  EXPECT_EQ(table.entryCount(), 2u);
  EXPECT_EQ(*table.resolve(kept), "kept");
  EXPECT_EQ(*held, "0");  // a caller's copy outlives the trim
}

TEST(TokenSymbols, EqualComparesCanonicalText) {
  TokenSymbols table;
  // The first spelling has é as one code point, U+00E9; the second has e followed by the combining
  // accent U+0301. They get separate symbols because interning compares bytes, and only `equal`
  // normalises.
  const auto precomposed = table.intern("caf\xC3\xA9");
  const auto decomposed = table.intern("cafe\xCC\x81");
  const auto other = table.intern("cafe");
  EXPECT_NE(precomposed, decomposed);
  EXPECT_TRUE(table.equal(precomposed, decomposed));
  EXPECT_TRUE(table.equal(other, other));
  EXPECT_FALSE(table.equal(precomposed, other));
  EXPECT_FALSE(table.equal(0, other));
}

TEST(TokenSymbols, ConcurrentInterningAgrees) {
  TokenSymbols table;
  std::vector<std::uint32_t> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) (void)table.intern("id-" + std::to_string(n));
      // Each thread writes its own element of a vector that no longer grows, so the writes need no
      // lock; the joins come before the reads.
      seen[i] = table.intern("id-42");
    });
  }
  for (auto& t : threads) t.join();
  for (auto s : seen) EXPECT_EQ(s, seen[0]);
  // Eight threads intern the same 200 names, and "id-42" is one of them, so no name may be stored
  // twice.
  EXPECT_EQ(table.entryCount(), 200u);
}

TEST(TokenStringPool, ForwardsOrKeepsOneString) {
  auto a = TokenStringPool::identifiers().shared("model-x");
  auto b = TokenStringPool::identifiers().shared("model-x");
  EXPECT_EQ(a.get(), b.get());

  TokenStringPool alone(nullptr);
  auto c = alone.shared("x");
  EXPECT_EQ(alone.shared("x").get(), c.get());
  (void)alone.shared("y");
  // "y" replaced the remembered string, so this "x" is a new copy. `c` still holds the first one,
  // so its address cannot be reused and the comparison means something.
  EXPECT_NE(alone.shared("x").get(), c.get());
  EXPECT_EQ(*c, "x");
}

}  // namespace
}  // namespace oskel::engine
