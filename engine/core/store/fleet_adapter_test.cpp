/*
 * Checks how panel rows, token snapshots and path facts become run ids, admission requests, fleet
 * snapshots and per-frame facts. Small builders make rows and records on a fixed UTC day that
 * starts at kNewYear, and adapt runs the whole assembly with a fixed calendar and environment.
 * Many cases sit exactly on a limit and then just past it, so the comparison operators are covered
 * too. The later tests run one FleetRowMemo over successive frames and require the memoized
 * results to equal those computed directly from the rows.
 */
#include "engine/core/store/fleet_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/clock_text.h"
#include "engine/core/store/fleet_test_support.h"

namespace oskel::engine {
namespace {

using testing::kNewYear;
using testing::liveRow;
using testing::panelAt;

const testing::UtcCalendar kCalendar;
// A fixed home and calendar keep path and day results independent of the machine running the
// tests.
const ProjectIdentityEnvironment kEnvironment{"/home/u", {"/tmp"}, {}};

// Output activity is passed explicitly, off unless a test asks for it, so the result does not
// depend on the engine's store switch.
FleetSnapshot adapt(const PanelSnapshot& panel, const TokenSnapshots& tokens = std::nullopt,
                    const ProjectPathFacts& facts = {},
                    const std::optional<ProjectRegistryProjection>& registry = {},
                    bool outputActivity = false) {
  return FleetAdapter::snapshot(panel, tokens, kCalendar, kEnvironment, facts, registry,
                                outputActivity);
}

SessionTokenRecord session(std::string liveRowID, const AgentRow& row, std::string sessionID,
                           std::string root = "/home/u/.codex") {
  SessionTokenRecord r;
  // Kind and process are copied from the row, so the record binds to it as built; a test breaks
  // one field to see the binding fail.
  r.key = TokenSessionKey{row.kind, std::move(root), std::move(sessionID)};
  r.liveRowID = std::move(liveRowID);
  r.process = row.process;
  r.isComplete = true;
  return r;
}

TokenRecordSnapshot tokenSnapshot(AgentKind kind, Instant capturedAt,
                                  std::vector<SessionTokenRecord> sessions) {
  TokenRecordSnapshot s;
  s.kind = kind;
  s.capturedAt = capturedAt;
  s.sessions = std::move(sessions);
  return s;
}

// ---- run identities and requests --------------------------------------------------------------

TEST(FleetAdapterRunID, SchemesAndParts) {
  // The literal ids below contain this text, so it is pinned first.
  EXPECT_EQ(base::clockText(kNewYear), "4739901135567978496");

  AgentRow claude =
      liveRow("row-1", AgentKind::claude, 1234, "/w", AgentExecutionState::running, kNewYear + 5);
  claude.process.startTime = kNewYear;
  claude.execution->taskID = "t1";
  // Each part is written as its length, a colon and its text, with nothing between parts: "4:1234"
  // runs straight into "19:" and the clock digits. The start part has length 25, six characters of
  // "start:" plus 19 digits.
  EXPECT_EQ(FleetAdapter::runID(claude).rawValue,
            "legacy-run-v1:6:claude4:123419:47399011355679784967:task:t125:start:"
            "47399011356099215365:row-1");
  EXPECT_EQ(FleetAdapter::runID(claude), FleetAdapter::runID(claude));

  AgentRow codex = liveRow("row-2", AgentKind::codex, 77, "/w");
  codex.process.startTime = kNewYear;
  codex.execution.reset();
  // With no execution both markers appear, 11 and 12 characters long, and the scheme changes to
  // the seam one.
  EXPECT_EQ(FleetAdapter::runID(codex).rawValue,
            "legacy-seam-v1:5:codex2:7719:473990113556797849611:absent-task12:absent-start5:row-2");

  AgentRow taskOnly = codex;
  // A task alone already selects the run scheme, while the missing start keeps its marker.
  taskOnly.execution = AgentExecution{};
  taskOnly.execution->taskID = "t";
  EXPECT_TRUE(FleetAdapter::runID(taskOnly).rawValue.starts_with("legacy-run-v1:"));
  EXPECT_NE(FleetAdapter::runID(taskOnly).rawValue.find("absent-start"), std::string::npos);

  AgentRow gainsStart = claude;
  // Moving the start from 5 to 6 seconds is enough to make it another run.
  gainsStart.execution->startedAt = kNewYear + 6;
  EXPECT_NE(FleetAdapter::runID(gainsStart), FleetAdapter::runID(claude));

  AgentRow observed = liveRow("x", AgentKind::opencode, 1, "/w");
  observed.observed = ObservedRunFacts{};
  observed.observed->runKey = "run-9";
  // Only kind and run key appear; the pid and path given to the row leave no trace.
  EXPECT_EQ(FleetAdapter::runID(observed).rawValue, "observed-run-v1:8:opencode5:run-9");
}

TEST(FleetAdapterRequests, DeduplicatesAndNamesSourceRoots) {
  // Seven candidates give three requests. Rows a and b share a path, c and d are two spellings
  // with one key, u has an unknown kind, and the needs-you row repeats a. The finished task adds
  // the third.
  PanelSnapshot panel = panelAt(kNewYear, {liveRow("a", AgentKind::claude, 1, "/w/app"),
                                           liveRow("b", AgentKind::claude, 2, "/w/app"),
                                           liveRow("c", AgentKind::codex, 3, "C:\\work\\app"),
                                           liveRow("d", AgentKind::codex, 4, "C:/work/app"),
                                           liveRow("u", AgentKind::unknown, 5, "/w/other")});
  panel.needsYou = std::vector<AgentRow>{panel.rows[0]};
  CompletedAgentTask done;
  done.id = "done-1";
  done.row = liveRow("f", AgentKind::claude, 6, "/w/finished");
  panel.finishedToday = std::vector<CompletedAgentTask>{done};
  auto requests = FleetAdapter::projectRequests(panel, std::nullopt);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].workingPath, "/w/app");
  // The spelling met first is the one kept, here with backslashes.
  EXPECT_EQ(requests[1].workingPath, "C:\\work\\app");
  EXPECT_EQ(requests[2].workingPath, "/w/finished");

