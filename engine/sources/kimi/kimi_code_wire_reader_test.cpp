/*
 * Checks the journal reader against small journals written to disk, from plain folding to losses,
 * budgets, replaced files and garbage. The helpers build single JSON lines ending in a line feed,
 * so a test joins them with + to form a journal. Tests write or append, refresh and look at the
 * returned state. The fixture's reader keeps its offset between calls, while tests that need other
 * limits or a clean start make their own.
 */
#include "engine/sources/kimi/kimi_code_wire_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/test_platform.h"
#include "engine/sources/kimi/kimi_test_support.h"

namespace oskel::engine {
namespace {

using testing::KimiHome;

// std::to_string writes a double with six decimals, so the default time becomes 1000.000000 and
// the line for a one-digit turn is 53 bytes long.
std::string prompt(int turn, double time = 1000) {
  return R"({"type":"turn.prompt","turnId":)" + std::to_string(turn) + R"(,"time":)" +
         std::to_string(time) + "}\n";
}
std::string ended(int turn, const char* reason = "completed") {
  return R"({"type":"turn.ended","turnId":)" + std::to_string(turn) + R"(,"time":2000,"reason":")" +
         reason + "\"}\n";
}
// An empty toolCall leaves the key out, which makes the case of an approval without a tool call
// id.
std::string request(const std::string& id, const std::string& kind,
                    const std::string& toolCall = "") {
  std::string line = R"({"type":"interaction.request","id":")" + id + R"(","kind":")" + kind + "\"";
  if (!toolCall.empty()) line += R"(,"toolCallId":")" + toolCall + "\"";
  return line + "}\n";
}
// inputOther is text so that a test can pass a bad number such as -1. The cache counts are fixed
// at 2 and 3.
std::string usage(const std::string& scope, const std::string& inputOther, int output = 4) {
  return R"({"type":"usage.record","model":"k2","usageScope":")" + scope +
         R"(","usage":{"inputOther":)" + inputOther +
         R"(,"inputCacheRead":2,"inputCacheCreation":3,"output":)" + std::to_string(output) +
         "}}\n";
}
const std::string kMetadata = R"({"type":"metadata","protocol_version":"1.5"})"
                              "\n";

class KimiWireReaderTest : public ::testing::Test {
 protected:
  std::optional<KimiCodeWireReader::FileState> refresh(std::uint64_t budget = 1 << 30) {
    return reader.refresh(path, budget);
  }
  // Has to stand before path, whose initialiser uses it: members are built in declaration order.
  KimiHome home;
  std::string path = home.writeJournal("b", "s1", "");
  KimiCodeWireReader reader;
};

TEST_F(KimiWireReaderTest, FoldsATurnFromPromptToEnd) {
  home.writeJournal("b", "s1",
                    kMetadata + prompt(5) + request("i1", "approval", "t1") + usage("turn", "1"));
  auto s = refresh();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->turns.protocolVersion, "1.5");
  EXPECT_TRUE(s->boundaryKnown);
  EXPECT_TRUE(s->caughtUp);
  ASSERT_TRUE(s->turns.open);
  EXPECT_EQ(s->turns.open->turnId, 5);
  // 1 + 2 + 3: the other input and both cache counts are added up.
  EXPECT_EQ(s->turns.open->input, 6);
  EXPECT_EQ(s->turns.waitingReason(), "approval");

  // A line without its line feed waits for it.
  home.appendJournal(path, R"({"type":"interaction.resolved","id":"i1"})");
  s = refresh();
  EXPECT_TRUE(s->caughtUp);
  EXPECT_EQ(s->turns.waitingReason(), "approval");
  // The leading line feed completes the resolution appended before, which the reader now takes
  // from its start.
  home.appendJournal(path, "\n" + ended(4) + usage("session", "100"));
  s = refresh();
  EXPECT_EQ(s->turns.waitingReason(), std::nullopt);
  EXPECT_EQ(s->turns.open->turnId, 5);  // the end of another turn is ignored
  EXPECT_EQ(s->turns.open->input, 6);   // only turn-scoped usage counts
  home.appendJournal(path, ended(5, "cancelled"));
  s = refresh();
  EXPECT_FALSE(s->turns.open);
  ASSERT_TRUE(s->turns.lastEnded);
  // The start is the prompt's default of 1000, the end the fixed 2000 in ended(), and the counts
  // come from the one turn-scoped usage record.
  EXPECT_EQ(*s->turns.lastEnded, (KimiCodeTurnState::EndedTurn{5, 1000.0, 2000.0, "cancelled", 6, 4,
                                                               std::string("k2")}));
}

