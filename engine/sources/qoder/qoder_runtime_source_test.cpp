/*
 * Runs QoderRuntimeSource against a real folder tree with fake processes, open files and clocks.
 * The fixture writes a manifest and appends events to a session log; held_ decides which pids
 * appear to hold that log, both to the lister and to the background check. scan() repeats scanning
 * and job running until a confirmed answer can come back, and the tests then look at the resulting
 * snapshot.
 */
#include "engine/sources/qoder/qoder_runtime_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

const base::Instant kStart = base::Instant::fromUnixSeconds(1'767'261'000);  // 2026-01-01T09:50:00Z
const base::Instant kNow = kStart + 100;

std::string stamp(base::Instant t) {
  return base::formatInternetDateTime(base::Instant::fromUnixSeconds(std::floor(t.unixSeconds())));
}

class QoderSource : public ::testing::Test {
 protected:
  QoderSource() {
    fs::create_directories(root_ + "/logs/sessions/p1/s1/segments");
    fs::create_directories(root_ + "/logs/runs/r1");
    manifest(kStart + 1);
  }
  // Replaces the manifest. Its version, 1.1.55, is the oldest that supported() accepts.
  void manifest(base::Instant started, int pid = 4242) {
    std::ofstream(root_ + "/logs/runs/r1/manifest.json")
        << R"({"run_id":"r1","started_at":")" << stamp(started) << R"(","pid":)" << pid
        << R"(,"ppid":1,"process_role":"agent","cli_version":"1.1.55","cwd":"/work/app","project_id":"p1",)"
        << R"("log_files":{"process":"qodercli.log"}})";
  }
  void log(const std::string& line) { std::ofstream(log_, std::ios::app) << line << "\n"; }
  // The rest must begin with a comma, as it is pasted right after the type. Events advance by one
  // second: the first has seq 1 and the time kStart + 11.
  std::string event(const std::string& type, const std::string& rest) {
    ++seq_;
    return R"({"ts":")" + stamp(kStart + 10 + seq_) + R"(","seq":)" + std::to_string(seq_) +
           R"(,"level":"info","type":")" + type + "\"" + rest + "}";
  }
  ProcessRecord proc(std::int32_t pid) {
    return ProcessRecord({pid, kStart}, 1, "qodercli", "/opt/q/qodercli", {"qodercli"},
                         std::nullopt, 0);
  }
  // Built once per test, so the journal and the confirmations carry over from scan to scan. The
  // uptime stays at 0, so neither the 0.25 s scan limit nor the 2 s limit on confirmations runs
  // out.
  QoderRuntimeSource& source() {
    if (!source_) {
      source_ = std::make_unique<QoderRuntimeSource>(
          AgentKind::qoder, files_, std::make_unique<QoderJournal>(), QoderRuntimeSource::kByteCap,
          [this](std::int32_t pid) -> std::optional<OpenFileInventory::FDSnapshot> {
            OpenFileInventory::FDSnapshot s;
            s.complete = true;
            if (held_.contains(pid)) {
              WinStat st;
              if (WinPosix::stat(log_, true, st) == 0)
                s.vnodes.insert({static_cast<std::uint32_t>(st.st_dev), st.st_ino});
              s.paths.push_back(log_);
            }
            return s;
          },
          [this](std::int32_t pid) -> std::optional<ProcessIdentity> {
            // Every pid looks alive, with the start time that proc() gives it.
            return ProcessIdentity{pid, kStart};
          },
          facts_, [] { return 0.0; });
    }
    return *source_;
  }
  // Lists, validates and scans until the answers have settled.
  SourceSnapshot scan(std::vector<ProcessRecord> processes) {
    SourceSnapshot snap;
    // In a test's first call, the first pass only asks for the open files, the second finds the
    // log and queues the check, and the third uses the result and queues another, which the last
    // scan below uses.
    for (int i = 0; i < 3; ++i) {
      snap = source().scan(ScanContext(kNow, processes, "/home/u"));
      while (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
        job();
      }
      source().waitForValidations();
    }
    return source().scan(ScanContext(kNow, processes, "/home/u"));
  }

  base::testing::ScratchFolder dir_{"oskel-qoder-source-"};
  std::string root_ = dir_ / "root";
  std::string log_ = root_ + "/logs/sessions/p1/s1/segments/r1.jsonl";
  std::set<std::int32_t> held_{4242};
  std::vector<std::function<void()>> jobs_;
  QoderOpenFiles files_{[this](std::int32_t pid) {
                          std::vector<std::string> paths;
                          if (held_.contains(pid)) paths.push_back(log_);
                          return OpenFileInventory::Result{paths};
                        },
                        [this](std::function<void()> job) { jobs_.push_back(std::move(job)); }};
  TurnFacts facts_;
  // Declared after files_ and facts_, which it refers to, so it is destroyed before them.
  std::unique_ptr<QoderRuntimeSource> source_;
  int seq_ = 0;
};

