/*
 * Exercises both recognisers with literal paths and argument vectors, so no bundle or agent has to
 * be installed. The path test covers each row of the bundle table and some near misses; the
 * argument test runs one table of cases and then the overload taking a process record.
 */
#include "engine/core/access/invocation_shapes.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(QoderHostedIdentity, BundleTable) {
  auto c =
      QoderHostedIdentity::candidate("/Applications/QoderWork.app/Contents/Resources/bin/qodercli");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (QoderHostedIdentity::Candidate{AgentKind::qoderwork, "/Applications/QoderWork.app",
                                                "com.qoder.work"}));
  // The executable belongs to the other bundles' rows, so the pair is refused though each half is
  // known.
  EXPECT_FALSE(QoderHostedIdentity::isCandidate(
      "/Applications/QoderWork.app/Contents/Resources/bin/qoderclicn"));
  auto cn = QoderHostedIdentity::candidate(
      "/Applications/QoderWork CN.app/Contents/Resources/bin/qoderclicn");
  ASSERT_TRUE(cn);
  EXPECT_EQ(cn->kind, AgentKind::qoderwork);
  EXPECT_EQ(cn->identifier, "com.qoder.work.cn");
  auto qwen =
      QoderHostedIdentity::candidate("C:/Apps/QwenWorkCN.app/Contents/Resources/bin/qoderclicn");
  ASSERT_TRUE(qwen);
  EXPECT_EQ(qwen->kind, AgentKind::qwenwork);
  EXPECT_EQ(qwen->bundle, "C:/Apps/QwenWorkCN.app");
  // Only the case of the folder name differs.
  EXPECT_FALSE(QoderHostedIdentity::isCandidate(
      "/Applications/qoderwork.app/Contents/Resources/bin/qodercli"));
  // Being inside a bundle needs just the folder, not the agent's place under Resources/bin.
  EXPECT_TRUE(QoderHostedIdentity::isInsideBundle("/A/QoderWork CN.app/Contents/MacOS/x"));
  EXPECT_FALSE(QoderHostedIdentity::isInsideBundle("/A/QoderWorkX.app/x"));
}

TEST(DevinInvocationShape, OneShotPrint) {
  struct Case {
    std::vector<std::string> argv;
    bool print;
  };
  // The false cases with "-p" hide it as an option's value, after "--", or within "--model=-p".
  // The empty vector checks that a missing program name is tolerated.
  const Case cases[] = {
      {{"devin", "-p", "fix it"}, true},
      {{"devin", "--print"}, true},
      {{"devin", "--print=json"}, true},
      {{"devin", "-pv"}, true},
      {{"devin", "--config=x", "-p"}, true},
      {{"devin", "task", "-p"}, true},
      {{"devin", "--model", "-p"}, false},
      {{"devin", "--", "-p"}, false},
      {{"devin"}, false},
      {{}, false},
      {{"devin", "--printer"}, false},
      {{"devin", "--prompt-file", "-p", "x"}, false},
      {{"devin", "--model=-p"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The joined arguments tell which row failed.
    for (const auto& a : c.argv) shown += a + " ";
    EXPECT_EQ(DevinInvocationShape::isOneShotPrint(c.argv), c.print) << shown;
  }
  ProcessRecord r({1, base::Instant{1}}, 0, "devin", "/bin/devin", {"devin", "-p"}, std::nullopt,
                  0);
  EXPECT_TRUE(DevinInvocationShape::isOneShotPrint(r));
}

}  // namespace
}  // namespace oskel::engine
