#include "engine/core/history/engine_history_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "base/file_io.h"
#include "base/test_platform.h"
#include "engine/core/history/history_schema.h"
#include "engine/core/history/history_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using testing::HistoryFixture;
using testing::onWorker;
using Kind = EngineHistoryStore::Persistence::Kind;

#ifndef _WIN32
// Windows keeps the store private through its access list, not mode bits.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}
#endif

std::string bytesOf(const std::string& path) {
  auto r = base::readFileLimited(path, 1 << 24);
  return r.ok() ? *r : std::string();
}

TEST(EngineHistoryStoreTest, OpensLazilyOnWorkersIntoAPrivateFolder) {
  HistoryFixture disabled(std::nullopt, std::nullopt, false);
  onWorker([&] { disabled.store->flush(); });
  EXPECT_EQ(disabled.store->persistence().kind, Kind::disabled);
  EXPECT_EQ(disabled.store->ioStatementCount(), 0);
  EXPECT_FALSE(fs::exists(disabled.folder / "Engine"));
  EXPECT_TRUE(onWorker([&] { return disabled.store->coverage({Instant{0}, 1e9}); }).empty());

  HistoryFixture f;
  EXPECT_EQ(f.store->persistence().kind, Kind::pending);
  f.store->observe(Instant{100});
  f.store->flush();  // the main thread is refused and leaves the store openable
  EXPECT_EQ(f.store->persistence(), EngineHistoryStore::Persistence::notPersisted(
                                        "History SQLite main-thread access failed (21)"));
  onWorker([&] { f.store->flush(); });
  EXPECT_EQ(f.store->persistence().kind, Kind::persisted);
#ifndef _WIN32
  EXPECT_EQ(modeOf(f.folder / "Engine"), 0700u);
  EXPECT_EQ(modeOf(f.file), 0600u);
#endif
  EXPECT_GT(f.store->ioStatementCount(), 0);
  HistoryDatabase check(f.file, true);
  EXPECT_EQ(HistorySchema::version(check), 3);
  EXPECT_EQ(check.query("PRAGMA journal_mode")[0][0], HistorySQLValue::text("wal"));
}

