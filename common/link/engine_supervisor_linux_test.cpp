// The supervisor around fake engines written as small shell scripts: healthy
// runs, stops, a closed output, one-pass scenes, crashes and bad lines.
// Back-off, hangs and another protocol are tested on every system with a
// stand-in program (engine_supervisor_test.cpp). Timers are fired by the
// tests, so back-off sequences need no waiting.

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/link/engine_supervisor.h"
#include "common/link/engine_test_support.h"

namespace oskel::common {
namespace {

using testing::FakeTimers;
using testing::kEmptyFrame;
using testing::Recorder;
using testing::waitUntil;
using testing::writeEngine;

// Runs an EngineSupervisor against real child processes and checks its log lines, statuses and
// exit codes. A test sets options_, then Make builds a supervisor on the fake timers and sends its
// statuses to the recorder, which already gets the log lines through the options. A run's output
// is read on the supervisor's own threads, so tests wait on the recorder or poll Status before
// checking what a run caused. The recorder outlives each supervisor, so its counts cover every one
// a test makes. The silence limits are never fired here, so a slow script is not ended as hung.
constexpr Millis kSilence{7000};
constexpr Millis kStartSilence{11000};
// 300 s. The fixture does not set this delay, so it has to equal the one EngineOptions starts
// with.
constexpr Millis kRetry{300000};

class Supervisor : public ::testing::Test {
 protected:
  // Attach has to come before Make: the supervisor keeps its own copy of the options, LogLine
  // included.
  Supervisor() {
    options_.StartSilenceLimit = kStartSilence;
    options_.SilenceLimit = kSilence;
    recorder_.Attach(options_);
  }

  EngineSupervisor& Make(const std::string& script) {
    options_.EnginePath = writeEngine(scratch_, "engine.sh", script);
    return Make();
  }
  // The new supervisor is built before the old one is destroyed. A reference from an earlier call
  // dangles afterwards.
  EngineSupervisor& Make() {
    supervisor_ = std::make_unique<EngineSupervisor>(options_, timers_);
    supervisor_->AddStatusChanged([this](const EngineStatus& s) { recorder_.AddStatus(s); });
    return *supervisor_;
  }

  std::string Path() const { return *options_.EnginePath; }

