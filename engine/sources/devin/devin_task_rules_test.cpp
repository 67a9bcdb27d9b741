/*
 * Checks both predicates on made-up argument lists; the process name plays no part in the outcome.
 */
#include "engine/sources/devin/devin_task_rules.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(DevinTaskRulesTest, AnAcpServerIsWrappedByAOneShotPrintInvocation) {
  const DevinTaskRules rules;
  const auto record = [](std::vector<std::string> args) {
    return ProcessRecord({}, 0, "devin", "/bin/devin", std::move(args), {}, 0);
  };
  EXPECT_TRUE(rules.servesWrappedWork(record({"devin", "acp"})));
  // The last argument is the one that counts, so a flag after "acp" hides it.
  EXPECT_FALSE(rules.servesWrappedWork(record({"devin", "acp", "--debug"})));
  EXPECT_FALSE(rules.servesWrappedWork(record({})));
  EXPECT_TRUE(rules.isWrapperInvocation({"devin", "--print", "fix it"}));
  EXPECT_FALSE(rules.isWrapperInvocation({"devin"}));
}

}  // namespace
}  // namespace oskel::engine