TEST_F(KimiWireReaderTest, WaitingReasons) {
  struct Case {
    std::string lines;
    std::optional<std::string> reason;
  };
  const std::string backgroundT =
      R"({"type":"task.started","info":{"kind":"question","toolCallId":"T"}})"
      "\n";
  // A background task with the same tool call id stops a question from waiting, and with both
  // kinds pending the approval is the reason given.
  const Case cases[] = {
      {request("q", "question", "T"), "question"},
      {request("q", "question", "T") + backgroundT, std::nullopt},
      {request("q", "question", "T") + request("a", "approval", "X"), "approval"},
      {request("a", "approval"), std::nullopt},  // no tool call id
      {request("a", "approval", "X") +
           R"({"type":"context.append_loop_event","event":{"type":"tool.result","toolCallId":"X"}})"
           "\n",
       std::nullopt},
      {request("a", "approval", "X") + R"({"type":"interaction.resolved","id":)"
                                       "\n",
       std::nullopt},  // inexact
  };
  for (const auto& c : cases) {
    // Each case has its own reader, so nothing folded from the previous journal at this path
    // remains.
    KimiCodeWireReader fresh;
    home.writeJournal("b", "s1", prompt(1) + c.lines);
    std::uint64_t budget = 1 << 20;
    const auto s = fresh.refresh(path, budget);
    ASSERT_TRUE(s && s->turns.open) << c.lines;
    EXPECT_EQ(s->turns.waitingReason(), c.reason) << c.lines;
  }

  std::string many = prompt(1);
  // 65 requests are one more than kMaxPending, so the set is inexact and no reason is given
  // although approvals were asked for.
  for (int i = 0; i < 65; ++i)
    many += request("i" + std::to_string(i), "approval", "t" + std::to_string(i));
  home.writeJournal("b", "s1", many);
  KimiCodeWireReader fresh;
  std::uint64_t budget = 1 << 20;
  const auto s = fresh.refresh(path, budget);
  EXPECT_TRUE(s->turns.open->pendingOverflow);
  EXPECT_EQ(s->turns.waitingReason(), std::nullopt);
}

TEST_F(KimiWireReaderTest, LossesFromBadLines) {
  // The input of -1 loses the input total, and the good record after it does not bring it back.
  // Output stays exact at 4 + 4 = 8.
  home.writeJournal("b", "s1", prompt(1) + usage("turn", "-1") + usage("turn", "5"));
  auto s = refresh();
  EXPECT_TRUE(s->turns.open->inputLost);
  EXPECT_EQ(s->turns.open->input, std::nullopt);
  EXPECT_EQ(s->turns.open->output, 8);

  // The type stands before the broken bytes, so the reader can still tell that a usage record was
  // lost and keeps the turn open.
  home.appendJournal(path,
                     std::string(R"({"type":"usage.record","model":"k2",)") + "\xff\xfe garbage\n");
  s = refresh();
  EXPECT_TRUE(s->turns.open->outputLost);
  // A cut prompt may have begun another turn, so the open one is dropped until prompt(2) sets a
  // boundary again.
  home.appendJournal(path, R"({"type":"turn.prompt","turnId":)"
                           "\n");
  s = refresh();
  EXPECT_FALSE(s->turns.open);
  EXPECT_FALSE(s->boundaryKnown);
  home.appendJournal(path, prompt(2));
  s = refresh();
  EXPECT_TRUE(s->boundaryKnown);
  EXPECT_EQ(s->turns.open->turnId, 2);
}

TEST_F(KimiWireReaderTest, ColdStartReadsOnlyTheTail) {
  KimiCodeWireReader small(/*coldTailBytes=*/1000, /*maxLineBytes=*/500);
  std::string text = kMetadata;
  while (text.size() < 3000) text += prompt(1) + ended(1);
  text += prompt(7);
  home.writeJournal("b", "s1", text);
  std::uint64_t budget = 1 << 20;
  auto s = small.refresh(path, budget);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->turns.protocolVersion, "1.5");
  EXPECT_TRUE(s->boundaryKnown);  // a boundary was read inside the tail
  EXPECT_EQ(s->turns.open->turnId, 7);
  // The text is a little over 3000 bytes, so the header read takes it whole and the 1000-byte tail
  // is charged on top.
  EXPECT_EQ(small.bytesRead(),
            std::min<std::uint64_t>(text.size(), KimiCodeWireReader::kHeaderBytes) + 1000);

  // A tail without any turn boundary leaves the boundary unknown.
  std::string noBoundary = kMetadata;
  while (noBoundary.size() < 3000) noBoundary += request("i", "approval", "t");
  home.writeJournal("b", "s1", noBoundary);
  KimiCodeWireReader other(1000, 500);
  budget = 1 << 20;
  s = other.refresh(path, budget);
  EXPECT_FALSE(s->boundaryKnown);
}

