// The Qwen source inside the agent monitor, over the real process scanner,
// with a stand-in "qwen --acp" server, its lease and its transcript.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/core/monitor/agent_monitor.h"
#include "engine/sources/kimi/kimi_shared.h"
#include "engine/sources/qwen/qwen_runtime_source.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// Formats a UTC time with milliseconds for the lease and the transcript. The fraction is what is
// left after the whole seconds are taken off, cut rather than rounded: 1767603787.25 gives
// 2026-01-05T09:03:07.250Z.
std::string iso(base::Instant t) {
  std::time_t whole = static_cast<std::time_t>(t.unixSeconds());
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ",
                static_cast<int>((t.unixSeconds() - static_cast<double>(whole)) * 1000) % 1000);
  return std::string(text) + millis;
}

TEST(QwenEndToEnd, AnACPServerWithALeaseAndATranscriptIsAWorkingMemberUntilItsTurnResult) {
  const std::string host = localHostName();
  // The lease names a host that the source must match with its own, so without a host name nothing
  // could be proven.
  if (host.empty()) GTEST_SKIP() << "this machine has no host name";
  base::testing::ScratchFolder home("oskel-qwen-e2e-");
  const fs::path project = fs::path(home.path()) / "project";
  fs::create_directories(project);
  fs::create_directories(fs::path(home.path()) / "bin");
  fs::create_directories(fs::path(home.path()) / ".qwen/tmp/session-writer-locks");
  fs::create_directories(fs::path(home.path()) / ".qwen/projects/project/chats");
  fs::copy_file(testing::agentStandIn(), fs::path(home.path()) / "bin/qwen");
  testing::TestChild server(project, "", "exec ../bin/qwen --acp");
  ASSERT_GT(server.pid(), 0);
  std::optional<ProcessIdentity> identity;
  // The pid exists before the exec has happened, so the wait also needs /proc to show qwen as the
  // running program.
  ASSERT_TRUE(testing::waitFor([&] {
    identity = WindowsProcessProbe::identity(server.pid());
    return identity.has_value() &&
           fs::read_symlink("/proc/" + std::to_string(server.pid()) + "/exe").filename() == "qwen";
  }));
  // Read again, because the identity taken inside the wait came before the check of the exe link.
  identity = WindowsProcessProbe::identity(server.pid());
  // The process start the scanner reports rests on the boot time, which the
  // system gives in whole seconds: take the lease a little after both.
  const base::Instant acquired = std::max(base::now(), identity->startTime) + 1;
  std::ofstream(fs::path(home.path()) / ".qwen/tmp/session-writer-locks/ses-e2e.lock")
      << R"({"schema_version":2,"state":"active","process_kind":"acp","qwen_version":"0.27.1","session_id":"ses-e2e",)"
      << R"("owner_id":"o1","pid":)" << server.pid() << R"(,"hostname":")" << host
      << R"(","process_start_identity":")" << QwenRuntimeSource::startIdentity(identity->startTime)
      << R"(","acquired_at":")" << iso(acquired) << "\"}";
  const fs::path transcript = fs::path(home.path()) / ".qwen/projects/project/chats/ses-e2e.jsonl";
  // The turn starts one second after the lease was taken; a turn older than its lease is not
  // reported.
  std::ofstream(transcript)
      << R"({"version":"0.27.1","sessionId":"ses-e2e","type":"user","timestamp":")"
      << iso(acquired + 1)
      << R"(","daemonPromptId":"p1","promptId":"h1","uuid":"u1"})"
         "\n";

  TurnFacts facts;
  auto source = std::make_shared<QwenRuntimeSource>(facts, host, [] { return base::now(); });
  AgentMonitor monitor({source}, home.path(), 60.0, std::nullopt, true, nullptr, TaskRuleBook{});
  // The process key in the id ties the row to this one server process, not just to the session
  // name.
  const std::string rowID = "qwen:acp:" + identity->key() + ":session:ses-e2e";
  std::optional<AgentRow> row;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        for (const auto& r : monitor.snapshot().rows) {
          if (r.id == rowID && r.execution && r.execution->state == AgentExecutionState::running)
            row = r;
        }
        return row.has_value();
      },
      60));
  EXPECT_EQ(row->kind, AgentKind::qwen);
  // An absent flag passes as well as false; only an explicit true fails.
  EXPECT_NE(row->approximate, std::optional<bool>(true));
  EXPECT_EQ(row->state, AgentState::running);

  // endedAt is in milliseconds. The cast to an integer makes the stream print all the digits,
  // where a double would be shortened to six.
  const auto endedMs = static_cast<long long>((base::now().unixSeconds()) * 1000);
  // Appending keeps the same file, so the reader can go on from its cursor. The payload's promptId
  // has to equal the start line's daemonPromptId, p1, not its promptId, h1.
  std::ofstream(transcript, std::ios::app)
      << R"({"version":"0.27.1","sessionId":"ses-e2e","type":"system","subtype":"turn_result",)"
      << R"("systemPayload":{"promptId":"p1","state":"completed","endedAt":)" << endedMs << "}}\n";
  // The finished turn leaves the running rows for the day's finished tasks.
  bool finished = false;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        auto snapshot = monitor.snapshot();
        // Either place counts, because a poll may catch the finished turn as a row or only in the
        // day's list.
        for (const auto& r : snapshot.rows) {
          if (r.id == rowID && r.execution && r.execution->state == AgentExecutionState::finished)
            finished = true;
        }
        if (snapshot.finishedToday) {
          for (const auto& t : *snapshot.finishedToday) {
            if (t.row.id == rowID && t.reason == AgentCompletionReason::finished) finished = true;
          }
        }
        return finished;
      },
      60));
}

}  // namespace
}  // namespace oskel::engine