  // A relative path takes the source root of the one fresh session bound to the row.
  AgentRow relative = liveRow("r", AgentKind::codex, 9, "src/app");
  // The snapshot is exactly 15 seconds old at kNewYear, the last moment it counts as fresh; a
  // millisecond later the root is gone.
  TokenSnapshots tokens = std::vector<TokenRecordSnapshot>{
      tokenSnapshot(AgentKind::codex, kNewYear - 15, {session("r", relative, "s1", "/root/a")})};
  EXPECT_EQ(FleetAdapter::projectRequest(relative, tokens, kNewYear).sourceRoot, "/root/a");
  EXPECT_EQ(FleetAdapter::projectRequest(relative, tokens, kNewYear + 0.001).sourceRoot,
            std::nullopt);
  // A second session bound to the same row makes the root ambiguous, so none is given, and the
  // relative path still passes through unchanged.
  tokens->front().sessions.push_back(session("r", relative, "s2", "/root/b"));
  EXPECT_EQ(FleetAdapter::projectRequest(relative, tokens, kNewYear).sourceRoot, std::nullopt);
  EXPECT_EQ(FleetAdapter::projectRequest(relative, tokens, kNewYear).workingPath, "src/app");

  AgentRow unknownKind = liveRow("z", AgentKind::unknown, 9, "/abs");
  // Asked for directly, an unknown kind falls back to the pipeline client; projectRequests would
  // leave the row out instead.
  EXPECT_EQ(FleetAdapter::projectRequest(unknownKind, std::nullopt, kNewYear).client,
            ClientKind::pipeline);
}

// ---- snapshot assembly -------------------------------------------------------------------------

TEST(FleetAdapterSnapshot, EmptyPanel) {
  FleetSnapshot s = adapt(panelAt(kNewYear + 100));
  EXPECT_EQ(s.schemaVersion, 1);
  EXPECT_TRUE(s.projects.empty() && s.agents.empty() && s.groups.empty() && s.presence.empty() &&
              s.health.empty());
  EXPECT_EQ(s.totals.runningAgents, 0);
  // The interval is the whole calendar day that contains the panel time, not the 100 seconds
  // elapsed so far.
  EXPECT_EQ(s.totals.today.interval, (TimeInterval{kNewYear, 86400}));
  EXPECT_EQ(s.totals.today.timeZoneID, "UTC");
  EXPECT_FALSE(s.totals.today.intervalCoverageComplete);
  ASSERT_TRUE(s.legacyPanel);
  // The legacy panel keeps absent tokens as absent rather than as an empty list.
  EXPECT_FALSE(s.legacyPanel->tokenSnapshots.has_value());
}

