/*
 * Exercises the stop request from both sides: the line matcher alone, the listener run over
 * scripted lines, and the signal between threads. Waits on another thread get 30 seconds, which
 * bounds a failing run without slowing a passing one.
 */
#include "engine/main/stop_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/main/test_support.h"

namespace oskel::engine {
namespace {

TEST(StopControl, StopLines) {
  const std::string bom = "\xEF\xBB\xBF";
  // The multi-byte blanks around one entry are U+00A0 (C2 A0) and U+2003 (E2 80 83); the second is
  // matched by the range test, not a listed case.
  const std::vector<std::string> stops = {"stop",
                                          "STOP",
                                          "Stop",
                                          " stop\t",
                                          "stop\r",
                                          "STOP\r",
                                          bom + "stop",
                                          "\xC2\xA0stop\xE2\x80\x83",
                                          bom + " StOp " + bom};
  for (const std::string& line : stops) {
    EXPECT_TRUE(StopControl::isStopLine(line)) << line;
  }
  // Only the ends are trimmed, so an inner blank fails, and a lone byte-order mark trims to
  // nothing.
  for (std::string line : {"", "stop now", "halt", "s top", "stopp",
                           "\xFF"
                           "stop",
                           "sto\xC3\xBF", "\xEF\xBB\xBF"}) {
    EXPECT_FALSE(StopControl::isStopLine(line)) << line;
  }
}

TEST(StopControl, ListenerReasons) {
  struct Case {
    std::deque<std::string> lines;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "stdin closed"},
      {{"", "stop now", "halt"}, "stdin closed"},
      {{"hello", "STOP", "more"}, "stop"},
      {{"stop"}, "stop"},  // the end of input after it keeps "stop"
  };
  for (const Case& c : cases) {
    // A fresh control for each case, since a stopped one keeps its first reason.
    auto control = std::make_shared<StopControl>();
    testing::ScriptedInput input(c.lines);
    control->runListener(input);
    EXPECT_TRUE(control->stopped());
    EXPECT_EQ(control->reason(), c.reason);
    EXPECT_TRUE(control->signal().wait(0)) << "signalled once";
    EXPECT_FALSE(control->signal().wait(0)) << "and only once";
  }
}

TEST(StopControl, FirstReasonStaysAndWakesTheWaiter) {
  auto control = std::make_shared<StopControl>();
  auto before = std::chrono::steady_clock::now();
  std::thread stopper([control] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control->stop("stop");
    control->stop("stdin closed");
  });
  EXPECT_TRUE(control->signal().wait(30));
  // Ten seconds is well below the wait's limit, so this tells a wake-up from a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // The waiter can wake before the second stop() has run; joining first makes sure the checks
  // below cover it.
  stopper.join();
  EXPECT_EQ(control->reason(), "stop");
  EXPECT_FALSE(control->signal().wait(0.01));
}

TEST(StopControl, WaitTimesOutAndTreatsOddSpansAsZero) {
  StopSignal s;
  EXPECT_FALSE(s.wait(0.02));
  EXPECT_FALSE(s.wait(-1));
  EXPECT_FALSE(s.wait(std::nan("")));
  s.signal();
  EXPECT_TRUE(s.wait(std::nan("")));
}

TEST(StopControl, ListenThreadStopsOnClosedInput) {
  auto control = std::make_shared<StopControl>();
  control->listen(std::make_shared<testing::ScriptedInput>(std::deque<std::string>{"x"}));
  EXPECT_TRUE(control->signal().wait(30));
  EXPECT_EQ(control->reason(), "stdin closed");
}

}  // namespace
}  // namespace oskel::engine
