// The supervisor around a stand-in engine program (engine_stand_in_test_program)
// that exits, hangs or speaks another protocol: the same program on every
// system, so these run under Wine as well. Timers are fired by the tests, so
// back-off sequences need no waiting.

#include "common/link/engine_supervisor.h"

#include <gtest/gtest.h>

#include "base/test_platform.h"
#include "common/link/engine_test_support.h"

namespace oskel::common {
namespace {

using testing::FakeTimers;
using testing::Recorder;
using testing::waitUntil;

constexpr Millis kSilence{7000};
constexpr Millis kStartSilence{11000};
// Not set by the fixture, so it has to match the delay EngineOptions starts with.
constexpr Millis kRetry{300000};

const std::string kStandIn = base::testing::programFileName("engine_stand_in_test_program");

class StandInSupervisor : public ::testing::Test {
 protected:
  StandInSupervisor() {
    options_.EnginePath = std::string(OSKEL_TEST_PROGRAM_DIR) + "/" + kStandIn;
    options_.StartSilenceLimit = kStartSilence;
    options_.SilenceLimit = kSilence;
    options_.Environment = {{"OSKEL_STAND_IN_ROLE", roleFile_}};
    recorder_.Attach(options_);
  }

  // What the next run of the stand-in does.
  void Role(const std::string& role) { scratch_.write("role", role); }

  EngineSupervisor& Make(const std::string& role) {
    Role(role);
    supervisor_ = std::make_unique<EngineSupervisor>(options_, timers_);
    supervisor_->AddStatusChanged([this](const EngineStatus& s) { recorder_.AddStatus(s); });
    return *supervisor_;
  }

  base::testing::ScratchFolder scratch_;
  // Must stay below scratch_, which its initializer uses; the constructor body then puts it into
  // the environment.
  std::string roleFile_ = scratch_ / "role";
  EngineOptions options_;
  FakeTimers timers_;
  Recorder recorder_;
  // Last member, so destroyed first, while the timers and the recorder its threads use still
  // exist.
  std::unique_ptr<EngineSupervisor> supervisor_;
};

TEST_F(StandInSupervisor, AnEngineThatExitsAtOnceBacksOffThenGivesUpAfterSix) {
  auto& supervisor = Make("exit 3");
  supervisor.Start();
  // One delay for each of the first five failures; the sixth gives up instead of restarting.
  const Millis delays[] = {Millis{1000}, Millis{2000}, Millis{5000}, Millis{15000}, Millis{30000}};
  for (int f = 1; f <= 5; ++f) {
    // The recorder keeps old statuses, so round f waits for the f-th Restarting rather than for
    // any.
    ASSERT_TRUE(recorder_.WaitForStates(EngineState::Restarting, f)) << f;
    EXPECT_TRUE(recorder_.Has("restarting in " + secondsText(delays[f - 1]) + " s (failure " +
                              std::to_string(f) + ")"))
        << f;
    // Exactly one timer: the ended run's silence timer must be gone once the restart is armed.
    EXPECT_EQ(timers_.Armed(), std::vector<Millis>{delays[f - 1]}) << f;
    ASSERT_TRUE(timers_.Fire(delays[f - 1])) << f;
  }
  ASSERT_TRUE(recorder_.WaitForState(EngineState::Unavailable));
  EngineStatus status = supervisor.Status();
  EXPECT_EQ(status.Detail, "failed 6 times in a row; last: exited with code 0x3");
  // Six runs are one first start and five restarts.
  EXPECT_EQ(status.Restarts, 5);
  EXPECT_EQ(status.RunNumber, 6);
  EXPECT_EQ(status.LastExitCode, 3u);
  EXPECT_EQ(status.Pid, std::nullopt);
  EXPECT_TRUE(recorder_.Has("giving up after 6 failed runs in a row"));
  EXPECT_TRUE(recorder_.Has("trying again in 300 s"));
  EXPECT_EQ(timers_.Armed(), std::vector<Millis>{kRetry});
  auto lines = recorder_.Lines();
  auto ended = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("run 1: ended after ");
  });
  ASSERT_NE(ended, lines.end());
  // After a failed exit the last line of standard error is added to the summary.
  EXPECT_TRUE(ended->ends_with(" s, 0 frames; exited with code 0x3; last stderr line: boom"))
      << *ended;
  auto statuses = recorder_.Statuses();
  // The process id is taken from the recorded Starting status, as the current status no longer has
  // one.
  auto starting = std::find_if(statuses.begin(), statuses.end(), [](const EngineStatus& s) {
    return s.State == EngineState::Starting && s.RunNumber == 1;
  });
  ASSERT_NE(starting, statuses.end());
  EXPECT_TRUE(recorder_.Has("run 1: started pid " + std::to_string(starting->Pid.value_or(0)) +
                            " (" + kStandIn + " --frames)"));