  base::testing::ScratchFolder scratch_;
  EngineOptions options_;
  FakeTimers timers_;
  Recorder recorder_;
  // Declared last so that it is destroyed first: its destructor waits for threads that still log
  // to recorder_ and use timers_.
  std::unique_ptr<EngineSupervisor> supervisor_;
};

TEST_F(Supervisor, NoEngineFileMakesItUnavailableAndRetriesLater) {
  options_.EnginePath = scratch_ / "missing";
  auto& supervisor = Make();
  supervisor.Start();
  EngineStatus status = supervisor.Status();
  EXPECT_EQ(status.State, EngineState::Unavailable);
  EXPECT_EQ(status.Detail, "engine not found");
  // A launch that finds no file does not count as a run.
  EXPECT_EQ(status.RunNumber, 0);
  EXPECT_EQ(recorder_.Lines(),
            (std::vector<std::string>{"engine not found (looked at " + (scratch_ / "missing") + ")",
                                      "trying again in 300 s", toString(status)}));
  EXPECT_EQ(timers_.Armed(), std::vector<Millis>{kRetry});
  EXPECT_TRUE(timers_.Fire(kRetry));
  EXPECT_TRUE(recorder_.Has("trying again (the unavailable engine's retry)"));
  // Fire runs the retry on this thread, so nothing needs waiting for. The first failure made
  // version 1, the failed retry version 2.
  EXPECT_EQ(supervisor.Status().Version, 2);
}

TEST_F(Supervisor, AHealthyRunClearsTheFailureCountAndAFramelessOneDoesNot) {
  // With a limit of zero, a run of any length is healthy once it has delivered a frame.
  options_.HealthyRun = Millis{0};
  auto& supervisor = Make("echo '" + kEmptyFrame + "'; exit 1");
  supervisor.Start();
  ASSERT_TRUE(recorder_.WaitForStates(EngineState::Restarting, 1));
  // Fire does not wait for a timer, so the restart must be armed before the Restarting status is
  // raised.
  ASSERT_TRUE(timers_.Fire(Millis{1000}));
  ASSERT_TRUE(recorder_.WaitForStates(EngineState::Restarting, 2));
  // Each run sent a frame, which cleared the count before its exit was added: failure 1 both
  // times, never 2.
  EXPECT_EQ(recorder_.Count("restarting in 1 s (failure 1)"), 2u);
  EXPECT_EQ(supervisor.Status().Frames, 2);

  // Same path, so the living supervisor picks up the new script at its next launch. Without a
  // frame the count goes from 1 to 2 and the delay to 2 s.
  writeEngine(scratch_, "engine.sh", "exit 1");
  ASSERT_TRUE(timers_.Fire(Millis{1000}));
  ASSERT_TRUE(recorder_.WaitForStates(EngineState::Restarting, 3));
  EXPECT_TRUE(recorder_.Has("restarting in 2 s (failure 2)"));
  supervisor.Stop();
}

TEST_F(Supervisor, StopCleanlyOrByForce) {
  // The script blocks in read until its input gives a line or ends, so exit code 0 shows that it
  // reacted to the stop.
  auto& clean = Make("echo '" + kEmptyFrame + "'; echo noise >&2; read line; exit 0");
  clean.Start();
  ASSERT_TRUE(recorder_.WaitForState(EngineState::Running));
  for (const auto& s : recorder_.Statuses()) {
    if (s.State == EngineState::Running) {
      // The frame that turns Starting into Running must be counted before that status is made.
      EXPECT_EQ(s.Frames, 1);
    }
  }
  StopResult result = clean.Stop();
  EXPECT_EQ(result.Outcome, StopOutcome::Clean);
  EXPECT_EQ(result.ExitCode, 0u);
  EngineStatus status = clean.Status();
  EXPECT_EQ(status.State, EngineState::Stopped);
  EXPECT_EQ(status.LastExitCode, 0u);
  EXPECT_EQ(status.Restarts, 0);
  auto lines = recorder_.Lines();
  auto ended = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("run 1: ended"); });
  ASSERT_NE(ended, lines.end());
  // The line has to end at the exit code: the "noise" on standard error is not added after a clean
  // exit.
  EXPECT_TRUE(ended->ends_with("1 frames; exited with code 0x0")) << *ended;
  EXPECT_TRUE(recorder_.Count("run 1: stopped (Clean) in ") == 1);
  EXPECT_FALSE(clean.Retry("test"));

  options_.StopWait = Millis{200};
  // exec puts sleep in the shell's place, so ending the process leaves no child behind. sleep
  // ignores its input, so the 200 ms run out and it is ended with exit code 1.
  auto& stubborn = Make("echo '" + kEmptyFrame + "'; exec sleep 120");
  stubborn.Start();
  // Two, because the recorder still holds the first supervisor's Running status.
  ASSERT_TRUE(recorder_.WaitForStates(EngineState::Running, 2));
  result = stubborn.Stop();
  EXPECT_EQ(result.Outcome, StopOutcome::Terminated);
  EXPECT_EQ(result.ExitCode, 1u);
  EXPECT_EQ(stubborn.Status().State, EngineState::Stopped);
  EXPECT_EQ(stubborn.Status().LastExitCode, 1u);
  EXPECT_TRUE(recorder_.Has("run 1: stopped (Terminated) in " +
                            std::to_string(result.Elapsed.count()) + " ms, exit 0x1"));
  // Start after Stop launches again.
  stubborn.Start();
  EXPECT_EQ(stubborn.Status().RunNumber, 2);
  stubborn.Dispose();
  EXPECT_THROW(stubborn.Start(), std::logic_error);
  EXPECT_FALSE(stubborn.Retry("test"));
}

TEST_F(Supervisor, AnEngineThatClosesItsOutputButStaysIsEnded) {
  // Closes standard output, then stays alive as sleep. No timer is fired, so the wait before
  // termination is real time.
  auto& supervisor = Make("exec 1>&-; exec sleep 120");
  supervisor.Start();
  ASSERT_TRUE(recorder_.WaitForState(EngineState::Restarting));
  EXPECT_TRUE(recorder_.Has("run 1: closed its output but did not exit; terminating"));
  EXPECT_EQ(supervisor.Status().LastExitCode, 1u);
  supervisor.Stop();
}

