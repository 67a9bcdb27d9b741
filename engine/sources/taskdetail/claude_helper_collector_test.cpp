/*
 * Puts one session's transcript and a "subagents" folder into a Claude home and checks which
 * helpers ClaudeHelperCollector reports from them. The parent's calls and completions are filled
 * in by hand, so a case controls separately what the parent claims and what the folder holds. The
 * fixture's collector lives through a whole test and remembers what it learned, so later
 * expectations can depend on earlier summaries. Limits are checked both by the records returned
 * and by the entries charged to the budget.
 */
#include "engine/sources/taskdetail/claude_helper_collector.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/test_platform.h"
#include "engine/sources/taskdetail/claude_task_detail_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Later than the calls at 10:04, the child starts at 10:05 and the completions at 10:20, so none
// of them lies in the future.
const base::Instant kHelperCollectorNow = at("2025-01-02T10:30:00Z");

struct HelperTest : ::testing::Test {
  ClaudeHome home;
  const std::string session = "sess-1";
  ClaudeHelperParentRecords parent;
  ClaudeHelperCollector collector;

  std::string subagents() const { return home.projectDir() + "/" + session + "/subagents"; }
  // Writes the pair of files that makes one helper. With a matching parent call the defaults are
  // acceptable, and the extra arguments change one condition at a time. metaExtra continues the
  // metadata object and so begins with a comma; firstExtra is placed between two commas and must
  // not bring its own.
  void helper(const std::string& agent, const std::string& toolUse,
              const std::string& metaExtra = "",
              const std::string& firstExtra = R"("isSidechain":true)",
              const char* ts = "2025-01-02T10:05:00Z") {
    home.write(subagents() + "/agent-" + agent + ".meta.json",
               R"({"agentType":"general","toolUseId":")" + toolUse + "\"" + metaExtra + "}");
    home.write(subagents() + "/agent-" + agent + ".jsonl",
               R"({"type":"user","sessionId":")" + session + R"(","agentId":")" + agent + R"(",)" +
                   firstExtra + R"(,"timestamp":")" + ts + "\"}\n");
  }
  // One minute before the default child start of 10:05, so the child begins after the call that
  // made it.
  void call(const std::string& id) { parent.calls[id] = {at("2025-01-02T10:04:00Z")}; }
  // The budget is taken by value: each summary starts with its own allowance, and what it spends
  // is not seen by the test. Cases that count charges call the collector directly.
  std::optional<HelperSummary> summary(ExecutionBudget budget = roomyBudget()) {
    return collector.summary(home.transcript(session), session, home.binding(7, session), parent,
                             kHelperCollectorNow, budget);
  }
};

TEST_F(HelperTest, AcceptsOnlyHelpersTheParentStartedInThisInvocation) {
  home.write(home.transcript(session), "");
  helper("a1", "call_1");
  helper("a2", "call_2");
  // This helper and the next three each fail one condition: a spawn depth of 2, a first record
  // outside the sidechain, a start at 09:00, and a call id the parent does not hold.
  helper("deep", "call_3", R"(,"spawnDepth":2)");
  helper("main", "call_4", "", R"("isSidechain":false)");
  helper("old", "call_5", "", R"("isSidechain":true)",
         "2025-01-02T09:00:00Z");  // before the invocation
  helper("nocall", "call_9");

  EXPECT_EQ(summary()->records.size(), 0u);  // no Task call seen: empty, the folder is not read

  // call_9 gets no entry, so "nocall" stays without a parent call while the other five have one.
  for (const char* id : {"call_1", "call_2", "call_3", "call_4", "call_5"}) call(id);
  parent.completions["call_1"] = {"a1", at("2025-01-02T10:20:00Z")};
  parent.completions["call_2"] = {"someone-else", at("2025-01-02T10:20:00Z")};
  auto s = summary();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->records.size(), 2u);
  EXPECT_EQ(s->startedCount, 2);
  EXPECT_FALSE(s->discoveryComplete);
  std::map<std::string, HelperRecord> byCall;
  // The evidence carries the tool-use id as recordID; looking records up by it keeps the checks
  // below independent of their order.
  for (const auto& r : s->records) byCall[*r.evidence.recordID] = r;
  EXPECT_EQ(byCall.at("call_1").state, HelperState::finished);
  EXPECT_EQ(byCall.at("call_1").endedAt, at("2025-01-02T10:20:00Z"));
  EXPECT_EQ(byCall.at("call_2").state, HelperState::recorded);  // completed by another agent id
  // The start comes from the child's first record at 10:05, not from the parent's call at 10:04.
  EXPECT_EQ(byCall.at("call_1").startedAt, at("2025-01-02T10:05:00Z"));
  EXPECT_EQ(byCall.at("call_1").evidence.kind, EvidenceKind::sourceMetadata);
  EXPECT_TRUE(byCall.at("call_1").evidence.sourceID.starts_with("claude-helpers-v1:"));
  EXPECT_LT(s->records[0].id, s->records[1].id);

  // A binding of another session gets nothing.
  auto budget = roomyBudget();
  EXPECT_FALSE(collector.summary(home.transcript(session), session, home.binding(7, "other"),
                                 parent, kHelperCollectorNow, budget));
}

