#include "engine/sources/tokens/codex/codex_rollout_parser.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "engine/sources/tokens/codex/codex_rollout_test_support.h"

namespace oskel::engine {
namespace {

using namespace testing;

TEST(CodexRolloutParser, LinesThatChangeLittle) {
  RolloutFeeder f;
  f.feed("");
  EXPECT_EQ(f.state.physicalLineIndex, 1);
  EXPECT_EQ(f.state.committedOffset, 0);

  f.feed(
      R"({"timestamp":"2026-12-01T10:00:00Z","type":"event_msg","payload":{"type":"task_started","turn_id":"t1"}})");
  EXPECT_EQ(f.state.parserFields().currentTurnID, "t1");
  f.feed(
      R"({"timestamp":"2026-12-01T10:00:00Z","type":"event_msg","payload":{"type":"agent_message","turn_id":"x"}})");
  EXPECT_EQ(f.state.parserFields().currentTurnID, "t1");
  f.feed(
      R"({"timestamp":"2026-12-01T10:00:00Z","type":"event_msg","payload":{"type":"task_started"}})");
  EXPECT_FALSE(f.state.parserFields().currentTurnID);

  f.feed(turnContextLine("gpt-5"));
  EXPECT_FALSE(f.state.modelSpanUncertain);  // a first model before any usage
  // The line parser reads a blank model as none, so it names no model.
  f.feed(turnContextLine("   "));
  EXPECT_EQ(f.state.parserFields().currentModel, "gpt-5");
  f.feed(turnContextLine("o3"));
  EXPECT_TRUE(f.state.modelSpanUncertain);  // a switch, even before usage
  EXPECT_EQ(f.state.physicalLineIndex, 7);
}

TEST(CodexRolloutParser, TruncatedLines) {
  RolloutFeeder f;
  f.feed(
      R"({"timestamp":"2026-12-01T10:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"tot)",
      true);
  EXPECT_EQ(f.state.droppedUsageLines, 1);
  f.feed(
      R"({"timestamp":"2026-12-01T10:00:00Z","type":"turn_context","payload":{"model":"gpt-5","summary":"xx)",
      true);
  EXPECT_EQ(f.state.parserFields().currentModel, "gpt-5");
  f.feed(
      R"({"timestamp":"2026-12-01T10:00:00Z","type":"response_item","payload":{"text":"usage token_count)",
      true);
  EXPECT_EQ(f.state.droppedUsageLines, 1);
  EXPECT_TRUE(f.rows().empty());
}

TEST(CodexRolloutParser, HeldLineBuffersAreBounded) {
  RolloutFeeder f;
  f.state.pendingSubagentLines.emplace(CodexRolloutParser::kMaxBufferedLines);
  f.feed(turnContextLine("gpt-5"));
  EXPECT_TRUE(f.state.permanentlyIncomplete);
  EXPECT_FALSE(f.state.parserFields().currentModel);
  f.feed(R"({"usage":{"input_tokens":7,"output_tokens":1},"timestamp":"2026-12-01T10:00:00Z"})");
  EXPECT_EQ(f.rows().size(), 1u);  // bare usage is counted even while lines are held
}

