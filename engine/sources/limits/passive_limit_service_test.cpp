/*
 * Drives the passive limit service through a harness that puts a manual clock, a manual scheduler
 * and a scratch home folder in place of the real ones. Each publication is appended to a list, so
 * the tests judge a refresh by how far that list grows and by what its last entry holds. They
 * cover which Claude roots are found, what a refresh reads and republishes, how rollout files are
 * taken in turns, and how repeated starts and stops affect the timer.
 */
#include "engine/sources/limits/passive_limit_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/manual_scheduler.h"
#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
// This is 2027-01-15T09:00:00Z, so the Codex lines stamped 08:MM lie within the hour before the
// clock starts.
const Instant kClockStart = Instant::fromUnixSeconds(1'800'003'600);
const std::string kUuid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";

// The account and its cached usage carry the same uuid. Measured from kClockStart, the usage was
// fetched 600 seconds earlier and the session limit resets 6400 seconds later, which puts its
// reset in the future.
std::string claudeState(double sessionPercent, const std::string& uuid = kUuid) {
  return R"({"oauthAccount":{"accountUuid":")" + uuid +
         R"("},"cachedUsageUtilization":{"accountUuid":")" + uuid +
         R"(","fetchedAtMs":1800003000000,"utilization":{"limits":[{"kind":"session","percent":)" +
         std::to_string(sessionPercent) + R"(,"resets_at":1800010000}]}}})";
}

// The minute must be 0 to 59 to give a valid time: 10 becomes 2027-01-15T08:10:00Z. The reset at
// 1800009000 is 5400 seconds after kClockStart.
std::string codexRateLine(int minute, double percent) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2027-01-15T08:%02d:00Z", minute);
  return std::string(R"({"timestamp":")") + stamp +
         R"(","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":)" +
         std::to_string(percent) + R"(,"window_minutes":300,"resets_at":1800009000}}}})";
}

// Member order matters: the scheduler is built on the clock, and the service comes last so that
// the harness lets go of it before the list, the lock and the folder that its callbacks use are
// destroyed.
struct Harness {
  base::testing::ScratchFolder home;
  base::testing::ManualClock clock{kClockStart};
  base::testing::ManualScheduler scheduler{clock};
  std::mutex lock;
  std::vector<std::pair<LimitPolicySnapshot, std::vector<LimitRefreshMetric>>> published;
  std::vector<std::string> custom;
  std::shared_ptr<PassiveLimitService> service;

  explicit Harness(PassiveLimitService::Environment environment = {}) {
    PassiveLimitServiceSeams seams;
    seams.clock = clock.clock();
    seams.schedule = scheduler.schedule();
    // The list is read at each call, so a test can change custom after the service has been made.
    seams.customDirectories = [this](Instant) { return custom; };
    service = PassiveLimitService::make(
        home.path(), std::nullopt, environment, nullptr,
        [this](const LimitPolicySnapshot& s, const std::vector<LimitRefreshMetric>& m) {
          std::lock_guard g(lock);
          published.emplace_back(s, m);
        },
        seams);
  }
  // Returns how many publications one refresh caused. This relies on the publish callback having
  // run by the time refreshOnce returns.
  std::size_t refresh() {
    const std::size_t before = published.size();
    service->refreshOnce(clock.now());
    return published.size() - before;
  }
  // Cuts the scratch folder's path off each key, so that expectations can be written as
  // "/.claude:default" wherever the folder lies.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& r : service->roots(kClockStart))
      out.push_back(r.sourceKey().substr(home.path().size()));
    return out;
  }
};

// The callback only counts its calls and returns null. Four environments are tried and two of them
// must reach it; the check is on the total.
TEST(PassiveLimitService, MadeOnlyWhenSwitchedOn) {
  int made = 0;
  const auto create = [&] {
    ++made;
    return std::shared_ptr<PassiveLimitService>();
  };
  PassiveLimitService::makeIfEnabled({{"ORMLET_ENGINE_STORE", "1"}}, create);
  PassiveLimitService::makeIfEnabled({{"ORMLET_EXPERIENCE", "2"}}, create);
  PassiveLimitService::makeIfEnabled({{"ORMLET_EXPERIENCE", "1"}}, create);
  PassiveLimitService::makeIfEnabled({}, create);
  EXPECT_EQ(made, 2);
}

TEST(PassiveLimitService, ClaudeRoots) {
  // The relative CLAUDE_CONFIG_DIR adds no root, and the default root is listed although its
  // folder does not exist yet.
  Harness h(PassiveLimitService::Environment{{"CLAUDE_CONFIG_DIR", "relative/dir"}});
  EXPECT_EQ(h.keys(), (std::vector<std::string>{"/.claude:default"}));
  h.home.write(".claude.json", "{}");
  fs::create_directories(h.home / ".claude");
  h.home.write(".claude/.claude.json", "{}");
  // One folder now gives two roots: the default one, whose state file lies beside the folder in
  // the home, and an explicit one for the state file inside it.
  EXPECT_EQ(h.keys(), (std::vector<std::string>{"/.claude:default", "/.claude:explicit"}));
  EXPECT_EQ(h.service->roots(kClockStart)[0].stateFile(h.home.path()), h.home / ".claude.json");
  // A .config.json inside the folder takes over as the default root's state file, and the explicit
  // root for the same folder disappears.
  h.home.write(".claude/.config.json", "{}");
  EXPECT_EQ(h.keys(), (std::vector<std::string>{"/.claude:default"}));
  EXPECT_EQ(h.service->roots(kClockStart)[0].stateFile(h.home.path()),
            h.home / ".claude/.config.json");

  fs::create_directories(h.home / ".claude-work");
  h.home.write(".claude_file", "not a folder");
  // The .claude-work folder is both on disk and in the custom list but must appear once, while the
  // custom folder "elsewhere" is listed without having been created. The plain file .claude_file
  // gives no root.
  h.custom = {h.home / ".claude-work", h.home / "elsewhere"};
  EXPECT_EQ(h.keys(), (std::vector<std::string>{"/.claude:default", "/.claude-work:explicit",
                                                "/elsewhere:explicit"}));
}

