#include "engine/sources/taskdetail/claude_task_detail_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "base/test_platform.h"
#include "engine/sources/taskdetail/claude_task_detail_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const base::Instant kClaudeCollectorNow = at("2025-01-02T10:30:00Z");

struct ClaudeCollectorTest : ::testing::Test {
  ClaudeHome home;
  const std::string session = "0b1c2d3e-aaaa-bbbb-cccc-123456789abc";
  const std::int32_t pid = 4242;

  AgentTaskBinding binding() const { return home.binding(pid, session); }
  std::optional<AgentTaskDetails> collectOne(ClaudeTaskDetailCollector& c, bool completed = false,
                                             base::Instant now = kClaudeCollectorNow) {
    TaskDetailTarget target{binding(), AgentKind::claude, completed};
    auto budget = roomyBudget();
    auto out = c.collect({target}, home.context(now, {target}), budget);
    auto it = out.find(binding());
    if (it == out.end()) return std::nullopt;
    return it->second;
  }
  void standardTranscript() {
    home.write(
        home.transcript(session),
        userLine(session, "2025-01-02T10:01:00Z", R"("Tidy the island layout code")") +
            titleLine(session, "Island layout") +
            assistantLine(
                session, "2025-01-02T10:02:00Z",
                "[" + toolUse("toolu_1", "Edit", R"({"file_path":"/work/app/main.cpp"})") + "]"));
  }
};

TEST_F(ClaudeCollectorTest, ReadsTitleModelPromptContextAndCurrentOperation) {
  home.registration(pid, session,
                    R"(,"status":"busy","name":"derived name","nameSource":"derived")");
  standardTranscript();
  auto c = home.collector(false);
  auto d = collectOne(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sessionID, session);
  EXPECT_EQ(d->transcriptPath, home.transcript(session));
  EXPECT_EQ(d->title, "Island layout");
  EXPECT_EQ(d->modelID, "claude-test");
  EXPECT_EQ(d->prompt, "Tidy the island layout code");
  EXPECT_EQ(d->contextTokens, 1000);
  EXPECT_EQ(d->operation, AgentOperationKind::editing);  // busy does not hide the open call
  EXPECT_EQ(d->activityDetail, "Edit main.cpp");
  EXPECT_EQ(d->activityAt, at("2025-01-02T10:02:00Z"));
  ASSERT_TRUE(d->activityMinutes);
  EXPECT_EQ(d->activityMinutes->size(), 30u);
  EXPECT_EQ(d->activityMinutes->back().toolCalls, 0);  // read through now
  EXPECT_EQ(d->collectedAt, kClaudeCollectorNow);
  EXPECT_FALSE(d->helpers);
}

TEST_F(ClaudeCollectorTest, RegistrationTitleAndStatus) {
  home.registration(pid, session,
                    R"(,"status":"waiting","name":"From registration","nameSource":"user")");
  home.write(home.transcript(session),
             userLine(session, "2025-01-02T10:01:00Z", R"("Tidy the island layout")") +
                 assistantLine(session, "2025-01-02T10:02:00Z",
                               "[" + toolUse("t1", "Bash", R"({"description":"x"})") + "]"));
  auto c = home.collector(false);
  auto d = collectOne(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "From registration");
  EXPECT_EQ(d->operation, AgentOperationKind::waiting);  // even with a call open

  home.registration(pid, session, R"(,"status":"busy")");
  home.write(home.transcript(session),
             userLine(session, "2025-01-02T10:03:00Z", R"("Next thing to do now")"), true);
  d = collectOne(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->operation, AgentOperationKind::thinking);  // no call open
}

// Registrations are read again only when their stamp changed, or when they
// changed so recently that a rewrite of the same size could keep the stamp.
TEST_F(ClaudeCollectorTest, RegistrationRewrittenInPlace) {
  home.write(home.transcript(session),
             userLine(session, "2025-01-02T10:01:00Z", R"("Tidy the island layout")"));
  const std::string path = home.claudeDir() + "/sessions/" + std::to_string(pid) + ".json";
  auto c = home.collector(false);
  const auto settle = [&](int secondsAgo) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  for (const bool recent : {true, false}) {
    SCOPED_TRACE(recent ? "just written" : "settled");
    home.registration(pid, session,
                      R"(,"status":"waiting","name":"First title","nameSource":"user")");
    if (!recent) settle(60);
    EXPECT_EQ(collectOne(c)->title, "First title");
    home.registration(pid, session,
                      R"(,"status":"waiting","name":"Other title","nameSource":"user")");
    if (!recent) settle(30);
    EXPECT_EQ(collectOne(c)->title, "Other title");
  }
}