TEST(FleetAdapterSnapshot, LiveRowsBecomeAgentsOncePerRun) {
  AgentRow running =
      liveRow("a", AgentKind::claude, 1, "/w/app", AgentExecutionState::running, kNewYear + 10);
  AgentRow waiting = liveRow("b", AgentKind::codex, 2, "/w/app", AgentExecutionState::waiting);
  AgentRow idle = liveRow("c", AgentKind::claude, 3, "/w/idle", AgentExecutionState::idle);
  AgentRow unknownKind = liveRow("d", AgentKind::unknown, 4, "/w/unknown");
  PanelSnapshot panel = panelAt(kNewYear + 100, {running, waiting, idle, unknownKind});
  // The waiting row now appears twice in the panel but has one run id, so it must still count as
  // one agent.
  panel.needsYou = std::vector<AgentRow>{waiting};
  panel.degradation = {"Claude sessions unreadable"};

  FleetSnapshot s = adapt(panel);
  ASSERT_EQ(s.agents.size(), 2u);
  EXPECT_EQ(s.totals.runningAgents, 1);
  EXPECT_EQ(s.totals.waitingAgents, 1);
  ASSERT_EQ(s.projects.size(), 1u);  // the idle and unknown rows name no project
  EXPECT_EQ(s.projects[0].id.rawValue, s.projects[0].canonicalKey);
  EXPECT_EQ(s.projects[0].displayName, "app");
  // Only the first row is given a start time, ten seconds into the day, so one run counts as
  // started.
  EXPECT_EQ(s.totals.today.startedRuns, 1);
  // The panel's degradation text surfaces as a health entry from the legacy monitor.
  ASSERT_EQ(s.health.size(), 1u);
  EXPECT_EQ(s.health[0].sourceID, "legacy-monitor-v1");
  // Agents come ordered by raw id, not by panel position, which is why the claude agent is looked
  // up by client further down.
  EXPECT_TRUE(s.agents[0].id.rawValue < s.agents[1].id.rawValue);

  ASSERT_EQ(s.presence.size(), 1u);
  // Running and waiting agents of a project are kept in separate lists, one in each here.
  EXPECT_EQ(s.presence[0].agentIDs.size(), 1u);
  EXPECT_EQ(s.presence[0].waitingAgentIDs.size(), 1u);

  for (const Agent& a : s.agents) {
    EXPECT_EQ(a.verification, Verification::current);
    EXPECT_FALSE(a.approximate.has_value());
    EXPECT_EQ(a.projectID, s.projects[0].id);
  }
  FleetSnapshot view = FleetAdapter::frameView(panel, kCalendar, kEnvironment, std::nullopt);
  EXPECT_FALSE(view.legacyPanel);
  FleetSnapshot withoutPanel = s;
  // The frame view must equal the full snapshot in everything but the legacy panel, so only that
  // field is cleared before comparing.
  withoutPanel.legacyPanel.reset();
  EXPECT_EQ(view, withoutPanel);

  const Agent& claude = s.agents[0].client == ClientKind::claude ? s.agents[0] : s.agents[1];
  ASSERT_TRUE(claude.startedAt);
  EXPECT_EQ(claude.startedAt->evidence.kind, EvidenceKind::executionLog);
  EXPECT_EQ(claude.startedAt->evidence.sourceID, "legacy-monitor-v1:6:claude");
}

TEST(FleetAdapterSnapshot, ModelOperationContextAndActivity) {
  AgentRow codex = liveRow("codex:1", AgentKind::codex, 1, "/w/app");
  codex.details = AgentTaskDetails{};
  codex.details->collectedAt = kNewYear + 1;
  // The spaces around the name must be gone from the resulting model identity.
  codex.details->modelID = "  gpt-5  ";
  codex.details->operation = AgentOperationKind::done;
  // A negative count becomes an absent value while the capacity beside it is kept, and the adapter
  // reports the loss as its own health entry.
  codex.details->contextTokens = -5;
  codex.details->contextCapacity = 200000;
  codex.observed = ObservedRunFacts{};
  codex.observed->runKey = "k";
  codex.observed->sourceRoot = "/root";
  // The task details already say done, and that ends the search: this observed reading must not be
  // used as a fallback.
  codex.observed->operation = AgentOperationKind::reading;

  AgentRow pipeline = liveRow("p", AgentKind::pipeline, 2, "/w/app");
  pipeline.details = AgentTaskDetails{};
  // A pipeline row shows no model even when its details name one.
  pipeline.details->modelID = "m";

  AgentRow unknownModel = liveRow("u", AgentKind::claude, 3, "/w/app");
  unknownModel.details = AgentTaskDetails{};
  // This text is a placeholder and must give no model, instead of a model with that name.
  unknownModel.details->modelID = "unknown model";
  // With no operation in the details, the execution's activity supplies it, marked as source
  // metadata.
  unknownModel.execution->activity = AgentActivityKind::editing;

  FleetSnapshot s = adapt(panelAt(kNewYear + 100, {codex, pipeline, unknownModel}));
  // Lookup by client works because each row in this panel has a different one. A missing agent
  // throws, so no test line reads a bad reference.
  auto find = [&](ClientKind c) -> const Agent& {
    for (const auto& a : s.agents) {
      if (a.client == c) return a;
    }
    throw std::runtime_error("no agent");
  };
  const Agent& a = find(ClientKind::codex);
  ASSERT_TRUE(a.latestModel);
  EXPECT_EQ(a.latestModel->value,
            (ModelIdentity{std::nullopt, "gpt-5", ModelAttribution::turnSelection}));
  EXPECT_FALSE(a.operation) << "done is taken first and has no operation";
  ASSERT_TRUE(a.context);
  EXPECT_EQ(a.context->value, (ContextUse{std::nullopt, 200000}));
  ASSERT_FALSE(s.health.empty());
  EXPECT_EQ(s.health.back().sourceID, "fleet-adapter-v1");
  EXPECT_EQ(s.health.back().reason, "Negative or overflowing structural amount is unavailable");

  EXPECT_FALSE(find(ClientKind::pipeline).latestModel);
  const Agent& u = find(ClientKind::claude);
  EXPECT_FALSE(u.latestModel);
  ASSERT_TRUE(u.operation);
  EXPECT_EQ(u.operation->value.kind, OperationKind::editing);
  EXPECT_EQ(u.operation->evidence.kind, EvidenceKind::sourceMetadata);
}

