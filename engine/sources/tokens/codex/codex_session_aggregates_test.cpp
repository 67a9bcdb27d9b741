/*
 * Checks which copy of a request counts when several rollouts repeat it, and that a counted copy
 * can be taken back. Each test turns lines into a file state with `readRollout`, registers it in a
 * `Fleet`, merges, and compares session, day and claim totals. The fleet keeps states, epochs and
 * probes side by side, and a merge reads all three, so a test that changes a file by hand must
 * also raise its epoch.
 */
#include "engine/sources/tokens/codex/codex_session_aggregates.h"

#include <gtest/gtest.h>

#include "engine/sources/tokens/codex/codex_rollout_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
const std::string kRoot = "/home/u/.codex";
const std::string kSessions = kRoot + "/sessions/2026/12/01/";
// Sorts before `kSessions`, since "a" precedes "s", so an archived copy wins a claim it shares
// with a live one.
const std::string kArchived = kRoot + "/archived_sessions/";

CodexRolloutFileState readRollout(
    const std::vector<std::string>& lines,
    CodexForkBaseline baseline = CodexForkBaseline::resolved(std::nullopt)) {
  RolloutFeeder f;
  f.baseline = baseline;
  for (const auto& line : lines) f.feed(line);
  f.state.caughtUp = true;
  f.finish();
  return f.state;
}

// Gives -1 when the session has no accumulator, so a removed session can be told from one that
// counted nothing. The key must use the same root as the probes in `Fleet::add`.
std::int64_t inputOf(const CodexSessionAggregates& a, const std::string& session) {
  const auto it = a.sessions().find(TokenSessionKey{AgentKind::codex, kRoot, session});
  return it == a.sessions().end() ? -1 : it->second.totals.input.value_or(0);
}

struct Fleet {
  CodexSessionAggregates::Files files;
  CodexSessionAggregates::Epochs epochs;
  CodexSessionAggregates aggregates;
  std::vector<CodexMergeProbe> probes;

  // Appends a probe on every call, so adding one path twice would probe it twice; to change a
  // file, write `files` and `epochs` directly.
  void add(const std::string& path, CodexRolloutFileState state) {
    files[path] = std::move(state);
    ++epochs[path];
    const auto name = path.substr(path.find_last_of('/') + 1);
    // The 6 is the length of ".jsonl", so "rollout-s.jsonl" gives the hint "rollout-s"; paths must
    // end in that extension.
    probes.push_back({path, kRoot, name.substr(0, name.size() - 6), true});
  }
  void merge() { aggregates.mergeAggregates(probes, files, epochs, false); }
};

TEST(CodexSessionAggregates, EachRequestCountsOnceAcrossForksSubagentsAndArchives) {
  const std::vector<std::string> parent = {sessionMetaLine("parent"),
                                           tokenCountLine({totals(400), std::nullopt}),
                                           tokenCountLine({totals(1000), std::nullopt})};
  std::vector<std::string> fork = {sessionMetaLine("fork", R"(,"forked_from_id":"parent")")};
  // Skips the parent's meta line, so the fork keeps its own session id.
  fork.insert(fork.end(), parent.begin() + 1, parent.end());  // the parent's history, copied
  fork.push_back(tokenCountLine({totals(1200), std::nullopt}));
  // Ordinals 1 and 2 lie below the start ordinal 3, so those totals are inherited and serve as a
  // base: the last line adds 1300 - 1000 = 300.
  const std::vector<std::string> subagent = {
      sessionMetaLine("sub", R"(,"source":"subagent","subagent_history_start_ordinal":3)"),
      tokenCountLine({totals(400), std::nullopt, "2026-12-01T10:00:00Z", 1}),
      tokenCountLine({totals(1000), std::nullopt, "2026-12-01T10:00:00Z", 2}),
      turnContextLine("gpt-5", "/work/app", "2026-12-01T10:00:00Z", 3),
      tokenCountLine({totals(1300), std::nullopt, "2026-12-01T11:00:00Z", 4})};

  Fleet fleet;
  fleet.add(kSessions + "rollout-parent.jsonl", readRollout(parent));
  fleet.add(kArchived + "rollout-parent.jsonl", readRollout(parent));
  // With a baseline of 1000 the copied totals add nothing, and the fork's own line adds 1200 -
  // 1000 = 200.
  fleet.add(kSessions + "rollout-fork.jsonl",
            readRollout(fork, CodexForkBaseline::resolved(totals(1000))));
  fleet.add(kSessions + "rollout-sub.jsonl", readRollout(subagent));
  fleet.merge();
  const auto& a = fleet.aggregates;
  EXPECT_EQ(inputOf(a, "parent"), 1000);
  EXPECT_EQ(inputOf(a, "fork"), 200);
  EXPECT_EQ(inputOf(a, "sub"), 300);
  EXPECT_EQ(a.dayTotals().at("2026-12-01").input, 1500);
  // The four are the parent's 400 and 600, the fork's 200 and the subagent's 300, which make up
  // the 1500 above.
  EXPECT_EQ(a.dayTotals().at("2026-12-01").eventCount, 4);
  // The archived copy (whose path sorts first) holds the parent's claims; the other is in `others`.
  for (const auto& [hash, claim] : a.claims()) {
    // Claims of the fork and the subagent have a single holder, so they have no `others` to check.
    if (!claim.others) continue;
    EXPECT_EQ(TokenSymbols::identifiers().text(claim.winnerSymbol),
              kArchived + "rollout-parent.jsonl");
  }

  // The archived copy goes: the live copy takes its claims over, the totals stay.
  fleet.aggregates.detachMerged(kArchived + "rollout-parent.jsonl", fleet.files, false);
  EXPECT_EQ(inputOf(a, "parent"), 1000);
  EXPECT_EQ(a.dayTotals().at("2026-12-01").input, 1500);

  // Merging again with unchanged epochs changes nothing.
  const auto updates = a.diagnosticMergeFileUpdates;
  // Index 1 is the archived copy, added second. It was detached, so probing it again would merge
  // it anew and raise the counter.
  fleet.probes.erase(fleet.probes.begin() + 1);
  fleet.merge();
  EXPECT_EQ(a.diagnosticMergeFileUpdates, updates);
}

