/*
 * Checks the binding rules of the panel arbitration on small hand-made rows and records. Most
 * cases build a row, derive records from it with a helper, index them in one snapshot and then
 * spoil one fact at a time to see the binding fail. The later cases look at the order in which
 * figures are chosen and at the exact text of binding keys.
 */
#include "engine/core/store/engine_panel_arbitration.h"

#include <gtest/gtest.h>

#include "engine/core/store/fleet_test_support.h"

namespace oskel::engine {
namespace {

using testing::kNewYear;
using testing::liveRow;

// Kind and process are copied from the row, so the record matches until a test changes something.
SessionTokenRecord record(const AgentRow& row, std::string sessionID,
                          std::optional<std::string> liveRowID, bool complete = true) {
  SessionTokenRecord r;
  r.key = TokenSessionKey{row.kind, "/root", std::move(sessionID)};
  r.liveRowID = std::move(liveRowID);
  r.process = row.process;
  r.isComplete = complete;
  return r;
}

// Goes through the real constructor, so the capture time is tested against a panel at kNewYear.
EnginePanelArbitration::TokenIndex indexOf(std::vector<SessionTokenRecord> records,
                                           Instant capturedAt = kNewYear) {
  TokenRecordSnapshot s;
  s.kind = AgentKind::claude;
  s.capturedAt = capturedAt;
  s.sessions = std::move(records);
  return EnginePanelArbitration::TokenIndex({s}, kNewYear);
}

TEST(EnginePanelArbitration, ClaimsNeedExactlyOneFreshMatchingSession) {
  AgentRow row = liveRow("row", AgentKind::claude, 7, "/w");
  SessionTokenRecord first = record(row, "s1", "row");
  SessionTokenRecord later = first;
  later.tokens.output = 9;

  auto bound = EnginePanelArbitration::claimedRecord(row, indexOf({first, later}));
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->tokens.output, 9) << "the later record of one session wins";
  // Exactly 15 s old is still fresh, and one millisecond more is not.
  EXPECT_TRUE(EnginePanelArbitration::claimedRecord(row, indexOf({first}, kNewYear - 15)));
  EXPECT_FALSE(EnginePanelArbitration::claimedRecord(row, indexOf({first}, kNewYear - 15.001)));
  EXPECT_FALSE(
      EnginePanelArbitration::claimedRecord(row, indexOf({first, record(row, "s2", "row")})));

  SessionTokenRecord otherStart = first, noProcess = first, otherKind = first;
  // One microsecond is enough to make it another process generation.
  otherStart.process->startTime = otherStart.process->startTime + 1e-6;
  noProcess.process.reset();
  otherKind.key.kind = AgentKind::codex;
  for (const auto& r : {otherStart, noProcess, otherKind}) {
    EXPECT_FALSE(EnginePanelArbitration::claimedRecord(row, indexOf({r})));
  }

