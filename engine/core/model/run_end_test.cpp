/*
 * Pins down the texts, order and JSON form of the end reasons, and the finding each agent's end
 * marker leads to. The expected values are written out as literals instead of being taken from the
 * code's own table, so a changed spelling or a moved row fails here. The last test covers the
 * precedence the monitor applies when it closes a task.
 */
#include "engine/core/model/run_end.h"

#include <gtest/gtest.h>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using R = RunEndReason;
using Finding = RunEndEvidence::Finding;

TEST(RunEndReason, TextsWordsAndOrder) {
  const std::pair<R, const char*> expected[] = {
      {R::finished, "Finished"},
      {R::stopped, "Stopped"},
      {R::tokenLimit, "Reached the token limit"},
      {R::failed, "Failed"},
      {R::cancelled, "Cancelled"},
      {R::processExited, "Process exited"},
      {R::unknown, "Ended"},
  };
  // Must be an ASSERT: the loop uses the same index for both lists, so a difference in length has
  // to end the test first.
  ASSERT_EQ(allRunEndReasons().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    R reason = allRunEndReasons()[i];
    EXPECT_EQ(reason, expected[i].first);
    EXPECT_EQ(words(reason), expected[i].second);
    // Text and parser must be inverse to each other for every reason, and the JSON form is that
    // same text in quotes.
    EXPECT_EQ(parseRunEndReason(toString(reason)), reason);
    EXPECT_EQ(testing::roundTrip(reason), "\"" + std::string(toString(reason)) + "\"");
  }
  EXPECT_EQ(toString(R::tokenLimit), "tokenLimit");
  // "Finished" is the display word, while the stored text is "finished"; parsing takes only the
  // latter.
  EXPECT_FALSE(parseRunEndReason("Finished"));
  EXPECT_FALSE(parseRunEndReason(""));
  testing::expectReadError<R>(R"("Finished")");
  // 3 is the position of failed in the enum, but a reason is read only from its text, never from
  // its number.
  testing::expectReadError<R>("3");
}

// The last three inputs differ, yet give the same finding: wrong case, empty and absent all count
// as no normal finish, and the input text does not appear in the evidence.
TEST(RunEndEvidence, ClaudeStopReasons) {
  const std::pair<std::optional<std::string>, Finding> cases[] = {
      {"end_turn", {R::finished, {"message.stop_reason", "end_turn"}}},
      {"max_tokens", {R::tokenLimit, {"message.stop_reason", "max_tokens"}}},
      {"tool_use", {R::stopped, {"message.stop_reason", "tool_use"}}},
      {"END_TURN", {R::stopped, {"message.stop_reason", "no_normal_finish"}}},
      {"", {R::stopped, {"message.stop_reason", "no_normal_finish"}}},
      {std::nullopt, {R::stopped, {"message.stop_reason", "no_normal_finish"}}},
  };
  for (const auto& [input, expected] : cases) {
    // An absent input is printed as "<absent>" to tell it from the empty text when a case fails.
    EXPECT_EQ(RunEndEvidence::claude(input), expected) << input.value_or("<absent>");
  }
}

TEST(RunEndEvidence, CodexStatuses) {
  EXPECT_EQ(RunEndEvidence::codex("finished"),
            (Finding{R::finished, {"rollout.event", "task_complete"}}));
  EXPECT_EQ(RunEndEvidence::codex("cancelled"),
            (Finding{R::cancelled, {"rollout.event", "turn_aborted"}}));
  EXPECT_EQ(RunEndEvidence::codex("failed"),
            (Finding{R::failed, {"rollout.event", "task_failed_or_turn_failed"}}));
  // "stopped" is a valid reason text but not a status codex() knows, so it gives no finding, just
  // like wrong case or empty text.
  for (const char* other : {"Finished", "running", "", "stopped"}) {
    EXPECT_FALSE(RunEndEvidence::codex(other)) << other;
  }
  EXPECT_FALSE(RunEndEvidence::codex(std::nullopt));
}

