/*
 * Checks the panel input for each combination of present and absent services, using real token and
 * detail services over fixed sources. Services fills both in its constructor and waits for their
 * work to finish, so the test itself reads settled results. The single token session and the
 * single panel row are built to agree in kind, row id and process, which gives the token figures a
 * row to land on.
 */
#include "engine/sources/taskdetail/engine_service_feed.h"

#include <gtest/gtest.h>

#include "base/manual_scheduler.h"

namespace oskel::engine {
namespace {

using base::Instant;

// Shared by the panel row, the token session and the pid lookup, so all three speak of the same
// process; a different start time in one of them would make it another process with the same pid.
const ProcessIdentity kProcess{4242, Instant{5000}};

class FixedTokens : public TokenRecordSource {
 public:
  explicit FixedTokens(TokenRecordSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  AgentKind kind() const override { return AgentKind::claude; }
  TokenRecordSnapshot scan(const TokenRecordScanContext&) override { return snapshot_; }

 private:
  TokenRecordSnapshot snapshot_;
};

// Titles every task it is asked about.
class TitlingCollector : public TaskDetailCollecting {
 public:
  AgentKind kind() const override { return AgentKind::claude; }
  Results collect(const std::vector<TaskDetailTarget>& targets, const TaskDetailContext&,
                  ExecutionBudget&) override {
    Results out;
    for (const auto& t : targets) {
      AgentTaskDetails d;
      d.title = "title of " + t.binding.rowID;
      out.emplace(t.binding, d);
    }
    return out;
  }
};

PanelSnapshot panelWithOneRow() {
  AgentRow r;
  r.id = "row-1";
  r.kind = AgentKind::claude;
  r.process = kProcess;
  r.projectPath = "/work/app";
  r.projectName = "app";
  // These figures differ from the session's output of 7, so a test can see whether the row kept
  // its own usage or received the service's.
  r.usage = TokenUsage{1, 1, 50.0};
  PanelSnapshot panel;
  panel.rows = {r};
  return panel;
}

struct Services {
  // The clock comes before the scheduler that is built on it, and both before the services, so
  // they are destroyed after the services that use them.
  base::testing::ManualClock clock{Instant{100'000}};
  base::testing::ManualScheduler scheduler{clock};
  std::shared_ptr<TokenRecordService> tokens;
  std::shared_ptr<TaskDetailService> details;

  Services() {
    SessionTokenRecord session;
    session.key = TokenSessionKey{AgentKind::claude, "/root", "a"};
    session.tokens.output = 7;
    session.tokens.total = 70;
    session.isComplete = true;
    session.liveRowID = "row-1";
    session.process = kProcess;
    TokenRecordSnapshot snapshot;
    snapshot.kind = AgentKind::claude;
    snapshot.sessions = {session};

    TokenRecordService::Options tokenOptions;
    tokenOptions.refreshInterval = 10;
    tokenOptions.clock = clock.clock();
    tokenOptions.calendar = TokenCalendar::utc();
    tokens = TokenRecordService::make({std::make_shared<FixedTokens>(snapshot)}, tokenOptions);
    TokenRecordScanContext context;
    context.now = clock.now();
    tokens->refresh(context);
    // The scan runs on the service's queues, so its snapshot is certain to be there only once each
    // queue is idle.
    for (auto& [source, queue] : tokens->intervalQueryLanes()) queue->waitUntilIdle();

    TaskDetailService::Options detailOptions;
    detailOptions.clock = clock.clock();
    detailOptions.scheduleDelayed = scheduler.schedule();
    // Answers any pid with the row's own identity, so the row's process counts as still the same
    // one.
    detailOptions.identityForPID = [](std::int32_t) { return kProcess; };
    details = TaskDetailService::create({std::make_shared<TitlingCollector>()}, detailOptions);
    details->refresh(
        TaskDetailContext::fromSnapshot(clock.now(), "/home/u", panelWithOneRow(), {}, 15));
    details->waitUntilIdle();
  }
};

TEST(EngineServiceFeed, FeedsWhatEachGivenServiceAdds) {
  Services s;
  const PanelSnapshot panel = panelWithOneRow();
  // The usage is replaced as a whole: the row's own 1, 1 and 50.0 give way to the session's output
  // of 7, and the other two fields become absent instead of keeping old values.
  const TokenUsage tokenFigures{std::nullopt, 7, std::nullopt};

  // Neither service: the panel as it came, nothing else.
  auto bare = EngineServiceFeed::capture(panel, nullptr, nullptr);
  EXPECT_EQ(bare, (LegacyPanelInput{panel, std::nullopt, std::nullopt}));

  // Only task details: titled rows, their token figures untouched, and no
  // token snapshots at all (absent, not empty).
  auto detailed = EngineServiceFeed::capture(panel, nullptr, s.details.get());
  ASSERT_TRUE(detailed.snapshot.rows[0].details);
  EXPECT_EQ(detailed.snapshot.rows[0].details->title, "title of row-1");
  EXPECT_EQ(detailed.snapshot.rows[0].usage, panel.rows[0].usage);
  EXPECT_FALSE(detailed.tokenSnapshots);
  EXPECT_FALSE(detailed.figures);

  // Only tokens: figures on the rows and the service's latest snapshots.
  auto counted = EngineServiceFeed::capture(panel, s.tokens.get(), nullptr);
  EXPECT_EQ(counted.snapshot.rows[0].usage, tokenFigures);
  EXPECT_FALSE(counted.snapshot.rows[0].details);
  EXPECT_EQ(counted.tokenSnapshots, s.tokens->latestSnapshots());
  EXPECT_FALSE(counted.figures);

  // Both: the details land on the row that already carries the tokens.
  auto both = EngineServiceFeed::capture(panel, s.tokens.get(), s.details.get());
  EXPECT_EQ(both.snapshot.rows[0].usage, tokenFigures);
  ASSERT_TRUE(both.snapshot.rows[0].details);
  EXPECT_EQ(both.snapshot.rows[0].details->title, "title of row-1");
  ASSERT_TRUE(both.tokenSnapshots);
  ASSERT_EQ(both.tokenSnapshots->size(), 1u);
  EXPECT_EQ((*both.tokenSnapshots)[0].sessions.size(), 1u);
  EXPECT_FALSE(both.figures);
}

}  // namespace
}  // namespace oskel::engine