TEST_F(QoderSource, AValidatedRunRunsWaitsAndFinishes) {
  log(event("turn.started", R"(,"turn_id":"t1","data":{"is_subagent":false})"));
  log(event("model.response.completed", R"(,"turn_id":"t1","data":{"model":"qwen3-coder"})"));
  auto snap = scan({proc(4242)});
  ASSERT_EQ(snap.observations.size(), 1u);
  const auto& o = snap.observations[0];
  EXPECT_EQ(o.id, "qoder:qoder:" + root_ + ":p1:s1:r1");
  EXPECT_EQ(o.projectPath, "/work/app");
  ASSERT_TRUE(o.execution);
  EXPECT_EQ(o.execution->state, AgentExecutionState::running);
  EXPECT_EQ(o.execution->taskID, "r1#t1");
  EXPECT_EQ(facts_.lookup(o.id, "r1#t1")->model, "qwen3-coder");

  log(event("permission.requested", R"(,"turn_id":"t1","tool_call_id":"c1")"));
  snap = scan({proc(4242)});
  EXPECT_EQ(snap.observations[0].execution->state, AgentExecutionState::waiting);
  EXPECT_EQ(snap.observations[0].execution->waitingReason, "approval");

  log(event("permission.resolved", R"(,"turn_id":"t1","tool_call_id":"c1")"));
  // max_turns maps to a normal finish, while the evidence keeps the word itself.
  log(event("turn.finished", R"(,"turn_id":"t1","data":{"reason":"max_turns"})"));
  snap = scan({proc(4242)});
  const auto& e = *snap.observations[0].execution;
  EXPECT_EQ(e.state, AgentExecutionState::finished);
  EXPECT_EQ(e.endReason, RunEndReason::finished);
  EXPECT_EQ(e.endEvidence, (RunEndEvidence{"turn.finished.reason", "max_turns"}));
}

TEST_F(QoderSource, RunsThatCannotBeTiedToOneProcessAreNotShown) {
  log(event("turn.started", R"(,"turn_id":"t1","data":{"is_subagent":false})"));
  // The log path then has two entries in holders, and the scan skips it.
  held_ = {4242, 4243};  // two holders
  EXPECT_TRUE(scan({proc(4242), proc(4243)}).observations.empty());
}

TEST_F(QoderSource, ManifestStartWindow) {
  log(event("turn.started", R"(,"turn_id":"t1","data":{"is_subagent":false})"));
  // Just past the 30 s allowed after the process start. Below, -2 is just past the 1 s allowed
  // before it, and -1 is on the limit. The source is the same throughout, so it must also notice
  // each rewritten manifest.
  manifest(kStart + 31);
  EXPECT_TRUE(scan({proc(4242)}).observations.empty());
  manifest(kStart - 2);
  EXPECT_TRUE(scan({proc(4242)}).observations.empty());
  manifest(kStart - 1);
  EXPECT_EQ(scan({proc(4242)}).observations.size(), 1u);
}

TEST_F(QoderSource, HostileFiles) {
  // Longer than the 262,144 bytes that one event line may have.
  log(std::string(300'000, 'x'));
  EXPECT_TRUE(scan({proc(4242)}).observations.empty());  // the journal marks the log unsupported
  if (base::testing::systemHasFifos()) {
    fs::remove(root_ + "/logs/runs/r1/manifest.json");
    // A FIFO could block a plain open. QoderWire::read() opens it without blocking and refuses it
    // as not a regular file, which gives the note.
    ASSERT_TRUE(base::testing::createFifo(root_ + "/logs/runs/r1/manifest.json"));
    EXPECT_EQ(scan({proc(4242)}).unavailableReason, "qoder: run manifest unreadable");
  }
}

}  // namespace
}  // namespace oskel::engine
