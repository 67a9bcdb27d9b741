/*
 * Checks the JSON forms, equality and failure behaviour of rows, completed tasks and snapshots.
 * Two row builders, one bare and one with its optionals filled, feed the snapshot builder and the
 * tests, so a change to a builder reaches many cases. The failure tests start from a valid
 * document and spoil one thing at a time, which ties a refusal to that one change.
 */
#include "engine/core/model/panel_snapshot.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

// Leaves the optionals unset, so its JSON shows which fields are written regardless. The start
// time of 725760001.5 lies 1.5 s after the process start and also checks that fractions survive.
AgentRow minimalRow(std::string id = "claude:1") {
  AgentRow r;
  r.id = std::move(id);
  r.kind = AgentKind::claude;
  r.process = {4242, Instant{725760000}};
  r.state = AgentState::running;
  r.projectName = "app";
  r.startedAt = Instant{725760001.5};
  return r;
}

// Fills each optional field of `AgentRow`. A field added to the struct should be set here too, or
// the round trip will not notice that the writer or reader lacks it.
AgentRow fullRow() {
  AgentRow r = minimalRow("codex:7");
  r.kind = AgentKind::codex;
  r.state = AgentState::waiting;
  r.projectPath = "C:/Users/u/app";
  r.title = "Write the parser";
  r.parentChain = {"explorer.exe", "WindowsTerminal.exe", "pwsh.exe"};
  r.observedAncestry = ObservedProcessAncestry{{{100, Instant{1}}, {200, Instant{2}}}, Instant{3}};
  r.hostPrefix = "cursor";
  r.depth = 1;
  r.usage = TokenUsage{5000, 700, 41.25};
  AgentExecution e{AgentExecutionState::waiting};
  e.validatedAt = Instant{725760100};
  e.waitingReason = "input";
  r.execution = e;
  AgentTaskDetails d;
  d.modelID = "gpt-5";
  d.operation = AgentOperationKind::waiting;
  d.collectedAt = Instant{725760099};
  r.details = d;
  ObservedRunFacts f;
  f.runKey = "k";
  f.runID = "r";
  f.sourceRoot = "/s";
  r.observed = f;
  r.codexRoot = "C:/Users/u/.codex";
  // False rather than absent, so that the round trip proves the value is kept.
  r.approximate = false;
  return r;
}

PanelSnapshot fullSnapshot() {
  PanelSnapshot s;
  s.rows = {fullRow(), minimalRow()};
  s.degradation = {"claude: transcript unreadable"};
  s.dailyClaudeTokens = 123456;
  // Zero is a known count and must come back as 0, not as absent.
  s.dailyCodexTokens = 0;
  s.capturedAt = Instant{725760200.25};
  s.needsYou = std::vector<AgentRow>{fullRow()};
  // Filled by position in declaration order: ended at ...050, observed at ...060, first observed
  // at ...000, known through ...055. Swapping two of these times would still compile.
  CompletedAgentTask done{"claude:0",
                          minimalRow("claude:0"),
                          Instant{725760050},
                          Instant{725760060},
                          AgentCompletionReason::finished,
                          Instant{725760000},
                          Instant{725760055},
                          RunEndReason::finished,
                          RunEndEvidence{"message.stop_reason", "end_turn"}};
  s.finishedToday = std::vector<CompletedAgentTask>{done};
  s.clientPresence = std::vector<AgentPresence>{
      {AgentKind::cursor, AgentRunMode::interactive, {77, Instant{9}}, Instant{10}, "/p"}};
  return s;
}

TEST(AgentRow, JsonForms) {
  // Pins the exact text: keys come out in alphabetical order, not in the order the writer adds
  // them, and no unset optional appears.
  EXPECT_EQ(
      testing::roundTrip(minimalRow()),
      R"({"depth":0,"id":"claude:1","kind":"claude","parentChain":[],)"
      R"("process":{"pid":4242,"startTime":725760000},"projectName":"app","startedAt":725760001.5,"state":"running"})");
  auto full = testing::roundTrip(fullRow());
  EXPECT_NE(full.find(R"("approximate":false)"), std::string::npos);

  // Absent and false are different values.
  auto approximate = minimalRow();
  approximate.approximate = false;
  EXPECT_NE(approximate, minimalRow());
  EXPECT_NE(testing::roundTrip(approximate), testing::roundTrip(minimalRow()));
}

