/*
 * Checks the scan budget's arithmetic, the folder listing cache and the path cache, the last two
 * each through a single cache object whose state carries from one call to the next. The listing
 * test works on real scratch folders and reads the enumeration count to tell a stored answer from
 * a fresh one, so the order of its calls matters.
 */
#include "engine/core/tokens/token_scan_budget.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

TEST(TokenScanBudget, SharesOutBytesAndFiles) {
  TokenScanBudget budget{1000, 2};
  EXPECT_EQ(budget.admit(500, 100), 100);
  EXPECT_EQ(budget.bytesLeft, 900);
  EXPECT_EQ(budget.filesLeft, 1);
  // A negative pending size is granted as zero bytes, not refused, so bytesLeft stays at 900.
  EXPECT_EQ(budget.admit(-5, 100), 0);  // still uses a file
  EXPECT_EQ(budget.filesLeft, 0);
  EXPECT_FALSE(budget.admit(10, 100));
  // admitMore does not look at the file allowance, which is already 0 here.
  EXPECT_EQ(budget.admitMore(2000, 0), 1);  // a share limit below 2 is one byte
  TokenScanBudget spent{0, 5};
  // Files remain but no bytes do, and either one at zero refuses the file.
  EXPECT_FALSE(spent.admit(10, 10));
  EXPECT_EQ(spent.admitMore(10, 10), 0);
}

TEST(TokenDirListingCache, ListsOnlyWhenTheFolderChanged) {
  base::testing::ScratchFolder folder;
  for (const char* name : {"a.jsonl", "b.json", "c"}) folder.write(name, "x");
  std::filesystem::create_directory(folder / "sub");
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    ASSERT_TRUE(base::testing::createSymbolicLink(folder / "sub", folder / "link", true));
  }
  TokenDirListingCache cache;
  const auto& fs = FileSystemFacade::standard();

  // With links there are exactly five entries (three files, "sub" and "link"), so reaching the
  // limit without passing it still counts as complete.
  auto full = cache.listing(folder.path(), 5, fs);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->complete);
  EXPECT_EQ(full->dirs.size(), 1u);  // the link to a folder is no folder of its own
  EXPECT_EQ(full->files.size(), links ? 4u : 3u);
  for (const auto& f : full->files) {
    if (f.name == "a.jsonl") {
      EXPECT_EQ(f.stem + "|" + f.ext, "a|jsonl");
    }
  }

  base::testing::ScratchFolder other;
  for (const char* name : {"1", "2", "3"}) other.write(name, "x");
  auto cut = cache.listing(other.path(), 2, fs);
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->complete);
  EXPECT_EQ(cut->files.size(), 2u);
  // The pointers are compared: a larger limit alone does not cause a new enumeration, so the cut
  // listing comes back.
  EXPECT_EQ(cache.listing(other.path(), 10, fs), cut);  // unchanged folder: the stored listing
  EXPECT_EQ(cache.enumerationCount(), 2);

  EXPECT_FALSE(cache.listing(folder / "link", 10, fs));
  EXPECT_FALSE(cache.listing(folder / "a.jsonl", 10, fs));
  EXPECT_EQ(cache.listing(other.path(), 3, fs)->complete, false);
  // Dropping the entries forces a third enumeration, and three files now fit the limit of 3.
  cache.keepOnly({});
  EXPECT_TRUE(cache.listing(other.path(), 3, fs)->complete);
  EXPECT_EQ(cache.enumerationCount(), 3);
}

TEST(TokenPathCache, Standardizes) {
  TokenPathCache cache;
  EXPECT_EQ(cache.standardizedPath("/a/./b/../c"), "/a/c");
  EXPECT_EQ(cache.standardizedPath("/a/./b/../c"), "/a/c");
}

}  // namespace
}  // namespace oskel::engine
