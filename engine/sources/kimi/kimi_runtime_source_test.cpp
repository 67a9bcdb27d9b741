/*
 * Runs whole scans over lock files and wire journals written into a test home, with made-up
 * process records standing for running programs. A test writes its sessions, scans, and checks the
 * rows that come back. Scans that follow one another share one source, because what it has bound
 * and read carries over, and the files are changed between them to see the next scan follow.
 */
#include "engine/sources/kimi/kimi_runtime_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/sources/kimi/kimi_test_support.h"

namespace oskel::engine {
namespace {

using testing::KimiHome;
using testing::kimiProcess;

// The Kimi process of most tests. Odd, so never a Windows process id: the
// engine never takes its own process for an agent, and this test program's
// own id under Wine is a small multiple of 4.
constexpr std::int32_t kPid = 1001;

const std::string kHeader = R"({"type":"metadata","protocol_version":"1.5"})"
                            "\n";
// In milliseconds, while kProcessStart is in seconds. Five seconds after the start keeps the turn
// within the process's life; a turn dated before it gives no row.
const double kTurnMs = testing::kProcessStart * 1000 + 5000;

// The cast to an integer matters: std::to_string on a double would write six decimals, such as
// 5000.000000.
std::string turnPrompt(int turn, double ms = kTurnMs) {
  return R"({"type":"turn.prompt","turnId":)" + std::to_string(turn) + R"(,"time":)" +
         std::to_string(static_cast<long long>(ms)) + "}\n";
}
std::string turnEnded(int turn, const std::string& reason) {
  return R"({"type":"turn.ended","turnId":)" + std::to_string(turn) + R"(,"time":)" +
         std::to_string(static_cast<long long>(kTurnMs + 1000)) + R"(,"reason":")" + reason +
         "\"}\n";
}
const std::string kApproval =
    R"({"type":"interaction.request","id":"i1","kind":"approval","toolCallId":"t1"})"
    "\n";
// With the cache counters at zero, 10 input and 5 output tokens must show up in the row as 15 and
// 5.
const std::string kUsage =
    R"({"type":"usage.record","model":"kimi-k2","usageScope":"turn","usage":{"inputOther":10,"inputCacheRead":0,"inputCacheCreation":0,"output":5}})"
    "\n";

class KimiRuntimeSourceTest : public ::testing::Test {
 protected:
  KimiRuntimeSource makeSource() {
    return KimiRuntimeSource(facts, "testhost", KimiRuntimeSource::kBudgetBytes,
                             KimiCodeWireReader(), KimiDiscoveryLimits{});
  }
  SourceSnapshot scan(KimiRuntimeSource& source, std::vector<ProcessRecord> processes) {
    return source.scan(ScanContext(base::Instant::fromUnixSeconds(testing::kScanTime),
                                   std::move(processes), home.home()));
  }
  // Keeps the journal's path under the session id, so that a test can append to the file or
  // replace it later. When lockText is given, pid goes unused and the text has to name its own
  // process.
  void session(const std::string& id, std::int32_t pid, const std::string& journal,
               const std::string& lockText = "") {
    home.writeLock(id, lockText.empty() ? KimiHome::lockJSON(pid) : lockText);
    journals[id] = home.writeJournal("b", id, journal);
  }

