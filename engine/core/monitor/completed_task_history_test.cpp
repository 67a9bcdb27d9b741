/*
 * Checks which finished tasks the history keeps and in what order, how it indexes run keys, when
 * it writes its file and what it accepts on loading. Time is passed in as small numbers, so no
 * test has to wait. Destroying a history writes what is still pending, which is why several
 * writers live in an inner scope that closes before the file is looked at. Histories opened just
 * to read a file back are read-only, so the check cannot change it.
 */
#include "engine/core/monitor/completed_task_history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// Carries no observed run, so it counts as legacy unless its id starts with "observed|". Without
// `ended`, the history orders and expires it by `observed`.
CompletedAgentTask task(std::string id, std::optional<double> ended, double observed = 0) {
  CompletedAgentTask t;
  t.id = std::move(id);
  t.row.id = "row-" + t.id;
  t.row.projectName = "p";
  if (ended) t.endedAt = Instant{*ended};
  t.observedAt = Instant{observed};
  return t;
}

// The key in row.observed is used before the id is looked at, so the id and the key may differ.
CompletedAgentTask observedTask(std::string id, std::string runKey, double ended) {
  auto t = task(std::move(id), ended, ended);
  ObservedRunFacts f;
  f.runKey = std::move(runKey);
  f.runID = "run";
  f.sourceRoot = "/r";
  t.row.observed = f;
  return t;
}

std::vector<std::string> ids(const std::vector<CompletedAgentTask>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

// Gives each test a folder named after it, removed beforehand too, so that a file left by an
// interrupted run is not loaded. The folder is not created here: the history makes it when it
// writes, but a test that writes the file itself has to create it first.
class MonitorHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("oskel-history-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file() const { return (dir_ / "history.json").string(); }
  std::vector<std::string> messages;
  std::function<void(const std::string&)> logger() {
    return [this](const std::string& m) { messages.push_back(m); };
  }
  fs::path dir_;
};

TEST_F(MonitorHistoryTest, WindowOrderAndReferenceTime) {
  CompletedTaskHistory h(std::nullopt);
  const double now = 200000;
  // The window starts at 200000 - 86400 = 113600, exactly this task's end, and only earlier times
  // are dropped. Half a second later the start is 113600.5 and the task goes.
  h.record(task("exactly-a-day", now - 86400), Instant{now});
  h.record(task("b-same-time", now - 10), Instant{now});
  // Recorded after b but listed before it: with equal times the id decides.
  h.record(task("a-same-time", now - 10), Instant{now});
  h.record(task("no-end-uses-observed", std::nullopt, now - 5), Instant{now});
  EXPECT_EQ(ids(h.entries(Instant{now})),
            (std::vector<std::string>{"no-end-uses-observed", "a-same-time", "b-same-time",
                                      "exactly-a-day"}));
  EXPECT_EQ(ids(h.entries(Instant{now + 0.5})).size(), 3u);  // 86400.5 s old: gone
}

TEST_F(MonitorHistoryTest, CapDropsTheOldestAndItsRunKey) {
  CompletedTaskHistory h(std::nullopt, 3000);
  const double now = 100000;
  h.record(observedTask("observed|oldest", "oldest", now - 5000), Instant{now});
  // These end between 99870.01 and 99900, all later than the 95000 of "oldest". The last of them
  // makes 3001 records, so the cut to 3000 removes "oldest" and rebuilds the key index without it.
  for (int i = 0; i < 3000; ++i)
    h.record(task("t" + std::to_string(i), now - 100 - i * 0.01), Instant{now});
  EXPECT_FALSE(h.containsObservedRun("oldest"));
  EXPECT_EQ(h.entries(Instant{now}).size(), 3000u);
}

TEST_F(MonitorHistoryTest, SameIdReplacesInPlaceAndRunKeysAreNotUnique) {
  CompletedTaskHistory h(std::nullopt);
  h.record(observedTask("observed|k", "k", 10), Instant{20});
  auto changed = observedTask("observed|k", "k", 10);
  changed.reason = AgentCompletionReason::cancelled;
  h.record(changed, Instant{20});
  // Another id with the same key is a second record. It ended at 11 and so comes first, which puts
  // the replaced one at list[1].
  h.record(observedTask("other-id", "k", 11), Instant{20});
  auto list = h.entries(Instant{20});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].reason, AgentCompletionReason::cancelled);
  EXPECT_TRUE(h.containsObservedRun("k"));
  EXPECT_TRUE(h.legacyEntries().empty());
  h.record(task("native|1:2|-|3", 12), Instant{20});
  EXPECT_EQ(ids(h.legacyEntries()), std::vector<std::string>{"native|1:2|-|3"});
  // The id prefix alone names a run too.
  h.record(task("observed|by-id", 13), Instant{20});
  EXPECT_TRUE(h.containsObservedRun("by-id"));
}