TEST(CodexForkAccounting, ForksCountOnlyWhatTheyAdd) {
  // The parent counted 1,000 input tokens before the fork.
  RolloutFeeder f;
  f.baseline = CodexForkBaseline::resolved(totals(1000));
  f.feed(sessionMetaLine("child", R"(,"forked_from_id":"parent")"));
  f.feed(tokenCountLine({totals(1200), std::nullopt}));
  ASSERT_EQ(f.rows().size(), 1u);
  EXPECT_EQ(f.rows()[0].input, 200);

  // An unknown parent holds the lines until a later pass resolves it.
  RolloutFeeder late;
  late.baseline = CodexForkBaseline::unresolved();
  late.feed(sessionMetaLine("child", R"(,"forked_from_id":"parent")"));
  late.feed(tokenCountLine({totals(1200), std::nullopt}));
  EXPECT_TRUE(late.rows().empty());
  EXPECT_FALSE(late.finish());  // still unknown: nothing changed
  late.baseline = CodexForkBaseline::resolved(totals(1000));
  EXPECT_TRUE(late.finish());
  ASSERT_EQ(late.rows().size(), 1u);
  EXPECT_EQ(late.rows()[0].input, 200);
  EXPECT_FALSE(late.state.bufferedUnresolvedForkLines);

  // A parent that counted nothing: the fork counts in full.
  RolloutFeeder empty;
  empty.feed(sessionMetaLine("child", R"(,"forked_from_id":"parent")"));
  empty.feed(tokenCountLine({totals(1200), std::nullopt}));
  EXPECT_EQ(empty.rows().at(0).input, 1200);
}

TEST(CodexForkAccounting, SessionMetadataOfOtherSessionsIsIgnored) {
  RolloutFeeder f;
  f.feed(sessionMetaLine("own"));
  f.feed(sessionMetaLine("parent", R"(,"forked_from_id":"grandparent")"));
  EXPECT_FALSE(f.state.forkedFromId);
  EXPECT_EQ(f.baselineQuestions, 0);
  f.baseline = CodexForkBaseline::resolved(totals(50));
  f.feed(sessionMetaLine("own", R"(,"forked_from_id":"parent")"));
  EXPECT_EQ(f.state.forkedFromId, "parent");
  EXPECT_EQ(f.state.parserFields().inheritedTotals, totals(50));
}

TEST(CodexForkAccounting, SubagentHistoryStartsAtItsOrdinal) {
  const auto feedSubagent = [](std::int64_t startOrdinal) {
    RolloutFeeder f;
    f.feed(sessionMetaLine("sub", R"(,"source":"subagent","subagent_history_start_ordinal":)" +
                                      std::to_string(startOrdinal)));
    for (std::int64_t ordinal = 1; ordinal <= 12; ++ordinal) {
      if (ordinal % 2 == 1) {
        f.feed(turnContextLine("gpt-5", "/work/app", "2026-12-01T09:00:00Z", ordinal));
      } else {
        f.feed(
            tokenCountLine({totals(100 * ordinal), std::nullopt, "2026-12-01T10:00:00Z", ordinal}));
      }
    }
    EXPECT_TRUE(f.rows().empty());  // held until the end of the pass
    EXPECT_TRUE(f.finish());
    return f;
  };
  const auto owned = feedSubagent(7);
  // Ordinals 8, 10 and 12 are the rollout's own; counting starts at the
  // total seen before ordinal 7 (600).
  ASSERT_EQ(owned.rows().size(), 3u);
  EXPECT_EQ(owned.rows()[0].input, 200);
  EXPECT_EQ(owned.state.subagentCounterSemantics, CodexSubagentCounterSemantics::copiedPrefix);
  EXPECT_FALSE(owned.state.suppressUnownedCopiedPrefix);

  const auto none = feedSubagent(99);
  EXPECT_TRUE(none.rows().empty());
  EXPECT_TRUE(none.state.suppressUnownedCopiedPrefix);
  EXPECT_EQ(none.state.parserFields().currentModel, "gpt-5");  // turn contexts still apply
}

TEST(CodexRolloutParser, TokenSnapshots) {
  base::testing::ScratchFolder scratch;
  const std::string text = sessionMetaLine("s") + "\n" + tokenCountLine({totals(10), totals(10)}) +
                           "\n" + turnContextLine("m") + "\n" +
                           tokenCountLine({totals(30), std::nullopt}) + "\n";
  const std::string path = scratch.write("rollout.jsonl", text);
  const auto calendar = TokenCalendar::utc();
  const auto all = CodexRolloutParser::collectTokenSnapshots(path, 10, calendar);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].total, totals(30));
  EXPECT_FALSE(CodexRolloutParser::collectTokenSnapshots(path, 1, calendar));
  EXPECT_FALSE(
      CodexRolloutParser::collectTokenSnapshots(scratch.path() + "/missing", 10, calendar));
}

