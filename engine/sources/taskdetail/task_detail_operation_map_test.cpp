/*
 * Pins down the operation maps with a table of names and the one-line detail with texts at and
 * around its limit. The table favours names on which the families differ, or where the order of
 * the tests inside a map decides the answer.
 */
#include "engine/sources/taskdetail/task_detail_operation_map.h"

#include <gtest/gtest.h>

#include <string>

namespace oskel::engine {
namespace {

using Op = AgentOperationKind;
using M = TaskDetailOperationMap;
using Opt = std::optional<std::string>;

TEST(TaskDetailOperationMap, EachFamilyKeepsItsOwnNames) {
  struct Case {
    const char* name;
    std::optional<Op> got;
    std::optional<Op> want;
  };
  // The results are computed while the table is built; the loop below only compares them.
  const Case cases[] = {
      {"claude bash is case sensitive", M::claude("bash"), std::nullopt},
      {"codex Bash", M::codex("Bash", std::nullopt), Op::command},
      {"claude Grep reads", M::claude("Grep"), Op::reading},
      {"codex grep searches", M::codex("grep", std::nullopt), Op::search},
      {"claude MultiEdit", M::claude("MultiEdit"), Op::editing},
      {"claude Task", M::claude("Task"), std::nullopt},
      {"claude no name", M::claude(std::nullopt), std::nullopt},
      {"claude mcp browser", M::claude("mcp__browser__navigate"), Op::fetch},
      {"claude mcp get", M::claude("mcp__db__get_rows"), std::nullopt},
      {"claude mcp search", M::claude("mcp__docs__Search"), Op::search},
      {"codex get in mcp namespace", M::codex("get_rows", "mcp__db"), Op::reading},
      {"codex get outside mcp", M::codex("get_rows", std::nullopt), std::nullopt},
      {"codex fetch tested first", M::codex("mcp__search_and_fetch", std::nullopt), Op::fetch},
      {"codex cat", M::codex("cat", std::nullopt), Op::reading},
      {"devin kind wins", M::devin("Shell", "read"), Op::command},
      {"devin unknown kind hides the name", M::devin("unknown_step", "read"), std::nullopt},
      {"devin name without kind", M::devin(std::nullopt, "READ"), Op::reading},
      {"devin grep reads", M::devin("grep", std::nullopt), Op::reading},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, which would otherwise point at the same line for
    // all cases.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(TaskDetailOperationMap, BoundedDetailIsOneTrimmedLine) {
  // Three blanks remain in the middle: one from the end of the first line, the joining one, and
  // one from the start of the last line. Only the outer ends are trimmed.
  EXPECT_EQ(M::boundedDetail(Opt("  first line \n\n second  ")), "first line   second");
  EXPECT_EQ(M::boundedDetail(Opt("\n \n  \n")), std::nullopt);
  EXPECT_EQ(M::boundedDetail(std::nullopt), std::nullopt);
  const std::string long200(200, 'x');
  auto cut = M::boundedDetail(long200);
  EXPECT_EQ(*cut, std::string(159, 'x') + "\u2026");
  // Exactly at the limit nothing is cut and no ellipsis is added.
  EXPECT_EQ(M::boundedDetail(std::string(160, 'x')), std::string(160, 'x'));
  // Characters, not bytes: 160 two-byte letters fit.
  std::string wide;
  // Each letter is two bytes, so the text is 320 bytes long, and a limit counted in bytes would
  // cut it.
  for (int i = 0; i < 160; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(M::boundedDetail(wide), wide);
}

}  // namespace
}  // namespace oskel::engine
