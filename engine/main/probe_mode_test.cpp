/*
 * Runs the probe on a scripted clock and scripted samples, then checks the table, the sleeps and
 * the exit report. Snapshot advances the pass counter, samples reads the entry for that pass, and
 * sleep is what moves time. No real waiting or process scanning takes place.
 */
#include "engine/main/probe_mode.h"

#include <gtest/gtest.h>

#include "engine/main/test_support.h"

namespace oskel::engine {
namespace {

const base::Instant T0 = base::Instant::fromUnixSeconds(1'700'000'000);

// The start time is the same in each sample, so a repeated pid stands for the same process across
// passes.
ActivityProbeSample sample(AgentKind kind, std::int32_t pid, double cpu) {
  return ActivityProbeSample{kind, ProcessIdentity{pid, T0 - 100}, cpu};
}

TEST(ProbeMode, TableOverThreePasses) {
  testing::RecordingOutput output;
  testing::RecordingErrors errors;
  base::Instant now = T0;
  int pass = 0;
  std::vector<double> sleeps;
  const std::vector<std::vector<ActivityProbeSample>> passes = {
      {sample(AgentKind::codex, 20, 1.0), sample(AgentKind::claude, 30, 5.0)},
      {sample(AgentKind::gemini, 5, 0.5), sample(AgentKind::codex, 20, 1.5),
       sample(AgentKind::claude, 30, 5.25), sample(AgentKind::claude, 10, 2.0)},
      {sample(AgentKind::claude, 30, 4.0),
       sample(AgentKind::claude, 10, 2.5)},  // a child of 30 ended
  };
  ProbeParts parts;
  // Time moves only in the sleep callback, so scans take no time and each dt is exactly 2.00.
  parts.clock = [&] { return now; };
  parts.snapshot = [&] {
    PanelSnapshot p;
    p.capturedAt = now;
    ++pass;
    return p;
  };
  // The counter was already raised by snapshot, hence the minus one; asking for samples before a
  // snapshot would index out of range.
  parts.samples = [&] { return passes[pass - 1]; };
  parts.sleep = [&](double s) {
    sleeps.push_back(s);
    now = now + s;
  };
  SelfReporter reporter(
      false, errors,
      [] {
        return SelfUsage{1024, 0};
      },
      {}, parts.clock);
  // The reporter already holds its own copy of the clock, so parts can be moved from here.
  ProbeMode probe(std::move(parts), output, reporter);
  EXPECT_EQ(probe.run(5), 0);

  EXPECT_EQ(pass, 3) << "3 x 2 > 5.001 ends after the third snapshot";
  // The first pass prints no rows, having nothing to compare with. Gemini 5 appears once and so
  // never gets a row; claude 10 gets its first in the third pass. Claude 30 falls from 5.25 to 4.0
  // and shows 0.000.
  EXPECT_EQ(output.lines, (std::vector<std::string>{
                              "t kind pid dt cpu_delta",
                              "2.0 claude 30 2.00 0.250",
                              "2.0 codex 20 2.00 0.500",
                              "4.0 claude 10 2.00 0.500",
                              "4.0 claude 30 2.00 0.000",
                          }));
  EXPECT_EQ(sleeps, (std::vector<double>{2.0, 2.0}));
  ASSERT_EQ(errors.messages.size(), 1u);
  // Two sleeps of 2 s make wall_s 4.0, and 1024 bytes make 1 KiB. The report appears although the
  // self-report flag is false.
  EXPECT_EQ(errors.messages[0], "engine scans=3 wall_s=4.0 cpu_s=0.000 private_ws_kib=1\n");
}

// Shows the rounding: 1.999 becomes 2.00, and a delta of 0.0004 s disappears into 0.000.
TEST(ProbeMode, LineFormat) {
  EXPECT_EQ(ProbeMode::line(12.345, AgentKind::opencode, 4242, 1.999, 0.0004),
            "12.3 opencode 4242 2.00 0.000");
}

}  // namespace
}  // namespace oskel::engine