TEST(AgentRow, HostileInput) {
  auto good = base::Json::parse(testing::compact(toJson(fullRow())));
  // Copies `good` for each call, so changes do not pile up from one check to the next.
  auto mutate = [&](auto change) {
    auto j = good;
    change(j);
    return base::decodeJsonValue<AgentRow>(j);
  };
  // The unchanged document must decode; otherwise the refusals below would prove nothing.
  EXPECT_TRUE(mutate([](base::Json&) {}).ok());
  EXPECT_FALSE(mutate([](base::Json& j) { j["state"] = "idle"; }).ok());
  EXPECT_FALSE(mutate([](base::Json& j) { j.erase("parentChain"); }).ok());
  EXPECT_FALSE(mutate([](base::Json& j) { j["parentChain"] = base::Json::array({"a", 1}); }).ok());
  // Far beyond the range of a 64-bit integer, so it must be refused, not clamped or wrapped.
  EXPECT_FALSE(mutate([](base::Json& j) { j["depth"] = 1e300; }).ok());
  EXPECT_FALSE(mutate([](base::Json& j) { j["approximate"] = "yes"; }).ok());
  EXPECT_FALSE(mutate([](base::Json& j) {
                 j["details"] = base::Json::object();
               }).ok());  // collectedAt missing
  // A fault in a nested optional object fails the row; the object is not dropped as if it were
  // absent.
  EXPECT_FALSE(mutate([](base::Json& j) { j["execution"]["state"] = "done"; }).ok());
  // Kind is the lenient field: a new agent kind still decodes and becomes `unknown`.
  auto unknownKind = mutate([](base::Json& j) { j["kind"] = "somethingnew"; });
  ASSERT_TRUE(unknownKind.ok());
  EXPECT_EQ(unknownKind->kind, AgentKind::unknown);

  // A non-finite double anywhere inside fails the whole write.
  auto row = fullRow();
  // JSON has no way to write infinity, so encoding reports an error. The snapshot below shows that
  // the error also passes up through a list of rows.
  row.usage->contextPercent = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(base::encodeJson(row).ok());
  PanelSnapshot s;
  s.rows = {row};
  EXPECT_FALSE(base::encodeJson(s).ok());
}

TEST(CompletedAgentTask, DisplayEndReason) {
  using C = AgentCompletionReason;
  using R = RunEndReason;
  const RunEndEvidence evidence{"rollout.event", "task_complete"};
  struct Case {
    C reason;
    std::optional<R> endReason;
    std::optional<RunEndEvidence> evidence;
    R shown;
  };
  // Pairs evidence and end reason in their combinations. The first and last rows share the reason
  // `processExited`, yet only the first shows it, because the last one has evidence for
  // `cancelled`.
  const Case cases[] = {
      {C::processExited, R::finished, std::nullopt,
       R::processExited},  // a reason without evidence is not shown
      {C::failed, std::nullopt, std::nullopt, R::unknown},
      {C::finished, R::finished, std::nullopt, R::unknown},
      {C::finished, std::nullopt, evidence, R::unknown},
      {C::finished, R::tokenLimit, evidence, R::tokenLimit},
      {C::processExited, R::cancelled, evidence, R::cancelled},
  };
  for (const auto& c : cases) {
    CompletedAgentTask t{"t",          minimalRow(), std::nullopt, Instant{}, c.reason,
                         std::nullopt, std::nullopt, c.endReason,  c.evidence};
    // Prints the completion reason on failure to help find the row; some reasons occur in more
    // than one row.
    EXPECT_EQ(t.displayEndReason(), c.shown) << toString(c.reason);
  }
}

