/*
 * Checks which leases, processes and transcripts let the source report a session, using a scratch
 * home folder and a made-up process table. The fixture writes one lease and one transcript that
 * agree with process 4242, and the tests then spoil one thing at a time. The source keeps sessions
 * between scans, so a test that changes the evidence usually drops the source first and lets the
 * next scan build a new one.
 */
#include "engine/sources/qwen/qwen_runtime_source.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/internet_date_time.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

const base::Instant kServerStart =
    base::Instant::fromUnixSeconds(1'767'603'787);  // Mon 5 Jan 2026 09:03:07 UTC
// The scan time handed to the source, fixed so that lease times can be placed exactly before or
// after it.
const base::Instant kNow = kServerStart + 600;

// Whole seconds, "2026-01-05T09:03:07Z".
std::string iso(base::Instant t) {
  return base::formatInternetDateTime(t).substr(0, 19) + "Z";
}

// The day is padded with a space, not a zero, and fractions are cut: 1768435200.9 still gives
// 00:00:00. The text must match the lease exactly, so both details matter.
TEST(QwenRuntimeSource, StartIdentity) {
  EXPECT_EQ(QwenRuntimeSource::startIdentity(kServerStart), "darwin:Mon Jan  5 09:03:07 2026");
  EXPECT_EQ(QwenRuntimeSource::startIdentity(base::Instant::fromUnixSeconds(1'769'904'000)),
            "darwin:Sun Feb  1 00:00:00 2026");
  EXPECT_EQ(QwenRuntimeSource::startIdentity(base::Instant::fromUnixSeconds(1'768'435'200.9)),
            "darwin:Thu Jan 15 00:00:00 2026");
}

class QwenSource : public ::testing::Test {
 protected:
  QwenSource() {
    fs::create_directories(home_ / ".qwen/tmp/session-writer-locks");
    fs::create_directories(home_ / ".qwen/projects/proj/chats");
  }
  // Writes a lease that is accepted as it stands, apart from the given changes. Values are raw
  // JSON, so a string has to bring its own quotes. Writing the same name again replaces the lease.
  std::string lease(const std::map<std::string, std::string>& changes = {},
                    const std::string& name = "s1.lock") {
    std::map<std::string, std::string> members = {
        {"schema_version", "2"},
        {"state", "\"active\""},
        {"process_kind", "\"acp\""},
        {"qwen_version", "\"0.27.1\""},
        {"session_id", "\"s1\""},
        {"owner_id", "\"o\""},
        {"pid", "4242"},
        {"hostname", "\"box\""},
        {"process_start_identity", "\"" + QwenRuntimeSource::startIdentity(kServerStart) + "\""},
        {"acquired_at", "\"" + iso(kServerStart + 10) + "\""},
    };
    for (const auto& [k, v] : changes) members[k] = v;
    std::string json = "{";
    for (const auto& [k, v] : members)
      json += (json.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
    json += "}";
    const std::string path = home_ / (".qwen/tmp/session-writer-locks/" + name);
    std::ofstream(path, std::ios::trunc) << json;
    return path;
  }
  void transcript(const std::string& lines) {
    std::ofstream(home_ / ".qwen/projects/proj/chats/s1.jsonl", std::ios::app) << lines;
  }
  std::string user(base::Instant at) {
    return R"({"version":"0.27.1","sessionId":"s1","type":"user","timestamp":")" + iso(at) +
           R"(","daemonPromptId":"p1","promptId":"h1","uuid":"u1"})"
           "\n";
  }
  // The host is used only when a source is built, so a new host needs source_.reset() first. Three
  // scans run on one source, which carries its search and cursors from scan to scan; only the last
  // snapshot is returned.
  SourceSnapshot scan(std::vector<ProcessRecord> extra = {}, const std::string& host = "box") {
    if (!source_)
      source_ = std::make_unique<QwenRuntimeSource>(facts_, host, [] { return base::now(); });
    std::vector<ProcessRecord> processes{ProcessRecord({4242, kServerStart}, 1, "qwen",
                                                       "/usr/local/bin/qwen", {"qwen", "--acp"},
                                                       std::string("/work/app"), 0)};
    for (auto& p : extra) processes.push_back(std::move(p));
    SourceSnapshot snap;
    for (int i = 0; i < 3; ++i) snap = source_->scan(ScanContext(kNow, processes, home_.path()));
    return snap;
  }
  base::testing::ScratchFolder home_{"oskel-qwen-home-"};
  // Declared before source_ so that it is destroyed after it: the source holds a reference to
  // these facts.
  TurnFacts facts_;
  std::unique_ptr<QwenRuntimeSource> source_;
};

TEST_F(QwenSource, AProvenSessionReportsItsTurn) {
  lease();
  transcript(user(kServerStart + 20));
  auto snap = scan();
  ASSERT_EQ(snap.observations.size(), 1u);
  const auto& o = snap.observations[0];
  EXPECT_EQ(o.id, "qwen:acp:" + ProcessIdentity({4242, kServerStart}).key() + ":session:s1");
  ASSERT_TRUE(o.execution);
  EXPECT_EQ(o.execution->state, AgentExecutionState::running);
  // The task id joins the session id and the daemonPromptId; the promptId h1 plays no part in it.
  EXPECT_EQ(o.execution->taskID, "s1#p1");
  EXPECT_EQ(o.projectPath, "/work/app");  // the owner's folder: the transcript names none
  EXPECT_EQ(snap.unavailableReason, std::nullopt);
}

TEST_F(QwenSource, LeasesThatProveNothing) {
  transcript(user(kServerStart + 20));
  // Each entry spoils one member. Among them, pid 4243 is not in the process table, the start
  // identity is one second off, and the lease times lie 5 seconds before the server's start and 3
  // seconds after the scan.
  const std::vector<std::map<std::string, std::string>> refused = {
      {{"schema_version", "1"}},
      {{"state", "\"released\""}},
      {{"qwen_version", "\"0.26.0\""}},
      {{"session_id", "\"s2\""}},
      {{"pid", "4243"}},
      {{"process_start_identity", "\"darwin:Mon Jan  5 09:03:08 2026\""}},
      {{"acquired_at", "\"" + iso(kServerStart - 5) + "\""}},
      {{"acquired_at", "\"" + iso(kNow + 3) + "\""}},
  };
  for (const auto& change : refused) {
    // A new source for each lease, so that no session state from the round before can affect the
    // result.
    source_.reset();
    lease(change);
    EXPECT_TRUE(scan().observations.empty()) << change.begin()->first;
  }
  source_.reset();
  // One second ahead of the scan is tolerated, where three were not. The lease is then taken at
  // server start + 601, long after the turn at + 20.
  lease({{"acquired_at", "\"" + iso(kNow + 1) + "\""}});
  EXPECT_EQ(scan().observations.size(), 0u);  // accepted, but the turn began before the lease
  source_.reset();
  lease();
  EXPECT_TRUE(scan({}, "").observations.empty());  // no host name, no proof
  source_.reset();
  // An odd id, never a Windows process id: one the engine took for its own
  // (this program, under Wine) would not be a rival.
  auto rival = ProcessRecord({5003, kServerStart}, 1, "qwen", "/usr/local/bin/qwen", {"qwen"},
                             std::string("/work/app"), 0);
  // A second qwen without --acp, in the same folder, is enough to withhold the session although
  // its lease is valid.
  EXPECT_TRUE(scan({rival}).observations.empty());
  source_.reset();
  auto server = ProcessRecord({5001, kServerStart}, 1, "qwen", "/usr/local/bin/qwen",
                              {"qwen", "serve"}, std::string("/work/app"), 0);
  // The same kind of process started with serve does not count as a rival, so the session is still
  // reported.
  EXPECT_EQ(scan({server}).observations.size(), 1u);
}

TEST_F(QwenSource, HostileAndAmbiguousFiles) {
  lease();
  transcript(user(kServerStart + 20));
  // A lease of 5000 bytes cannot be read: the session stays, the reason says so.
  std::ofstream(home_ / ".qwen/tmp/session-writer-locks/s2.lock") << std::string(5000, ' ');
  EXPECT_EQ(scan().unavailableReason, "qwen: session leases unreadable");
  // A transcript in a second project folder makes the session ambiguous.
  fs::create_directories(home_ / ".qwen/projects/other/chats");
  std::ofstream(home_ / ".qwen/projects/other/chats/s1.jsonl") << user(kServerStart + 20);
  // A new source has no established transcript yet, so it has to search both project folders.
  source_.reset();
  EXPECT_TRUE(scan().observations.empty());
  // A FIFO as the lease.
  if (base::testing::systemHasFifos()) {
    fs::remove(home_ / ".qwen/tmp/session-writer-locks/s1.lock");
    // Opening a FIFO that has no writer can block, so it matters here that the scan returns at
    // all.
    ASSERT_TRUE(base::testing::createFifo(home_ / ".qwen/tmp/session-writer-locks/s1.lock"));
    EXPECT_TRUE(scan().observations.empty());
  }
}

}  // namespace
}  // namespace oskel::engine