// A fork's prefix continues from the last count with a total within the
// prefix, whatever the reader does to find it fast: counts are read last
// first, a count that does not read or lies past the prefix gives way to the
// one before it, and a count that only a full read recognises still counts
// in its place in the file.
TEST(CodexRolloutParser, APrefixEndsWithItsLastCountWithinIt) {
  const auto count = [](std::int64_t input, std::optional<std::int64_t> ordinal = std::nullopt) {
    return tokenCountLine({totals(input), totals(1), "2026-12-01T10:00:00Z", ordinal});
  };
  // Codex never writes these two, but a reader must still take them as it finds them.
  const std::string refused = count(999).replace(count(999).find("999"), 3, "1.5");
  const auto payloadFirst = [](std::int64_t input) {
    return R"({"payload":{"type":"token_count","info":{"total_token_usage":)" +
           usageJson(input, 0, 0) + R"(}},"timestamp":"2026-12-01T10:00:00Z","type":"event_msg"})";
  };
  const std::string onlyLast = tokenCountLine({std::nullopt, totals(5)});
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::int64_t> endOrdinal;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"the last of several", {count(100), count(200), count(300)}, std::nullopt, 300},
      {"a last count that is refused", {count(100), count(200), refused}, std::nullopt, 200},
      {"a last count with no total", {count(100), onlyLast}, std::nullopt, 100},
      {"past the end ordinal", {count(100, 1), count(200, 5), count(300, 9)}, 5, 100},
      {"read whole after kept ones", {count(100), payloadFirst(200)}, std::nullopt, 200},
      {"kept after one read whole", {payloadFirst(200), count(300)}, std::nullopt, 300},
      {"kept ones refused after one read whole",
       {count(100), payloadFirst(200), refused},
       std::nullopt,
       200},
      {"no count at all", {turnContextLine("gpt-5"), onlyLast}, std::nullopt, std::nullopt},
  };
  base::testing::ScratchFolder scratch;
  const auto calendar = TokenCalendar::utc();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = sessionMetaLine("s", R"(,"history_base":{"thread_id":"p"})") + "\n";
    for (const std::string& line : c.lines) text += line + "\n";
    const std::string path = scratch.write("rollout.jsonl", text);
    const auto read = CodexRolloutParser::prefixTotals(path, c.endOrdinal, std::nullopt, calendar);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lastTotal ? std::optional(read->lastTotal->input) : std::nullopt, c.expected);
    ASSERT_TRUE(read->historyBase);
    EXPECT_EQ(read->historyBase->threadId, "p");
    // Cut at the byte offset where the last line starts: the line before it ends the prefix.
    const std::int64_t cut = static_cast<std::int64_t>(text.size() - c.lines.back().size() - 1);
    const auto before = CodexRolloutParser::prefixTotals(path, c.endOrdinal, cut - 1, calendar);
    ASSERT_TRUE(before);
    std::vector<std::string> shorter(c.lines.begin(), c.lines.end() - 1);
    std::string shortText = sessionMetaLine("s", R"(,"history_base":{"thread_id":"p"})") + "\n";
    for (const std::string& line : shorter) shortText += line + "\n";
    const auto expectedShort = CodexRolloutParser::prefixTotals(
        scratch.write("short.jsonl", shortText), c.endOrdinal, std::nullopt, calendar);
    ASSERT_TRUE(expectedShort);
    EXPECT_EQ(before->lastTotal, expectedShort->lastTotal);
  }

  // More kept counts than the reader holds at once (about 6 MB of them):
  // the last one that reads still ends the prefix.
  const std::string pad(100'000, 'x');
  const auto padded = [&](std::int64_t input) {
    std::string line = count(input);
    return line.insert(line.size() - 2, R"(,"pad":")" + pad + "\"");
  };
  std::string text;
  for (int i = 1; i <= 60; ++i) text += (i <= 50 ? padded(i) : refused) + "\n";
  const auto many = CodexRolloutParser::prefixTotals(scratch.write("many.jsonl", text),
                                                     std::nullopt, std::nullopt, calendar);
  ASSERT_TRUE(many && many->lastTotal);
  EXPECT_EQ(many->lastTotal->input, 50);
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

