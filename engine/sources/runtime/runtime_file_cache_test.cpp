/*
 * Checks when the file cache calls its loader and what it stores afterwards. Real files supply the
 * stamps, except in the pruning test, which fills the map by hand. Call counts separate a
 * remembered value from a new load.
 */
#include "engine/sources/runtime/runtime_file_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::TailScratch;
using testing::writeFile;

// A loader that counts its calls and reads the file's bytes.
struct CountingLoader {
  int calls = 0;
  std::optional<std::string> operator()(const std::string& path) {
    ++calls;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(RuntimeFileCache, AnUnchangedFileIsLoadedOnceAndAChangedOneAgain) {
  TailScratch dir;
  const std::string path = dir / "a.json";
  writeFile(path, "one");
  RuntimeFileCache<std::string> cache;
  CountingLoader loader;
  // The cache calls its loader without arguments, so the lambda supplies the path. Capturing by
  // reference keeps the count in `loader`.
  auto load = [&] { return loader(path); };

  EXPECT_EQ(cache.value(path, load), "one");
  EXPECT_EQ(cache.value(path, load), "one");
  EXPECT_EQ(loader.calls, 1);

  // Same size, same second, replaced atomically: a new index, a new load.
  writeFile(dir / "aside", "two");
  fs::rename(dir / "aside", path);
  EXPECT_EQ(cache.value(path, load), "two");
  EXPECT_EQ(loader.calls, 2);
  EXPECT_EQ(cache.reads, 2);

  // A file that cannot be stamped is loaded on every call and never kept.
  fs::remove(path);
  EXPECT_EQ(cache.value(path, load), std::nullopt);
  // Even a successful load is not stored here, as there is no stamp to check it against later.
  EXPECT_EQ(cache.value(path, [] { return std::optional<std::string>("loaded"); }), "loaded");
  EXPECT_FALSE(cache.entries.contains(path));
}

TEST(RuntimeFileCache, AValueLoadedWhileTheFileChangesIsReturnedButNotKept) {
  TailScratch dir;
  const std::string path = dir / "a.json";
  writeFile(path, "old");
  RuntimeFileCache<std::string> cache;
  int calls = 0;
  auto racingLoad = [&] {
    ++calls;
    // The file is replaced inside the loader, thus between the two stamp reads. They differ, so
    // "old" reaches the caller but not the map.
    writeFile(dir / "aside", "new!");
    fs::rename(dir / "aside", path);
    return std::optional<std::string>("old");
  };
  EXPECT_EQ(cache.value(path, racingLoad), "old");
  EXPECT_TRUE(cache.entries.empty());
  // With nothing stored, the second call must load again, which brings the count to 2.
  EXPECT_EQ(cache.value(path,
                        [&] {
                          ++calls;
                          return std::optional<std::string>("new!");
                        }),
            "new!");
  EXPECT_EQ(calls, 2);
  // An absent result is passed through and not kept either.
  RuntimeFileCache<std::string> other;
  // This needs its own cache: the first one now holds "new!" for the path and would answer without
  // calling the loader.
  EXPECT_EQ(other.value(path, [] { return std::optional<std::string>(); }), std::nullopt);
  EXPECT_TRUE(other.entries.empty());
}

TEST(RuntimeFileCache, TheEntryAfterTheCapClearsTheMap) {
  TailScratch dir;
  RuntimeFileCache<int> cache;
  for (int i = 0; i <= 1024; ++i) {
    const std::string path = dir / ("f" + std::to_string(i));
    // The file must exist, since a path without a stamp is never stored and the map would stay
    // empty.
    writeFile(path, "x");
    cache.value(path, [&] { return std::optional<int>(i); });
  }
  ASSERT_EQ(cache.entries.size(), 1u) << "the 1,025th path found 1,024 and dropped them";
  EXPECT_TRUE(cache.entries.contains(dir / "f1024"));
}

TEST(RuntimeFileCache, RetainPrunesOnlyInsideTheFolder) {
  RuntimeFileCache<int> cache;
  // Pruning looks at paths only, so a default stamp serves for all entries and no files are
  // needed.
  RuntimeFileStamp stamp;
  for (const char* p : {"/A/x", "/A/y", "/A/sub/z", "/B/w", "/AB/v"}) cache.entries[p] = {stamp, 1};
  cache.retain({"/A/y"}, std::string("/A"));
  std::vector<std::string> kept;
  for (const auto& [path, entry] : cache.entries) kept.push_back(path);
  // "/AB/v" stays because it merely shares the letters of "/A". The expected order is the map's:
  // '/' sorts before 'B', so "/A/y" comes ahead of "/AB/v".
  EXPECT_EQ(kept, (std::vector<std::string>{"/A/y", "/AB/v", "/B/w"}));
  // Without a folder the set alone decides, so "/A/y" and "/AB/v" go as well.
  cache.retain({"/B/w"}, std::nullopt);
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_TRUE(cache.entries.contains("/B/w"));
}

}  // namespace
}  // namespace oskel::engine
