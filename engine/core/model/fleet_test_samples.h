/*
 * Builds fixed, repeatable sample records: small builders for evidence, workspace and token
 * amounts feed the agent, project, day and account samples, and snapshot() joins those into one
 * fleet. The link between an agent and its project is the workspace key, which both derive from
 * the same name. Many numbers agree across records, such as token sums and window times, so
 * changing one usually means changing its partners. Instants are fixed numbers and no clock is
 * read, so repeated calls give equal values.
 */
#pragma once
// Sample fleet records with every field filled, shared by the record tests
// and the benchmarks. Header-only on purpose: nothing in the engine uses it.

#include <string>

#include "engine/core/model/day_totals.h"
#include "engine/core/model/fleet_agent.h"
#include "engine/core/model/fleet_project.h"
#include "engine/core/model/fleet_snapshot.h"
#include "engine/core/model/usage_limits.h"

namespace oskel::engine::samples {

// Takes the observation time as a plain number, so each caller can place the reading shortly after
// the fact it supports. Kind and record stay fixed.
inline Evidence evidence(double at, std::string source = "claude:/home/u/.claude") {
  return Evidence{EvidenceKind::executionLog, std::move(source), "session-1", Instant{at}};
}

// The key holds the name's length in bytes before the name: "oskel" gives "folder-v1:5:oskel".
// fullAgent and fullProject both use this key as project ID, so equal names give matching IDs.
inline WorkspaceIdentity workspace(const std::string& name) {
  return WorkspaceIdentity{"folder-v1:" + std::to_string(name.size()) + ":" + name,
                           name,
                           "/src/" + name,
                           "/src/" + name,
                           ProjectBasis::folder,
                           std::nullopt,
                           std::nullopt};
}

// Scales everything from the output count: 1200 gives 12000 input and 48000 cache reads. The cache
// figure is marked as a lower bound while the others are complete, so one sample carries two
// qualities.
inline TokenAmounts tokens(std::int64_t output) {
  TokenAmounts t;
  t.input = Amount{output * 10, MeasureQuality::completeRecorded};
  t.output = Amount{output, MeasureQuality::completeRecorded};
  t.cacheRead = Amount{output * 40, MeasureQuality::lowerBound};
  t.inputSemantics = InputSemantics::excludesCache;
  return t;
}

// An agent with all 25 fields present.
inline Agent fullAgent(const std::string& runID = "run-1", const std::string& project = "oskel") {
  Agent a;
  a.id = RunID(runID);
  a.sessionID = SessionID("session-" + runID);
  // Must be the same key that fullProject uses, or agents in a snapshot would point at no project.
  a.projectID = ProjectID(workspace(project).key);
  a.workspace = workspace(project);
  a.client = ClientKind::claude;
  // Same instant as startedAt below. The quarter second is exact in binary, so it can be compared
  // for equality after a round trip.
  a.process = ProcessGeneration{4242, Instant{757382400.25}};
  a.state = RunState::running;
  a.verification = Verification::current;
  a.verifiedAt = Instant{757386000.5};
  // 29.5 seconds after verifiedAt.
  a.verificationExpiresAt = Instant{757386030};
  a.startedAt = Observed<Instant>{Instant{757382400.25}, evidence(757382401)};
  a.firstObservedAt = Instant{757382402};
  a.latestModel = Observed<ModelIdentity>{
      {"anthropic", "claude-opus-4", ModelAttribution::response}, evidence(757385990)};
  CurrentOperation op;
  op.kind = OperationKind::editing;
  op.toolName = "Edit";
  op.fileName = "main.cpp";
  op.startedAt = Instant{757385995};
  a.operation = Observed<CurrentOperation>{op, evidence(757385996)};
  a.lastActivityAt = Observed<Instant>{Instant{757385996}, evidence(757385996)};
  a.lastOutputAt = Observed<Instant>{Instant{757385990}, evidence(757385996)};
  a.outputActivityQuality = MeasureQuality::completeRecorded;
  a.outputActivityBasis = OutputTimestampBasis::assistantMessage;
  a.invocationTokens = Observed<TokenAmounts>{tokens(1200), evidence(757385996)};
  a.sessionTokens = Observed<TokenAmounts>{tokens(48000), evidence(757385996)};
  // The 60 second interval ends at 757385996, the time of the last activity, and the closing
  // instant is another 60 seconds later.
  a.outputRate = TokenRate{812.5, TimeInterval{Instant{757385936}, 60}, MeasureQuality::estimate,
                           Instant{757386056}};
  a.context = Observed<ContextUse>{{91000, 200000}, evidence(757385996)};
  // Reads a.id for the helper's parent, so the run ID has to be set before this. Both counts are 1
  // to agree with the single running record.
  a.helpers = HelperSummary{{HelperRecord{HelperID("helper-" + runID), a.id, std::nullopt,
                                          std::nullopt, ClientKind::claude, HelperState::running,
                                          Instant{757385000}, std::nullopt, evidence(757385001)}},
                            1,
                            1,
                            true};
  HostTarget host;
  host.appBundleID = "com.example.term";
  host.appName = "Terminal";
  host.appProcess = ProcessGeneration{100, Instant{757000000}};
  host.tty = "/dev/pts/3";
  host.threadURL = "https://example.com/thread/7";
  a.host = Observed<HostTarget>{host, evidence(757382401, "host")};
  a.approximate = false;
  return a;
}

// An agent with only its required fields.
inline Agent minimalAgent() {
  Agent a;
  a.id = RunID("run-min");
  // Unlike in fullAgent, the project ID is not the workspace key, so the two fields can be told
  // apart.
  a.projectID = ProjectID("p");
  a.workspace = WorkspaceIdentity{"unknown-v1:6:claude", "Unknown",    std::nullopt, std::nullopt,
                                  ProjectBasis::unknown, std::nullopt, std::nullopt};
  a.client = ClientKind::codex;
  a.process = ProcessGeneration{7, Instant{0}};
  a.state = RunState::waiting;
  a.verification = Verification::lastKnown;
  a.verifiedAt = Instant{1};
  return a;
}

// A project with all 13 fields present.
inline Project fullProject(const std::string& name = "oskel") {
  auto w = workspace(name);
  // The 18446744073709551615 is the largest unsigned 64-bit value. It fits neither a signed 64-bit
  // integer nor a double exactly, so a conversion through either would show up as a changed
  // number.
  return Project{
      ProjectID(w.key),
      w.key,
      name,
      "Blue Heron",
      18446744073709551615ull,
      3,
      2,
      true,
      ProjectBasis::repositoryWorktree,
      w.workingFolder,
      GroupID("group-" + name),
      ProjectHistoryActivity{Instant{757386000}, Instant{757300000},
                             ProjectActivityBasis::recordedEnd, Instant{700000000}, true},
      Evidence{EvidenceKind::derived, "registry", std::nullopt, Instant{757386000}}};
}

// A day with every optional present and 24 hours of output.
inline DayTotals fullDay(Instant midnight = Instant{757382400}) {
  // The default midnight is a quarter second before fullAgent's start. Passing another midnight
  // shifts the intervals and clocks, but not the time zone or the price data.
  DayTotals d;
  d.interval = TimeInterval{midnight, 86400};
  d.timeZoneID = "Europe/Zurich";
  d.tokens = tokens(250000);
  for (int h = 0; h < 24; ++h) {
    std::optional<Amount> out;
    // Hours 0 to 19 get 0, 1000, up to 19000, which add up to 190000. Hour 0 is a measured zero,
    // while hours 20 to 23 have no amount at all; consumers must keep these two cases apart.
    if (h < 20) out = Amount{1000 * h, MeasureQuality::completeRecorded};
    d.hourlyOutput.push_back(HourOutput{TimeInterval{midnight + 3600.0 * h, 3600}, out});
  }
  // The amounts add up to the 250000 output tokens above. The second entry has no model, which
  // covers output that cannot be assigned to one.
  d.modelOutput = {
      ModelOutput{ModelIdentity{"anthropic", "claude-opus-4", ModelAttribution::response},
                  Amount{200000, MeasureQuality::completeRecorded}},
      ModelOutput{std::nullopt, Amount{50000, MeasureQuality::lowerBound}}};
  d.completedRuns = 12;
  d.startedRuns = 14;
  d.agentSeconds = Amount{30000, MeasureQuality::lowerBound};
  d.longestRunSeconds = Amount{5400, MeasureQuality::lowerBound};
  d.peakConcurrentRuns = Amount{4, MeasureQuality::lowerBound};
  d.intervalCoverageComplete = false;
  d.apiValue = APIValue{Money{12345678, "USD", 6},  "api-prices-2026-11", 240000, 10000,
                        MeasureQuality::lowerBound, "2026-11-01"};
  // The inner interval starts ten minutes late and ends with the outer one, at midnight + 43200,
  // so the opening 600 seconds are left uncovered.
  d.runCoverage = DayRunCoverage{TimeInterval{midnight, 43200},
                                 {TimeInterval{midnight + 600.0, 42600}},
                                 false,
                                 false,
                                 1,
                                 0,
                                 2,
                                 0,
                                 0,
                                 true};
  d.agentTimeClock = AgentTimeClock{midnight + 43200.0, 30000.5, 3, midnight + 43260.0};
  // 190000 is the sum of the hourly amounts and 60000 is what remains of the 250000 output tokens.
  // Change the hour loop or the token count and these must follow.
  d.hourlyCoverage = DayHourlyCoverage{190000, 60000, {}, true, false, midnight + 43200.0};
  return d;
}

// An account with one window of every optional present and credits.
inline LimitAccount fullAccount() {
  // One reading backs every observed value of the account.
  Evidence e{EvidenceKind::nativeLimitCache, "claude:/home/u/.claude", std::nullopt,
             Instant{757386000}};
  LimitWindow w;
  w.id = WindowID("claude:weekly");
  w.kind = LimitKind::weeklyScoped;
  w.label = "Weekly (Opus)";
  w.scope = LimitScope{"seven_day_opus", "claude-opus-4", std::nullopt};
  w.usedShare = Observed<double>{0.42, e};
  w.resetsAt = Observed<Instant>{Instant{757900000}, e};
  // Seven days: the cycle start 757295200 plus 604800 gives the reset time 757900000.
  w.durationSeconds = Observed<double>{604800, e};
  w.cycleStart = Observed<Instant>{Instant{757295200}, e};
  // Spend is 1.5 percent of the cap while usedShare is 0.42, so neither can be computed from the
  // other.
  w.spendUsed = Observed<Money>{Money{1500000, "USD", 6}, e};
  w.spendCap = Observed<Money>{Money{100000000, "USD", 6}, e};
  w.isActive = Observed<bool>{true, e};
  w.freshness = LimitFreshness::fresh;
  // Six hours after the evidence was read.
  w.staleAt = Instant{757407600};
  w.projection =
      LimitProjection{Instant{757800000}, Instant{757300000}, Instant{757386000}, 5, 1.25e-6};
  Credits c{Observed<std::string>{"$12.50", e}, Observed<bool>{false, e},
            Observed<std::int64_t>{2, e}, Observed<Instant>{Instant{760000000}, e}};
  return LimitAccount{AccountID("acct-1"),
                      ClientKind::claude,
                      AccountBinding::verifiedAccount,
                      "me@example.com",
                      Observed<std::string>{"max", e},
                      {w},
                      c};
}

// A snapshot of `projectCount` projects with `agentsPerProject` full agents each.
inline FleetSnapshot snapshot(int projectCount, int agentsPerProject) {
  // Sizes multiply: snapshot(2, 3) gives 2 projects, 6 agents, 6 helper IDs and 1 group. The
  // agents differ in IDs, project and state but share one process generation, so the process
  // cannot serve as a key. With zero projects the totals, limits and health are still filled.
  FleetSnapshot s;
  s.schemaVersion = kFleetSnapshotSchemaVersion;
  s.revision = 41;
  s.changedAt = Instant{757386000.125};
  for (int p = 0; p < projectCount; ++p) {
    std::string name = "project-" + std::to_string(p);
    Project project = fullProject(name);
    ProjectPresence presence{project.id, {}, {}, {}, Instant{757380000}, Instant{757385996}};
    for (int a = 0; a < agentsPerProject; ++a) {
      Agent agent = fullAgent(name + "-run-" + std::to_string(a), name);
      // Every third agent waits: with four per project, agents 0, 1 and 3 run and agent 2 waits.
      // Its ID goes to exactly one of the two presence lists.
      agent.state = a % 3 == 2 ? RunState::waiting : RunState::running;
      (agent.state == RunState::running ? presence.agentIDs : presence.waitingAgentIDs)
          .push_back(agent.id);
      for (const auto& h : agent.helpers.records) presence.helperIDs.push_back(h.id);
      s.clientPresence.push_back(ClientPresence{agent.client, AgentRunMode::interactive,
                                                agent.process, Instant{757382402}, project.id});
      // Moved last, because the presence entries above still read the agent.
      s.agents.push_back(std::move(agent));
    }
    // fullProject sets a group ID on every project, so the dereference is valid, but only projects
    // 0, 5, 10 and so on get a group record. The others name a group that the snapshot does not
    // list.
    if (p % 5 == 0) {
      s.groups.push_back(
          ProjectGroup{*project.groupID,
                       project.id,
                       name + " batch",
                       {project.id},
                       Evidence{EvidenceKind::derived, "registry", std::nullopt, Instant{1}}});
    }
    s.presence.push_back(std::move(presence));
    s.projects.push_back(std::move(project));
  }
  // Needs the finished loop, since it counts the agents, waiting ones included.
  s.totals = FleetTotals{static_cast<std::int64_t>(s.agents.size()), 0, std::nullopt, fullDay()};
  s.limits = {fullAccount()};
  // Points into the limits, so they have to be assigned first.
  s.tightestLimitID = s.limits[0].windows[0].id;
  // Each optional passed here is present in one entry and absent in the other.
  s.health = {
      SourceHealth{ClientKind::devin, "devin:/home/u/.devin", std::nullopt, Instant{757386060},
                   "Token records unavailable"},
      SourceHealth{std::nullopt, "engine-history", Instant{757386000}, std::nullopt, std::nullopt}};
  s.historyRevision = 7;
  return s;
}

}  // namespace oskel::engine::samples