using namespace testing;

// A count no 64-bit field can hold is refused; the counts after it in the
// same file still count.
TEST(CodexRolloutParser, ACountBeyondSixtyFourBitsIsRefusedAndTheRestOfTheFileCounts) {
  struct Case {
    const char* value;
    const char* field;
    bool inTotal, inLast;
  };
  std::vector<Case> cases;
  for (const char* value :
       {"18446744073709551616", "18446744073709551615", "9223372036854775808", "1e30", "-5"}) {
    for (const char* field : {"input_tokens", "cached_input_tokens", "output_tokens",
                              "reasoning_output_tokens", "total_tokens"}) {
      cases.push_back({value, field, true, true});
      cases.push_back({value, field, true, false});
      cases.push_back({value, field, false, true});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " " << c.field << " " << c.inTotal << c.inLast);
    RolloutFeeder f;
    f.feed(turnContextLine("gpt-5"));
    f.feed(tokenCountLine({totals(1000, 10, 5), totals(1000, 10, 5)}));
    std::string bad = tokenCountLine({totals(2000, 20, 10), totals(1000, 10, 5)});
    for (std::size_t at = bad.find("}"); at != std::string::npos && at < bad.rfind("}}") - 1;
         at = bad.find("}", at + 46))
      bad.insert(at, ",\"reasoning_output_tokens\":1,\"total_tokens\":9");
    const std::string key = std::string("\"") + c.field + "\":";
    const std::size_t total = bad.find(key), last = bad.find(key, total + 1);
    const auto put = [&](std::size_t at) {
      const std::size_t from = at + key.size();
      bad.replace(from, bad.find_first_of(",}", from) - from, c.value);
    };
    if (c.inLast) put(last);
    if (c.inTotal) put(total);
    f.feed(bad);
    f.feed(tokenCountLine({totals(3000, 30, 15), totals(2000, 20, 10)}));
    f.feed(tokenCountLine({totals(6000, 60, 30), totals(3000, 30, 15)}));
    (void)f.finish();
    std::int64_t input = 0;
    for (const auto& row : f.rows()) input += row.input;
    EXPECT_GE(input, 6000);
    EXPECT_LE(input, 7000);
  }
}

// One rollout of four token counts, totals/last (input/output): 1000/50 and
// 1000/50, then `second`, then 3000/70 and 1000/10, then 6000/80 and
// 3000/10. Read whole it counts 6000/80; with the second line refused alone,
// 5000/70.
std::string fourCountsLine(std::int64_t input, std::int64_t output, std::int64_t lastInput,
                           std::int64_t lastOutput, const char* minute) {
  return "{\"timestamp\":\"2027-01-15T07:" + std::string(minute) +
         ":00.000Z\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{"
         "\"total_token_usage\":" +
         usageJson(input, 0, output, 0) +
         ",\"last_token_usage\":" + usageJson(lastInput, 0, lastOutput, 0) +
         ",\"model_context_window\":272000}}}";
}
const std::string kSecondCount = fourCountsLine(2000, 60, 1000, 10, "15");