TEST(CodexSessionAggregates, CopiesAreTakenBackWithoutTheFileState) {
  const std::vector<std::string> lines = {sessionMetaLine("s"),
                                          tokenCountLine({totals(100), std::nullopt}),
                                          tokenCountLine({totals(300), std::nullopt})};
  Fleet fleet;
  const std::string path = kSessions + "rollout-s.jsonl";
  fleet.add(path, readRollout(lines));
  fleet.merge();
  EXPECT_EQ(inputOf(fleet.aggregates, "s"), 300);

  // The same file shrinks under the same identity: its earlier copies leave with it.
  fleet.files[path] = readRollout({lines[0], lines[1]});
  // Without a new epoch the merge would take the file as already merged and keep the total of 300.
  ++fleet.epochs[path];
  fleet.merge();
  EXPECT_EQ(fleet.aggregates.diagnosticMergeAnomalies, 1);
  // The second request's 200 is taken back, leaving the first one's 100.
  EXPECT_EQ(inputOf(fleet.aggregates, "s"), 100);

  // Its state is gone when it is detached: its copies are taken back all the same.
  fleet.files.erase(path);
  fleet.aggregates.detachMerged(path, fleet.files, false);
  EXPECT_EQ(inputOf(fleet.aggregates, "s"), -1);  // the last contributor left
  EXPECT_TRUE(fleet.aggregates.dayTotals().empty());
  EXPECT_TRUE(fleet.aggregates.claims().empty());
}

TEST(CodexSessionAggregates, FilesWithoutSessionIdsAndStems) {
  EXPECT_EQ(CodexSessionAggregates::sessionUUIDFromStem(
                "rollout-2026-12-01T10-00-00-0A1B2C3D-4E5F-6789-ABCD-EF0123456789"),
            "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  // A bare id is refused: something must precede it in the stem, though the next case shows that
  // "x-" is enough.
  EXPECT_FALSE(CodexSessionAggregates::sessionUUIDFromStem("0a1b2c3d-4e5f-6789-abcd-ef0123456789"));
  EXPECT_EQ(CodexSessionAggregates::sessionUUIDFromStem("x-0a1b2c3d-4e5f-6789-abcd-ef0123456789"),
            "0a1b2c3d-4e5f-6789-abcd-ef0123456789");

  // Without a session id, claims are scoped by the file's identity: two files
  // at two places count separately, one file reached by two paths once.
  const std::vector<std::string> lines = {tokenCountLine({totals(100), std::nullopt})};
  Fleet fleet;
  auto first = readRollout(lines);
  first.signature = TokenLogFileSignature{1, 7, 10, 0, 0};
  auto sameFile = first;
  auto other = first;
  // A different inode makes this a separate file, while `sameFile` keeps the signature of `first`
  // and so its identity.
  other.signature->ino = 8;
  fleet.add(kSessions + "rollout-a.jsonl", first);
  fleet.add(kSessions + "rollout-a-link.jsonl", sameFile);
  fleet.add(kArchived + "rollout-b.jsonl", other);
  fleet.merge();
  // 100 for the file reached by two paths plus 100 for the other one.
  EXPECT_EQ(fleet.aggregates.dayTotals().at("2026-12-01").input, 200);
  // "rollout-a-link.jsonl" sorts before "rollout-a.jsonl", as "-" precedes ".", so the link wins
  // the shared claim and the session of "rollout-a" is the one left without a counted copy.
  EXPECT_EQ(fleet.aggregates.sessions().size(),
            3u);  // each file its own session, one with no counted copy
}

}  // namespace
}  // namespace oskel::engine
