/*
 * Drives the history store against real files in a fixture folder and checks its lazy opening, its
 * refusal of unfit files, the joining and clipping of observation spans, and the archive file-name
 * test. Store calls that may reach SQLite run inside onWorker, because the store refuses to open
 * on the main thread. The usual path is observe, then flush on a worker, then a look at
 * persistence(), at the file through a separate HistoryDatabase, or at a reopened store.
 */
#include "engine/core/history/engine_history_store.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
}
#endif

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
  // The refusal above is not remembered as a failed open: the same store opens here once it is
  // called from a worker.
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
  for (const auto& c : testing::hostileHistoryFiles()) {
    HistoryFixture f;
    c.prepare(f);
    // Taken before the store runs, so a repair, migration or truncation by the store would show as
    // a difference.
    std::string before = testing::fileBytes(f.file);
    f.store->observe(Instant{5});
    onWorker([&] { f.store->flush(); });
    auto state = f.store->persistence();
    // The flush caught the opening's error and shows it as not persisted.
    EXPECT_TRUE(state.reason.ends_with(c.reason)) << c.name << ": " << state.reason;
    EXPECT_TRUE(testing::fileBytes(f.file) == before) << c.name;
    // Later calls do not try again: they are told the history is
    // unavailable, with the first reason, and keep answering from memory.
    onWorker([&] { f.store->flush(); });
    // The second reason wraps the first: "History SQLite newer schema 4 failed (1)" becomes
    // "History SQLite unavailable: History SQLite newer schema 4 failed (1) failed (21)".
    EXPECT_EQ(f.store->persistence().reason,
              "History SQLite unavailable: " + state.reason + " failed (21)")
        << c.name;
    auto covered = onWorker([&] { return f.store->coverage({Instant{0}, 10}); });
    EXPECT_EQ(covered, (std::vector<TimeInterval>{{Instant{5}, 0}})) << c.name;
    testing::restoreHistoryFolder(f);
  }
}

TEST(EngineHistoryStoreTest, AfterAFailedOpenLaterCallsAreToldTheHistoryIsUnavailable) {
  HistoryFixture f;
  // The messages below belong to the newer-schema case, so it has to stay first in
  // hostileHistoryFiles().
  testing::hostileHistoryFiles().front().prepare(f);  // a newer schema
  const std::string first = "History SQLite newer schema 4 failed (1)";
  // Catches on the worker and returns the error as a value, so that code, operation and
  // description can be checked here; nullopt means the import did not throw.
  auto attempt = [&] {
    return onWorker([&]() -> std::optional<HistoryDatabaseError> {
      try {
        f.store->importCoverage({{Instant{5}, 1}}, "legacy-observation");
      } catch (const HistoryDatabaseError& e) {
        return e;
      }
      return std::nullopt;
    });
  };
  auto opening = attempt();
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->code(), 1);
  EXPECT_EQ(opening->description(), first);
  EXPECT_EQ(f.store->persistence(), EngineHistoryStore::Persistence::unavailable(first));

  // Two rounds show that the text does not grow: code 21 wraps the first failure once, not the
  // previous wrapper, and persistence() keeps the bare first reason.
  for (int call = 0; call < 2; ++call) {
    auto later = attempt();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->code(), 21);
    EXPECT_EQ(later->operation(), "unavailable: " + first);
    EXPECT_EQ(later->description(), "History SQLite unavailable: " + first + " failed (21)");
    EXPECT_EQ(f.store->persistence(), EngineHistoryStore::Persistence::unavailable(first));
  }
}

#ifndef _WIN32
// A FIFO where the file or a sidecar belongs is refused before anything opens it: opening or
// reading one with no writer would hold the store's worker forever.
TEST(EngineHistoryStoreTest, AFifoInPlaceOfTheFileIsRefusedWithoutBlocking) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    HistoryFixture f;
    fs::create_directories(f.folder / "Engine");
    ASSERT_EQ(::mkfifo((f.file + suffix).c_str(), 0600), 0);
    f.store->observe(Instant{5});
    onWorker([&] { f.store->flush(); });
    auto state = f.store->persistence();
    // Said in words, as the other refusals are: what stands there.
    EXPECT_TRUE(state.reason.ends_with("not a regular file failed (14): " + f.file + suffix +
                                       " is a FIFO (named pipe)"))
        << state.reason;
    EXPECT_TRUE(fs::is_fifo(f.file + suffix)) << suffix;
  }
}
#endif

TEST(EngineHistoryStoreTest, ObservationsJoinWithinNinetySecondsAndReadBackExactly) {
  HistoryFixture f;
  // The fraction is finer than a microsecond, so an exact match after reopening shows that the
  // stored value is not cut to whole microseconds.
  Instant t0{800000000.123456789};
  f.store->observe(t0);
  f.store->observe(t0 + 60);
  f.store->observe(t0 + 200);
  f.store->observe(t0 + 100);  // back in time: ignored
  TimeInterval all{t0 - 10, 1000};
  // t0+60 is 60 s after t0 and extends the first span; t0+200 comes 140 s later, over the 90 s
  // limit, and starts a zero-length one.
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
  // The first span ends at 300 and the next begins at 390: a gap of exactly 90 s still joins,
  // while 391 in the next check leaves 91 s and two spans.
  EXPECT_EQ(merge({{Instant{0}, 300}, {Instant{390}, 210}}, day),
            (std::vector<I>{{Instant{0}, 600}}));
  EXPECT_EQ(merge({{Instant{0}, 300}, {Instant{391}, 209}}, day).size(), 2u);
  EXPECT_EQ(merge({{Instant{300}, 300}, {Instant{0}, 1200}}, day),
            (std::vector<I>{{Instant{0}, 1200}}));
  EXPECT_EQ(merge({{Instant{0}, 1200}}, {Instant{600}, 3000}),
            (std::vector<I>{{Instant{600}, 600}}));
  // Touching the window's edge counts: a span ending at 600 leaves a zero-length piece in a window
  // that begins there; one that ends before the window leaves nothing.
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
  // 50 s after the last one, so the two form a single span from -500 to -450, wholly before the
  // clear time.
  later->observe(Instant{-450});
  onWorker([&] {
    later->flush();
    // Runs from -30 to 30 and is cut to 0 to 30. Instant 0 is Unix second 978307200, which gives
    // the microsecond bounds in the span key below.
    later->importCoverage({{Instant{-30}, 60}}, "legacy-observation");
  });
  EXPECT_EQ(testing::countRows(
                f.file, "SELECT count(*) FROM observation_spans WHERE start_us < 978307200000000"),
            0);
  EXPECT_EQ(testing::countRows(f.file,
                               "SELECT count(*) FROM observation_spans WHERE span_key="
                               "'legacy-observation:978307200000000:978307230000000'"),
            1);
}

TEST(EngineHistoryStoreTest, ArchiveDayFileNames) {
  // Only the shape counts: digits, dashes, length and lower-case extension. Month 13 and day 45
  // pass, a one-digit month fails, and leading folders are ignored.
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
