/*
 * Runs the store against real files in a scratch folder, with the scan time passed in by hand.
 * File times come from the file system and decide which files count as changed or newest, while
 * the scan time drives retention and sweeping. Most tests scan several times and move the time on
 * between scans, because a repeated instant is answered from memory.
 */
#include "engine/sources/observed/observed_run_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/observed/observed_test_support.h"

namespace oskel::engine {
namespace {

using namespace observed_testing;
namespace fs = std::filesystem;

const base::Instant kRecordedAt = base::Instant::fromUnixSeconds(1'750'000'000);

using ObservedRunStoreTest = StoreTest;

TEST_F(ObservedRunStoreTest, SameInstantIsAnsweredFromMemory) {
  put("a.json", record("opencode", "r1", 1, kRecordedAt));
  const auto first = scan(kRecordedAt);
  EXPECT_EQ(first.records.size(), 1u);
  // Invisible at the same instant; one millisecond later the folder is listed again and both runs
  // appear.
  put("b.json", record("opencode", "r2", 1, kRecordedAt));
  EXPECT_EQ(scan(kRecordedAt), first);
  EXPECT_EQ(store.counters().memoizedScans, 1);
  EXPECT_EQ(store.counters().scans, 1);
  EXPECT_EQ(scan(kRecordedAt + 0.001).records.size(), 2u);
}

TEST_F(ObservedRunStoreTest, CandidatesAndSizes) {
  put("upper.JSON", record("opencode", "r1", 1, kRecordedAt));
  put("temp.json.tmp", record("opencode", "r2", 1, kRecordedAt));
  // The opening takes 8 bytes and the close 2, so 262134 letters make exactly 262144, the largest
  // size still read. One byte more and the file is counted as not read, and it is also missing
  // from filesListed.
  dir.write("exact.json", R"({"pad":")" + std::string(262144 - 10, 'x') + "\"}");
  dir.write("over.json", std::string(262145, ' '));
  const auto s = scan(kRecordedAt);
  EXPECT_TRUE(s.records.empty());
  EXPECT_EQ(s.notReadCount, 1);
  EXPECT_EQ(s.notReadReason(), "pipeline: 1 record(s) not read (over 256 KiB or unreadable)");
  ASSERT_EQ(s.rejected.size(), 1u);  // the 262144-byte file was read (and refused)
  EXPECT_EQ(s.rejected[0].file, "exact.json");
  EXPECT_EQ(store.counters().filesListed, 1);
}

// a.json is merged first with sequence 5; b.json with 3 cannot replace it but becomes the run's
// file. The second scan repeats this from remembered decodings, giving two stale counts in all.
TEST_F(ObservedRunStoreTest, NewestSequenceWinsAndStaleFilesAreCounted) {
  put("a.json", record("opencode", "r1", 5, kRecordedAt));
  put("b.json", record("opencode", "r1", 3, kRecordedAt));
  for (int i = 0; i < 2; ++i) {
    const auto s = scan(kRecordedAt + i);
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records.begin()->second.record.sequence, 5);
    EXPECT_EQ(s.records.begin()->second.file, "b.json");
  }
  EXPECT_EQ(store.counters().staleSequences, 2);
  EXPECT_EQ(store.counters().cacheServed, 2);
}

TEST_F(ObservedRunStoreTest, GoneFilesStayForTheRetention) {
  put("a.json", record("opencode", "r1", 1, kRecordedAt));
  scan(kRecordedAt);
  fs::remove(dir / "a.json");
  // 90 s is not more than the retention, so the run is still there, without its file.
  auto s = scan(kRecordedAt + 90);
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_FALSE(s.records.begin()->second.filePresent);
  EXPECT_TRUE(scan(kRecordedAt + 90.5).records.empty());
}

TEST_F(ObservedRunStoreTest, ContentChangeUnderSameSizeAndTimeIsServedFromMemory) {
  put("a.json", record("opencode", "r1", 1, kRecordedAt));
  // A whole second: the Windows run time sets file times to the second only.
  const auto time = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(dir / "a.json"));
  fs::last_write_time(dir / "a.json", time);
  scan(kRecordedAt);
  // r1 and r9 are equally long, so with the time set back neither size nor time shows the change.
  put("a.json", record("opencode", "r9", 1, kRecordedAt));
  fs::last_write_time(dir / "a.json", time);
  const auto s = scan(kRecordedAt + 1);
  EXPECT_EQ(s.records.begin()->second.record.runID, "r1");
  EXPECT_EQ(store.counters().unchangedFilesSkipped, 1);
}

