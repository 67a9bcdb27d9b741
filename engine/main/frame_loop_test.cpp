/*
 * Checks the frame loop at three levels: whole runs on the real clock, a single pass, and the
 * heartbeat arithmetic on a simulated clock. The fixture supplies parts that count their calls,
 * and recording outputs that keep the written lines and messages for the assertions. Tests on real
 * time use wide margins, so a slow machine does not decide the result. The simulated test calls
 * the schedule and heartbeatWait() in the order the loop does and never sleeps.
 */
#include "engine/main/frame_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/core/access/state_location.h"
#include "engine/core/frames/display_frame_builder.h"
#include "engine/main/test_support.h"

namespace oskel::engine {
namespace {

// The parts capture the fixture by pointer and update its counters, so a loop built from them must
// not outlive the test. Enrich stays empty here, which makes the loop build frames from the plain
// snapshot.
class FrameLoopTest : public ::testing::Test {
 protected:
  FrameLoopParts parts() {
    FrameLoopParts p;
    p.snapshot = [this] {
      PanelSnapshot s;
      s.capturedAt = base::now();
      snapshots_.push_back(std::chrono::steady_clock::now());
      return s;
    };
    // Builds a frame on every pass, numbered from 1, so the sequence number equals the number of
    // the pass.
    p.next = [this](const PanelSnapshot&) -> std::optional<DisplayFrame> {
      ++built_;
      return DisplayFrame(built_, 0, {}, {});
    };
    p.refresh = [this](const PanelSnapshot&) { ++refreshed_; };
    return p;
  }

  // The usage reading is fixed, so the reports do not depend on the process running the tests.
  SelfReporter reporter(bool selfStats) {
    return SelfReporter(selfStats, errors_, [] { return SelfUsage{1024, 0}; });
  }