TEST_F(ClaudeCollectorTest, FollowsAppendsAndRereadsARewrittenFile) {
  home.registration(pid, session);
  standardTranscript();
  auto c = home.collector(false);
  ASSERT_TRUE(collectOne(c));
  const auto processed = c.cursors().at(binding()).processedTo;

  // A partly written line waits for its newline.
  const std::string next = titleLine(session, "Renamed");
  home.write(home.transcript(session), next.substr(0, 20), true);
  EXPECT_EQ(collectOne(c)->title, "Island layout");
  EXPECT_EQ(c.cursors().at(binding()).processedTo, processed);
  home.write(home.transcript(session), next.substr(20), true);
  EXPECT_EQ(collectOne(c)->title, "Renamed");

  // Truncated and rewritten with other first bytes: read cold again.
  home.write(home.transcript(session),
             titleLine(session, "Fresh start") + std::string(10, ' ') + "\n");
  auto d = collectOne(c);
  EXPECT_EQ(d->title, "Fresh start");
  EXPECT_FALSE(d->operation);
}

TEST_F(ClaudeCollectorTest, CursorOfAnEmptyTranscriptDoesNotFreeze) {
  home.registration(pid, session);
  home.write(home.transcript(session), "");
  auto c = home.collector(false);
  ASSERT_TRUE(collectOne(c));
  EXPECT_TRUE(c.cursors().at(binding()).headSample.empty());
  // The file grows (its time changes): with nothing to compare its start
  // with, the cursor is read cold instead of being kept for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  standardTranscript();
  auto d = collectOne(c);
  EXPECT_EQ(d->title, "Island layout");
}

TEST_F(ClaudeCollectorTest, RotationAndCompletedTargets) {
  std::vector<TaskDetailTarget> targets;
  for (int i = 0; i < 3; ++i) {
    const std::string s = "sess-" + std::to_string(i);
    home.registration(pid + i, s);
    home.write(home.transcript(s), titleLine(s, "Task " + std::to_string(i)));
    targets.push_back(TaskDetailTarget{home.binding(pid + i, s), AgentKind::claude, false});
  }
  auto c = home.collector(false);
  auto budget = roomyBudget();
  budget.filesLeft = 2;  // a registration and a cold read: one target's worth
  auto out = c.collect(targets, home.context(kClaudeCollectorNow, targets), budget);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(out.count(targets[0].binding));
  EXPECT_EQ(c.rotationNext(), 1);

  // A completed target is read from what is remembered; never seen: nothing.
  targets[0].completed = true;
  targets[2].completed = true;
  budget = roomyBudget();
  out = c.collect(targets, home.context(kClaudeCollectorNow, targets), budget);
  EXPECT_TRUE(out.count(targets[0].binding));
  EXPECT_TRUE(out.count(targets[1].binding));
  EXPECT_FALSE(out.count(targets[2].binding));
}

// What is kept per target goes with the target, also after refreshes that
// found the same targets and had nothing to drop.
TEST_F(ClaudeCollectorTest, KeepsStateOnlyForCurrentTargets) {
  std::vector<TaskDetailTarget> targets;
  for (int i = 0; i < 2; ++i) {
    const std::string s = "sess-" + std::to_string(i);
    home.registration(pid + i, s);
    home.write(home.transcript(s), titleLine(s, "Task " + std::to_string(i)));
    targets.push_back(TaskDetailTarget{home.binding(pid + i, s), AgentKind::claude, false});
  }
  auto c = home.collector(false);
  const auto collect = [&](const std::vector<TaskDetailTarget>& these) {
    auto budget = roomyBudget();
    return c.collect(these, home.context(kClaudeCollectorNow, these), budget);
  };
  for (int i = 0; i < 2; ++i) EXPECT_EQ(collect(targets).size(), 2u);
  EXPECT_EQ(c.cursors().size(), 2u);
  EXPECT_EQ(collect({targets[0]}).size(), 1u);
  EXPECT_EQ(c.cursors().size(), 1u);
  EXPECT_TRUE(c.cursors().count(targets[0].binding));
  EXPECT_EQ(collect({}).size(), 0u);
  EXPECT_TRUE(c.cursors().empty());
  EXPECT_EQ(collect(targets).size(), 2u);
  EXPECT_EQ(c.cursors().size(), 2u);
}

TEST_F(ClaudeCollectorTest, NewSessionWaitsForItsTranscript) {
  home.registration(pid, session);
  standardTranscript();
  auto c = home.collector(false);
  ASSERT_TRUE(collectOne(c));
  const std::string next = "11111111-2222-3333-4444-555555555555";
  home.registration(pid, next);
  EXPECT_FALSE(collectOne(c));  // the old session's transcript is not used for the new one
  home.write(home.transcript(next), titleLine(next, "Second session"));
  auto d = collectOne(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "Second session");
  EXPECT_EQ(d->sessionID, next);
}

