/*
 * Runs pendingMetas on scratch folders and checks its two limits and which files yield a record.
 */
#include "engine/sources/claude/claude_subagent_probe.h"

#include <gtest/gtest.h>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

using base::testing::ScratchFolder;

std::string meta(int n) {
  return R"({"toolUseId":"toolu_)" + std::to_string(n) + R"(","spawnDepth":2})";
}

// With limits of 64 records and 1024 files, 1030 files stop the count at 1024 and set capped,
// while exactly 1024 do not; 70 files are all counted but give only 64 records.
TEST(ClaudeSubagentProbeTest, CountsStopAtTheCapAndRecordsAtTheirLimit) {
  struct Case {
    int files;
    std::size_t count;
    bool capped;
    std::size_t records;
  } cases[] = {
      {1030, 1024, true, 64}, {1024, 1024, false, 64}, {70, 70, false, 64}, {3, 3, false, 3}};
  for (const Case& c : cases) {
    ScratchFolder dir;
    for (int i = 0; i < c.files; ++i)
      dir.write("agent-a" + std::to_string(i) + ".meta.json", meta(i));
    // Lacks the ".meta.json" ending, so it must not raise the count.
    dir.write("agent-a1.jsonl", "{}");
    auto pending =
        ClaudeSubagentProbe::pendingMetas(dir.path(), FileSystemFacade::standard(), 64, 1024);
    EXPECT_EQ(pending.metaFileCount, c.count) << c.files;
    EXPECT_EQ(pending.capped, c.capped) << c.files;
    EXPECT_EQ(pending.metas.size(), c.records) << c.files;
  }
}

TEST(ClaudeSubagentProbeTest, BadlyNamedOversizedOrInvalidFilesAreCountedButGiveNoRecord) {
  ScratchFolder dir;
  // A depth given as a string leaves the default of 1, and a numeric agentType reads as absent;
  // the record itself survives.
  dir.write("agent-abc.meta.json",
            R"({"toolUseId":"t","spawnDepth":"3","description":"d","agentType":7})");
  dir.write("agent-.meta.json", meta(1));
  dir.write("helper-abc.meta.json", meta(2));
  dir.write("agent-empty.meta.json", R"({"toolUseId":""})");
  dir.write("agent-none.meta.json", R"({"spawnDepth":1})");
  // The 2 taken off are the closing quote and brace, so the first file is exactly 262,144 bytes,
  // the cap, and the next is one byte over.
  const std::string pad = R"({"toolUseId":"t","description":")";
  dir.write("agent-exact.meta.json", pad + std::string(262'144 - pad.size() - 2, 'x') + "\"}");
  dir.write("agent-over.meta.json", pad + std::string(262'145 - pad.size() - 2, 'x') + "\"}");
  // Under the size cap, but nested far deeper than the 16 levels parse allows.
  dir.write("agent-deep.meta.json", std::string(100'000, '['));
  auto pending =
      ClaudeSubagentProbe::pendingMetas(dir.path(), FileSystemFacade::standard(), 64, 1024);
  EXPECT_EQ(pending.metaFileCount, 8u);
  ASSERT_EQ(pending.metas.size(), 2u);
  std::map<std::string, ClaudeSubagentMeta> byId;
  for (const auto& m : pending.metas) byId[m.agentId] = m;
  ASSERT_TRUE(byId.contains("abc"));
  EXPECT_EQ(byId["abc"], (ClaudeSubagentMeta{"abc", "t", 1, "d", std::nullopt, std::nullopt}));
  EXPECT_TRUE(byId.contains("exact"));
  EXPECT_EQ(
      ClaudeSubagentProbe::pendingMetas(dir / "missing", FileSystemFacade::standard(), 64, 1024),
      ClaudeSubagentProbe::Pending{});
}

}  // namespace
}  // namespace oskel::engine