TEST(FleetAdapterSnapshot, SessionClaimsPairARowWithExactlyOneSession) {
  AgentRow row = liveRow("claude:1", AgentKind::claude, 1, "/w/app", AgentExecutionState::running,
                         kNewYear + 10);
  SessionTokenRecord record = session("claude:1", row, "s1", "/home/u/.claude");
  record.tokens.output = 40;
  // All 100 cache write tokens have a known split and 40 of them are the one-hour kind, so the
  // five-minute amount is 100 - 40 = 60 and nothing remains unsplit.
  record.tokens.cacheWrite = 100;
  record.tokens.cacheWriteKnownSplit = 100;
  record.tokens.cacheWrite1h = 40;
  // The output time equals the run's start, the earliest moment that still belongs to this run.
  record.outputActivity =
      RecordedOutputActivity{kNewYear + 10, MeasureQuality::completeRecorded, std::nullopt};
  PanelSnapshot panel = panelAt(kNewYear + 100, {row});

  auto tokensWith = [&](std::vector<SessionTokenRecord> sessions, Instant at) {
    return TokenSnapshots(std::vector<TokenRecordSnapshot>{
        tokenSnapshot(AgentKind::claude, at, std::move(sessions))});
  };

  // The same record twice is still one session, so the pairing holds. Taken 85 seconds in for a
  // panel at 100, the snapshot is exactly at the 15 second limit.
  FleetSnapshot paired = adapt(panel, tokensWith({record, record}, kNewYear + 85), {}, {}, true);
  const Agent& a = paired.agents.at(0);
  ASSERT_TRUE(a.sessionID);
  EXPECT_EQ(a.sessionID->rawValue, "session-v1:6:claude15:/home/u/.claude2:s1");
  ASSERT_TRUE(a.sessionTokens);
  EXPECT_EQ(a.sessionTokens->value.output, (Amount{40, MeasureQuality::completeRecorded}));
  EXPECT_EQ(a.sessionTokens->value.cacheWrite5m, (Amount{60, MeasureQuality::completeRecorded}));
  EXPECT_EQ(a.sessionTokens->value.cacheWrite1h, (Amount{40, MeasureQuality::completeRecorded}));
  EXPECT_FALSE(a.sessionTokens->value.cacheWriteUnsplit);
  EXPECT_EQ(a.sessionTokens->evidence.kind, EvidenceKind::usageLog);
  ASSERT_TRUE(a.lastOutputAt) << "output exactly at the start counts";
  // The same record with output activity off gives no last output time.
  EXPECT_EQ(adapt(panel, tokensWith({record}, kNewYear + 85)).agents[0].lastOutputAt, std::nullopt);

  EXPECT_FALSE(adapt(panel, tokensWith({record}, kNewYear + 84.999)).agents[0].sessionID)
      << "stale";
  // Another session id for the same row and process leaves two candidates, and the agent gets
  // neither.
  SessionTokenRecord other = session("claude:1", row, "s2", "/home/u/.claude");
  EXPECT_FALSE(adapt(panel, tokensWith({record, other}, kNewYear + 90)).agents[0].sessionID)
      << "ambiguous";
  SessionTokenRecord wrongStart = record;
  // Start times are compared exactly: a microsecond's difference means another process.
  wrongStart.process->startTime = row.process.startTime + 0.000001;
  EXPECT_FALSE(adapt(panel, tokensWith({wrongStart}, kNewYear + 90)).agents[0].sessionID);
}