TEST(CompletedAgentTask, Json) {
  CompletedAgentTask t{"t", minimalRow(), std::nullopt, Instant{5},
                       AgentCompletionReason::processExited};
  auto text = testing::roundTrip(t);
  // The search covers the nested row too, which is fine because `startedAt` does not contain
  // `endedAt`.
  EXPECT_EQ(text.find("endedAt"), std::string::npos);
  EXPECT_EQ(text.find("endEvidence"), std::string::npos);
  testing::roundTrip(fullSnapshot().finishedToday->front());
  EXPECT_EQ(parseAgentCompletionReason("processExited"), AgentCompletionReason::processExited);
  EXPECT_FALSE(parseAgentCompletionReason("stopped"));
  auto j = base::Json::parse(text);
  j["reason"] = "stopped";
  EXPECT_FALSE(base::decodeJsonValue<CompletedAgentTask>(j).ok());
  // Puts a valid reason back first, so that the bad `endReason` is the sole cause of the next
  // refusal.
  j["reason"] = "failed";
  j["endReason"] = "exploded";
  EXPECT_FALSE(base::decodeJsonValue<CompletedAgentTask>(j).ok());
}

TEST(PanelSnapshot, JsonAndEquality) {
  auto s = fullSnapshot();
  testing::roundTrip(s);
  EXPECT_FALSE(s.observationSuccessful());
  // Success depends on the degradation list alone; the rows and the other fields stay as they
  // were.
  s.degradation.clear();
  EXPECT_TRUE(s.observationSuccessful());

  PanelSnapshot empty;
  // The three required fields are written even at their defaults, including a capture time of 0.
  EXPECT_EQ(testing::roundTrip(empty), R"({"capturedAt":0,"degradation":[],"rows":[]})");
  auto emptyNeedsYou = empty;
  // An empty list is written as `[]` and compares unequal to an absent one.
  emptyNeedsYou.needsYou = std::vector<AgentRow>{};
  EXPECT_EQ(testing::roundTrip(emptyNeedsYou),
            R"({"capturedAt":0,"degradation":[],"needsYou":[],"rows":[]})");
  EXPECT_NE(empty, emptyNeedsYou);

  auto swapped = fullSnapshot();
  // Row order is part of a snapshot's value, so the same two rows swapped make a different
  // snapshot.
  std::swap(swapped.rows[0], swapped.rows[1]);
  EXPECT_NE(swapped, fullSnapshot());

  // One bad row fails the whole snapshot, wherever it sits.
  auto j = base::Json::parse(testing::compact(toJson(fullSnapshot())));
  j["needsYou"][0]["state"] = "sleeping";
  auto bad = base::decodeJsonValue<PanelSnapshot>(j);
  ASSERT_FALSE(bad.ok());
  // The message has to name the list that holds the bad row, so that a reader can locate it.
  EXPECT_NE(bad.error().message.find("needsYou"), std::string::npos) << bad.error().message;
  // Lacks `degradation`, which has no default on reading.
  testing::expectReadError<PanelSnapshot>(R"({"rows":[],"capturedAt":0})");
  testing::expectReadError<PanelSnapshot>(R"({"rows":{},"degradation":[],"capturedAt":0})");
  testing::expectReadError<PanelSnapshot>(
      R"({"rows":[],"degradation":[],"capturedAt":0,"dailyCodexTokens":-1e40})");
  testing::expectReadError<PanelSnapshot>(
      R"({"rows":[],"degradation":[],"capturedAt":0,"clientPresence":[{}]})");
  // Deep nesting that is never closed must end in an ordinary read error.
  testing::expectReadError<PanelSnapshot>(
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]");
  // The byte 0xFF cannot occur in UTF-8, so the text is refused even though its structure is
  // sound.
  testing::expectReadError<PanelSnapshot>(
      "{\"rows\":[],\"degradation\":[\"\xff\"],\"capturedAt\":0}");
}

}  // namespace
}  // namespace oskel::engine
