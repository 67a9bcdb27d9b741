// The Claude collector finds a transcript through the open files of a real
// process of this machine, as the engine program wires it.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/test_child.h"
#include "engine/sources/taskdetail/claude_task_detail_collector.h"
#include "engine/sources/taskdetail/claude_task_detail_test_support.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeTaskDetailCollectorLinux, FindsTheTranscriptAProcessHoldsOpen) {
  testing::ClaudeHome home;
  // Kept in a hidden folder the working folder does not name and the
  // projects listing skips, so only the open
  // file can lead there.
  const fs::path held =
      fs::path(home.claudeDir()) / "projects" / ".hidden-from-listing" / "held-session.jsonl";
  fs::create_directories(held.parent_path());
  std::ofstream(held) << "{}\n";
  base::testing::ChildProcess child({.program = ::oskel::engine::testing::agentStandIn(),
                                     .environment = {{"OSKEL_DUMMY_HOLD", held.string()}}});
  ASSERT_GT(child.pid(), 0);
  ClaudeTaskDetailCollector collector(
      [](std::int32_t pid) { return OpenFileInventory::vnodePaths(pid); }, home.roots,
      FileSystemFacade::standard(), false);
  const std::string projects = home.claudeDir() + "/projects";
  // The inventory is read as the process is: poll until it shows the file.
  std::optional<std::string> found;
  for (int i = 0; i < 600 && !found; ++i) {
    found = collector.resolveTranscript("held-session", "/not/the/folder", child.pid(), projects);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::canonical(*found), fs::canonical(held));
  EXPECT_FALSE(collector.resolveTranscript("other-session", std::nullopt, child.pid(), projects));
}

