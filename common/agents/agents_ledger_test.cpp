/*
 * Drives the ledger against real files in a scratch folder and compares three views: the snapshot
 * in memory, the file loaded again, and the counts of writes. The cases cover counting and
 * ordering, leftover counts at start, lenient parsing, failed writes and the limits on what a text
 * may hold. Where a snapshot is passed to the constructor, the file is not read at start.
 */
#include "common/agents/agents_ledger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/scratch_folder.h"
#include "common/state/small_file_test_support.h"

namespace oskel::common {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class AgentsLedgerTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture object and with it its own scratch folder, so no file carries
  // over.
  std::string File() const { return scratch_ / "agents.json"; }
  base::testing::ScratchFolder scratch_;
};

TEST_F(AgentsLedgerTest, FramesCountWorkingMembersPerClient) {
  AgentsLedger ledger(scratch_.path(), AgentsSnapshot{{{"claude", 0, 100}}, false});
  const std::int64_t t = 1'700'000'000'000;
  // The two codex pairs add up to 2, the pair without a client is dropped, and claude, known and
  // idle, keeps its time of 100.
  EXPECT_TRUE(
      ledger.Observe({{"codex", true}, {"claude", false}, {"codex", true}, {"", true}}, t, true));
  EXPECT_EQ(ledger.Snapshot().Agents,
            (std::vector<AgentSeen>{{"codex", 2, t}, {"claude", 0, 100}}));
  EXPECT_EQ(AgentsSnapshot::Load(scratch_.path()), ledger.Snapshot());
  EXPECT_EQ(ledger.Counts().Written, 1);

  // The counts are the same, so nothing is written, yet codex's time moves to t + 2000 in memory;
  // the next snapshot shows it.
  EXPECT_FALSE(
      ledger.Observe({{"codex", true}, {"claude", false}, {"codex", true}}, t + 2000, true));
  EXPECT_EQ(ledger.Counts().Written, 1) << "an identical frame writes nothing";

  EXPECT_TRUE(ledger.Observe({{"claude", true}}, t + 4000, true));
  EXPECT_EQ(ledger.Snapshot().Agents,
            (std::vector<AgentSeen>{{"claude", 1, t + 4000}, {"codex", 0, t + 2000}}))
      << "a client that leaves the frames keeps the time of the last frame it worked in";

  // Claude falls from 1 to 0, the third write after those of the first frame and of claude's
  // start. The second call finds nothing left to change.
  EXPECT_TRUE(ledger.Rest(true));
  EXPECT_FALSE(ledger.Rest(true));
  EXPECT_EQ(ledger.Counts().Written, 3);

  EXPECT_TRUE(ledger.SetEngine(true, true));
  EXPECT_FALSE(ledger.SetEngine(true, true));
  EXPECT_EQ(ledger.Counts().Written, 4);
  std::string text = ReadAll(File());
  // The closing brace in the pattern requires the engine key to be the last one of the root
  // object.
  EXPECT_NE(text.find("\"engine\": \"unavailable\"\n}"), std::string::npos) << text;
}

TEST_F(AgentsLedgerTest, OrdersWorkingThenKnownBrandsThenByName) {
  AgentsLedger ledger(scratch_.path(), AgentsSnapshot{});
  ledger.Observe(
      {{"zeta", false}, {"aider", false}, {"codex", false}, {"alpha", false}, {"kimi", true}}, 5,
      false);
  std::vector<std::string> order;
  for (const AgentSeen& agent : ledger.Snapshot().Agents) order.push_back(agent.Client);
  // Kimi leads because it works. Codex (row 1) and aider (row 17) follow by table position, then
  // the two unknown names by spelling.
  EXPECT_EQ(order, (std::vector<std::string>{"kimi", "codex", "aider", "alpha", "zeta"}));
  EXPECT_FALSE(std::ifstream(File()).good()) << "write false leaves the file alone";
}

TEST_F(AgentsLedgerTest, LeftoverCountsReadZeroAtStart) {
  scratch_.write("agents.json",
                 R"({"v":1,"agents":[{"client":"codex","working":3,"lastSeen":7}]})");
  // No snapshot is passed, so the constructor loads the file; the count of 3 makes it write at
  // once. Loading again below shows the 0 on disk, with the time 7 kept.
  AgentsLedger ledger(scratch_.path());
  EXPECT_EQ(AgentsSnapshot::Load(scratch_.path()).Agents,
            (std::vector<AgentSeen>{{"codex", 0, 7}}));
}

TEST_F(AgentsLedgerTest, ParseIsLenient) {
  struct Case {
    const char* text;
    AgentsSnapshot expected;
  };
  // In the first text each unusable number becomes 0 while its element stays, and both entries for
  // "a" survive. An "agents" that is an object still leaves the engine flag readable. A root
  // array, a trailing comma and bytes that are not UTF-8 give the empty snapshot.
  const Case cases[] = {
      {R"({"agents":[{"client":"a","working":-3,"lastSeen":5},{"working":1},{"client":""},
          {"client":"b","working":"2","lastSeen":1.5},{"client":"c","working":4294967296},
          {"client":"a","working":2}], "engine":"unavailable"})",
       {{{"a", 0, 5}, {"b", 0, 0}, {"c", 0, 0}, {"a", 2, 0}}, true}},
      {R"([{"client":"a"}])", {}},
      {R"({"engine":"unavailable","agents":{}})", {{}, true}},
      {R"({"agents":[{"client":"a"}]},)", {}},
      {"\xff\xfe", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AgentsSnapshot::Parse(c.text), c.expected) << c.text;
}

// The engine link's threads call the ledger; a file that cannot be written
// must not throw there. The failure is logged and counted, and the next
// change tries again.
TEST_F(AgentsLedgerTest, WriteFailuresAreCountedNotThrown) {
  // A regular file stands where the folder should be, so no file can be created beneath it.
  std::string notAFolder = scratch_.write("occupied", "a file where the folder should be");
  std::vector<std::string> lines;
  AgentsLedger ledger(notAFolder, AgentsSnapshot{},
                      [&](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(ledger.Observe({{"codex", true}}, 1, true));
  EXPECT_TRUE(ledger.SetEngine(true, true));
  // Writes without any change, which makes the third attempt after the new client and the engine
  // flag; each one fails and logs a line.
  ledger.Write();
  AgentsLedger::WriteCounts counts = ledger.Counts();
  EXPECT_EQ(counts.Written, 0);
  EXPECT_EQ(counts.Failed, 3);
  EXPECT_FALSE(counts.LastProblem.empty());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("agents.json could not be written", 0), 0u) << lines[0];
}

// A ledger at the cap that would keep many times its text is not JSON to
// it, in its own words; blanks to the cap keep nothing.
TEST(AgentsSnapshot, ALedgerThatWouldKeepTooMuchIsUnreadable) {
  for (const std::string item : {"[]", "{}", "7"}) {
    std::string problem;
    (void)AgentsSnapshot::Parse(testing::PaddedToTheCap(item), &problem);
    // Looks for the reader's own message inside the ledger's wording, so a refusal for another
    // reason does not pass.
    EXPECT_NE(problem.find("it is not JSON (" + testing::KeepsTooMuch()), std::string::npos)
        << problem;
  }
  std::string problem;
  (void)AgentsSnapshot::Parse("{" + std::string(SmallFile::kLimit - 2, '\n') + "}", &problem);
  EXPECT_EQ(problem.find("not JSON"), std::string::npos) << problem;
}

}  // namespace
}  // namespace oskel::common