TEST(FleetAdapterSnapshot, AdmissionBuildsProjectsAndBatchGroups) {
  ProjectPathFacts facts;
  // Both paths declare the same batch root and the same parent, which is what joins them into one
  // group.
  facts.declaredBatches["/w/batch/c"] = DeclaredProjectBatch{"/w/batch/c", "/w/batch", "/w/main"};
  facts.declaredBatches["/w/batch/a"] = DeclaredProjectBatch{"/w/batch/a", "/w/batch", "/w/main"};
  AgentRow c = liveRow("c", AgentKind::claude, 1, "/w/batch/c");
  AgentRow a = liveRow("a", AgentKind::claude, 2, "/w/batch/a");
  // This row shares its path with the one before, so it adds an agent but no third member. Being
  // last, it also decides the group's evidence.
  AgentRow observedA = liveRow("a2", AgentKind::codex, 3, "/w/batch/a");
  observedA.observed = ObservedRunFacts{};
  observedA.observed->runKey = "k";
  observedA.observed->sourceRoot = "/src";
  FleetSnapshot s = adapt(panelAt(kNewYear + 100, {c, a, observedA}), std::nullopt, facts);

  ASSERT_EQ(s.groups.size(), 1u);
  const ProjectGroup& g = s.groups[0];
  EXPECT_EQ(g.displayName, "batch");
  ASSERT_EQ(g.memberProjectIDs.size(), 2u);
  // Members are ordered by raw project id, independent of the order of the rows.
  EXPECT_LT(g.memberProjectIDs[0].rawValue, g.memberProjectIDs[1].rawValue);
  EXPECT_EQ(g.evidence.sourceID, "observed-source-v1:5:codex4:/src") << "the last row's origin";
  EXPECT_EQ(g.evidence.kind, EvidenceKind::derived);
  EXPECT_EQ(g.evidence.observedAt, kNewYear + 100);

  ASSERT_EQ(s.projects.size(), 3u);  // the parent and the two members
  for (const auto& p : s.projects) {
    bool parent = p.id == g.parentProjectID;
    // Only the parent project carries the group id; members are reached through the group's member
    // list.
    EXPECT_EQ(p.groupID.has_value(), parent) << p.canonicalKey;
    if (parent) {
      EXPECT_EQ(p.displayName, "main");
    }
  }
}

TEST(FleetAdapterSnapshot, FinishedTasksCountToday) {
  auto task = [](std::string id, std::optional<Instant> endedAt) {
    CompletedAgentTask t;
    t.id = std::move(id);
    t.row = liveRow("r-" + t.id, AgentKind::claude, 1, "/w/done", AgentExecutionState::finished);
    t.endedAt = endedAt;
    return t;
  };
  PanelSnapshot panel = panelAt(kNewYear + 100);
  // Four entries count as one run. The midnight task is listed twice, its end at the day's first
  // instant is included, an end a millisecond earlier belongs to yesterday, and a task without an
  // end is not counted.
  panel.finishedToday =
      std::vector<CompletedAgentTask>{task("midnight", kNewYear), task("midnight", kNewYear),
                                      task("yesterday", kNewYear - 0.001), task("open", {})};
  FleetSnapshot s = adapt(panel);
  EXPECT_EQ(s.totals.today.completedRuns, 1);
  ASSERT_EQ(s.presence.size(), 1u);
  EXPECT_EQ(s.presence[0].lastFinishedAt, kNewYear);
}

TEST(FleetAdapterSnapshot, HelperSummaryAndPresence) {
  AgentRow row =
      liveRow("codex:s1", AgentKind::codex, 1, "/w/app", AgentExecutionState::running, kNewYear);
  // The parent id can be taken before details are added, because run ids do not read details. The
  // later change of state leaves it valid for the same reason.
  RunID parent = FleetAdapter::runID(row);
  // Start and end are offsets in seconds from kNewYear, which is also when the run starts.
  auto helper = [&](std::string id, double start, std::optional<double> end = {}) {
    HelperRecord r;
    r.id = HelperID(std::move(id));
    r.parentRunID = parent;
    r.client = ClientKind::codex;
    r.startedAt = kNewYear + start;
    if (end) r.endedAt = kNewYear + *end;
    return r;
  };
  row.details = AgentTaskDetails{};
  row.details->helpers = HelperSummary{};
  auto& records = row.details->helpers->records;
  // The helper at -1 starts before the run and the one at 200 after the panel time, so both are
  // dropped. The three records named A fold into one, leaving A and B in id order.
  records = {helper("B", 1),      helper("A", 2),    helper("early", -1),
             helper("late", 200), helper("A", 3, 4), helper("A", 5)};
  FleetSnapshot s = adapt(panelAt(kNewYear + 100, {row}));
  const auto& kept = s.agents.at(0).helpers.records;
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id.rawValue, "A");
  EXPECT_EQ(kept[0].endedAt, kNewYear + 4) << "an ended record stays over a later open one";
  EXPECT_EQ(s.agents[0].helpers.startedCount, 2);
  EXPECT_EQ(s.presence.at(0).helperIDs, (std::vector<HelperID>{HelperID("A"), HelperID("B")}));

  for (int i = 0; i < 70; ++i) records.push_back(helper("h" + std::to_string(100 + i), 1));
  // Removing the six earlier records leaves 70 valid ones with distinct ids, and the summary stops
  // at 64.
  records.erase(records.begin(), records.begin() + 6);
  EXPECT_EQ(adapt(panelAt(kNewYear + 100, {row})).agents.at(0).helpers.startedCount, 64);

  row.details->helpers->records.clear();
  row.execution->state = AgentExecutionState::waiting;
  // With no records at all the count is unknown, not zero.
  EXPECT_EQ(adapt(panelAt(kNewYear + 100, {row})).agents.at(0).helpers.startedCount, std::nullopt);
}

