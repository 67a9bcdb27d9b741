/*
 * Checks how ClaudeTaskRules orders two executions by their receipts, when one start replaces
 * another, and which keys let an expired task continue. The receipt and task helpers build the
 * inputs, and the tests then change single facts to flip an answer.
 */
#include "engine/sources/claude/claude_task_rules.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

using O = InvocationOrder;
using Start = InvocationStartSource;

// Without previousIdleRead no idle read is on record, so a later epoch built this way cannot count
// as newer.
ClaudeInvocationReceipt receipt(std::string binding, std::uint64_t epoch, std::uint64_t read,
                                std::optional<std::uint64_t> previousIdleRead = std::nullopt) {
  ClaudeInvocationReceipt r;
  r.binding = std::move(binding);
  r.epoch = epoch;
  r.readSequence = read;
  r.previousIdleRead = previousIdleRead;
  return r;
}

TrackedTask task(ClaudeInvocationReceipt mine) {
  TrackedTask t;
  t.kind = AgentKind::claude;
  t.lastExecution.claudeInvocation = std::move(mine);
  return t;
}

// The tracked task holds binding "s", epoch 1, read 5. Epoch 2 at read 9 is newer only if the idle
// read is at least 5 and below 9: 6 is, 4 is not. The binding is compared before the epoch.
TEST(ClaudeTaskRulesTest, ReceiptsOrderInvocationsOfOneSession) {
  const ClaudeTaskRules rules;
  const struct {
    const char* name;
    std::optional<ClaudeInvocationReceipt> theirs;
    bool observedTask;
    std::optional<O> expected;
  } cases[] = {
      {"no receipt: start times decide", std::nullopt, false, std::nullopt},
      {"observed runs carry none of ours", receipt("s", 2, 9, 6), true, std::nullopt},
      {"another session", receipt("other", 1, 9), false, O::different},
      {"earlier epoch", receipt("s", 0, 9), false, O::older},
      {"later epoch after an idle read", receipt("s", 2, 9, 6), false, O::newer},
      {"later epoch without one between", receipt("s", 2, 9, 4), false, O::older},
      {"same epoch", receipt("s", 1, 9), false, O::same},
  };
  for (const auto& c : cases) {
    TrackedTask t = task(receipt("s", 1, 5));
    // A set observedSeq rules out an order by receipts even though both sides carry one.
    if (c.observedTask) t.observedSeq = 3;
    AgentExecution e;
    e.claudeInvocation = c.theirs;
    EXPECT_EQ(rules.receiptOrder(e, t), c.expected) << c.name;
  }

  // Two prompts the user typed in one epoch are told apart by start times.
  TrackedTask typed = task(receipt("s", 1, 5));
  typed.executionStartedAt = Instant{10};
  typed.executionStartSource = Start::userBoundary;
  AgentExecution again;
  again.claudeInvocation = receipt("s", 1, 9);
  again.startSource = Start::userBoundary;
  EXPECT_EQ(rules.receiptOrder(again, typed), std::nullopt);
  // The exception for typed prompts does not cover an ended task, so the equal epochs decide.
  typed.phase = TaskPhase::ended;
  EXPECT_EQ(rules.receiptOrder(again, typed), O::same);
}

TEST(ClaudeTaskRulesTest, TypedStartReplacesANotificationAndExpiredTasksContinueByBinding) {
  const ClaudeTaskRules rules;
  TrackedTask t = task(receipt("s", 1, 5));
  t.executionStartSource = Start::taskNotification;
  AgentExecution e;
  e.claudeInvocation = receipt("s", 1, 9);
  e.startSource = Start::userBoundary;
  EXPECT_TRUE(rules.replacesStart(e, t));
  // A start that already comes from a typed prompt is not replaced by another.
  t.executionStartSource = Start::userBoundary;
  EXPECT_FALSE(rules.replacesStart(e, t));

  EXPECT_EQ(rules.historyKeySuffix(e), "|epoch:1");
  EXPECT_EQ(rules.historyKeySuffix(AgentExecution{}), "");
  EXPECT_EQ(rules.continuationKey(t), std::optional<std::string>("s"));
  AgentObservation o;
  EXPECT_EQ(rules.continuationKey(o, e), std::optional<std::string>("s"));
  // An observed run gets no continuation key, whatever receipt its execution carries.
  o.observed = ObservedRunFacts{};
  EXPECT_EQ(rules.continuationKey(o, e), std::nullopt);
  EXPECT_TRUE(rules.sameReceipt(t, e));
  // sameReceipt compares epochs alone, so 1 against 2 fails although the bindings are equal.
  e.claudeInvocation->epoch = 2;
  EXPECT_FALSE(rules.sameReceipt(t, e));
}

}  // namespace
}  // namespace oskel::engine