TEST_F(MonitorHistoryTest, WritesAreThrottledAndFailuresReportedOncePerStretch) {
  CompletedTaskHistory h(file(), 3000, false, logger());
  h.record(task("a", 0), Instant{0});  // first change: written at once
  ASSERT_TRUE(fs::exists(file()));
  const auto firstSize = fs::file_size(file());
  h.record(task("b", 10), Instant{10});
  h.record(task("c", 20), Instant{20});
  EXPECT_EQ(fs::file_size(file()), firstSize);  // not due yet
  (void)h.entries(Instant{30});
  // At 30 the full 30 s since the write at 0 have passed, so reading the entries also writes the
  // two waiting records.
  EXPECT_GT(fs::file_size(file()), firstSize);

  // A folder in the file's place makes the next due write fail.
  h.record(task("d", 31), Instant{31});
  fs::remove(file());
  // The inner folder keeps history.json from being empty, so a rename cannot replace it. The next
  // write is due at 60, 30 s after the last one.
  fs::create_directories(fs::path(file()) / "blocker");
  (void)h.entries(Instant{60});
  ASSERT_EQ(messages, std::vector<std::string>{
                          "Completed history persistence failed; retrying after 60 seconds"});
  (void)h.entries(Instant{70});
  // Nothing is tried at 70, since only 10 s of the 60 s pause have passed since the attempt at 60.
  EXPECT_EQ(messages.size(), 1u);  // still failing, not reported again
  fs::remove_all(file());
  h.flushAt(Instant{80});  // forced, but after a failure it waits out the 60 s
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(fs::exists(file()));
  (void)h.entries(Instant{120});
  // 120 - 60 reaches the pause, so the write is tried again, succeeds and is reported.
  EXPECT_EQ(messages.back(), "Completed history persistence recovered");
  CompletedTaskHistory reread(file(), 3000, true);
  EXPECT_EQ(reread.entries(Instant{120}).size(), 4u);
}

TEST_F(MonitorHistoryTest, PendingChangesAreFlushedWhenTheHistoryCloses) {
  {
    // Closing this scope runs the destructor, which writes "b" without waiting for the 30 s.
    CompletedTaskHistory h(file(), 3000, false, logger());
    h.record(task("a", 0), Instant{0});
    h.record(task("b", 5), Instant{5});  // not yet due
  }
  CompletedTaskHistory reread(file(), 3000, true);
  EXPECT_EQ(ids(reread.entries(Instant{6})), (std::vector<std::string>{"b", "a"}));
}

TEST_F(MonitorHistoryTest, ReadOnlyNeverWritesButStillLoads) {
  fs::create_directories(dir_);
  {
    CompletedTaskHistory writer(file());
    writer.record(task("kept", 10), Instant{10});
  }
  const auto before = fs::last_write_time(file());
  // With a logger attached, the empty message list below shows that a write skipped for being
  // read-only does not count as a failure.
  CompletedTaskHistory h(file(), 3000, true, logger());
  h.record(task("new", 11), Instant{11});
  h.flushAt(Instant{100});
  EXPECT_EQ(ids(h.entries(Instant{12})), (std::vector<std::string>{"new", "kept"}));
  EXPECT_EQ(fs::last_write_time(file()), before);
  EXPECT_TRUE(messages.empty());
}

