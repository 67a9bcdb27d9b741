/*
 * Drives the lookup with a probe whose answer the test sets and whose calls it counts, and with
 * made-up times, so nothing waits. One instance goes through the whole sequence, and each step
 * relies on what earlier ones stored.
 */
#include "engine/sources/claude/claude_config_roots.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using base::Instant;

struct ScriptedProbe {
  int calls = 0;
  std::optional<ClaudeConfigLocation> answer;
};

TEST(ClaudeConfigRoots, RemembersAnswersAndRetriesFailuresAfterThirtySeconds) {
  ScriptedProbe probe;
  ClaudeConfigRoots roots([&](const ProcessIdentity&) {
    ++probe.calls;
    return probe.answer;
  });
  const Instant t = Instant::fromUnixSeconds(1'700'000'000);
  const ProcessIdentity a{10, t - 100};

  EXPECT_FALSE(roots.location(a, t));
  EXPECT_FALSE(roots.location(a, t + 29.9));
  EXPECT_EQ(probe.calls, 1);
  // This failure is stored at t - 1, so the lookup at t + 30 comes 31 s after it and probes.
  EXPECT_FALSE(roots.location(a, t - 1)) << "a time before the failure probes again";
  EXPECT_EQ(probe.calls, 2);
  probe.answer = ClaudeConfigLocation::custom("/cfg/one");
  EXPECT_EQ(roots.location(a, t + 30), ClaudeConfigLocation::custom("/cfg/one"));
  EXPECT_EQ(probe.calls, 3);
  // The probe would now fail, so the next answer can come only from the table.
  probe.answer.reset();
  EXPECT_EQ(roots.location(a, t + 40), ClaudeConfigLocation::custom("/cfg/one"))
      << "never probed again";
  EXPECT_EQ(probe.calls, 3);

  const ProcessIdentity b{11, t - 100};
  probe.answer = ClaudeConfigLocation::standard();
  EXPECT_EQ(roots.location(b, t + 41), ClaudeConfigLocation::standard());
  // This folder is stored after /cfg/one but sorts before it, which shows the order is by path.
  probe.answer = ClaudeConfigLocation::custom("/cfg/a-two");
  roots.location(ProcessIdentity{12, t}, t + 20);

  // A cached custom answer refreshes its folder's time; standard adds none.
  EXPECT_EQ(roots.customDirectories(t), (std::vector<ClaudeConfigRoots::CustomDirectory>{
                                            {"/cfg/a-two", t + 20}, {"/cfg/one", t + 40}}));
  // t + 20 lies before t + 21, so /cfg/a-two is dropped here.
  EXPECT_EQ(roots.customDirectories(t + 21),
            (std::vector<ClaudeConfigRoots::CustomDirectory>{{"/cfg/one", t + 40}}));
  EXPECT_EQ(roots.customDirectories(t).size(), 1u) << "forgotten for good";

  roots.retain({});
  EXPECT_EQ(roots.customDirectories(t).size(), 1u) << "retain leaves the seen folders";
  probe.answer = ClaudeConfigLocation::standard();
  EXPECT_EQ(roots.location(a, t + 50), ClaudeConfigLocation::standard())
      << "forgotten, probed afresh";
}

}  // namespace
}  // namespace oskel::engine