TEST(FleetAdapterSnapshot, ClientPresence) {
  PanelSnapshot panel = panelAt(kNewYear + 100, {liveRow("a", AgentKind::claude, 1, "/w/app")});
  auto presence = [](AgentRunMode mode, std::optional<std::string> path) {
    AgentPresence p;
    p.kind = AgentKind::claude;
    p.mode = mode;
    p.process = ProcessIdentity{9, kNewYear};
    p.firstSeenAt = kNewYear;
    p.projectPath = std::move(path);
    return p;
  };
  // Four entries give three. A presence is linked only to a project that a row has already
  // admitted: a relative path or one no row names stays listed without a project id, and does not
  // create a project.
  panel.clientPresence = std::vector<AgentPresence>{
      presence(AgentRunMode::headless, "/w/app"), presence(AgentRunMode::interactive, "/w/app"),
      presence(AgentRunMode::server, "relative"),
      presence(AgentRunMode::server, "/w/never-admitted")};
  FleetSnapshot s = adapt(panel);
  ASSERT_EQ(s.clientPresence.size(), 3u);
  EXPECT_EQ(s.clientPresence[0].projectID, s.projects.at(0).id);
  EXPECT_FALSE(s.clientPresence[1].projectID);
  EXPECT_FALSE(s.clientPresence[2].projectID);
}

TEST(FleetAdapterSnapshot, DayTokensSumFreshCompleteRecords) {
  // Each record is fresh, complete and starts on the panel's day, so only a missing input amount
  // can lower the quality of the sum.
  auto day = [](AgentKind kind, std::optional<std::int64_t> input) {
    TokenRecordSnapshot s;
    s.kind = kind;
    s.capturedAt = kNewYear + 100;
    s.today = DailyTokenRecord{};
    s.today->dayStart = kNewYear;
    s.today->isComplete = true;
    s.today->tokens.input = input;
    return s;
  };
  TokenSnapshots tokens = std::vector<TokenRecordSnapshot>{
      day(AgentKind::claude, 10), day(AgentKind::codex, {}), day(AgentKind::devin, 5)};
  FleetSnapshot s = adapt(panelAt(kNewYear + 100), tokens);
  // The sum is 10 + 5 = 15, but codex gives no amount and other kinds have no snapshot, so it is
  // only a lower bound. Output, reported by nobody, stays absent instead of becoming zero.
  EXPECT_EQ(s.totals.today.tokens.input, (Amount{15, MeasureQuality::lowerBound}));
  EXPECT_FALSE(s.totals.today.tokens.output);

  tokens = std::vector<TokenRecordSnapshot>{day(AgentKind::claude, 1), day(AgentKind::codex, 1),
                                            day(AgentKind::devin, 1), day(AgentKind::opencode, 1),
                                            day(AgentKind::pipeline, 1)};
  s = adapt(panelAt(kNewYear + 100), tokens);
  // Once all five kinds report an amount the sum counts as complete, yet interval coverage is
  // still not claimed.
  EXPECT_EQ(s.totals.today.tokens.input, (Amount{5, MeasureQuality::completeRecorded}));
  EXPECT_FALSE(s.totals.today.intervalCoverageComplete);
}

// ---- the frame builder's facts -----------------------------------------------------------------