TEST_F(MonitorHistoryTest, MalformedFilesLoadEmpty) {
  fs::create_directories(dir_);
  // Valid by itself, but followed by a bad record in the first case. Records are taken over only
  // when the whole file reads well, so this one is lost too.
  const Json good = toJson(task("good", 1));
  for (const std::string& bytes :
       {std::string("[") + good.dump() + ",{\"id\":1}]", std::string("{}"), std::string("not json"),
        std::string("[") + std::string(200, '[')}) {
    ASSERT_TRUE(base::writeFileAtomically(file(), bytes));
    CompletedTaskHistory h(file(), 3000, true);
    // "good" ended at 1 and is well inside the window at 2, so an empty list cannot be the work of
    // expiry.
    EXPECT_TRUE(h.entries(Instant{2}).empty()) << bytes.substr(0, 40);
  }
}

// A file of honest records is read whole: the records, not a document of
// the whole file, are what reading keeps. (16 MiB of them here, past what a
// document of the whole file may keep; the program reads 64 MiB as well.)
TEST_F(MonitorHistoryTest, FileOfHonestRecordsIsReadWhole) {
  constexpr std::size_t kBytes = 16 * 1024 * 1024;
  fs::create_directories(dir_);
  auto t = task("task-000000", 1);
  t.row.projectPath = "/home/ann/work/projects/a-project-with-a-long-name/and/a/folder/in/it";
  t.row.projectName = "a-project-with-a-long-name";
  auto one = CompletedTaskHistory::encode({t});
  ASSERT_TRUE(one.ok());
  // Strips the array's brackets to leave the text of one record.
  const std::string record = one->substr(1, one->size() - 2);
  const std::size_t at = record.find("task-000000");
  ASSERT_NE(at, std::string::npos);
  std::string bytes = "[";
  std::size_t count = 0;
  while (bytes.size() + record.size() + 1 < kBytes) {
    std::string next = record;
    std::string number = std::to_string(count++);
    // Overwrites the last digits of the 11-character id, so 42 gives task-000042. The record keeps
    // its length, which the size checks rely on.
    next.replace(at + 11 - number.size(), number.size(), number);
    if (count > 1) bytes += ',';
    bytes += next;
  }
  bytes += ']';
  // The loop ends once another record and its comma would reach 16 MiB, so the file falls short by
  // no more than about one record.
  ASSERT_GT(bytes.size(), kBytes - record.size() - 2);
  ASSERT_TRUE(base::writeFileAtomically(file(), bytes));
  CompletedTaskHistory h(file(), 3000, true);
  // Every record is loaded; the window and the cap apply from the first read.
  EXPECT_EQ(h.legacyEntries().size(), count);
  // Has to follow the check above: legacyEntries neither expires nor cuts, while entries shortens
  // the stored list itself.
  EXPECT_EQ(h.entries(Instant{2}).size(), 3000u);
}

// A history whose file would pass the limit its reader reads is not
// written: the failure is said once and the file on disk stays as it was.
TEST_F(MonitorHistoryTest, HistoryPastTheFileLimitIsNotWritten) {
  fs::create_directories(dir_);
  {
    CompletedTaskHistory writer(file());
    writer.record(task("small", 10), Instant{10});
  }
  const std::string before = *base::readFileLimited(file(), 1 << 20);
  CompletedTaskHistory h(file(), 3000, false, logger());
  auto huge = task("huge", 11);
  // The path alone is as long as the file may be, so the encoded record is certain to exceed the
  // limit.
  huge.row.projectPath = std::string(CompletedTaskHistory::maxFileBytes, 'p');
  // This history has not written yet, so the attempt is made at once and fails before the file is
  // touched.
  h.record(huge, Instant{11});
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Completed history persistence failed; retrying after 60 seconds"}));
  EXPECT_EQ(*base::readFileLimited(file(), 1 << 20), before);
}

TEST_F(MonitorHistoryTest, FileFormatIsSortedCompactWithEscapedSlashes) {
  auto t = task("id/1", 1);
  t.row.projectPath = "/w/p";
  auto bytes = CompletedTaskHistory::encode({t});
  ASSERT_TRUE(bytes.ok());
  // The slash in the id is stored as \/ in the file.
  EXPECT_NE(bytes->find("\"id\":\"id\\/1\""), std::string::npos);
  // Keys are sorted by name, so endedAt precedes id.
  EXPECT_LT(bytes->find("\"endedAt\""), bytes->find("\"id\""));
  EXPECT_EQ(bytes->find('\n'), std::string::npos);
}

}  // namespace
}  // namespace oskel::engine