  // The retry starts it again with a fresh count; a pending restart stops
  // retries and starts alike.
  ASSERT_TRUE(timers_.Fire(kRetry));
  EXPECT_TRUE(recorder_.Has("trying again (the unavailable engine's retry)"));
  // Five back-offs came before the retry, so its first failure is the sixth Restarting. It waits 1
  // s again, which makes two "failure 1" lines.
  ASSERT_TRUE(recorder_.WaitForStates(EngineState::Restarting, 6));
  EXPECT_EQ(supervisor.Status().RunNumber, 7);
  EXPECT_EQ(recorder_.Count("restarting in 1 s (failure 1)"), 2u);
  EXPECT_FALSE(supervisor.Retry("test"));
  supervisor.Start();
  EXPECT_EQ(supervisor.Status().RunNumber, 7);
  // Between runs there is no process to end, but Stop still cancels the pending restart and sets
  // Stopped.
  EXPECT_EQ(supervisor.Stop().Outcome, StopOutcome::NotRunning);
  EXPECT_EQ(supervisor.Status().State, EngineState::Stopped);
  EXPECT_TRUE(timers_.Armed().empty());
}

TEST_F(StandInSupervisor, ASilentEngineIsEndedAsHungAndALineRearmsTheShorterLimit) {
  auto& supervisor = Make("hang");
  supervisor.Start();
  ASSERT_TRUE(recorder_.WaitForState(EngineState::Starting));
  // Before any output only the start limit of 11 s is armed, not the 7 s one.
  EXPECT_EQ(timers_.Armed(), std::vector<Millis>{kStartSilence});
  ASSERT_TRUE(timers_.Fire(kStartSilence));
  ASSERT_TRUE(recorder_.WaitForState(EngineState::Restarting));
  EXPECT_TRUE(recorder_.Has("run 1: no output for 11 s since it started; terminating it as hung"));
  EngineStatus status = supervisor.Status();
  // An engine ended as hung gets kHungExitCode, which tells it apart from other exits, and the
  // detail gives the silence instead of the exit code.
  EXPECT_EQ(status.LastExitCode, 0xDEADu);
  EXPECT_EQ(status.Detail, "no output for 11 s since it started");

  // After its first line the shorter limit holds; every line re-arms it.
  Role("hang-after");
  // The hang was failure 1, so the restart waits 1 s. The role was changed first because this
  // launches run 2.
  ASSERT_TRUE(timers_.Fire(Millis{1000}));
  ASSERT_TRUE(waitUntil([&] { return supervisor.Status().InvalidLines == 1; }));
  EXPECT_EQ(supervisor.Status().IgnoredLines, 1);
  // Checked as soon as the invalid line shows in the count, so the limit must be re-armed before a
  // line is counted.
  EXPECT_EQ(timers_.Armed(), std::vector<Millis>{kSilence});
  ASSERT_TRUE(timers_.Fire(kSilence));
  ASSERT_TRUE(recorder_.WaitForStates(EngineState::Restarting, 2));
  // Once a line has come, the text drops "since it started" and gives the shorter limit.
  EXPECT_TRUE(recorder_.Has("run 2: no output for 7 s; terminating it as hung"));
  EXPECT_TRUE(recorder_.Has("run 2: invalid line #1 (4 bytes): invalid JSON at byte 0"));
  EXPECT_EQ(supervisor.Status().Detail, "no output for 7 s");
  EXPECT_EQ(supervisor.Status().LastExitCode, 0xDEADu);
  supervisor.Stop();
}

TEST_F(StandInSupervisor, ANewerProtocolIsStoppedAndRetriedLater) {
  auto& supervisor = Make("newer");
  supervisor.Start();
  ASSERT_TRUE(recorder_.WaitFor("trying again in 300 s"));
  // TooNew is set while the engine is still stopping, and the exit code is filled in when the run
  // ends. Without this wait the code below could still be empty.
  ASSERT_TRUE(waitUntil([&] { return supervisor.Status().LastExitCode.has_value(); }));
  EngineStatus status = supervisor.Status();
  EXPECT_EQ(status.State, EngineState::TooNew);
  EXPECT_EQ(status.Detail, "engine speaks protocol v2, this app v1");
  EXPECT_EQ(status.EngineProtocol, 2);
  // It was asked to stop and did: the stand-in exits 0 only on "stop".
  EXPECT_EQ(status.LastExitCode, 0u);
  EXPECT_EQ(status.Frames, 0);
  EXPECT_TRUE(recorder_.Has(
      "run 1: engine too new (protocol v2); its frames are not read, stopping the engine"));
  // The run's silence timer and any restart must be gone: a too-new engine is not put through
  // back-off, only retried after 300 s.
  EXPECT_EQ(timers_.Armed(), std::vector<Millis>{kRetry});
  ASSERT_TRUE(timers_.Fire(kRetry));
  EXPECT_TRUE(recorder_.Has("trying again (the too-new engine's retry)"));
  EXPECT_EQ(supervisor.Status().RunNumber, 2);
  // The retried run speaks it too.
  ASSERT_TRUE(waitUntil([&] { return supervisor.Status().State == EngineState::TooNew; }));
  EXPECT_EQ(supervisor.Status().EngineProtocol, 2);
  supervisor.Stop();
}

}  // namespace
}  // namespace oskel::common