  KimiHome home;
  TurnFacts facts;
  std::map<std::string, std::string> journals;
};

// Finding nothing to look at is a normal empty result without a reason. A lock path that exists
// but cannot be listed is a failure, and the snapshot has to say so.
TEST_F(KimiRuntimeSourceTest, NoProcessOrNoLockFolderIsQuiet) {
  auto source = makeSource();
  auto snapshot = scan(source, {});
  EXPECT_EQ(snapshot.kind, AgentKind::kimi);
  EXPECT_TRUE(snapshot.observations.empty());
  EXPECT_EQ(snapshot.unavailableReason, std::nullopt);

  std::filesystem::remove_all(home.lockDir());
  snapshot = scan(source, {kimiProcess(kPid)});
  EXPECT_TRUE(snapshot.observations.empty());
  EXPECT_EQ(snapshot.unavailableReason, std::nullopt);

  // A file where the folder should be cannot be listed.
  std::ofstream(home.lockDir()) << "x";
  snapshot = scan(source, {kimiProcess(kPid)});
  EXPECT_EQ(snapshot.unavailableReason, "kimi: session locks unreadable");
}

// The second scan sees one appended line and must join it to the turn it already knows. The task
// id is session id, # and turn id: s1#7.
TEST_F(KimiRuntimeSourceTest, ReportsAWaitingTurnThenItsEnd) {
  session("s1", kPid, kHeader + turnPrompt(7) + kUsage + kApproval);
  std::ofstream(home.sessionsDir() + "/b/s1/state.json") << R"({"cwd":"/work/project"})";
  auto source = makeSource();
  auto snapshot = scan(source, {kimiProcess(kPid)});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  const auto& row = snapshot.observations[0];
  EXPECT_EQ(row.id, "kimi:code:s1");
  EXPECT_EQ(row.projectPath, "/work/project");
  EXPECT_TRUE(row.waitingForInput);
  ASSERT_TRUE(row.execution);
  EXPECT_EQ(row.execution->state, AgentExecutionState::waiting);
  EXPECT_EQ(row.execution->waitingReason, "approval");
  EXPECT_EQ(row.execution->taskID, "s1#7");
  EXPECT_EQ(row.usage, (TokenUsage{15, 5, std::nullopt}));
  EXPECT_EQ(facts.lookup("kimi:code:s1", "s1#7"), (TurnFacts::Entry{"s1", std::string("kimi-k2")}));

  // An end reason of blocked is reported as finished and stopped, with the raw word kept as
  // evidence. The approval was not answered, yet it must not leave the ended turn waiting.
  home.appendJournal(journals["s1"], turnEnded(7, "blocked"));
  snapshot = scan(source, {kimiProcess(kPid)});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  const auto& done = *snapshot.observations[0].execution;
  EXPECT_EQ(done.state, AgentExecutionState::finished);
  EXPECT_EQ(done.endReason, RunEndReason::stopped);
  EXPECT_EQ(done.waitingReason, std::nullopt);
  EXPECT_EQ(done.endEvidence, (RunEndEvidence{"turn.ended.reason", "blocked"}));
  EXPECT_FALSE(snapshot.observations[0].waitingForInput);
}

// Each journal fails for a different cause: an unaccepted protocol version, no header, or a turn
// one millisecond too early. The reason stays unset, so a rejected journal does not mark the
// source unavailable.
TEST_F(KimiRuntimeSourceTest, UntrustedJournalsGiveNoRow) {
  session("s1", kPid,
          R"({"type":"metadata","protocol_version":"2.0"})"
          "\n" +
              turnPrompt(1));
  session("s2", 101, turnPrompt(1));  // no header
  session("s3", 102,
          kHeader + turnPrompt(1, testing::kProcessStart * 1000 - 1));  // older than the process
  auto source = makeSource();
  const auto snapshot = scan(source, {kimiProcess(kPid), kimiProcess(101), kimiProcess(102)});
  EXPECT_TRUE(snapshot.observations.empty());
  EXPECT_EQ(snapshot.unavailableReason, std::nullopt);
}

// The client named in a lock has to fit the process that holds it. Session cli claims the editor's
// identity from the default process and is dropped, while ed makes the same claim from an editor
// helper's path and is kept. Session desk, held by a process under an application path, gives no
// row.
TEST_F(KimiRuntimeSourceTest, HostsBindOnlyTheirOwnLocks) {
  const std::string editorLock =
      R"({"version":1,"pid":200,"hostname":"testhost","startedAt":)" +
      std::to_string(static_cast<long long>(testing::kProcessStart * 1000 + 10)) +
      R"(,"clientIdentity":"kimi_code_vscode"})";
  const std::string cliEditorLock =
      R"({"version":1,"pid":)" + std::to_string(kPid) + R"(,"hostname":"testhost","startedAt":)" +
      std::to_string(static_cast<long long>(testing::kProcessStart * 1000 + 10)) +
      R"(,"clientIdentity":"kimi_code_vscode"})";
  session("cli", kPid, kHeader + turnPrompt(1), cliEditorLock);
  session("ed", 200, kHeader + turnPrompt(1), editorLock);
  session("desk", 300, kHeader + turnPrompt(1));
  std::filesystem::create_directories(home.home() + "/Other.app/Contents");
  std::ofstream(home.home() + "/Other.app/Contents/Info.plist")
      << R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>x.y</string></dict></plist>)";
  auto source = makeSource();
  const auto snapshot =
      scan(source, {kimiProcess(kPid),
                    kimiProcess(200, testing::kProcessStart,
                                "/Applications/Code.app/Contents/Frameworks/Code Helper "
                                "(Plugin).app/Contents/VuzOS/Code Helper"),
                    kimiProcess(300, testing::kProcessStart,
                                home.home() + "/Kimi Code.app/Contents/MacOS/Kimi Code")});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  EXPECT_EQ(snapshot.observations[0].id, "kimi:code:ed");
}