// The counted input (cached included) and output of the four counts. The
// byte-level reader finds members by their bytes; with the key of the
// timestamp escaped (`decoded`) only the decoded reading reads the lines.
using Counted = std::pair<std::int64_t, std::int64_t>;
Counted countedOfFour(const std::string& second, bool decoded) {
  const auto reading = [&](std::string line) {
    return decoded ? line.replace(line.find("\"timestamp\""), 11, "\"time\\u0073tamp\"") : line;
  };
  RolloutFeeder f;
  f.feed(turnContextLine("gpt-5-codex", "/home/u/app", "2027-01-15T07:01:00.000Z"));
  for (const std::string& line :
       {fourCountsLine(1000, 50, 1000, 50, "10"), second, fourCountsLine(3000, 70, 1000, 10, "20"),
        fourCountsLine(6000, 80, 3000, 10, "25")})
    f.feed(reading(line));
  (void)f.finish();
  std::int64_t input = 0, output = 0;
  for (const auto& row : f.rows()) {
    input += row.input + row.cached;
    output += row.output;
  }
  return {input, output};
}

// A count written as a JSON number that is not a plain integer (a fraction,
// an exponent, a ".0") is no request's: its record is refused alone, as one
// of 2^64 is, whichever reading takes the line. Read by its leading digits,
// 1.5 reasoning tokens set the totals apart and the rest of the file was
// lost (2000/60), 2e19 output tokens counted as 2 (6000/72).
TEST(CodexRolloutParser, ACountThatIsNotAPlainIntegerRefusesItsRecordAlone) {
  const struct {
    const char* what;
    const char* from;  // in the second record only
    const char* to;
    std::int64_t input, output;
  } cases[] = {
      {"control", "", "", 6000, 80},
      {"total input 2^64", "\"input_tokens\":2000", "\"input_tokens\":18446744073709551616", 5000,
       70},
      {"last output 2e19", "\"output_tokens\":10", "\"output_tokens\":2e19", 5000, 70},
      {"total reasoning 1.5", "\"reasoning_output_tokens\":0", "\"reasoning_output_tokens\":1.5",
       5000, 70},
      {"last input 1000.0", "\"input_tokens\":1000,", "\"input_tokens\":1000.0,", 5000, 70},
      {"total output 6E1", "\"output_tokens\":60", "\"output_tokens\":6E1", 5000, 70},
  };
  for (const bool decoded : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (decoded ? ", decoded" : ", byte-level"));
      std::string second = kSecondCount;
      if (*c.from) {
        const std::size_t at = second.find(c.from);
        ASSERT_NE(at, std::string::npos);
        second.replace(at, std::string(c.from).size(), c.to);
      }
      EXPECT_EQ(countedOfFour(second, decoded), (Counted{c.input, c.output}));
    }
  }
}

// Every count of a record is read by one rule, in the total and the last
// usage alike: a value that is no count (below zero, a string, a Boolean,
// null, an array, an object) refuses its record alone (5000/70), where in
// the last usage it was read as 0 and the record counted; a count however
// large is read, and the records after it count (6000/80), where a large
// reasoning count in the total set every later total apart and the rest of
// the file was lost (2000/60).
TEST(CodexRolloutParser, EveryCountOfARecordIsReadByOneRule) {
  const char* const notCounts[] = {
      "-5", "-9223372036854775808", "\"12\"", "true", "null", "[]", "[7]", "{}", "{\"n\":7}"};
  const char* const largeCounts[] = {"1000000", "9007199254740992", "9223372036854775807"};
  for (const bool decoded : {false, true}) {
    for (const char* usage : {"total_token_usage", "last_token_usage"}) {
      for (const char* field :
           {"input_tokens", "cached_input_tokens", "output_tokens", "reasoning_output_tokens"}) {
        const auto second = [&](const char* value) {
          std::string line = kSecondCount;
          const std::size_t object = line.find(std::string("\"") + usage + "\":");
          const std::string key = std::string("\"") + field + "\":";
          const std::size_t from = line.find(key, object) + key.size();
          return line.replace(from, line.find_first_of(",}", from) - from, value);
        };
        for (const char* value : notCounts) {
          SCOPED_TRACE(::testing::Message() << usage << "." << field << " " << value
                                            << (decoded ? ", decoded" : ", byte-level"));
          EXPECT_EQ(countedOfFour(second(value), decoded), (Counted{5000, 70}));
        }
        for (const char* value : largeCounts) {
          SCOPED_TRACE(::testing::Message() << usage << "." << field << " " << value
                                            << (decoded ? ", decoded" : ", byte-level"));
          EXPECT_EQ(countedOfFour(second(value), decoded), (Counted{6000, 80}));
        }
      }
    }
  }
}

}  // namespace
}  // namespace oskel::engine