TEST(PassiveLimitService, RefreshPublishesOnlyWhatChanged) {
  Harness h;
  fs::create_directories(h.home / ".claude");
  const std::string state = h.home.write(".claude/.config.json", claudeState(40));
  const std::string codexHome = h.home / ".codex";
  fs::create_directories(codexHome + "/sessions");
  const std::string rollout = codexHome + "/sessions/rollout-2027-01-15T08-00-00-abc.jsonl";
  { std::ofstream(rollout) << "{\"type\":\"session_meta\"}\n" << codexRateLine(10, 70) << "\n"; }
  h.service->mailbox()->offerRollouts({{rollout, codexHome, kClockStart}});
  h.service->mailbox()->acceptCodexLine(codexRateLine(20, 60), codexHome, kClockStart);

  ASSERT_EQ(h.refresh(), 1u);
  const auto& [snapshot, metrics] = h.published.back();
  ASSERT_EQ(snapshot.accounts.size(), 2u);  // the Claude account and the Codex home's
  ASSERT_EQ(metrics.size(), 2u);
  EXPECT_EQ(metrics[0].client, ClientKind::claude);
  EXPECT_FALSE(metrics[0].failure);
  EXPECT_EQ(metrics[1].client, ClientKind::codex);
  EXPECT_TRUE(snapshot.tightestLimitID);
  ASSERT_TRUE(snapshot.nextDeadline);
  EXPECT_GT(*snapshot.nextDeadline, kClockStart);
  EXPECT_FALSE(h.scheduler.requests().empty());  // a re-publication is due at the deadline

  // Nothing read and nothing changed: nothing published.
  EXPECT_EQ(h.refresh(), 0u);

  // A rewritten state file is read again.
  h.home.write(".claude/.config.json", claudeState(45) + " ");
  // 40.000000 and 45.000000 print to the same length, so the added space makes the file's size
  // differ as well as its content.
  ASSERT_EQ(h.refresh(), 1u);
  // Only the Claude metric is sent again, since nothing new came in for Codex.
  EXPECT_EQ(h.published.back().second.size(), 1u);

  // One that cannot be decoded is reported on every refresh.
  h.home.write(".claude/.config.json", "{broken");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(h.refresh(), 1u);
    ASSERT_EQ(h.published.back().second.size(), 1u);
    EXPECT_EQ(h.published.back().second[0].failure, "native limit cache unreadable");
  }
  (void)state;
}

TEST(PassiveLimitService, RolloutTailsInRotation) {
  Harness h;
  std::vector<LimitRolloutLocator> files;
  for (int i = 0; i < 20; ++i) {
    // Counting from 100 keeps the folder names three digits long, so their text order equals their
    // numeric order. Each file has a Codex home of its own and so gives a metric of its own.
    const std::string root = h.home / ("codex" + std::to_string(100 + i));
    fs::create_directories(root);
    const std::string file = root + "/rollout-" + std::to_string(i) + ".jsonl";
    std::ofstream(file) << codexRateLine(10, 10) << "\n";
    files.push_back({file, root, kClockStart});
  }
  // The notes file holds the same rate line as the rollouts, so a metric taken from it would show
  // up in the counts below: 15 and 5 make up exactly the 20 rollouts.
  files.push_back({h.home / "codex100/notes.jsonl", h.home / "codex100", kClockStart - 1});
  h.home.write("codex100/notes.jsonl", codexRateLine(10, 10) + "\n");
  h.service->mailbox()->offerRollouts(files);
  ASSERT_EQ(h.refresh(), 1u);
  EXPECT_EQ(h.published.back().second.size(), 15u);  // 16 visited, one not a rollout
  ASSERT_EQ(h.refresh(), 1u);
  EXPECT_EQ(h.published.back().second.size(), 5u);  // the rest; the first ones are unchanged
  EXPECT_EQ(h.refresh(), 0u);
}

TEST(PassiveLimitService, TimerStartsOnce) {
  Harness h;
  h.service->start();
  h.service->start();
  h.service->stop();
  h.service->start();
  h.service->refreshOnce(kClockStart);
  h.service->refreshOnce(kClockStart);  // the queue has run the starts and their first ticks
  // Counting only requests with a delay of 30 keeps other scheduled work, such as a republication
  // at a deadline, out of the tally.
  const auto timers = [&] {
    const auto requests = h.scheduler.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.delay == 30; });
  };
  // The stopped timer's first tick may have run before the stop reached the
  // queue and set one more tick; that one finds itself cancelled and ends.
  EXPECT_GE(timers(), 1);
  h.clock.advance(30);
  EXPECT_GE(h.scheduler.runDue(), 1);
  // The refresh passes through the service's queue, so the ticks released by runDue have run
  // before the timers are counted.
  h.service->refreshOnce(h.clock.now());
  const auto before = timers();
  const std::size_t published = h.published.size();
  h.clock.advance(30);
  EXPECT_EQ(h.scheduler.runDue(), 1);  // one timer ticks
  h.service->refreshOnce(h.clock.now());
  EXPECT_EQ(timers(), before + 1);           // the tick ran on the queue and set the next one
  EXPECT_EQ(h.published.size(), published);  // a quiet tick publishes nothing
  h.service->stop();
}

}  // namespace
}  // namespace oskel::engine