// A collector that takes its stamps from the folder watch answers exactly as
// one that stats every file at every refresh, whatever changes between two
// refreshes: appends, partial lines, rewrites, renames over, removals, a
// session switch, a renamed project folder, times set back.
TEST(ClaudeTaskDetailCollectorLinux, WatchedStampsAnswerAsStatsAtEveryRefreshDo) {
  constexpr int kSessions = 4;
  constexpr int kSteps = 60;
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    testing::ClaudeHome home;
    std::mt19937 random(seed);
    ClaudeTaskDetailCollector watched = home.collector(true);
    ClaudeTaskDetailCollector plain(
        [](std::int32_t) { return OpenFileInventory::Result::unavailable(); }, home.roots,
        FileSystemFacade::standard(), true, std::make_unique<WatchedFileStatus>(nullptr));

    struct Agent {
      std::int32_t pid;
      std::string rowSession;  // the session the row names
      std::string session;     // the session the registration names now
      int rewrites = 0;
      int calls = 0;
    };
    std::vector<Agent> agents;
    for (int k = 0; k < kSessions; ++k) {
      const std::string id = "session-" + std::to_string(k);
      agents.push_back({100 + k, id, id});
    }
    base::Instant now = testing::at("2025-01-02T10:30:00Z");
    const auto stampText = [&] {
      const auto seconds = static_cast<long long>(now.unixSeconds()) % 3600;
      char text[32];
      std::snprintf(text, sizeof text, "2025-01-02T10:%02lld:%02lldZ", seconds / 60, seconds % 60);
      return std::string(text);
    };
    // Every rewrite has a size of its own, so that no two versions of a
    // registration share a stamp within a clock tick.
    const auto registerAgent = [&](Agent& a) {
      const bool waiting = random() % 2;
      home.registration(a.pid, a.session,
                        std::string(R"(,"status":")") + (waiting ? "waiting" : "busy") +
                            R"(","pad":")" +
                            std::string(static_cast<std::size_t>(++a.rewrites), 'x') + "\"");
    };
    for (auto& a : agents) {
      registerAgent(a);
      home.write(home.transcript(a.session),
                 testing::userLine(a.session, "2025-01-02T10:29:00Z", R"("Start the work now")"));
    }

    std::int64_t watchedStats = 0;
    std::int64_t plainStats = 0;
    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE(step);
      // Every other refresh finds nothing changed, as most refreshes do.
      const int changes = step % 2 ? 0 : 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < changes; ++c) {
        Agent& a = agents[random() % agents.size()];
        const std::string transcript = home.transcript(a.session);
        const std::string ts = stampText();
        switch (random() % 12) {
          case 0:
            home.write(transcript,
                       testing::userLine(a.session, ts.c_str(), R"("A prompt long enough")"), true);
            break;
          case 1: {
            const char* tools[] = {"Bash", "Edit", "Task", "Read"};
            home.write(transcript,
                       testing::assistantLine(
                           a.session, ts.c_str(),
                           "[" +
                               testing::toolUse("call-" + std::to_string(++a.calls),
                                                tools[random() % 4], R"({"description":"d"})") +
                               "]"),
                       true);
            break;
          }
          case 2:
            home.write(transcript,
                       testing::userLine(a.session, ts.c_str(),
                                         R"([{"type":"tool_result","tool_use_id":"call-)" +
                                             std::to_string(a.calls) + R"("}])"),
                       true);
            break;
          case 3:  // a line not yet ended
            home.write(transcript, testing::titleLine(a.session, "Half").substr(0, 25), true);
            break;
          case 4:
            registerAgent(a);
            break;
          case 5: {
            utimbuf times{static_cast<time_t>(1'700'000'000 + step),
                          static_cast<time_t>(1'700'000'000 + step)};
            ::utime(transcript.c_str(), &times);
            break;
          }
          case 6: {
            home.write(transcript + ".new", testing::titleLine(a.session, "Replaced " + ts));
            std::error_code ignored;
            fs::rename(transcript + ".new", transcript, ignored);
            break;
          }
          case 7:
            fs::remove(home.claudeDir() + "/sessions/" + std::to_string(a.pid) + ".json");
            break;
          case 8:
            fs::remove(transcript);
            break;
          case 9: {
            std::error_code ignored;
            const std::string folder = home.projectDir();
            if (fs::exists(folder))
              fs::rename(folder, folder + "-away", ignored);
            else
              fs::rename(folder + "-away", folder, ignored);
            break;
          }
          case 10:
            a.session = a.session == a.rowSession ? a.rowSession + "-next" : a.rowSession;
            home.write(home.transcript(a.session),
                       testing::userLine(a.session, ts.c_str(), R"("The next session's work")"),
                       true);
            registerAgent(a);
            break;
          case 11: {
            const std::string path =
                home.claudeDir() + "/sessions/" + std::to_string(a.pid) + ".json";
            std::error_code ignored;
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(60),
                                ignored);
            break;
          }
        }
      }
      now = now + 4.0;
      std::vector<TaskDetailTarget> targets;
      for (std::size_t k = 0; k < agents.size(); ++k)
        targets.push_back({home.binding(agents[k].pid, agents[k].rowSession), AgentKind::claude,
                           (step + static_cast<int>(k)) % 7 == 0});
      auto budgetA = testing::roomyBudget();
      auto budgetB = testing::roomyBudget();
      TaskDetailCollecting::Results fromWatch, fromStats;
      watchedStats += ScanWork::capture([&] {
                        fromWatch = watched.collect(targets, home.context(now, targets), budgetA);
                      }).fileStats;
      plainStats += ScanWork::capture([&] {
                      fromStats = plain.collect(targets, home.context(now, targets), budgetB);
                    }).fileStats;
      ASSERT_EQ(fromWatch.size(), fromStats.size());
      for (const auto& [binding, details] : fromStats) {
        SCOPED_TRACE(binding.rowID);
        ASSERT_TRUE(fromWatch.count(binding));
        EXPECT_TRUE(fromWatch.at(binding) == details);
      }
      ASSERT_TRUE(watched.cursors() == plain.cursors());
    }
    // And the watch did spare stats: files unchanged since the last refresh.
    EXPECT_LT(watchedStats, plainStats);
  }
}

}  // namespace
}  // namespace oskel::engine
