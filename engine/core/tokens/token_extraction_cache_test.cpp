#include "engine/core/tokens/token_extraction_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TokenExtractionCache::Entry entry(std::size_t events, std::int64_t input = 1) {
  TokenExtractionCache::Entry e;
  e.signature.dbInode = 7;
  e.signature.dbSize = 4096;
  for (std::size_t i = 0; i < events; ++i) {
    UsageEvent u;
    u.sessionID = "s";
    u.dedupKey = std::to_string(i);
    u.input = input;
    e.extraction.events.push_back(std::move(u));
  }
  return e;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TokenExtractionCache, WritesReadsAndPrunes) {
  base::testing::ScratchFolder folder;
  const std::string path = folder / "cache/devin-token-records-v1.json";
  {
    TokenExtractionCache cache(path);
    EXPECT_TRUE(cache.entries().empty());
    cache.store("/a", entry(2));
    cache.store("/big", entry(TokenExtractionCache::kMaxWrittenEvents + 1));
    cache.store("/edge", entry(TokenExtractionCache::kMaxWrittenEvents));
    cache.store("/gone", entry(1));
    EXPECT_TRUE(cache.persist({"/a", "/big", "/edge"}));
    EXPECT_EQ(cache.entries().size(), 3u);  // the big one stays in memory
  }
#ifndef _WIN32  // Windows keeps these files private through access lists, not mode bits.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  TokenExtractionCache loaded(path);
  EXPECT_EQ(loaded.entries().size(), 2u);
  ASSERT_TRUE(loaded.entryForRoot("/a"));
  EXPECT_EQ(*loaded.entryForRoot("/a"), entry(2));
  EXPECT_TRUE(loaded.entryForRoot("/edge"));
  EXPECT_FALSE(loaded.entryForRoot("/big"));

  EXPECT_TRUE(loaded.persist({}));
  EXPECT_EQ(Json::parse(read(path)), Json::parse(R"({"version":4,"entries":{}})"));

  TokenExtractionCache memoryOnly;
  memoryOnly.store("/a", entry(1));
  EXPECT_TRUE(memoryOnly.persist({}));
  EXPECT_EQ(memoryOnly.entries().size(), 1u);
}

// Roots that together pass what a file may hold: those that fit are written
// and read back after a restart, the rest stay in memory; before, the whole
// file was written past its limit and every root was read again.
TEST(TokenExtractionCache, WritesOnlyWhatItsReaderTakesBack) {
  base::testing::ScratchFolder folder;
  const std::string path = folder / "cache.json";
  TokenExtractionCache cache(path);
  // Each root takes some 1.45 MB: five fit in 8 MiB, the sixth does not.
  const std::set<std::string> roots{"/a", "/b", "/c", "/d", "/e", "/f", "/small"};
  for (const auto& root : roots)
    cache.store(root, entry(root == "/small" ? 3 : TokenExtractionCache::kMaxWrittenEvents / 4));
  ASSERT_TRUE(cache.persist(roots));
  EXPECT_EQ(cache.entries().size(), roots.size());
  const std::string written = read(path);
  EXPECT_LE(written.size(), TokenExtractionCache::kMaxFileBytes);

  TokenExtractionCache loaded(path);
  EXPECT_EQ(loaded.entries().size(), 6u) << written.size() << " bytes written";
  EXPECT_FALSE(loaded.entryForRoot("/f"));
  EXPECT_TRUE(loaded.entryForRoot("/small"));
  for (const auto& [root, e] : loaded.entries()) EXPECT_EQ(e, cache.entries().at(root)) << root;
}

TEST(TokenExtractionCache, RefusesBadFilesWhole) {
  base::testing::ScratchFolder folder;
  Json good = toJson(TokenExtractionCache::File{4, {{"/a", entry(1)}}});
  const auto loads = [&](const std::string& bytes) {
    return TokenExtractionCache(folder.write("c.json", bytes)).entries().size();
  };
  EXPECT_EQ(loads(good.dump()), 1u);
  for (int version : {3, 5}) {
    Json other = good;
    other["version"] = version;
    EXPECT_EQ(loads(other.dump()), 0u);
  }
  Json unsigned_ = good;
  unsigned_["entries"]["/b"] = good["entries"]["/a"];
  unsigned_["entries"]["/b"].erase("signature");
  EXPECT_EQ(loads(unsigned_.dump()), 0u);

  // Size limit: exactly 8 MiB is read, one byte more is not.
  std::string padded = good.dump();
  padded.resize(TokenExtractionCache::kMaxFileBytes, ' ');
  EXPECT_EQ(loads(padded), 1u);
  EXPECT_EQ(loads(padded + " "), 0u);

  // Defaults for the extraction's flags; an entry with a negative count is dropped alone.
  Json lean = good;
  lean["entries"]["/a"]["extraction"] = Json::parse(R"({"events":[]})");
  lean["entries"]["/neg"] = toJson(entry(1, -5));
  TokenExtractionCache leanCache(folder.write("c.json", lean.dump()));
  ASSERT_EQ(leanCache.entries().size(), 1u);
  EXPECT_EQ(leanCache.entries().at("/a").extraction, RootExtraction{});

  // Hostile nesting is refused, not recursed into.
  EXPECT_EQ(loads(std::string(100'000, '[')), 0u);
  fs::create_directory(folder / "fifo-free");
  EXPECT_EQ(TokenExtractionCache(folder / "fifo-free").entries().size(), 0u);
}

TEST(TokenExtractionCache, FailedWriteKeepsTheOldFile) {
  base::testing::ScratchFolder folder;
  // A folder where the file should be: the atomic replacement fails, and
  // nothing is written in its place.
  const std::string path = folder / "blocked";
  fs::create_directory(path);
  folder.write("blocked/keep", "x");
  TokenExtractionCache cache(path);
  cache.store("/a", entry(1));
  EXPECT_FALSE(cache.persist({"/a"}));
  EXPECT_EQ(read(path + "/keep"), "x");
  EXPECT_EQ(cache.entries().size(), 1u);
}

}  // namespace
}  // namespace oskel::engine
