#include "engine/sources/observed/opencode_observed_run_store.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using ObservedRun = OpenCodeObservedRun;
using Store = OpenCodeObservedRunStore;

const base::Instant kNewYear2026 =
    base::Instant::fromUnixSeconds(1'767'225'600);  // 2026-01-01T00:00:00Z

base::Json validRecord() {
  return base::Json{{"schemaVersion", 1},
                    {"source", "opencode"},
                    {"sourceRoot", "/home/u/.local/share/opencode"},
                    {"runID", "run_a"},
                    {"producerInstanceID", "p1"},
                    {"ownerPID", 4242},
                    {"sequence", 3},
                    {"observedAt", "2026-01-01T00:00:00.250Z"},
                    {"phase", "running"}};
}

// Whole seconds, "2026-01-01T00:00:00Z".
std::string rfc3339(base::Instant t) {
  return base::formatInternetDateTime(t).substr(0, 19) + "Z";
}

ExecutionBudget ampleBudget() {
  return ExecutionBudget{base::now() + 3600, 1 << 30, 10'000, 100'000, 100'000};
}

TEST(OpenCodeObservedRunStore, ParseRequiredKeys) {
  auto ok = Store::parse(validRecord().dump());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ownerPID, 4242);
  EXPECT_EQ(ok->observedAt, base::Instant::fromUnixSeconds(1'767'225'600.25));
  EXPECT_EQ(ok->usage, std::nullopt);

  struct Case {
    const char* key;
    base::Json value;
  };
  const Case refused[] = {
      {"source", "devin"}, {"phase", "failed"},  {"schemaVersion", 2},
      {"runID", ""},       {"ownerPID", "4242"}, {"observedAt", "yesterday"},
      {"observedAt", ""},  {"sequence", "17x"},  {"ownerPID", 3'000'000'000LL},
      {"sequence", 1e30},
  };
  for (const auto& c : refused) {
    auto j = validRecord();
    j[c.key] = c.value;
    EXPECT_EQ(Store::parse(j.dump()), std::nullopt) << c.key << " = " << c.value.dump();
  }
  auto missing = validRecord();
  missing.erase("producerInstanceID");
  EXPECT_EQ(Store::parse(missing.dump()), std::nullopt);
  for (const char* bad :
       {"", "[]", "{", "\"x\"", "{\"schemaVersion\":1,\"source\":\"opencode\xff\"}"}) {
    EXPECT_EQ(Store::parse(bad), std::nullopt) << bad;
  }
}

TEST(OpenCodeObservedRunStore, ParseOptionalKeys) {
  auto j = validRecord();
  j["sequence"] = "17";
  j["sessionID"] = "";
  j["title"] = 5;
  j["outcome"] = "completed";
  j["startedAt"] = "2026-01-01T00:00:00Z";  // without fraction
  j["endedAt"] = "not a time";
  j["model"] = {{"providerID", "anthropic"}, {"modelID", ""}};
  j["usage"] = {
      {"input", 10}, {"output", "+5"}, {"cacheRead", 2.9}, {"total", {1}}, {"isComplete", true}};
  auto run = Store::parse(j.dump());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->sequence, 17);
  EXPECT_EQ(run->sessionID, std::nullopt);
  EXPECT_EQ(run->title, std::nullopt);
  EXPECT_EQ(run->outcome, "completed");
  EXPECT_EQ(run->startedAt, base::Instant::fromUnixSeconds(1'767'225'600));
  EXPECT_EQ(run->endedAt, std::nullopt);
  EXPECT_EQ(run->modelProviderID, "anthropic");
  EXPECT_EQ(run->modelID, std::nullopt);
  ASSERT_TRUE(run->usage);
  EXPECT_EQ(run->usage->input, 10);
  EXPECT_EQ(run->usage->output, 5);
  EXPECT_EQ(run->usage->cacheRead, 2);
  EXPECT_EQ(run->usage->cacheWrite, std::nullopt);
  EXPECT_EQ(run->usage->total, std::nullopt);
  EXPECT_EQ(run->usageComplete, true);

  j["sequence"] = 17.9;
  j["usage"] = base::Json::object();
  run = Store::parse(j.dump());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->sequence, 17);
  EXPECT_EQ(run->usage, RecordedTokens{});  // present, every count absent
  EXPECT_EQ(run->usageComplete, std::nullopt);
}

class ObservedRunFolder : public ::testing::Test {
 protected:
  void write(const std::string& name, base::Json j) { dir_.write(name, j.dump()); }
  std::vector<ObservedRun> load(ExecutionBudget& budget) {
    return Store(dir_.path()).load(kNewYear2026, budget);
  }
  std::vector<ObservedRun> load() {
    auto budget = ampleBudget();
    return load(budget);
  }
  base::testing::ScratchFolder dir_{"oskel-observed-runs-"};
};

TEST_F(ObservedRunFolder, OneRunPerKeyWithTheHighestSequence) {
  auto a = validRecord();
  a["sequence"] = 5;
  auto b = validRecord();
  b["sequence"] = 3;
  write("1.json", b);
  write("2.json", a);
  auto c = validRecord();
  c["runID"] = "run_0";
  c["title"] = "first file";
  write("3.json", c);
  c["title"] = "second file";
  write("4.json", c);
  auto other = validRecord();
  other["sourceRoot"] = "/other";
  write("5.json", other);
  dir_.write("notes.txt", validRecord().dump());
  auto runs = load();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].runID, "run_0");
  EXPECT_EQ(runs[0].title, "first file");  // equal sequences: the first name wins
  EXPECT_EQ(runs[1].runID, "run_a");
  EXPECT_EQ(runs[2].runID, "run_a");
  for (const auto& r : runs) {
    if (r.runID == "run_a" && r.sourceRoot != "/other") {
      EXPECT_EQ(r.sequence, 5);
    }
  }
}

TEST_F(ObservedRunFolder, UnchangedFilesComeFromTheMemoAndChangedOnesAreReadAgain) {
  write("r.json", validRecord());
  ASSERT_EQ(load().size(), 1u);
  // No file may be read now, yet the remembered file still answers.
  auto none = ampleBudget();
  none.filesLeft = 0;
  EXPECT_EQ(load(none).size(), 1u);
  EXPECT_EQ(none.refusedCount, 0);
  auto changed = validRecord();
  changed["sequence"] = 1234567;  // a different size
  write("r.json", changed);
  auto spent = ampleBudget();
  spent.filesLeft = 0;
  EXPECT_TRUE(load(spent).empty());
  EXPECT_EQ(spent.refusedCount, 1);
  auto runs = load();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sequence, 1234567);
}

TEST_F(ObservedRunFolder, HostileEntriesAreSkipped) {
  write("good.json", validRecord());
  auto target = dir_.write("target.txt", validRecord().dump());
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(target, dir_ / "linked.json"));
  }
  if (base::testing::systemHasFifos()) {
    ASSERT_TRUE(base::testing::createFifo(dir_ / "pipe.json"));
  }
  fs::create_directory(dir_ / "folder.json");
  dir_.write("empty.json", "");
  auto big = validRecord();
  big["title"] = std::string(Store::kMaxRecordBytes, 'x');
  write("big.json", big);
  dir_.write("binary.json", std::string("{\"a\":\"\xff\xfe\"}"));
  auto runs = load();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].runID, "run_a");
  // A folder that cannot be listed, or a refused entry charge, gives nothing.
  auto budget = ampleBudget();
  EXPECT_TRUE(Store(dir_ / "missing").load(kNewYear2026, budget).empty());
  auto noEntries = ampleBudget();
  noEntries.entriesLeft = 511;
  EXPECT_TRUE(load(noEntries).empty());
}