TEST_F(Supervisor, AOnePassSceneEndsWithoutRetry) {
  options_.OnePass = true;
  options_.MaxFailures = 1;
  options_.RetryUnavailable = false;
  struct Case {
    int exit;
    std::string said;
  };
  // Exit 0 ends the scene; exit 4 is a failure and reaches the limit of 1 at once. Both finish as
  // Unavailable with the same form of detail.
  const Case cases[] = {{0, "the scene ended (one pass): not started again"},
                        {4, "giving up after 1 failed runs in a row"}};
  for (const auto& c : cases) {
    auto& supervisor = Make("echo '" + kEmptyFrame + "'; exit " + std::to_string(c.exit));
    supervisor.Start();
    ASSERT_TRUE(recorder_.WaitFor(c.said)) << c.exit;
    // Polls this supervisor's status, since the recorder would still find the first case's
    // Unavailable in the second.
    ASSERT_TRUE(waitUntil([&] { return supervisor.Status().State == EngineState::Unavailable; }));
    EXPECT_EQ(supervisor.Status().Detail,
              "failed 1 times in a row; last: exited with code 0x" + std::to_string(c.exit));
    EXPECT_EQ(recorder_.Count("trying again in"), 0u);
    EXPECT_TRUE(timers_.Armed().empty());
  }
}

TEST_F(Supervisor, ACrashIsNamedInTheReason) {
  options_.MaxFailures = 1;
  // The shell kills itself with signal 11, reported as 128 + 11 = 139 = 0x8B.
  auto& supervisor = Make("kill -SEGV $$");
  supervisor.Start();
  ASSERT_TRUE(recorder_.WaitForState(EngineState::Unavailable));
  EXPECT_EQ(supervisor.Status().Detail,
            "failed 1 times in a row; last: exited with code 0x8B (segmentation fault)");
  EXPECT_EQ(supervisor.Status().LastExitCode, 139u);
}

TEST_F(Supervisor, BadLinesAndFailingListenersAreCountedNotFatal) {
  // The final read keeps the engine alive after its output, so everything is counted within run 1.
  auto& supervisor = Make(
      "i=0; while [ $i -lt 250 ]; do echo bad; i=$((i+1)); done; for f in 1 2 3 4 5; do echo '" +
      kEmptyFrame + "'; done; read line");
  int seen = 0;
  supervisor.AddFrameReceived([&](std::int32_t run, const Frame&) {
    EXPECT_EQ(run, 1);
    ++seen;
    throw std::runtime_error("listener broke");
  });
  supervisor.AddStatusChanged(
      [](const EngineStatus&) { throw std::runtime_error("status listener broke"); });
  EXPECT_NO_THROW(supervisor.Start());
  ASSERT_TRUE(waitUntil([&] { return supervisor.Status().Frames == 5; }));
  supervisor.Stop();
  // seen is a plain int written on the run's output thread, so it is read only after Stop.
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(supervisor.Status().InvalidLines, 250);
  // Of 250 invalid lines the first three and every hundredth are logged: 1, 2, 3, 100 and 200.
  EXPECT_EQ(recorder_.Count("run 1: invalid line #"), 5u);
  for (const char* k : {"1", "2", "3", "100", "200"}) {
    EXPECT_TRUE(recorder_.Has(std::string("run 1: invalid line #") + k +
                              " (3 bytes): invalid JSON at byte 0"))
        << k;
  }
  // Five frames made the listener throw, but only the first three are logged. They have their own
  // count, which starts at #1 despite the 250 invalid lines before.
  EXPECT_EQ(recorder_.Count("run 1: a line was not handled (#"), 3u);
  EXPECT_TRUE(recorder_.Has("run 1: a line was not handled (#1, " +
                            std::to_string(kEmptyFrame.size()) +
                            " bytes): std::runtime_error at ?"));
  EXPECT_GE(recorder_.Count("a status listener failed: std::runtime_error: status listener broke"),
            2u);
}

}  // namespace
}  // namespace oskel::common