TEST_F(HelperTest, HostileFolderContents) {
  home.write(home.transcript(session), "");
  // Each bad entry names one of these calls, so a missing parent call cannot be the reason for the
  // empty result.
  call("call_1");
  call("call_2");
  call("call_3");
  // 33 KiB of metadata is not read.
  home.write(subagents() + "/agent-big.meta.json",
             R"({"toolUseId":"call_1","pad":")" + std::string(33 * 1024, 'x') + "\"}");
  // This transcript is well formed and matches its agent, which leaves the metadata's size as the
  // ground for refusal: the padding alone is 33 * 1024 = 33,792 bytes against a limit of 32,768.
  home.write(
      subagents() + "/agent-big.jsonl",
      R"({"type":"user","sessionId":"sess-1","agentId":"big","isSidechain":true,"timestamp":"2025-01-02T10:05:00Z"})"
      "\n");
  // A metadata file that is a link is not followed.
  base::testing::ScratchFolder elsewhere{"oskel-td-meta-"};
  home.write(elsewhere / "m.json", R"({"toolUseId":"call_2"})");
  // Where links cannot be made, "linked" is left with a transcript and no metadata, and the
  // expected result is the same.
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(elsewhere / "m.json",
                                                  subagents() + "/agent-linked.meta.json"));
  }
  home.write(
      subagents() + "/agent-linked.jsonl",
      R"({"type":"user","sessionId":"sess-1","agentId":"linked","isSidechain":true,"timestamp":"2025-01-02T10:05:00Z"})"
      "\n");
  // A name that is no valid id is never turned into a path.
  home.write(subagents() + "/agent-..x.meta.json", R"({"toolUseId":"call_3"})");
  auto s = summary();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->records.empty());

  // A subagents folder that is a link is not listed.
  fs::remove_all(subagents());
  helper("a1", "call_1");
  // The moved folder still holds the valid helper a1, so following the link would produce a
  // record. Without link support the folder is simply absent.
  fs::rename(subagents(), elsewhere / "sub");
  if (base::testing::symbolicLinksWork()) {
    ASSERT_TRUE(base::testing::createSymbolicLink(elsewhere / "sub", subagents(), true));
  }
  // A new collector has no index from the first summary, so the empty result comes from looking at
  // the folder now.
  HelperTest::collector = ClaudeHelperCollector();
  EXPECT_TRUE(summary()->records.empty());
}

TEST_F(HelperTest, ListingIsBoundedAndRecordsAtMost64) {
  home.write(home.transcript(session), "");
  for (int i = 0; i < 70; ++i) {
    const std::string n = std::to_string(100 + i);
    helper("h" + n, "call_" + n);
    call("call_" + n);
  }
  // 70 metadata + 70 transcripts = 140 entries: one complete listing.
  auto s = summary();
  ASSERT_TRUE(s);
  // All 70 helpers have a call and a matching transcript, but kMaxRecorded stops at 64, so six are
  // left out.
  EXPECT_EQ(s->records.size(), 64u);

  // 256 entries list as incomplete; 255 as complete.
  fs::remove_all(subagents());
  // These names are not metadata names and only use up entries. The parent still holds its 70
  // calls, so the folder is worth listing.
  for (int i = 0; i < 256; ++i) home.write(subagents() + "/f" + std::to_string(i), "");
  ClaudeHelperCollector fresh;
  // Passed by reference, so the entries spent can be read afterwards. It is refilled before each
  // summary, which lets all four differences start from the same value.
  auto budget = roomyBudget();
  const auto before = budget.entriesLeft;
  fresh.summary(home.transcript(session), session, home.binding(7, session), parent,
                kHelperCollectorNow, budget);
  EXPECT_EQ(before - budget.entriesLeft, 257);  // one before, one per entry, no "none left" check
  budget = roomyBudget();
  fresh.summary(home.transcript(session), session, home.binding(7, session), parent,
                kHelperCollectorNow, budget);
  EXPECT_EQ(before - budget.entriesLeft, 257);  // listed again: no stamp was kept
  fs::remove(subagents() + "/f0");
  budget = roomyBudget();
  fresh.summary(home.transcript(session), session, home.binding(7, session), parent,
                kHelperCollectorNow, budget);
  EXPECT_EQ(before - budget.entriesLeft, 257);  // 255 + the final look
  budget = roomyBudget();
  fresh.summary(home.transcript(session), session, home.binding(7, session), parent,
                kHelperCollectorNow, budget);
  EXPECT_EQ(before - budget.entriesLeft, 0);  // complete and unchanged: not listed again
}

TEST_F(HelperTest, AdmitsAtMost256Bindings) {
  // 256 different bindings fill the index exactly.
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(collector.admit(home.binding(i + 1, "s")));
  EXPECT_FALSE(collector.admit(home.binding(1000, "s")));
  // A binding that is already indexed needs no new place, so it is accepted even at the limit.
  EXPECT_TRUE(collector.admit(home.binding(1, "s")));
  collector.retain({home.binding(1, "s")});
  EXPECT_EQ(collector.indexedCount(), 1u);
}

}  // namespace
}  // namespace oskel::engine