TEST_F(KimiRuntimeSourceTest, SessionsAreVisitedInRotatedOrder) {
  for (int i = 1; i <= 3; ++i) session("s" + std::to_string(i), 100 + i, kHeader + turnPrompt(1));
  auto source = makeSource();
  const std::vector<ProcessRecord> processes{kimiProcess(101), kimiProcess(102), kimiProcess(103)};
  (void)scan(source, processes);  // binds, and finds the journals
  std::vector<std::string> orders;
  for (int round = 0; round < 3; ++round) {
    std::string order;
    for (const auto& row : scan(source, processes).observations) order += row.id.back();
    orders.push_back(order);
  }
  // Each scan starts one place further on.
  EXPECT_NE(orders[0], orders[1]);
  // Moving the first character to the end predicts the next order: 123 becomes 231, then 312. The
  // characters are the last digits of the row ids.
  EXPECT_EQ(orders[0].substr(1) + orders[0][0], orders[1]);
  EXPECT_EQ(orders[1].substr(1) + orders[1][0], orders[2]);
}

TEST_F(KimiRuntimeSourceTest, HostileFilesNeverBreakAScan) {
  // A line without a kind loses the turn boundary until the next prompt.
  session("s1", kPid,
          kHeader + turnPrompt(1) + std::string(5 * 1024 * 1024, 'x') + "\n\xff\xfe\n" +
              turnPrompt(2) + kApproval);
  // One lock is 4097 bytes of braces, the other is not UTF-8; neither may cost s1 its row.
  home.writeLock("big", std::string(4097, '{'));
  home.writeLock("bad", "\xff\xfe");
  auto source = makeSource();
  auto snapshot = scan(source, {kimiProcess(kPid)});
  // The 5 MB line used the budget: the journal is still being caught up.
  (void)snapshot;
  for (int i = 0; i < 3; ++i) snapshot = scan(source, {kimiProcess(kPid)});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  EXPECT_EQ(snapshot.observations[0].execution->waitingReason, "approval");
  EXPECT_EQ(snapshot.observations[0].execution->taskID, "s1#2");

  // The journal replaced between scans by a new one.
  const std::string replacement = home.home() + "/replacement";
  std::ofstream(replacement) << kHeader << turnPrompt(9);
  // The rename puts a different file at a path the source has already read. It has to drop its old
  // position and turn 2, and read from the new start to reach turn 9.
  std::filesystem::rename(replacement, journals["s1"]);
  snapshot = scan(source, {kimiProcess(kPid)});
  ASSERT_EQ(snapshot.observations.size(), 1u);
  EXPECT_EQ(snapshot.observations[0].execution->taskID, "s1#9");
}

}  // namespace
}  // namespace oskel::engine
