/*
 * Checks the cache and the bounded reader against real files, setting modification times by hand
 * so that the results do not depend on how fast the test runs.
 */
#include "engine/sources/pipeline/signature_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(SignatureCache, ServesWhileTimeAndSizeHold) {
  base::testing::ScratchFolder dir;
  SignatureCache<std::optional<std::string>> cache;
  const std::string path = dir.write("f", "abc");
  // A whole second: the Windows run time sets file times to the second only.
  const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path));
  fs::last_write_time(path, time);
  EXPECT_FALSE(cache.value(path));
  cache.store(std::nullopt, path);  // an absent value is cached too
  // The outer optional says whether an entry is valid and the inner one is the cached value, so a
  // stored "nothing" differs from a miss.
  ASSERT_TRUE(cache.value(path));
  EXPECT_EQ(*cache.value(path), std::nullopt);

  // The content changes but the size stays at three bytes and the time is put back, so the
  // signature still matches.
  dir.write("f", "xyz");
  fs::last_write_time(path, time);
  EXPECT_TRUE(cache.value(path));  // same size and time: not re-read
  dir.write("f", "xyzw");
  fs::last_write_time(path, time);
  EXPECT_FALSE(cache.value(path));  // size changed
  cache.store(std::string("w"), path);
  fs::last_write_time(path, time + std::chrono::seconds(1));
  EXPECT_FALSE(cache.value(path));  // same size, a new time

  fs::remove(path);
  EXPECT_FALSE(cache.value(path));
  // The entry stored for "w" is still in the map here, because value() reports a miss without
  // removing anything. Storing for a missing path erases it.
  cache.store(std::string("v"), path);
  EXPECT_FALSE(cache.entries.contains(path));
}

TEST(SignatureCache, TrimsToTheMostRecentlyModified) {
  base::testing::ScratchFolder dir;
  SignatureCache<int> cache;
  const auto base = fs::file_time_type::clock::now();
  // Gives each file a time one second after the previous one, so file number and age order agree.
  // The last file is written but not stored in the loop.
  for (int i = 0; i < 65; ++i) {
    const std::string path = dir.write("f" + std::to_string(i), "x");
    fs::last_write_time(path, base + std::chrono::seconds(i));
    if (i < 64) cache.store(i, path);
    if (i == 62) {
      EXPECT_EQ(cache.entries.size(), 63u);
    }
  }
  // Reaching the cap does not trim; only the next store does.
  EXPECT_EQ(cache.entries.size(), 64u);
  cache.store(64, dir / "f64");
  // Trimming 64 entries drops 64 - 32 = 32 of them, f0 to f31, and adding f64 to the 32 kept makes
  // 33.
  EXPECT_EQ(cache.entries.size(), 33u);
  EXPECT_FALSE(cache.entries.contains(dir / "f31"));
  EXPECT_TRUE(cache.entries.contains(dir / "f32"));
}

TEST(BoundedFileCache, ReadsUpToTheLimit) {
  base::testing::ScratchFolder dir;
  EXPECT_EQ(BoundedFileCache::readString(dir.write("ten", "0123456789"), 10), "0123456789");
  EXPECT_FALSE(BoundedFileCache::readString(dir.write("eleven", "0123456789a"), 10));
  EXPECT_FALSE(BoundedFileCache::readString(dir / "missing", 10));
  // The byte after \xC3 is not a continuation byte, so the text is not valid UTF-8 and is refused
  // even though it is within the limit.
  EXPECT_FALSE(BoundedFileCache::readString(dir.write("bad", "\xC3\x28"), 10));
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(dir / "ten", dir / "link"));
    EXPECT_FALSE(BoundedFileCache::readString(dir / "link", 10));
  }
}

}  // namespace
}  // namespace oskel::engine
