/*
 * Covers target merging, the token lookup and the rotation with fixed instants instead of the real
 * clock. Rows built here share one process identity, so their IDs alone decide whether two
 * bindings match. The lookup runs through a table of snapshot sets against one binding, and the
 * rotation is driven by a hand-moved clock, which makes the visit order and time shares exact.
 */
#include "engine/core/sources_api/task_detail_context.h"

#include <gtest/gtest.h>

#include <vector>

namespace oskel::engine {
namespace {

using base::Instant;

AgentRow row(const std::string& id, AgentKind kind) {
  AgentRow r;
  r.id = id;
  r.kind = kind;
  r.process = ProcessIdentity{7, Instant{100}};
  return r;
}

TEST(TaskDetailContext, NeedsYouRepeatingARowKeepsTheFirstKind) {
  PanelSnapshot s;
  s.rows = {row("a", AgentKind::claude)};
  // Same ID and process but another kind: the binding is equal, so this row is dropped and the
  // earlier kind stays.
  s.needsYou = std::vector<AgentRow>{row("a", AgentKind::codex)};
  auto context = TaskDetailContext::fromSnapshot(Instant{5}, "/h", s, {}, 15);
  ASSERT_EQ(context.targets.size(), 1u);
  EXPECT_EQ(context.targets[0].kind, AgentKind::claude);
  EXPECT_TRUE(
      TaskDetailContext::fromSnapshot(Instant{5}, "/h", PanelSnapshot{}, {}, 15).targets.empty());
}

TEST(TaskDetailContext, PublishedTokensNeedOneCompleteFreshSession) {
  const AgentTaskBinding binding(row("a", AgentKind::claude));
  auto record = [&](const std::string& session, std::int64_t input, bool complete = true,
                    Instant start = Instant{100}) {
    // By default the record names the binding's row and process, so each case below spoils one
    // condition at a time.
    SessionTokenRecord r;
    r.key = TokenSessionKey{AgentKind::claude, "/root", session};
    r.tokens.input = input;
    r.isComplete = complete;
    r.liveRowID = "a";
    r.process = ProcessIdentity{7, start};
    return r;
  };
  auto snapshot = [](std::vector<SessionTokenRecord> sessions, double capturedAt) {
    TokenRecordSnapshot s;
    s.kind = AgentKind::claude;
    s.sessions = std::move(sessions);
    s.capturedAt = Instant{capturedAt};
    return s;
  };
  TaskDetailContext c;
  c.now = Instant{1000};
  c.tokenSnapshotFreshness = 15;
  EXPECT_FALSE(c.publishedTokens(binding, AgentKind::claude));

  struct Case {
    const char* name;
    std::vector<TokenRecordSnapshot> snapshots;
    std::optional<std::int64_t> input;
  };
  // With `now` at 1000 and a freshness of 15, a capture at 990 is 10 s old and counts, one at 984
  // is 16 s old and does not, and one at 1010 has age -10 and counts.
  const Case cases[] = {
      {"one session", {snapshot({record("s", 3)}, 990)}, 3},
      {"incomplete", {snapshot({record("s", 3, false)}, 990)}, std::nullopt},
      {"stale", {snapshot({record("s", 3)}, 984)}, std::nullopt},
      {"captured after now", {snapshot({record("s", 3)}, 1010)}, 3},
      {"same session twice: first wins",
       {snapshot({record("s", 3)}, 990), snapshot({record("s", 4)}, 995)},
       3},
      {"two sessions claim the row",
       {snapshot({record("s", 3), record("t", 4)}, 990)},
       std::nullopt},
      {"another start time", {snapshot({record("s", 3, true, Instant{101})}, 990)}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.tokenSnapshots = k.snapshots;
    auto tokens = c.publishedTokens(binding, AgentKind::claude);
    EXPECT_EQ(tokens ? tokens->input : std::nullopt, k.input);
    // The same snapshots asked for under another kind must give nothing, whatever the case.
    EXPECT_FALSE(c.publishedTokens(binding, AgentKind::codex));
  }
}

TEST(TargetRotation, ResumesWhereTheBudgetRanOut) {
  // Time moves only when a visit adds to this clock.
  Instant clock{0};
  auto wall = [&] { return clock; };
  auto budgetFor = [](double seconds) {
    ExecutionBudget b;
    b.deadline = Instant{seconds};
    b.bytesLeft = b.filesLeft = b.entriesLeft = b.parsesLeft = 10;
    return b;
  };
  // 5 targets from 3, a budget good for two visits (each takes 1 s).
  TargetRotation rotation{3};
  std::vector<std::size_t> visited;
  // After two visits the clock stands at 2, which equals the deadline and already stops the walk.
  // Starting from 3, the next index is (3 + 2) % 5 = 0.
  auto b = budgetFor(2);
  rotation.walk(
      5, b, [&](std::size_t i) { visited.push_back(i), clock += 1; }, wall);
  EXPECT_EQ(visited, (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(rotation.next, 0);
  EXPECT_FALSE(b.stepDeadline);

  // Past the end: starts at 0. Step deadlines share the time left evenly.
  clock = Instant{0};
  rotation.next = 7;
  visited.clear();
  std::vector<double> steps;
  b = budgetFor(2);
  rotation.walk(
      4, b,
      [&](std::size_t i) {
        visited.push_back(i);
        steps.push_back(*b.stepDeadline - clock);
      },
      wall);
  EXPECT_EQ(visited, (std::vector<std::size_t>{0, 1, 2, 3}));
  // Two seconds shared by four targets. The clock stands still in this run, so the later shares
  // grow as fewer targets remain.
  EXPECT_DOUBLE_EQ(steps[0], 0.5);
  EXPECT_EQ(rotation.next, 0);

  // A spent budget visits nothing and leaves `next` alone.
  rotation.next = 2;
  b = budgetFor(-1);
  rotation.walk(
      4, b, [&](std::size_t) { ADD_FAILURE(); }, wall);
  EXPECT_EQ(rotation.next, 2);
  // Time is plentiful here; a single spent allowance is enough to stop the walk before its first
  // visit.
  b = budgetFor(10);
  b.parsesLeft = 0;
  rotation.walk(
      4, b, [&](std::size_t) { ADD_FAILURE(); }, wall);
  EXPECT_EQ(rotation.next, 2);
}

}  // namespace
}  // namespace oskel::engine