TEST_F(KimiWireReaderTest, BudgetsDeferReading) {
  home.writeJournal("b", "s1", prompt(1));
  // One byte short of kHeaderBytes: the first read is put off although the journal has just 53
  // bytes.
  std::uint64_t budget = 4095;
  auto s = reader.refresh(path, budget);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->caughtUp);
  EXPECT_EQ(reader.bytesRead(), 0u);
  budget = 0;
  EXPECT_FALSE(reader.refresh(path, budget)->caughtUp);
  budget = 4096;  // enough for a header read; the small file is read whole
  s = reader.refresh(path, budget);
  EXPECT_TRUE(s->caughtUp);
  EXPECT_TRUE(s->turns.open);
  // Two reads of 53 bytes leave 3990.
  EXPECT_EQ(budget, 4096 - 2 * prompt(1).size());  // header and body reads are both charged
}

TEST_F(KimiWireReaderTest, OverlongLinesAreSkippedWithTheirLoss) {
  KimiCodeWireReader small(1 << 20, /*maxLineBytes=*/100);
  // After the 53-byte prompt come 2031 bytes without a line feed, far over the limit of 100. Their
  // readable type makes them a lost boundary.
  home.writeJournal("b", "s1",
                    prompt(1) + R"({"type":"turn.ended","reason":")" + std::string(2000, 'x'));
  std::uint64_t budget = 1 << 20;
  auto s = small.refresh(path, budget);
  EXPECT_FALSE(s->turns.open);  // a lost turn boundary drops the open turn
  EXPECT_FALSE(s->boundaryKnown);
  EXPECT_TRUE(s->skippingLine);
  EXPECT_TRUE(s->caughtUp);
  // The 300 bytes and their line feed end the skipped line, and reading resumes with the prompt
  // behind it.
  home.appendJournal(path, std::string(300, 'y') + "\n" + prompt(2));
  budget = 1 << 20;
  s = small.refresh(path, budget);
  ASSERT_TRUE(s->turns.open);
  EXPECT_EQ(s->turns.open->turnId, 2);
  EXPECT_FALSE(s->skippingLine);

  // Under the line limit, an unfinished line only waits.
  KimiCodeWireReader patient(1 << 20, 4000);
  home.writeJournal("b", "s1",
                    prompt(1) + R"({"type":"turn.ended","reason":")" + std::string(2000, 'x'));
  budget = 1 << 20;
  s = patient.refresh(path, budget);
  EXPECT_TRUE(s->turns.open);
  EXPECT_FALSE(s->skippingLine);
}

TEST_F(KimiWireReaderTest, ReplacedOrTruncatedJournalStartsAgain) {
  home.writeJournal("b", "s1", prompt(1) + prompt(2));
  auto s = refresh();
  EXPECT_EQ(s->turns.open->turnId, 2);
  const std::string other = home.home() + "/new.jsonl";
  std::ofstream(other) << prompt(9);
  // The renamed file brings another inode, so the stored offset is not used though the path is the
  // same.
  std::filesystem::rename(other, path);
  s = refresh();
  EXPECT_EQ(s->turns.open->turnId, 9);
  home.writeJournal("b", "s1", "");  // truncated in place
  s = refresh();
  EXPECT_FALSE(s->turns.open);
  std::filesystem::remove(path);
  EXPECT_FALSE(refresh());
  EXPECT_FALSE(reader.lastReadFailed());
  EXPECT_TRUE(reader.states().empty());
}

TEST_F(KimiWireReaderTest, HostileJournalsNeverStopReading) {
  std::string text = prompt(1);
  // This is over the 4 MiB line limit, but the whole text fits into one 8 MiB chunk. Its line feed
  // is seen at once, so the line goes through handleLine() and not through skipping.
  text += std::string(5 * 1024 * 1024, 'z') + "\n";  // a 5 MB line
  text += "\xff\xfe\xfd\n{\"type\":\"turn.prompt\"\n{{{{[[[[\n" + std::string("{\"type\":\"tur");
  home.writeJournal("b", "s1", text + "\n" + prompt(3));
  auto s = refresh();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->caughtUp);
  EXPECT_EQ(s->turns.open->turnId, 3);
  // A FIFO at the journal's place is refused, not waited on.
  if (base::testing::systemHasFifos()) {
    std::filesystem::remove(path);
    ASSERT_TRUE(base::testing::createFifo(path));
    EXPECT_FALSE(refresh());
    EXPECT_TRUE(reader.lastReadFailed());
  }
}

}  // namespace
}  // namespace oskel::engine