// Both spellings of cancelled are accepted. Each case expects its input back as the evidence
// value, including the empty text and those that map to unknown.
TEST(RunEndEvidence, DevinFinishReasonsKeepTheirText) {
  const std::pair<const char*, R> cases[] = {
      {"stop", R::finished},          {"end_turn", R::finished},
      {"max_tokens", R::tokenLimit},  {"length", R::tokenLimit},
      {"cancelled", R::cancelled},    {"canceled", R::cancelled},
      {"content_filter", R::unknown}, {"", R::unknown},
      {"Stop", R::unknown},
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(RunEndEvidence::devin(text), (Finding{reason, {"assistant.finish_reason", text}}))
        << text;
  }
}

TEST(RunEndEvidence, Json) {
  RunEndEvidence e{"message.stop_reason", "end_turn"};
  EXPECT_EQ(testing::roundTrip(e), R"({"field":"message.stop_reason","value":"end_turn"})");
  EXPECT_NE(e, (RunEndEvidence{"message.stop_reason", "tool_use"}));
  // Both members are required and must be texts: a missing one, a null, a number, or an array in
  // place of the object is an error.
  testing::expectReadError<RunEndEvidence>(R"({"field":"f"})");
  testing::expectReadError<RunEndEvidence>(R"({"value":"v"})");
  testing::expectReadError<RunEndEvidence>(R"({"field":"f","value":null})");
  testing::expectReadError<RunEndEvidence>(R"({"field":1,"value":"v"})");
  testing::expectReadError<RunEndEvidence>(R"(["f","v"])");
}

TEST(RunEndEvidence, WhatTheMonitorRecordsWhenItClosesATask) {
  using C = AgentCompletionReason;
  // Evidence that belongs to the execution itself, used to show when it is kept and when the
  // monitor's own replaces it.
  const RunEndEvidence own{"rollout.event", "task_complete"};
  struct Case {
    C completion;
    AgentKind kind;
    std::optional<R> reason;
    std::optional<RunEndEvidence> evidence;
    MonitorRunEnd expected;
  };
  // The first case has a finished execution whose process is gone, and the process wins. The three
  // finished cases without a reason differ only in agent kind: stopped for Claude and Codex,
  // unknown for Devin. In the last two the execution's reason is kept, and in the final one its
  // missing evidence stays missing although the task was cancelled.
  const Case cases[] = {
      {C::processExited,
       AgentKind::codex,
       R::finished,
       own,
       {R::processExited, RunEndEvidence{"os.process_identity", "absent"}}},
      {C::cancelled,
       AgentKind::claude,
       {},
       {},
       {R::cancelled, RunEndEvidence{"source.terminal", "cancelled"}}},
      {C::failed,
       AgentKind::devin,
       {},
       {},
       {R::failed, RunEndEvidence{"source.terminal", "failed"}}},
      {C::finished,
       AgentKind::claude,
       {},
       {},
       {R::stopped, RunEndEvidence{"monitor.departure", "without_normal_finish"}}},
      {C::finished,
       AgentKind::codex,
       {},
       {},
       {R::stopped, RunEndEvidence{"monitor.departure", "without_normal_finish"}}},
      {C::finished,
       AgentKind::devin,
       {},
       {},
       {R::unknown, RunEndEvidence{"monitor.departure", "without_normal_finish"}}},
      {C::finished, AgentKind::codex, R::finished, own, {R::finished, own}},
      {C::cancelled, AgentKind::codex, R::tokenLimit, {}, {R::tokenLimit, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Completion and kind are printed on failure because the cases have no names of their own.
    EXPECT_EQ(RunEndEvidence::monitor(c.completion, c.kind, c.reason, c.evidence), c.expected)
        << toString(c.completion) << " " << toString(c.kind);
  }
}

}  // namespace
}  // namespace oskel::engine