  testing::RecordingOutput output_;
  testing::RecordingErrors errors_;
  std::vector<std::chrono::steady_clock::time_point> snapshots_;
  std::uint64_t built_ = 0;
  int refreshed_ = 0;
};

TEST_F(FrameLoopTest, DurationCountsScansAndWritesTheExitReport) {
  SelfReporter r = reporter(false);
  FrameLoop loop(parts(), output_, errors_, r, std::make_shared<StopControl>());
  EXPECT_EQ(loop.run(0.05, 0.25), 0);
  // Scans at about 0, 0.05, ... 0.25 s: the sixth pass ends the run.
  EXPECT_EQ(loop.scans(), 6);
  EXPECT_EQ(output_.lines.size(), 6u);
  EXPECT_EQ(refreshed_, 6);
  ASSERT_EQ(errors_.messages.size(), 1u);
  EXPECT_EQ(errors_.messages[0].rfind("engine scans=6 ", 0), 0u) << errors_.messages[0];
  EXPECT_EQ(output_.lines[0],
            "{\"at\":0,\"counts\":{\"finishedToday\":0,\"teams\":0,\"working\":0},\"seq\":1,"
            "\"teams\":[],\"type\":\"frame\",\"v\":1}");
}

TEST_F(FrameLoopTest, ShortDurationEndsAfterTheFirstPassWithoutWaiting) {
  SelfReporter r = reporter(false);
  FrameLoop loop(parts(), output_, errors_, r, std::make_shared<StopControl>());
  auto before = std::chrono::steady_clock::now();
  // With a minute between scans, a wait after the first pass would be plain.
  loop.run(60, 1);
  // One scan already covers 60 s, more than the limit of 1.001 s, so the duration check returns
  // before the wait is reached.
  EXPECT_EQ(loop.scans(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

TEST_F(FrameLoopTest, StopEndsTheWaitAtOnce) {
  SelfReporter r = reporter(true);
  auto stop = std::make_shared<StopControl>();
  FrameLoop loop(parts(), output_, errors_, r, stop);
  // The stop comes from another thread while the loop is in its 60 s wait. The lambda holds its
  // own reference to the control.
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop->stop("stop");
  });
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(loop.run(60, std::nullopt), 0);
  // Joined before the first ASSERT, since a fatal failure returns from the test and destroying a
  // thread that is still joinable would terminate the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_EQ(loop.scans(), 1);
  // With self stats on, one pass and a stop give three messages in this order: the self report,
  // the stop reason, the exit report.
  ASSERT_EQ(errors_.messages.size(), 3u);
  EXPECT_EQ(errors_.messages[0].rfind("self t=0.0 ", 0), 0u) << errors_.messages[0];
  EXPECT_EQ(errors_.messages[1], "engine stopping: stop\n");
  EXPECT_EQ(errors_.messages[2].rfind("engine scans=1 ", 0), 0u);
  EXPECT_TRUE(stop->signal().wait(0)) << "the signal is passed on to a later waiter";
}

TEST_F(FrameLoopTest, WithoutTheFlagAStopWritesOnlyTheExitReport) {
  SelfReporter r = reporter(false);
  auto stop = std::make_shared<StopControl>();
  // Stopped before the loop starts: the first pass still runs, and the wait after it ends at once,
  // hence scans=1.
  stop->stop("stdin closed");
  FrameLoop loop(parts(), output_, errors_, r, stop);
  loop.run(60, std::nullopt);
  ASSERT_EQ(errors_.messages.size(), 1u);
  EXPECT_EQ(errors_.messages[0].rfind("engine scans=1 ", 0), 0u);
}

TEST_F(FrameLoopTest, FailedOutputEndsQuietlyAndUncodableFramesAreSkipped) {
  SelfReporter r = reporter(true);
  FrameLoopParts p = parts();
  p.line = [](const DisplayFrame& f) -> base::Expected<std::string> {
    if (f.seq == 2) return base::Error{"cannot code"};
    return std::to_string(f.seq);
  };
  // Frame 2 fails in coding and never reaches the output, so frames 1 and 3 use up the two lines
  // that succeed and frame 4 is the one that fails.
  output_.failAfter = 2;
  FrameLoop loop(std::move(p), output_, errors_, r, std::make_shared<StopControl>());
  EXPECT_EQ(loop.run(0.01, std::nullopt), 0);
  EXPECT_EQ(output_.lines, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(loop.scans(), 4) << "the fourth frame line failed";
  // Self stats are on, so messages do arrive from the passes before the failure; each must be a
  // self report.
  for (const auto& m : errors_.messages)
    EXPECT_EQ(m.rfind("self ", 0), 0u) << "no exit report: " << m;
}

TEST_F(FrameLoopTest, ALatePassIsFollowedByAFullInterval) {
  SelfReporter r = reporter(false);
  FrameLoopParts p = parts();
  int passes = 0;
  p.next = [&](const PanelSnapshot&) -> std::optional<DisplayFrame> {
    if (++passes == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // No frame is ever built, so heartbeatWait() returns the schedule's wait unchanged and the
    // test sees the schedule alone.
    return std::nullopt;
  };
  FrameLoop loop(std::move(p), output_, errors_, r, std::make_shared<StopControl>());
  // The limit is 0.301 s: one scan counts as 0.2 s and goes on, two count as 0.4 s and end the
  // run.
  loop.run(0.2, 0.3);
  ASSERT_EQ(snapshots_.size(), 2u);
  // The first pass took 0.3 s, past its 0.2 s deadline: the second scan
  // comes a full interval after that pass, not at once.
  EXPECT_GE(snapshots_[1] - snapshots_[0], std::chrono::milliseconds(480));
}

// One pass in its order: the enriched snapshot's frame written before the
// refresh starts from the snapshot as it was taken; a line that cannot be
// written ends the pass before the refresh.
TEST(FramePass, TheLineIsWrittenBeforeTheRefreshStartsFromTheSnapshotAsTaken) {
  for (const bool outputWorks : {true, false}) {
    SCOPED_TRACE(outputWorks ? "output works" : "output failed");
    std::vector<std::string> events;
    testing::RecordingOutput output;
    // Makes the very first line fail.
    if (!outputWorks) output.failAfter = 0;
    FrameLoopParts p;
    p.enrich = [&](const PanelSnapshot& s) {
      events.push_back("enrich");
      PanelSnapshot enriched = s;
      // Shifting the capture time by one second tells the two snapshots apart in the events: 11 is
      // the enriched one, 10 the one taken.
      enriched.capturedAt = s.capturedAt + 1;
      return enriched;
    };
    p.next = [&](const PanelSnapshot& s) -> std::optional<DisplayFrame> {
      events.push_back("next at " + std::to_string(s.capturedAt.sinceReference));
      return DisplayFrame(1, 0, {}, {});
    };
    p.line = [&](const DisplayFrame&) -> base::Expected<std::string> {
      events.push_back("line");
      return std::string("frame");
    };
    p.refresh = [&](const PanelSnapshot& s) {
      // Recording the number of lines already written proves the order: it is 1 only if the line
      // went out before the refresh.
      events.push_back("refresh at " + std::to_string(s.capturedAt.sinceReference) + " after " +
                       std::to_string(output.lines.size()) + " lines");
    };
    PanelSnapshot taken;
    taken.capturedAt = base::Instant{10};
    const FramePassOutcome outcome = runFramePass(p, taken, output);
    ASSERT_TRUE(outcome.frameAt);
    EXPECT_EQ(outcome.frameAt->sinceReference, 11) << "the enriched snapshot's capture";
    EXPECT_EQ(outcome.outputFailed, !outputWorks);
    std::vector<std::string> expected{"enrich", "next at " + std::to_string(11.0), "line"};
    if (outputWorks) expected.push_back("refresh at " + std::to_string(10.0) + " after 1 lines");
    EXPECT_EQ(events, expected);
  }
}

// On a fake clock: passes on a 2 s grid, each capture a little after its
// pass starts, the first frame's capture 3 ms late. An unchanged picture
// is written again 10 s after the last frame, never 12 s.
TEST(FrameLoopHeartbeat, TheHeartbeatIsTimedFromTheLastWrittenFrame) {
  struct Case {
    double firstLateness, laterLateness;
  };
  // The last case is 0.4 s late, still under the quarter interval of 0.5 s, so the pass at 10.0 is
  // moved to 10.4.
  for (const Case c : {Case{0.003, 0.0}, Case{0.003, 0.001}, Case{0.0, 0.0}, Case{0.4, 0.0}}) {
    const base::Instant start = base::Instant::fromUnixSeconds(1'800'000'000);
    WindowsRunSchedule schedule(2.0, start);
    base::Instant now = start;
    std::optional<base::Instant> lastFrameAt;
    std::vector<double> gaps;
    // Forty passes about 2 s apart cover close to 80 s, enough for the six gaps asked for below.
    for (int pass = 0; pass < 40; ++pass) {
      const base::Instant capturedAt = now + (pass == 0 ? c.firstLateness : c.laterLateness);
      // Models an unchanged picture: a frame is due on the first pass and then only once the
      // heartbeat has elapsed.
      if (!lastFrameAt || capturedAt - *lastFrameAt >= DisplayFrameBuilder::heartbeat) {
        if (lastFrameAt) gaps.push_back(capturedAt - *lastFrameAt);
        lastFrameAt = capturedAt;
      }
      now = capturedAt + 0.05;  // the rest of the pass
      // Adding the wait to the fake clock stands for sleeping through it.
      now = now + FrameLoop::heartbeatWait(schedule.advance(now), now, lastFrameAt, 2.0);
    }
    ASSERT_GE(gaps.size(), 6u) << c.firstLateness;
    // A missed heartbeat would show as a gap of about 12 s, so 10.1 separates the two outcomes
    // while allowing for capture jitter.
    for (double gap : gaps) EXPECT_LT(gap, 10.1) << c.firstLateness << " " << c.laterLateness;
  }
  // Far from the heartbeat the grid holds.
  const base::Instant t = base::Instant::fromUnixSeconds(100);
  // The heartbeat is due at t + 8 and the next pass at t + 1.5; 6.5 s short is far over the 0.5 s
  // bound.
  EXPECT_EQ(FrameLoop::heartbeatWait(1.5, t, t - 2.0, 2.0), 1.5);
  // Before the first frame there is no heartbeat to aim for, so the wait comes back as given.
  EXPECT_EQ(FrameLoop::heartbeatWait(1.5, t, std::nullopt, 2.0), 1.5);
}

}  // namespace
}  // namespace oskel::engine
