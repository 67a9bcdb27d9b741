/*
 * Checks how rollouts are matched by name, searched by day and ranked by date, mostly against an
 * in-memory file system that the tests fill. Day folders are computed from the current clock
 * because the search starts there, while the stamps in the file names are fixed and need not agree
 * with their folder. The folder cache is tested on real files in a scratch directory, since it has
 * to notice that a folder changed.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/tail/tail_test_support.h"

namespace oskel::engine {
namespace {

using CRE = CodexRolloutExecution;
using namespace testing;

const std::string kTid = "0199a213-81c0-7800-8aa1-bbab2a035a53";

std::string rollout(const std::string& stamp, const std::string& tid = kTid) {
  return "rollout-" + stamp + "-" + tid + ".jsonl";
}

// Listings and dates from tables; counts the listings it answers.
class FakeFs final : public FileSystemFacade {
 public:
  // A folder missing from the table answers nullopt, like a listing that failed, and still counts
  // as a listing.
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                              bool) const override {
    ++listings;
    auto it = folders.find(path);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Attributes> attributesOfItem(const std::string& path) const override {
    auto it = dates.find(path);
    if (it == dates.end()) return std::nullopt;
    return it->second;
  }
  bool fileExists(const std::string& path) const override {
    return folders.count(path) > 0 || dates.count(path) > 0;
  }

  std::map<std::string, std::vector<std::string>> folders;
  std::map<std::string, Attributes> dates;
  mutable int listings = 0;
};

std::string dayFolder(const std::string& root, int daysBack) {
  return CRE::datedFolder(root, base::addDays(base::localDayOf(base::now()), -daysBack));
}

TEST(CodexLocationTest, NamesThatBindAThread) {
  EXPECT_TRUE(CRE::rolloutName(rollout("2025-01-02T03-04-05"), kTid));
  EXPECT_TRUE(CRE::rolloutName("x-" + kTid + "_part.jsonl", kTid));
  // The extra "a" after the id breaks both accepted forms, so an id that is only the start of a
  // longer one does not bind.
  EXPECT_FALSE(CRE::rolloutName("rollout-2025-" + kTid + "a.jsonl", kTid));
  EXPECT_FALSE(CRE::rolloutName("rollout-2025-" + kTid + ".JSONL", kTid));
  EXPECT_EQ(CRE::rolloutStamp(rollout("2025-01-02T03-04-05")), "2025-01-02T03-04-05");
  EXPECT_EQ(CRE::rolloutStamp("other.jsonl"), "");

  const std::vector<std::string> open = {
      "/h/.codex/sessions/2025/01/02/" + rollout("2025-01-02T03-04-05"),
      "C:\\h\\.codex\\sessions\\" + rollout("2025-01-02T03-04-06"),
      "/h/elsewhere/" + rollout("2025-01-02T03-04-07", "other")};
  // The second path has backslashes only and so never contains "/rollout-"; the third carries
  // another thread id.
  EXPECT_EQ(CRE::rolloutsInOpenPaths(open, kTid), std::vector<std::string>{open[0]});
}

TEST(CodexLocationTest, DatedSearchReachesBack61Days) {
  // Today plus 61 earlier days are visited. A file 62 days back is a miss with cut still false,
  // because the search ran to its end.
  for (auto [back, found] : {std::pair{0, true}, std::pair{61, true}, std::pair{62, false}}) {
    FakeFs fs;
    const std::string folder = dayFolder("/s", back);
    fs.folders[folder] = {"unrelated.jsonl", rollout("2025-01-02T03-04-05")};
    auto budget = roomyBudget();
    auto cut = CRE::findRolloutCut("/s", kTid, base::now(), budget, fs, nullptr);
    EXPECT_FALSE(cut.cut);
    EXPECT_EQ(cut.url.has_value(), found) << back;
    if (found) {
      EXPECT_EQ(*cut.url, folder + "/" + rollout("2025-01-02T03-04-05"));
    }
  }
  FakeFs fs;
  auto empty = roomyBudget();
  empty.entriesLeft = 0;
  EXPECT_EQ(CRE::findRolloutCut("/s", kTid, base::now(), empty, fs, nullptr),
            (CRE::Cut{std::nullopt, true}));
  // A single refusal shows that the search stops at the first refused charge instead of trying the
  // remaining days.
  EXPECT_EQ(empty.refusedCount, 1);
}

TEST(CodexLocationTest, LatestCreationWinsAndTiesKeepListingOrder) {
  FakeFs fs;
  const std::string folder = dayFolder("/s", 0);
  const auto a = rollout("2025-01-02T03-04-05"), b = rollout("2025-01-02T03-04-06"),
             c = rollout("2025-01-02T03-04-07");
  fs.folders[folder] = {a, b, c};
  const auto t = base::Instant::fromUnixSeconds(1'700'000'000);
  // Both files share the date t + 5, so the one listed first stays although the name of the other
  // has a later stamp: the search ranks by creation date, not by name.
  fs.dates[folder + "/" + a] = {t + 5, std::nullopt};
  fs.dates[folder + "/" + b] = {t + 5, std::nullopt};
  // c has no readable date: it counts as the earliest.
  auto budget = roomyBudget();
  EXPECT_EQ(CRE::findRolloutCut("/s", kTid, base::now(), budget, fs, nullptr).url,
            folder + "/" + a);
}

TEST(CodexLocationTest, OpenRolloutsNeedNoListing) {
  FakeFs fs;
  auto budget = roomyBudget();
  const std::vector<std::string> open = {"/s/2025/01/02/" + rollout("2025-01-02T03-04-05"),
                                         "/s/2025/01/02/" + rollout("2025-01-02T09-00-00")};
  auto loc = CRE::locate(kTid, open, "/s", budget, fs, nullptr);
  // 09-00-00 is later than 03-04-05 on the same day, so the stamps decide and the fake needs no
  // dates.
  EXPECT_EQ(loc.url, open[1]);
  EXPECT_EQ(fs.listings, 0);
  // The full starting budget is left, as choosing among open paths charges nothing.
  EXPECT_EQ(budget.entriesLeft, 20000);
}

TEST(CodexLocationTest, NewerGenerations) {
  FakeFs fs;
  // Yesterday's folder is the older of the two that are checked; today's does not exist here and
  // is skipped without counting as doubt.
  const std::string folder = dayFolder("/s", 1);
  const std::string located = folder + "/" + rollout("2025-01-02T03-04-05");
  // The located file itself and one with an earlier stamp are both no reason to look again.
  fs.folders[folder] = {rollout("2025-01-02T03-04-05"), rollout("2025-01-01T00-00-00")};
  auto budget = roomyBudget();
  EXPECT_FALSE(CRE::newerGenerationOnDisk(kTid, located, "/s", budget, fs, nullptr));
  // Same stamp, different name: this must be reported, because it may be another part of the same
  // thread.
  fs.folders[folder].push_back("rollout-2025-01-02T03-04-05-" + kTid + "_b.jsonl");
  EXPECT_TRUE(CRE::newerGenerationOnDisk(kTid, located, "/s", budget, fs, nullptr));
}

TEST(CodexLocationTest, FolderCacheListsAnUnchangedFolderOnce) {
  TailScratch dir;
  const std::string folder = dir / "day";
  writeFile(folder + "/" + rollout("2025-01-02T03-04-05"), "x");
  writeFile(folder + "/other.jsonl", "x");
  RolloutDirCache cache;
  const auto& fs = FileSystemFacade::standard();
  auto first = cache.rollouts(folder, kTid, fs);
  ASSERT_TRUE(first);
  // Both entries count as listed although only one binds the thread.
  EXPECT_EQ(first->listed, 2);
  EXPECT_EQ(first->names, std::vector<std::string>{rollout("2025-01-02T03-04-05")});
  auto second = cache.rollouts(folder, kTid, fs);
  // Zero entries listed means a caller charges nothing for an unchanged folder, yet the names are
  // still answered.
  EXPECT_EQ(second->listed, 0);
  EXPECT_EQ(second->names, first->names);
  writeFile(folder + "/third.jsonl", "x");
  // The added file changes the folder, so it is read again and all three entries count.
  EXPECT_EQ(cache.rollouts(folder, kTid, fs)->listed, 3);
  EXPECT_FALSE(cache.rollouts(dir / "missing", kTid, fs));
  // The failed listing of the missing folder leaves no entry behind.
  EXPECT_EQ(cache.folderCount(), 1u);
}

}  // namespace
}  // namespace oskel::engine
