#include "engine/core/tokens/token_extraction_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/json_writer.h"
#include "base/scratch_folder.h"
#include "engine/core/access/scan_work.h"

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

// Entries are written as the JSON writer writes their tree, byte for byte,
// every optional member present or absent and texts that need escaping;
// they read back the same, and so does a file in any other form the tree
// reading takes (nulls, whole numbers with a fraction, unknown or repeated
// names).
TEST(TokenExtractionCache, WritesTheTreesBytesAndReadsEveryForm) {
  base::testing::ScratchFolder folder;
  const std::string path = folder / "c.json";
  TokenExtractionCache::Entry full = entry(2);
  full.signature = {UINT64_MAX, 5, -7, 3, 9, 11, 1ULL << 63, true};
  UsageEvent& e = full.extraction.events[0];
  e.sessionID = "s\"\\\n\xC3\xA9/";
  e.output = 2;
  e.reasoning = 0;
  e.cacheRead = 0;
  e.cacheWrite = INT64_MAX;
  e.total = 1;
  e.eventAt = Instant{757'382'400.125};
  e.model.providerID = SharedText("p");
  e.model.modelID = SharedText("m\x01");
  e.hourlyBasis = OutputTimestampBasis::nodeCreatedFallback;
  full.extraction.events[1].eventAt = Instant{-3};
  RootExtraction::AggregateSession a;
  a.sessionID = "agg";
  a.totals.input = 4;
  a.totals.cacheWrite1h = 1;
  a.lastEventAt = Instant{1.5};
  full.extraction.aggregateSessions = {a, RootExtraction::AggregateSession{}};
  full.extraction.malformedRows = 3;
  full.extraction.truncated = full.extraction.unverified = true;
  const TokenExtractionCache::File file{4, {{"/a", full}, {"/b\xE2\x82\xAC", entry(0)}}};
  {
    TokenExtractionCache cache(path);
    for (const auto& [root, v] : file.entries) cache.store(root, v);
    ASSERT_TRUE(cache.persist({"/a", "/b\xE2\x82\xAC"}));
  }
  EXPECT_EQ(read(path), *base::writeJson(toJson(file)));
  EXPECT_EQ(TokenExtractionCache(path).entries(), file.entries);

  Json tree = toJson(file);
  Json& first = tree["entries"]["/a"]["extraction"]["events"][0];
  first["reasoning"] = nullptr;
  first["output"] = 2.0;
  first["later"] = "unknown";
  tree["entries"]["/a"]["extraction"]["aggregateSessions"][1]["lastEventAt"] = nullptr;
  tree["note"] = true;
  std::string text = tree.dump();
  text.insert(text.size() - 1, R"(,"version":4)");  // given twice, the last is kept
  auto expected = file.entries;
  expected.at("/a").extraction.events[0].reasoning.reset();
  EXPECT_EQ(TokenExtractionCache(folder.write("other.json", text)).entries(), expected);
}

// A restart that finds every root it wrote as it was writes nothing, even
// with roots beside them the file has no room for; a changed or dropped
// root, or one that now fits, is written.
TEST(TokenExtractionCache, WritesOnlyWhatChanged) {
  base::testing::ScratchFolder folder;
  const std::string path = folder / "cache.json";
  const auto big = entry(TokenExtractionCache::kMaxWrittenEvents / 4);  // some 1.45 MB each
  const std::set<std::string> roots{"/a", "/b", "/c", "/d", "/e", "/f"};
  {
    TokenExtractionCache cache(path);
    for (const auto& root : roots) cache.store(root, big);
    ASSERT_TRUE(cache.persist(roots));
  }
  struct Case {
    const char* what;
    std::function<void(TokenExtractionCache&)> change;
    std::set<std::string> keep;
    std::int64_t writes;
  } cases[] = {
      {"the left-out root read again", [&](auto& c) { c.store("/f", big); }, roots, 0},
      {"a written root changed", [&](auto& c) { c.store("/a", entry(3)); }, roots, 1},
      {"a written root dropped", [](auto&) {}, {"/a", "/b", "/c", "/d", "/f"}, 1},
      {"a small new root", [](auto& c) { c.store("/g", entry(2)); }, {"/a", "/g"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = read(path);
    TokenExtractionCache cache(path);
    c.change(cache);
    const auto work = ScanWork::capture([&] { EXPECT_TRUE(cache.persist(c.keep)); });
    EXPECT_EQ(work.cacheWrites, c.writes);
    if (c.writes == 0) {
      EXPECT_EQ(read(path), before);
    }
    const TokenExtractionCache loaded(path);
    for (const auto& [root, v] : loaded.entries()) EXPECT_EQ(v, cache.entries().at(root)) << root;
  }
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