TEST_F(ObservedRunStoreTest, OverCapacityTakesTheNewest512) {
  for (int i = 0; i < 600; ++i) {
    const std::string name = "f" + std::to_string(1000 + i) + ".json";
    put(name, record("opencode", "r" + std::to_string(i), 1, kRecordedAt));
    // A higher number means a newer file, so the cut from 600 to 512 drops r0 to r87.
    fs::last_write_time(dir / name,
                        fs::file_time_type::clock::now() - std::chrono::seconds(1000 - i));
  }
  const auto s = scan(kRecordedAt);
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(s.records.size(), 512u);
  for (const auto& [key, entry] : s.records)
    EXPECT_GE(std::stoi(entry.record.runID.substr(1)), 88) << key;
}

TEST_F(ObservedRunStoreTest, TableNeverGrowsPast1024) {
  for (int i = 0; i < 1030; ++i)
    put("f" + std::to_string(i) + ".json",
        record("opencode", "r" + std::to_string(i), 1, kRecordedAt));
  // 1030 files over several scans of at most 512, the oldest first.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1030; ++i) {
      const bool inRound = (i / 512) == round;
      const std::string name = "f" + std::to_string(i) + ".json";
      if (inRound)
        fs::last_write_time(dir / name,
                            fs::file_time_type::clock::now() + std::chrono::hours(round + 1));
    }
    scan(kRecordedAt + round);
  }
  const auto s = scan(kRecordedAt + 10);
  EXPECT_EQ(s.records.size(), 1024u);
}

// The finished run has no end time, so its observation two days ago makes it old. The broken file
// first fails at kRecordedAt: at 599 s it stays, at 600 s it goes.
TEST_F(ObservedRunStoreTest, SweepDeletesOldFinishedAndLongUndecodableFiles) {
  const base::Instant yesterday = kRecordedAt - 86400 * 2;
  base::Json finished = record("pipeline", "done", 1, yesterday);
  finished["phase"] = "finished";
  put("finished.json", finished);
  put("running.json", record("pipeline", "live", 1, yesterday));
  dir.write("broken.json", "{");
  base::Json wrong = record("pipeline", "w", 1, kRecordedAt);
  // A wrong schema version is refused for another reason than being undecodable, so no deletion
  // clock starts.
  wrong["schemaVersion"] = 2;
  put("wrong.json", wrong);

  scan(kRecordedAt, true);  // without an owner test only finished runs go
  EXPECT_FALSE(fs::exists(dir / "finished.json"));
  EXPECT_TRUE(fs::exists(dir / "running.json"));
  scan(kRecordedAt + 1, true, [](const ObservedRunRecord&) { return true; });
  EXPECT_FALSE(fs::exists(dir / "running.json"));

  scan(kRecordedAt + 599, true);
  EXPECT_TRUE(fs::exists(dir / "broken.json"));
  scan(kRecordedAt + 600, true);
  EXPECT_FALSE(fs::exists(dir / "broken.json"));
  scan(kRecordedAt + 5000, true);
  EXPECT_TRUE(fs::exists(dir / "wrong.json"));  // never refused as undecodable
}

// The valid content at 300 s clears the first failure, and the clock starts anew at 650 s. That is
// why the file survives the scan at 650 s, although it first failed 650 s before, and goes at 1250
// s.
TEST_F(ObservedRunStoreTest, UndecodableClockRestartsWhenTheFileTurnsValid) {
  dir.write("x.json", "{");
  scan(kRecordedAt, true);
  put("x.json", record("pipeline", "ok", 1, kRecordedAt));
  scan(kRecordedAt + 300, true);
  dir.write("x.json", "{{");
  scan(kRecordedAt + 650, true);
  EXPECT_TRUE(fs::exists(dir / "x.json"));
  scan(kRecordedAt + 1250, true);
  EXPECT_FALSE(fs::exists(dir / "x.json"));
}

// A folder that does not exist is an ordinary empty result; one that exists but cannot be listed
// is reported as unreadable.
TEST_F(ObservedRunStoreTest, MissingAndUnlistableFolders) {
  ObservedRunStore missing;
  const auto s = missing.scan(dir / "nowhere", kRecordedAt, true);
  EXPECT_TRUE(s.readable);
  EXPECT_TRUE(s.records.empty());

  UnlistableFolder unlistable;
  ObservedRunStore store2(unlistable);
  EXPECT_FALSE(store2.scan("/x", kRecordedAt, false).readable);
}

}  // namespace
}  // namespace oskel::engine
