/*
 * Writes log lines to a scratch file and checks the state after each refresh. One journal object
 * lives through a whole test, so later refreshes continue from the offset and sequence the earlier
 * ones left.
 */
#include "engine/sources/qoder/qoder_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// The sequence number doubles as the seconds of the timestamp, so it has to stay within 0 to 59.
// Extra fields in rest must begin with a comma, since they are placed right after the type.
std::string event(int seq, const std::string& type, const std::string& rest = "") {
  return R"({"ts":"2026-01-01T00:00:)" + std::string(seq < 10 ? "0" : "") + std::to_string(seq) +
         R"(.000Z","seq":)" + std::to_string(seq) + R"(,"level":"info","type":")" + type + "\"" +
         rest + "}\n";
}

class Journal : public ::testing::Test {
 protected:
  void append(const std::string& bytes) {
    std::ofstream(path_, std::ios::app | std::ios::binary) << bytes;
  }
  // The budget is a copy, so each call starts with a full one; tests that check what is spent call
  // the journal directly.
  QoderJournal::Refresh refresh(std::int64_t budget = 1 << 20) {
    return journal_.refresh(path_, budget);
  }
  base::testing::ScratchFolder dir_{"oskel-qoder-journal-"};
  std::string path_ = dir_ / "r1.jsonl";
  QoderJournal journal_;
};

TEST_F(Journal, FollowsTheLatestTurn) {
  append(event(1, "turn.started", R"(,"turn_id":"t1","data":{"is_subagent":false})") +
         event(2, "model.response.completed", R"(,"turn_id":"t1","data":{"model":"qwen3"})") +
         event(3, "permission.requested", R"(,"turn_id":"t1","tool_call_id":"c1")") +
         event(4, "turn.started", R"(,"turn_id":"sub","data":{"is_subagent":true})"));
  // The fourth event starts a subagent turn, which must not displace "t1".
  auto r = refresh();
  ASSERT_TRUE(r.state && r.state->turn);
  EXPECT_TRUE(r.caughtUp);
  EXPECT_FALSE(r.state->unsupported);
  EXPECT_EQ(r.state->turn->id, "t1");
  EXPECT_EQ(r.state->turn->model, "qwen3");
  EXPECT_EQ(r.state->turn->pending, (std::set<std::string>{"c1"}));
  // Resolving "c9", which was never requested, has no effect, and the finish of "other" must not
  // end "t1".
  append(event(5, "permission.resolved", R"(,"turn_id":"t1","tool_call_id":"c9")") +
         event(6, "permission.resolved", R"(,"turn_id":"t1","tool_call_id":"c1")") +
         event(7, "turn.finished", R"(,"turn_id":"other","data":{"reason":"end_turn"})"));
  r = refresh();
  EXPECT_TRUE(r.state->turn->pending.empty());
  EXPECT_FALSE(r.state->turn->end);
  append(event(8, "turn.finished", R"(,"turn_id":"t1","data":{"reason":"stopped"})"));
  r = refresh();
  EXPECT_EQ(r.state->turn->reason, "stopped");  // applied, but not a reason we know
  EXPECT_TRUE(r.state->unsupported);
}

TEST_F(Journal, SequenceAndPartialLines) {
  const std::string first =
      event(0, "turn.started", R"(,"turn_id":"t","data":{"is_subagent":false})");
  append(first);
  EXPECT_TRUE(refresh().state->unsupported);  // a first seq of 0 is not above a fresh state's
  // Cutting the file to zero puts its size below the stored offset, which discards the old state
  // along with its flag.
  fs::resize_file(path_, 0);
  const std::string line =
      event(1, "turn.started", R"(,"turn_id":"t","data":{"is_subagent":false})");
  // Twenty bytes without a line feed: nothing is consumed, and the read is far shorter than a
  // chunk, so it is not taken for an overlong line.
  append(line.substr(0, 20));
  auto r = refresh();
  EXPECT_FALSE(r.state->unsupported);  // the truncation gave a fresh state
  EXPECT_EQ(r.state->offset, 0);
  // Completes the first line, which is now read whole from offset 0, and adds a second event with
  // the same sequence number.
  append(line.substr(20) +
         event(1, "turn.finished", R"(,"turn_id":"t","data":{"reason":"end_turn"})"));
  r = refresh();
  EXPECT_EQ(r.state->turn->id, "t");
  EXPECT_FALSE(r.state->turn->end);  // the repeated seq was refused
  EXPECT_TRUE(r.state->unsupported);
}

TEST_F(Journal, BudgetAndHostileInput) {
  std::int64_t budget = 100'000;
  // One line without an end, longer than a chunk. The first refresh asks for only 100,000 bytes,
  // so it spends its whole budget but does not flag the line.
  append(std::string(300'000, 'x'));
  journal_.refresh(path_, budget);
  EXPECT_EQ(budget, 0);
  std::int64_t big = 10 << 20;
  auto r = journal_.refresh(path_, big);
  // The charge is one chunk, not the whole budget: 10,485,760 - 262,144 leaves 10,223,616. This
  // time the read fills the chunk without a line feed, so the log is flagged and the offset stays
  // at 0.
  EXPECT_EQ(big, (10 << 20) - 262'144);
  EXPECT_TRUE(r.state->unsupported);
  EXPECT_EQ(r.state->offset, 0);
  std::int64_t none = 0;
  EXPECT_FALSE(journal_.refresh(path_, none).unreadable);

  base::testing::ScratchFolder other("oskel-qoder-journal-bad-");
  const std::string bad = other / "bad.jsonl";
  // An empty line, a line with an invalid byte and an odd turn type; a flagged line does not stop
  // the ones after it from being read.
  std::ofstream(bad) << "\n{\"ts\":\"x\xff\"}\n" << event(1, "turn.weird", R"(,"turn_id":"t")");
  std::int64_t b = 1 << 20;
  EXPECT_TRUE(journal_.refresh(bad, b).state->unsupported);
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(bad, other / "link.jsonl"));
    EXPECT_TRUE(journal_.refresh(other / "link.jsonl", b).unreadable);
  }
  EXPECT_TRUE(journal_.refresh(other / "missing.jsonl", b).unreadable);
}

}  // namespace
}  // namespace oskel::engine