namespace oskel::engine {
namespace {

using namespace testing;

// Lines are sorted by their first members without indexing the rest; the
// orders and spellings that reading does not foresee still count as a full
// read counts them, and a look-alike that is not a count stays out.
TEST(CodexRolloutParser, CountsAreFoundInEveryMemberOrder) {
  const std::string usage = usageJson(100, 0, 5);
  const std::string info =
      R"({"total_token_usage":)" + usage + R"(,"last_token_usage":)" + usage + "}";
  struct Case {
    const char* name;
    std::string line;
    bool counts;
  };
  const Case cases[] = {
      {"as Codex writes it",
       R"({"timestamp":"2026-12-01T10:00:00Z","ordinal":3,"type":"event_msg","payload":{"type":"token_count","info":)" +
           info + "}}",
       true},
      {"type after the payload",
       R"({"payload":{"type":"token_count","info":)" + info +
           R"(},"timestamp":"2026-12-01T10:00:00Z","type":"event_msg"})",
       true},
      {"payload type after its info",
       R"({"timestamp":"2026-12-01T10:00:00Z","type":"event_msg","payload":{"info":)" + info +
           R"(,"type":"token_count"}})",
       true},
      {"spaced",
       R"({ "timestamp" : "2026-12-01T10:00:00Z" , "type" : "event_msg" , "payload" : { "type" : "token_count" , "info" : )" +
           info + " } }",
       true},
      {"an escape in the type",
       R"({"timestamp":"2026-12-01T10:00:00Z","type":"event\u005fmsg","payload":{"type":"token_count","info":)" +
           info + "}}",
       true},
      // Malformed first members: the sorting must not read them otherwise
      // than the index does.
      {"a number run into the type",
       R"({"timestamp":"2026-12-01T10:00:00Z","ordinal":3"type":"event_msg","type":"response_item","payload":{"type":"token_count","info":)" +
           info + "}}",
       true},
      {"a type that is no UTF-8 before the type",
       "{\"timestamp\":\"2026-12-01T10:00:00Z\",\"type\":\"\xff\",\"type\":\"event_msg\","
       "\"payload\":{\"type\":\"token_count\",\"info\":" +
           info + "}}",
       true},
      {"a payload type that is no UTF-8 before the payload type",
       "{\"timestamp\":\"2026-12-01T10:00:00Z\",\"type\":\"event_msg\",\"payload\":{\"type\":"
       "\"\xff\",\"type\":\"token_count\",\"info\":" +
           info + "}}",
       true},
      {"a response item that quotes a count",
       R"({"timestamp":"2026-12-01T10:00:00Z","type":"response_item","payload":{"type":"token_count","info":)" +
           info + "}}",
       false},
      {"another event",
       R"({"timestamp":"2026-12-01T10:00:00Z","type":"event_msg","payload":{"type":"agent_message","info":)" +
           info + "}}",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RolloutFeeder f;
    f.feed(turnContextLine("gpt-5"));
    f.feed(c.line);
    EXPECT_EQ(f.rows().size(), c.counts ? 1u : 0u);
    if (c.counts && !f.rows().empty()) {
      EXPECT_EQ(f.rows()[0].input, 100);
    }
  }
}

}  // namespace
}  // namespace oskel::engine
