/*
 * Runs the cache on real scratch folders; the expiry test passes made-up times and so needs no
 * waiting. The listings counter tells a remembered answer from a new attempt, and the entries map
 * shows what was kept.
 */
#include "engine/sources/runtime/runtime_directory_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using testing::TailScratch;
using testing::writeFile;

// Directory order is not specified, so names are compared sorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(RuntimeDirectoryCache, ListingsLiveSixtySecondsWhileTheFolderIsUnchanged) {
  TailScratch dir;
  writeFile(dir / "a.json", "{}");
  writeFile(dir / ".hidden", "");
  RuntimeDirectoryCache cache;
  const auto& fm = FileSystemFacade::standard();
  const base::Instant t0 = base::Instant::fromUnixSeconds(1'700'000'000);

  auto first = cache.names(dir.path(), fm, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(sorted(*first), (std::vector<std::string>{".hidden", "a.json"}));
  EXPECT_EQ(cache.names(dir.path(), fm, t0 + 59.9), first);
  EXPECT_EQ(cache.listings, 1);
  // The lifetime bound is exclusive: an age of 59.9 s is still a hit, 60 s is not. The new listing
  // is dated t0 + 60.
  cache.names(dir.path(), fm, t0 + 60);
  EXPECT_EQ(cache.listings, 2);
  // A listing dated after the scan's time (the clock went back) is stale.
  cache.names(dir.path(), fm, t0 + 30);
  EXPECT_EQ(cache.listings, 3);

  // A new entry changes the folder's stamp.
  writeFile(dir / "b.json", "{}");
  // The last listing is only one second old, so the changed stamp alone forces this one.
  auto grown = cache.names(dir.path(), fm, t0 + 31);
  EXPECT_EQ(cache.listings, 4);
  EXPECT_EQ(grown->size(), 3u);
}

TEST(RuntimeDirectoryCache, AFolderThatCannotBeListedIsAbsentAndNotKept) {
  TailScratch dir;
  writeFile(dir / "file", "x");
  RuntimeDirectoryCache cache;
  const auto now = base::now();
  EXPECT_FALSE(cache.names(dir / "missing", FileSystemFacade::standard(), now));
  EXPECT_FALSE(cache.names(dir / "file", FileSystemFacade::standard(), now));
  EXPECT_TRUE(cache.entries.empty());
  // Failed attempts are counted too.
  EXPECT_EQ(cache.listings, 2);
}

TEST(RuntimeDirectoryCache, TheFolderAfterTheCapClearsTheMap) {
  TailScratch dir;
  RuntimeDirectoryCache cache;
  const auto now = base::now();
  // This makes 129 folders: the last finds 128 entries, clears them and is stored alone. The
  // shared `now` keeps expiry out of it.
  for (int i = 0; i <= 128; ++i) {
    std::filesystem::create_directories(dir / ("d" + std::to_string(i)));
    ASSERT_TRUE(cache.names(dir / ("d" + std::to_string(i)), FileSystemFacade::standard(), now));
  }
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_TRUE(cache.entries.contains(dir / "d128"));
}

}  // namespace
}  // namespace oskel::engine