  // An incomplete record fails the strict lookup but passes the model lookup, so the model and
  // output 5 appear, marked as qualified and without the breakdown.
  SessionTokenRecord incomplete = record(row, "s1", "row", false);
  incomplete.currentModel = TokenModelKey{"anthropic", "opus"};
  incomplete.tokens.output = 5;
  incomplete.modelBreakdown = std::vector<ModelTokenRecord>{ModelTokenRecord{}};
  auto index = indexOf({incomplete});
  EXPECT_FALSE(EnginePanelArbitration::claimedRecord(row, index));
  EXPECT_TRUE(EnginePanelArbitration::claimedModelRecord(row, index));
  EngineRowFigures f = EnginePanelArbitration::figures(row, &index, std::nullopt);
  EXPECT_EQ(f.modelText, "anthropic/opus");
  EXPECT_EQ(f.output, 5);
  EXPECT_TRUE(f.qualified);
  EXPECT_TRUE(f.modelBreakdown.empty());
}

TEST(EnginePanelArbitration, OnlyInactiveRowsBindThroughSessionIdentifiers) {
  AgentRow row = liveRow("row", AgentKind::devin, 7, "/w");
  row.execution->taskID = "abc|def|ghi";
  // With no live row id the record can be reached by session id alone.
  SessionTokenRecord r = record(row, "abc", std::nullopt);
  r.tokens.total = 100;
  auto index = indexOf({r});
  EXPECT_TRUE(EnginePanelArbitration::sessionRecord(row, index, true));
  EXPECT_FALSE(EnginePanelArbitration::figures(row, &index, std::nullopt).total) << "a running row";
  row.state = AgentState::inactive;
  EXPECT_EQ(EnginePanelArbitration::figures(row, &index, std::nullopt).total, 100);

  // The part before the first bar is empty here, and an empty id is discarded.
  row.execution->taskID = "|abc";
  EXPECT_FALSE(EnginePanelArbitration::sessionRecord(row, index, true));
  // The kind changes before the record is made, so both are claude and the task id is used whole,
  // bar included.
  row.kind = AgentKind::claude;
  row.execution->taskID = "abc|x";
  SessionTokenRecord whole = record(row, "abc|x", std::nullopt);
  EXPECT_TRUE(EnginePanelArbitration::sessionRecord(row, indexOf({whole}), true));
}

TEST(EnginePanelArbitration, FiguresPreferTheRowsOwnFacts) {
  AgentRow row = liveRow("row", AgentKind::codex, 7, "/w");
  row.details = AgentTaskDetails{};
  // A blank details model gives way to the observed one, whose blank provider leaves plain
  // "gpt-5".
  row.details->modelID = " \n";
  row.details->tokens = RecordedTokens(std::nullopt, 30, std::nullopt, std::nullopt, 90);
  row.observed = ObservedRunFacts{};
  row.observed->runKey = "k";
  row.observed->model = TokenModelKey{"  ", "gpt-5"};
  row.observed->usage =
      RecordedTokens(std::nullopt, std::nullopt, 500, std::nullopt);  // cache only
  row.usage = TokenUsage{};
  row.usage->outputTokens = 1;

  EngineRowFigures f = EnginePanelArbitration::figures(row, nullptr, std::nullopt);
  EXPECT_EQ(f.modelText, "gpt-5");
  EXPECT_EQ(f.modelRaw, "gpt-5");
  EXPECT_EQ(f.tokens, row.details->tokens);
  EXPECT_EQ(f.output, 30);
  EXPECT_EQ(f.total, 90);
  EXPECT_FALSE(f.qualified);
  // The same figures show the total for codex and the output for claude.
  EXPECT_EQ(f.displayValue(AgentKind::codex), 90);
  EXPECT_EQ(f.displayValue(AgentKind::claude), 30);

  // An input count makes the observed usage the source. It has no output and no record is bound,
  // so the output comes from the row's usage, 1, and not from the details' 30.
  row.observed->usage = RecordedTokens(7, std::nullopt, std::nullopt, std::nullopt);
  row.observed->usageComplete = false;
  row.observed->model = TokenModelKey{std::nullopt, "  "};
  f = EnginePanelArbitration::figures(row, nullptr, std::nullopt);
  EXPECT_EQ(f.tokens, row.observed->usage);
  EXPECT_EQ(f.output, 1) << "from the row's usage";
  EXPECT_TRUE(f.qualified);
  EXPECT_FALSE(f.modelText);
  // A blank model id is trimmed to an empty raw text, while the display text stays absent.
  EXPECT_EQ(f.modelRaw, "");
}

TEST(EnginePanelArbitration, BindingKeys) {
  AgentRow row = liveRow("row", AgentKind::claude, 7, "/w");
  row.process.startTime = Instant::fromUnixSeconds(1000);
  row.execution.reset();
  // The process key is the pid and the start in microseconds: 1000 s reads 1000000000. Missing
  // start and task give "-1.0" and "-".
  EXPECT_EQ(EnginePanelArbitration::bindingKey(row), "7:1000000000|-1.0|-");
  row.execution = AgentExecution{};
  row.execution->startedAt = Instant::fromUnixSeconds(1767225600);
  row.execution->taskID = "t";
  EXPECT_EQ(EnginePanelArbitration::bindingKey(row), "7:1000000000|1767225600.0|t");
  row.execution->startedAt = Instant::fromUnixSeconds(1767225600.25);
  EXPECT_EQ(EnginePanelArbitration::bindingKey(row), "7:1000000000|1767225600.25|t");
  // The run key replaces the whole composed key, although start and task are still set.
  row.observed = ObservedRunFacts{};
  row.observed->runKey = "run";
  EXPECT_EQ(EnginePanelArbitration::bindingKey(row), "obs:run");
}

}  // namespace
}  // namespace oskel::engine