TEST_F(ClaudeCollectorTest, HostileRegistrationsAndLines) {
  auto c = home.collector(false);
  // A registration that is a link to a file elsewhere is not read.
  base::testing::ScratchFolder elsewhere{"oskel-td-elsewhere-"};
  home.registration(pid, session);
  standardTranscript();
  fs::rename(home.claudeDir() + "/sessions/4242.json", elsewhere / "reg.json");
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(elsewhere / "reg.json",
                                                  home.claudeDir() + "/sessions/4242.json"));
  }
  EXPECT_FALSE(collectOne(c));

  // A session id that would leave the projects folder is refused.
  fs::remove(home.claudeDir() + "/sessions/4242.json");
  home.registration(pid, "../x");
  EXPECT_FALSE(collectOne(c));

  // A 5 MB line and a 100,000-deep line are passed over, not a crash.
  home.registration(pid, session);
  home.write(home.transcript(session), R"({"type":"user","pad":")" + std::string(5 << 20, 'a') +
                                           "\"}\n" + std::string(100000, '[') + "\n" +
                                           titleLine(session, "Survived"));
  auto d = collectOne(c);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, "Survived");
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

// Many agents seen at once, collected every other pass with a small file
// allowance, beside a twin that is never prepared: the preparation on the
// passes between moves each walk of a process's open files one pass ahead of
// the collection that resolves its transcript, and every collection gives
// what the twin's gives, so no agent's details come later or differ.
TEST(ClaudeCollectorPreparation, MovesTheWalksOfNewTargetsToThePassBefore) {
  ClaudeHome home;
  std::vector<TaskDetailTarget> targets;
  for (int i = 0; i < 10; ++i) {
    const std::string s = "sess-" + std::to_string(i);
    if (i != 7) home.registration(100 + i, s);  // one process without a registration
    // One transcript is found only through the file its process holds open.
    if (i != 4) home.write(home.transcript(s), titleLine(s, "Task " + std::to_string(i)));
    targets.push_back(TaskDetailTarget{home.binding(100 + i, s), AgentKind::claude, false});
  }
  const std::string held = home.claudeDir() + "/projects/-elsewhere/sess-4.jsonl";
  home.write(held, titleLine("sess-4", "Held open"));

  struct Walks {
    std::vector<std::int32_t> pids;
    OpenFileInventory::Result operator()(std::int32_t pid, const std::string& held) {
      pids.push_back(pid);
      OpenFileInventory::Result r;
      r.paths = std::vector<std::string>{"/dev/null"};
      if (pid == 104) r.paths->push_back(held);
      return r;
    }
  };
  Walks preparedWalks, twinWalks;
  ClaudeTaskDetailCollector prepared([&](std::int32_t pid) { return preparedWalks(pid, held); },
                                     home.roots, FileSystemFacade::standard(), false);
  ClaudeTaskDetailCollector twin([&](std::int32_t pid) { return twinWalks(pid, held); }, home.roots,
                                 FileSystemFacade::standard(), false);
  auto collect = [&](ClaudeTaskDetailCollector& c, const TaskDetailContext& context) {
    auto budget = roomyBudget();
    budget.filesLeft = 6;  // three new targets' registrations and cold reads
    return c.collect(targets, context, budget);
  };

  std::vector<std::int32_t> walkedAhead;
  std::size_t preparedTotal = 0, twinTotal = 0;
  std::map<std::string, int> firstDetailPass;
  for (int pass = 0; pass < 12; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const auto context = home.context(kClaudeCollectorNow + 2.0 * pass, targets);
    preparedWalks.pids.clear();
    if (pass % 2 == 1) {
      prepared.prepare(targets, context);
      walkedAhead = preparedWalks.pids;
      preparedTotal += walkedAhead.size();
      EXPECT_EQ(prepared.preparedCount(), walkedAhead.size());
      continue;
    }
    twinWalks.pids.clear();
    const auto out = collect(prepared, context);
    EXPECT_EQ(out, collect(twin, context));
    // The first collection comes before any preparation; every later one
    // finds the walks done, exactly those the twin makes now.
    if (pass > 0) {
      EXPECT_TRUE(preparedWalks.pids.empty());
      EXPECT_EQ(walkedAhead, twinWalks.pids);
      twinTotal += twinWalks.pids.size();
    }
    EXPECT_EQ(prepared.preparedCount(), 0u);
    for (const auto& [binding, details] : out)
      firstDetailPass.emplace(binding.taskID.value_or(""), pass);
  }
  // Three new targets a collection, the one without a registration aside:
  // all nine are served by the fourth collection, the held one through its
  // open file.
  EXPECT_EQ(firstDetailPass.size(), 9u);
  EXPECT_FALSE(firstDetailPass.count("sess-7"));
  for (const auto& [session, pass] : firstDetailPass) EXPECT_LE(pass, 6) << session;
  EXPECT_EQ(prepared.cursors().size(), 9u);
  // No walk was added or lost, and the passes between carried them: two
  // preparations before the last new target was served.
  EXPECT_EQ(preparedTotal, twinTotal);
  EXPECT_GE(preparedTotal, 6u);
}

}  // namespace
}  // namespace oskel::engine