// The facts must say what the full frame view says, field for field.
void expectFactsMatchView(const PanelSnapshot& panel, FleetRowMemo& memo,
                          const std::optional<ProjectRegistryProjection>& registry = std::nullopt) {
  FleetSnapshot view = FleetAdapter::frameView(panel, kCalendar, kEnvironment, registry);
  FleetFrameFacts facts = FleetAdapter::frameFacts(panel, kCalendar, kEnvironment, registry, memo);
  // The frame is closed before the comparison, so the facts must still be readable after endFrame
  // has run. The panel must outlive them as well, since runs point at its rows.
  memo.endFrame();
  EXPECT_EQ(facts.projects, view.projects);
  EXPECT_EQ(facts.completedRuns, view.totals.today.completedRuns);
  // Equal sizes plus a match for every agent rule out extra runs; the order of runs is
  // deliberately not compared.
  ASSERT_EQ(facts.runs.size(), view.agents.size());
  for (const Agent& a : view.agents) {
    auto run = std::find_if(facts.runs.begin(), facts.runs.end(),
                            [&](const FleetFrameFacts::Run& r) { return *r.id == a.id; });
    ASSERT_NE(run, facts.runs.end()) << a.id.rawValue;
    EXPECT_EQ(FleetAdapter::runID(*run->row), a.id);
    EXPECT_EQ(*run->projectID, a.projectID);
    EXPECT_EQ(run->client, a.client);
    EXPECT_EQ(run->verification, a.verification);
    EXPECT_EQ(run->startedAt, a.startedAt ? std::optional(a.startedAt->value) : std::nullopt);
    // The facts use a plain flag, so an absent value in the view reads as false.
    EXPECT_EQ(run->approximate, a.approximate.value_or(false));
    EXPECT_EQ(run->operation, a.operation ? std::optional(a.operation->value.kind) : std::nullopt);
    EXPECT_EQ(run->helpers, a.helpers);
  }
  EXPECT_EQ(FleetAdapter::projectRequests(panel, memo),
            FleetAdapter::projectRequests(panel, std::nullopt));
  // Rows whose path repeats an earlier one are skipped before the memo is asked, so their entries
  // may be dropped here and are rebuilt in the next round.
  memo.endFrame();
}

TEST(FleetAdapterFrameFacts, MatchTheFrameViewAsRowsChangeBetweenFrames) {
  AgentRow claude = liveRow("claude:1", AgentKind::claude, 1, "/w/app",
                            AgentExecutionState::running, kNewYear + 5);
  claude.execution->taskID = "t1";
  claude.execution->activity = AgentActivityKind::editing;
  AgentRow waiting =
      liveRow("codex:2", AgentKind::codex, 2, "/w/app", AgentExecutionState::waiting);
  AgentRow lastKnown = liveRow("claude:3", AgentKind::claude, 3, "/w/other");
  lastKnown.execution->observationQuality = ExecutionObservationQuality::lastKnown;
  AgentRow approximate = liveRow("claude:activity:4", AgentKind::claude, 4, "/w/other");
  approximate.approximate = true;
  // This row has no path, so its project can only come from the observed source root.
  AgentRow observed = liveRow("opencode:5", AgentKind::opencode, 5, std::nullopt,
                              AgentExecutionState::running, kNewYear + 1);
  observed.observed = ObservedRunFacts{};
  observed.observed->runKey = "run-5";
  observed.observed->sourceRoot = "/src";
  observed.observed->operation = AgentOperationKind::done;
  AgentRow helped =
      liveRow("codex:6", AgentKind::codex, 6, "/w/app", AgentExecutionState::running, kNewYear);
  HelperRecord helper;
  helper.id = HelperID("h");
  helper.parentRunID = FleetAdapter::runID(helped);
  helper.client = ClientKind::codex;
  // Fifty seconds in, between the panel times of 40 and 60 used below, so the helper must
  // disappear and then return.
  helper.startedAt = kNewYear + 50;
  helped.details = AgentTaskDetails{};
  helped.details->helpers = HelperSummary{{helper}, std::nullopt, std::nullopt, false};
  helped.details->operation = AgentOperationKind::command;
  AgentRow idle = liveRow("claude:7", AgentKind::claude, 7, "/w/idle", AgentExecutionState::idle);
  AgentRow unknown = liveRow("x:8", AgentKind::unknown, 8, "/w/unknown");

  PanelSnapshot panel = panelAt(
      kNewYear + 100, {claude, waiting, lastKnown, approximate, observed, helped, idle, unknown});
  panel.needsYou = std::vector<AgentRow>{waiting};
  CompletedAgentTask done;
  done.id = "done|1";
  // The finished row reuses the id of the live claude row with another path and start, so the memo
  // has to hold two entries under one id.
  done.row = liveRow("claude:1", AgentKind::claude, 1, "/w/done", AgentExecutionState::finished,
                     kNewYear + 2);
  done.endedAt = kNewYear + 90;
  panel.finishedToday = std::vector<CompletedAgentTask>{done, done};

  FleetRowMemo memo;
  expectFactsMatchView(panel, memo);

  // The next frame: time moves on (the helper is still ahead of one panel
  // time and behind the next), and rows change the fields their keys are
  // made of; the memo must not hand out what an older row gave.
  panel.capturedAt = kNewYear + 40;
  expectFactsMatchView(panel, memo);
  panel.capturedAt = kNewYear + 60;
  // Each line changes an input of one row: task, process start, path, run key with source root,
  // and start.
  panel.rows[0].execution->taskID = "t2";
  panel.rows[1].process.startTime = kNewYear - 1;
  panel.rows[2].projectPath = "/w/moved";
  panel.rows[4].observed->runKey = "run-6";
  panel.rows[4].observed->sourceRoot = "/src2";
  // The helper still names the run id from before this change as its parent, and the facts and the
  // view have to treat it alike.
  panel.rows[5].execution->startedAt = kNewYear + 1;
  // The last two rows become live agents only now: an idle one starts running and an unknown one
  // gets a kind.
  panel.rows[6].execution->state = AgentExecutionState::running;
  panel.rows[7].kind = AgentKind::codex;
  expectFactsMatchView(panel, memo);

  ProjectRegistryProjection registry;
  ProjectAdmissionRequest request("/w/app", ClientKind::claude, std::nullopt);
  WorkspaceIdentity ws =
      ProjectIdentity::resolve("/w/app", ClientKind::claude, std::nullopt, kEnvironment, {});
  // Workspaces are looked up by request key, but allocations and display names by workspace key,
  // so all three entries are needed for the name to reach the project.
  registry.workspaces[request.key] = ws;
  ProjectAllocation allocation;
  allocation.canonicalKey = ws.key;
  allocation.id = ProjectID("p-1");
  allocation.alias = "Otter";
  allocation.ordinal = 3;
  registry.allocations[ws.key] = allocation;
  registry.displayNames[ws.key] = "the app";
  // The memo is reused as it stands, since its entries derive from the row alone and a new
  // registry must not make them stale.
  expectFactsMatchView(panel, memo, registry);
}