// Files the store cannot vouch for leave it unavailable, untouched, for good.
TEST(EngineHistoryStoreTest, HostileFilesLeaveTheHistoryUnavailableAndUntouched) {
  struct Case {
    const char* name;
    std::function<void(HistoryFixture&)> prepare;
    std::string reason;  // how the reason ends
  };
  auto makeFile = [](HistoryFixture& f, const std::function<void(HistoryDatabase&)>& edit) {
    fs::create_directories(f.folder / "Engine");
    HistoryDatabase db(f.file, false);
    HistorySchema::migrate(db);
    edit(db);
  };
  std::vector<Case> cases = {
      {"newer schema", [&](HistoryFixture& f) { makeFile(f, [](HistoryDatabase& db) { db.execute("PRAGMA user_version=4"); }); },
       "History SQLite newer schema 4 failed (1)"},
      {"foreign contract",
       [&](HistoryFixture& f) {
         makeFile(f, [](HistoryDatabase& db) { db.execute("UPDATE metadata SET value='2' WHERE key='contract_version'"); });
       },
       "History SQLite unsupported metadata contract_version failed (1)"},
      {"linked wal",
       [&](HistoryFixture& f) {
         makeFile(f, [](HistoryDatabase&) {});
         ASSERT_TRUE(base::testing::createSymbolicLink(f.folder / "elsewhere", f.file + "-wal"));
       },
       "History SQLite symlink path failed (3)"},
      {"linked folder",
       [&](HistoryFixture& f) {
         fs::create_directories(f.folder / "real");
         ASSERT_TRUE(base::testing::createSymbolicLink(f.folder / "real", f.folder / "Engine", true));
       },
       "History SQLite symlink path failed (3)"},
      {"corrupt page",
       [&](HistoryFixture& f) {
         makeFile(f, [](HistoryDatabase& db) {
           db.execute("INSERT INTO metadata VALUES ('filler', hex(randomblob(20000)))");
         });
         std::fstream io(f.file, std::ios::in | std::ios::out | std::ios::binary);
         // Every page after the first gets a header no b-tree page has.
         for (std::streamoff page = 1; page < 8; ++page) {
           io.seekp(page * 4096);
           io.write("\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 8);
         }
       },
       // Which check meets the damage first decides the operation; the code is SQLite's "corrupt".
       "failed (11)"},
      {"read-only folder",
       [&](HistoryFixture& f) {
         fs::create_directories(f.folder / "Engine");
         fs::permissions(f.folder / "Engine", fs::perms::owner_read | fs::perms::owner_exec);
       },
       "History SQLite read-only directory failed (8)"},
  };
  for (const auto& c : cases) {
    const std::string_view name = c.name;
    if (name.starts_with("linked") && !base::testing::symbolicLinksWork()) continue;
#ifdef _WIN32
    if (name == "read-only folder") continue;  // a Windows folder's read-only mark does not stop writes
#endif
    HistoryFixture f;
    c.prepare(f);
    std::string before = bytesOf(f.file);
    f.store->observe(Instant{5});
    onWorker([&] { f.store->flush(); });
    auto state = f.store->persistence();
    // The flush caught the opening's error and shows it as not persisted.
    EXPECT_TRUE(state.reason.ends_with(c.reason)) << c.name << ": " << state.reason;
    EXPECT_TRUE(bytesOf(f.file) == before) << c.name;
    // Later calls do not try again and keep answering from memory.
    onWorker([&] { f.store->flush(); });
    EXPECT_EQ(f.store->persistence().reason, "History SQLite unavailable: " + state.reason + " failed (21)") << c.name;
    auto covered = onWorker([&] { return f.store->coverage({Instant{0}, 10}); });
    EXPECT_EQ(covered, (std::vector<TimeInterval>{{Instant{5}, 0}})) << c.name;
    fs::permissions(f.folder / "Engine", fs::perms::owner_all, fs::perm_options::replace);
  }
}

TEST(EngineHistoryStoreTest, ObservationsJoinWithinNinetySecondsAndReadBackExactly) {
  HistoryFixture f;
  Instant t0{800000000.123456789};
  f.store->observe(t0);
  f.store->observe(t0 + 60);
  f.store->observe(t0 + 200);
  f.store->observe(t0 + 100);  // back in time: ignored
  TimeInterval all{t0 - 10, 1000};
  auto expected = std::vector<TimeInterval>{{t0, 60}, {t0 + 200, 0}};
  EXPECT_EQ(onWorker([&] { return f.store->coverage(all); }), expected);
  onWorker([&] { f.store->flush(); });
  auto later = f.reopen();
  EXPECT_EQ(onWorker([&] { return later->coverage(all); }), expected);
  EXPECT_EQ(testing::countRows(f.file, "SELECT count(*) FROM observation_spans"), 2);
}

TEST(EngineHistoryStoreTest, CoverageMergeRules) {
  using I = TimeInterval;
  auto merge = EngineHistoryStore::compatibilityCoverage;
  I day{Instant{0}, 100000};
  EXPECT_EQ(merge({{Instant{0}, 300}, {Instant{390}, 210}}, day), (std::vector<I>{{Instant{0}, 600}}));
  EXPECT_EQ(merge({{Instant{0}, 300}, {Instant{391}, 209}}, day).size(), 2u);
  EXPECT_EQ(merge({{Instant{300}, 300}, {Instant{0}, 1200}}, day), (std::vector<I>{{Instant{0}, 1200}}));
  EXPECT_EQ(merge({{Instant{0}, 1200}}, {Instant{600}, 3000}), (std::vector<I>{{Instant{600}, 600}}));
  EXPECT_EQ(merge({{Instant{0}, 600}}, {Instant{600}, 60}), (std::vector<I>{{Instant{600}, 0}}));
  EXPECT_TRUE(merge({{Instant{0}, 10}}, {Instant{20}, 60}).empty());
}

TEST(EngineHistoryStoreTest, ClearTimeSurvivesRestartsAndClipsSpans) {
  HistoryFixture f;
  onWorker([&] {
    f.store->flush();
    f.store->observe(Instant{1});
    f.store->flush();
  });
  {
    HistoryDatabase db(f.file, false);
    db.execute("INSERT INTO metadata VALUES ('session_history_cleared_at','0')");
  }
  auto later = f.reopen();
  // Spans that end at or before the clear time are not written.
  later->observe(Instant{-500});
  later->observe(Instant{-450});
  onWorker([&] {
    later->flush();
    later->importCoverage({{Instant{-30}, 60}}, "legacy-observation");
  });
  EXPECT_EQ(testing::countRows(f.file, "SELECT count(*) FROM observation_spans WHERE start_us < 978307200000000"), 0);
  EXPECT_EQ(testing::countRows(f.file, "SELECT count(*) FROM observation_spans WHERE span_key="
                                       "'legacy-observation:978307200000000:978307230000000'"),
            1);
}

TEST(EngineHistoryStoreTest, ArchiveDayFileNames) {
  for (auto [name, day] : std::vector<std::pair<const char*, bool>>{{"/a/2024-05-31.json", true},
                                                                     {"2024-13-45.json", true},
                                                                     {"2024-5-31.json", false},
                                                                     {"2024-05-31.JSON", false},
                                                                     {"2024_05_31.json", false},
                                                                     {"notes.json", false}}) {
    EXPECT_EQ(EngineHistoryStore::isArchiveDayFile(name), day) << name;
  }
}

}  // namespace
}  // namespace oskel::engine
