/*
 * Checks when a fork baseline may be given, which of the parent's counts go into it, and how often
 * files are read. The fixture writes real rollout files but sets their states and epochs by hand,
 * so a test can pose a half-read parent or a changed file without running a scan.
 */
#include "engine/sources/tokens/codex/codex_fork_baseline.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

struct Parents {
  base::testing::ScratchFolder folder;
  CodexForkBaselines baselines;
  CodexForkBaselines::Files files;
  CodexForkBaselines::Epochs epochs;
  TokenCalendar calendar = TokenCalendar::utc();

  // Registers the file under session "parent" and raises its epoch, as a finished or partial read
  // would leave it.
  std::string write(const std::string& name, const std::vector<Count>& counts,
                    bool caughtUp = true) {
    std::string text = sessionMetaLine("parent") + "\n";
    for (const auto& c : counts) text += tokenCountLine(c) + "\n";
    const std::string path = folder.write(name, text);
    CodexRolloutFileState state;
    state.sessionId = "parent";
    state.caughtUp = caughtUp;
    files[path] = state;
    ++epochs[path];
    return path;
  }
  CodexForkBaseline ask(const std::string& forkTime, bool discoveryComplete = true) {
    return baselines.forkBaseline("parent", forkTime, files, epochs, discoveryComplete, calendar);
  }
};

TEST(CodexForkBaseline, UnresolvedUntilTheParentIsKnownAndRead) {
  Parents p;
  EXPECT_EQ(p.ask(""), CodexForkBaseline::unresolved());
  const std::string path = p.write("rollout-parent.jsonl", {{totals(100)}}, false);
  EXPECT_EQ(p.ask(""), CodexForkBaseline::unresolved());  // not caught up
  p.files[path].caughtUp = true;
  EXPECT_EQ(p.ask("", false), CodexForkBaseline::unresolved());  // discovery incomplete
  // This state has no session id, and its file name contains the parent's id, so it might prove to
  // be one more parent file.
  CodexRolloutFileState unnamed;
  p.files[p.folder / "rollout-x-parent.jsonl"] = unnamed;
  EXPECT_EQ(p.ask(""), CodexForkBaseline::unresolved());  // a file of the parent may still be read
  p.files.erase(p.folder / "rollout-x-parent.jsonl");
  EXPECT_EQ(p.ask(""), CodexForkBaseline::resolved(totals(100)));
}

TEST(CodexForkBaseline, FoldsTheParentUpToTheForkTime) {
  Parents p;
  // The counts interleave across the two files: 100 at 10:00 and 500 at 11:00 in one, 300 at 10:30
  // in the other. Only a merge by time gives 300 at 10:30.
  p.write("rollout-b.jsonl", {{totals(300), std::nullopt, "2026-12-01T10:30:00Z"}});
  p.write("rollout-a.jsonl", {{totals(100), std::nullopt, "2026-12-01T10:00:00Z"},
                              {totals(500), std::nullopt, "2026-12-01T11:00:00Z"}});
  EXPECT_EQ(p.ask("2026-12-01T10:30:00Z"),
            CodexForkBaseline::resolved(totals(300)));  // at the fork time counts
  EXPECT_EQ(p.ask("2026-12-01T09:00:00Z"), CodexForkBaseline::resolved(std::nullopt));
  EXPECT_EQ(p.ask("not a time"), CodexForkBaseline::resolved(totals(500)));
  EXPECT_EQ(p.baselines.filesRead(), 2);  // the unchanged parent was read once

  const std::string a = p.folder / "rollout-a.jsonl";
  std::ofstream(a, std::ios::app) << tokenCountLine(
                                         {totals(900), std::nullopt, "2026-12-01T12:00:00Z"})
                                  << "\n";
  // Raising one file's epoch makes both parent files be read again, since they share a timeline: 2
  // + 2 = 4.
  ++p.epochs[a];
  EXPECT_EQ(p.ask(""), CodexForkBaseline::resolved(totals(900)));
  EXPECT_EQ(p.baselines.filesRead(), 4);
}

TEST(CodexForkBaseline, ParentWithoutCountsOrUnreadable) {
  Parents p;
  const std::string path = p.write("rollout-p.jsonl", {});
  // A parent that was read and holds no counts is a final answer of none, unlike an unresolved
  // one.
  EXPECT_EQ(p.ask(""), CodexForkBaseline::resolved(std::nullopt));
  std::remove(path.c_str());
  // Without the new epoch the cached answer from the first read would be returned although the
  // file is gone.
  ++p.epochs[path];
  EXPECT_EQ(p.ask(""), CodexForkBaseline::unresolved());
  EXPECT_EQ(p.ask(""), CodexForkBaseline::unresolved());
  EXPECT_EQ(p.baselines.filesRead(), 2);  // the failed read is remembered until the parent changes
}

}  // namespace
}  // namespace oskel::engine