TEST(FleetRowMemo, GivesTheRunIDAndRequestOfTheRowAsItIsNow) {
  AgentRow row =
      liveRow("claude:1", AgentKind::claude, 1, "/w/app", AgentExecutionState::running, kNewYear);
  FleetRowMemo memo;
  const FleetRowMemo::Derived& first = memo.of(row);
  EXPECT_EQ(first.runID, FleetAdapter::runID(row));
  EXPECT_EQ(first.request, FleetAdapter::projectRequest(row, std::nullopt, kNewYear));
  memo.endFrame();
  row.execution->validatedAt = kNewYear + 2;  // not part of either key
  row.title = "a new title";
  // Comparing addresses shows that the entry itself survived endFrame, where equal values could
  // also come from rebuilding it.
  EXPECT_EQ(&memo.of(row), &first) << "an unchanged row keeps its entry";
  memo.endFrame();

  // Every field either key is made of gives fresh texts, and a second row
  // under the same id keeps its own entry beside the first.
  std::vector<std::function<void(AgentRow&)>> changes{
      [](AgentRow& r) { r.kind = AgentKind::codex; },
      [](AgentRow& r) { r.process.pid = 2; },
      [](AgentRow& r) { r.process.startTime = kNewYear - 1; },
      [](AgentRow& r) { r.execution->taskID = "t"; },
      [](AgentRow& r) { r.execution->startedAt.reset(); },
      [](AgentRow& r) { r.execution.reset(); },
      [](AgentRow& r) { r.projectPath = "relative"; },
      [](AgentRow& r) { r.projectPath.reset(); },
      [](AgentRow& r) {
        r.observed = ObservedRunFacts{};
        r.observed->runKey = "k";
      },
      [](AgentRow& r) {
        r.observed = ObservedRunFacts{};
        r.observed->runKey = "k";
        // The run key is the same as in the change before, so the run id is too. Only the source
        // root differs, and it is the request that must notice.
        r.observed->sourceRoot = "/src";
      },
  };
  // endFrame is not called in this loop, so entries gather under one row id and every lookup has
  // to pick the right one among them.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    AgentRow changed = row;
    changes[i](changed);
    const FleetRowMemo::Derived& d = memo.of(changed);
    EXPECT_EQ(d.runID, FleetAdapter::runID(changed)) << "change " << i;
    EXPECT_EQ(d.request, FleetAdapter::projectRequest(changed, std::nullopt, kNewYear))
        << "change " << i;
    // Asking for the original row again shows that adding the changed one did not replace its
    // entry.
    EXPECT_EQ(memo.of(row).runID, FleetAdapter::runID(row)) << "change " << i;
  }
}

}  // namespace
}  // namespace oskel::engine
