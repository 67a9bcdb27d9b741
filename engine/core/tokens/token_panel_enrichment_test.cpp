/*
 * These tests check how recorded token figures are joined to panel rows, using a real record
 * service fed by sources that return prepared snapshots. The helpers build sessions and rows that
 * match by default, so each test changes only the detail it is about. `Panel` refreshes the
 * service once and waits for it, after which `enrich` can be called on a panel built by hand. Time
 * comes from a manual clock, so snapshots age only when a test advances it.
 */
#include <gtest/gtest.h>

#include "base/manual_scheduler.h"
#include "engine/core/tokens/token_record_service.h"

namespace oskel::engine {
namespace {

class FixedSource : public TokenRecordSource {
 public:
  FixedSource(AgentKind kind, TokenRecordSnapshot snapshot)
      : kind_(kind), snapshot_(std::move(snapshot)) {}
  AgentKind kind() const override { return kind_; }
  TokenRecordSnapshot scan(const TokenRecordScanContext&) override { return snapshot_; }

 private:
  AgentKind kind_;
  TokenRecordSnapshot snapshot_;
};

// Shared by `session` and `row`, so the process check passes unless a test replaces it.
const ProcessIdentity kProcess{4242, Instant{5000}};

// The result is complete and bound to "row-1", the same default id that `row` uses.
SessionTokenRecord session(AgentKind kind, std::string id, std::optional<std::int64_t> output,
                           std::optional<std::int64_t> total, std::string row = "row-1") {
  SessionTokenRecord r;
  r.key = TokenSessionKey{kind, "/root", std::move(id)};
  r.tokens.output = output;
  r.tokens.total = total;
  r.isComplete = true;
  r.liveRowID = std::move(row);
  r.process = kProcess;
  return r;
}

TokenRecordSnapshot snapshotOf(AgentKind kind, std::vector<SessionTokenRecord> sessions,
                               std::optional<DailyTokenRecord> today = std::nullopt) {
  TokenRecordSnapshot s;
  s.kind = kind;
  s.sessions = std::move(sessions);
  s.today = std::move(today);
  return s;
}

AgentRow row(AgentKind kind, std::string id = "row-1") {
  AgentRow r;
  r.id = std::move(id);
  r.kind = kind;
  r.process = kProcess;
  // Starts with usage already filled in, so a row left alone can be told from one that was
  // overwritten or cleared.
  r.usage = TokenUsage{1, 1, 50.0};
  return r;
}

struct Panel {
  // Declared before the service and therefore destroyed after it, since the service reads its time
  // from this clock.
  base::testing::ManualClock clock{Instant{100'000}};
  std::shared_ptr<TokenRecordService> service;

  explicit Panel(std::vector<std::shared_ptr<TokenRecordSource>> sources) {
    TokenRecordService::Options options;
    options.refreshInterval = 10;
    options.clock = clock.clock();
    options.calendar = TokenCalendar::utc();
    service = TokenRecordService::make(std::move(sources), std::move(options));
    TokenRecordScanContext context;
    context.now = clock.now();
    service->refresh(context);
    // The scans run on these queues; without the wait `enrich` could run before any snapshot had
    // arrived.
    for (auto& [s, queue] : service->intervalQueryLanes()) queue->waitUntilIdle();
  }
};

TEST(TokenPanelEnrichment, JoinsRowsToTheirSessions) {
  // The day is derived from the instant the panel's clock starts at, so the record passes the
  // same-day check.
  DailyTokenRecord today{*TokenCalendar::utc().startOfDay(Instant{100'000}),
                         RecordedTokens(1, 30, 0, 0, 99), true};
  auto claude = snapshotOf(AgentKind::claude, {session(AgentKind::claude, "a", 7, 70)}, today);
  auto codex = snapshotOf(AgentKind::codex,
                          {session(AgentKind::codex, "c", 3, std::nullopt, "row-2")}, today);
  // Both kinds carry the same daily record, yet the results differ: Claude takes the output, 30,
  // and Codex the total, 99.
  Panel p({std::make_shared<FixedSource>(AgentKind::claude, claude),
           std::make_shared<FixedSource>(AgentKind::codex, codex)});

  PanelSnapshot panel;
  panel.rows = {row(AgentKind::claude), row(AgentKind::codex, "row-2"),
                row(AgentKind::claude, "unknown")};
  auto out = p.service->enrich(panel);
  EXPECT_EQ(out.rows[0].usage, (TokenUsage{std::nullopt, 7, std::nullopt}));
  // This session has no total, so the output of 3 is used in its place.
  EXPECT_EQ(out.rows[1].usage, (TokenUsage{std::nullopt, 3, std::nullopt}));
  // No session names this row, so its earlier usage must survive.
  EXPECT_EQ(out.rows[2].usage, panel.rows[2].usage);
  EXPECT_EQ(out.dailyClaudeTokens, 30);
  EXPECT_EQ(out.dailyCodexTokens, 99);

  p.clock.advance(31);  // past three refresh intervals: stale
  auto stale = p.service->enrich(panel);
  EXPECT_EQ(stale.rows[0].usage, panel.rows[0].usage);
  EXPECT_FALSE(stale.dailyClaudeTokens);
}

TEST(TokenPanelEnrichment, RefusesDoubtfulJoins) {
  auto incomplete = session(AgentKind::claude, "x", 7, 70);
  incomplete.isComplete = false;
  auto otherProcess = session(AgentKind::claude, "y", 7, 70);
  otherProcess.process = ProcessIdentity{1, Instant{1}};
  // `joined` tells whether the row's usage must change. Two records with the same key count as one
  // session and still join, while different keys on one row cancel the join.
  struct Case {
    const char* name;
    std::vector<SessionTokenRecord> sessions;
    bool joined;
  } cases[] = {
      {"incomplete", {incomplete}, false},
      {"other process", {otherProcess}, false},
      {"two sessions",
       {session(AgentKind::claude, "a", 7, 70), session(AgentKind::claude, "b", 8, 80)},
       false},
      {"one session twice",
       {session(AgentKind::claude, "a", 7, 70), session(AgentKind::claude, "a", 8, 80)},
       true},
      {"total without output", {session(AgentKind::claude, "a", std::nullopt, 70)}, false},
  };
  for (const auto& c : cases) {
    // A new service for each case keeps sessions from one case out of the next.
    Panel p({std::make_shared<FixedSource>(AgentKind::claude,
                                           snapshotOf(AgentKind::claude, c.sessions))});
    PanelSnapshot panel;
    panel.rows = {row(AgentKind::claude)};
    auto out = p.service->enrich(panel);
    EXPECT_EQ(out.rows[0].usage != panel.rows[0].usage, c.joined) << c.name;
  }
}

}  // namespace
}  // namespace oskel::engine