TEST_F(ObservedRunFolder, OnlyTheFirst512NamesAreLookedAt) {
  for (int i = 0; i < 600; ++i) {
    auto j = validRecord();
    j["runID"] = "run_" + std::to_string(1000 + i);
    write(std::to_string(1000 + i) + ".json", j);
  }
  auto runs = load();
  ASSERT_EQ(runs.size(), 512u);
  EXPECT_EQ(runs.back().runID, "run_1511");
}

TEST(OpenCodeObservedRunStoreMemo, PruneDropsVanishedNamesAndResetsAtNineFolders) {
  auto& memo = Store::ParseMemo::shared();
  for (int i = 0; i < 9; ++i) memo.remember("/memo-test/" + std::to_string(i), "a.json", {});
  memo.remember("/memo-test/0", "b.json", {});
  memo.prune("/memo-test/0", {"b.json"});
  EXPECT_EQ(memo.folderCount(), 1u);
  EXPECT_TRUE(memo.lookup("/memo-test/0", "b.json", {}, 0));
  EXPECT_FALSE(memo.lookup("/memo-test/0", "a.json", {}, 0));
}

TEST(OpenCodeObservedRunStore, FreshOwnersAndCurrentRuns) {
  base::testing::ScratchFolder dir("oskel-observed-fresh-");
  const auto now = base::now();
  auto at = [&](double offset) { return rfc3339(now + offset); };
  struct Rec {
    int pid;
    double observedOffset;
  };
  for (Rec r : {Rec{1, -46}, Rec{2, -30}, Rec{3, 30}}) {
    auto j = validRecord();
    j["ownerPID"] = r.pid;
    j["runID"] = "run_" + std::to_string(r.pid);
    j["observedAt"] = at(r.observedOffset);
    dir.write(std::to_string(r.pid) + ".json", j.dump());
  }
  auto budget = ampleBudget();
  EXPECT_EQ(Store(dir.path()).freshOwnerPIDs(now, budget), (std::set<std::int32_t>{2, 3}));

  const auto start = kNewYear2026 - 3600;
  ObservedRun base;
  base.ownerPID = 7;
  base.observedAt = kNewYear2026;
  base.phase = ObservedRun::Phase::waiting;
  auto with = [&](auto change) {
    ObservedRun r = base;
    change(r);
    return Store::currentRuns(7, start, kNewYear2026, {r}).size() == 1;
  };
  EXPECT_TRUE(with([](ObservedRun&) {}));
  EXPECT_FALSE(with([](ObservedRun& r) { r.ownerPID = 8; }));
  EXPECT_FALSE(with([](ObservedRun& r) { r.phase = ObservedRun::Phase::finished; }));
  EXPECT_FALSE(with([](ObservedRun& r) { r.observedAt = kNewYear2026 - 46; }));
  EXPECT_TRUE(with([](ObservedRun& r) { r.observedAt = kNewYear2026 + 60; }));
  EXPECT_FALSE(with([](ObservedRun& r) { r.observedAt = kNewYear2026 + 61; }));
  EXPECT_FALSE(
      with([&](ObservedRun& r) { r.ownerStartedAt = start - 3; }));  // process started 3 s after
  EXPECT_TRUE(with([&](ObservedRun& r) { r.ownerStartedAt = start + 2; }));
  EXPECT_TRUE(with([&](ObservedRun& r) { r.producerStartedAt = start - 1; }));
  EXPECT_FALSE(with([&](ObservedRun& r) { r.producerStartedAt = start - 3; }));
}

}  // namespace
}  // namespace oskel::engine
