/*
 * Tests for the usage rows of a Codex rollout and for the per-file state that holds them. They
 * check that rows survive being written and read back, which fields count toward equality and
 * claim hashes, and how workspace tags and model observations settle. The last test takes one
 * state through three readers: the JSON tree reader, the simdjson document reader and the scan
 * over raw bytes. The tree form is the reference throughout: the direct writer must give its
 * bytes, and a reader that answers must give its state. Since row equality leaves out clocks,
 * workspace tags and reasoning, several checks also compare single fields or the rewritten bytes.
 */
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/json_writer.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/core/tokens/usage_clock_index.h"

namespace oskel::engine {
namespace {

// Interning gives equal texts equal symbols, so rows built apart can be compared by number.
std::uint32_t sym(const char* s) {
  return TokenSymbols::identifiers().intern(s);
}

// A null turn or model becomes symbol 0, which stands for absent. The input follows the index
// (index 3 gives 103), so rows can be told apart. Clock, workspace tag and presence fields keep
// their defaults until a test sets them.
CodexUsageDelta delta(const char* day, const char* turn, const char* model, std::int64_t index) {
  CodexUsageDelta d;
  d.dayKeySymbol = sym(day);
  d.turnIDSymbol = turn ? sym(turn) : 0;
  d.modelSymbol = model ? sym(model) : 0;
  d.eventIndex = index;
  d.input = 100 + index;
  d.cached = 10;
  d.output = 5;
  return d;
}

// Goes through the tree reader, which throws JsonDecodeError on rows it refuses.
CompactDeltas decode(const std::string& text) {
  CompactDeltas out;
  fromJson(Json::parse(text), out);
  return out;
}

TEST(CodexCompactDeltas, WrittenOnceAndReadBack) {
  // An empty set still writes its clocks and workspaces arrays, but leaves the reasoning member
  // out.
  EXPECT_EQ(toJson(CompactDeltas{}).dump(),
            R"({"strings":[],"rows":[],"clocks":[],"workspaces":[]})");

  auto a = delta("2026-12-01", "t1", "gpt-5", 0);
  a.packedClock = UsageRecordClock::pack(Instant{1000}, OutputTimestampBasis::tokenCountEvent);
  a.workspaceTag = 2;
  a.inputCachePresence = 2;
  a.reasoningPresence = 1;
  a.reasoningValue = 3;
  auto b = delta("2026-12-01", nullptr, "gpt-5", 1);
  b.reasoningPresence = 2;  // provisional: written as null
  b.reasoningValue = 9;
  const Json j = toJson(CompactDeltas{{a, b}});
  EXPECT_EQ(j["strings"].dump(), R"(["2026-12-01","t1","gpt-5"])");
  // Eight numbers make a row: day, turn, event index, model, input, cached, output and cache
  // presence. Day, turn and model are positions in the strings array, with -1 for none, so the
  // second row's missing turn is -1. The cache presence is stored one lower than it is held: 2 is
  // written as 1, and 0 as -1.
  EXPECT_EQ(j["rows"].dump(), "[0,1,0,2,100,10,5,1,0,-1,1,2,101,10,5,-1]");
  EXPECT_EQ(j["reasoning"].dump(), "[3,null]");

  const auto back = decode(j.dump()).rows();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], a);
  // Row equality passes over the clock, the workspace tag and the reasoning, so these need checks
  // of their own.
  EXPECT_EQ(back[0].packedClock, a.packedClock);
  EXPECT_EQ(back[0].workspaceTag, 2);
  EXPECT_EQ(back[0].reasoningValue, 3);
  EXPECT_EQ(back[0].clock(), Instant{1000});
  EXPECT_EQ(back[0].clockBasis(), OutputTimestampBasis::tokenCountEvent);
  // The null that stood for a provisional value reads back as absent; the provisional state and
  // its 9 do not survive storage.
  EXPECT_EQ(back[1].reasoningPresence, 0);
  EXPECT_EQ(back[1].turnIDSymbol, 0u);
  // With nothing but a provisional value there is no reasoning to store, so the member is dropped
  // rather than written as [null].
  EXPECT_FALSE(toJson(CompactDeltas{{b}}).contains("reasoning"));
}

TEST(CodexCompactDeltas, Malformed) {
  // In order: nine numbers where rows take eight, fewer clocks than rows, more reasoning entries
  // than rows, a negative day, then a turn and a model past the one-entry string table. A day is
  // required, while turn and model may be negative.
  const char* bad[] = {
      R"({"strings":["d"],"rows":[0,-1,0,-1,1,1,1,0,9]})",
      R"({"strings":["d"],"rows":[0,-1,0,-1,1,1,1,0],"clocks":[]})",
      R"({"strings":["d"],"rows":[0,-1,0,-1,1,1,1,0],"reasoning":[1,2]})",
      R"({"strings":["d"],"rows":[-1,-1,0,-1,1,1,1,0]})",
      R"({"strings":["d"],"rows":[0,1,0,-1,1,1,1,0]})",
      R"({"strings":["d"],"rows":[0,-1,0,3,1,1,1,0]})",
  };
  for (const char* text : bad) {
    try {
      decode(text);
      ADD_FAILURE() << text;
    } catch (const base::JsonDecodeError& e) {
      // The message is checked as well, so that a decode error of some other kind does not pass
      // for a refusal of the rows.
      EXPECT_NE(std::string(e.what()).find("malformed compact deltas"), std::string::npos) << text;
    }
  }
  const auto lenient =
      decode(R"({"strings":["d"],"rows":[0,-5,0,-1,1,1,1,7,0,-1,1,-1,1,1,1,-3]})").rows();
  ASSERT_EQ(lenient.size(), 2u);
  // Out-of-range values that still have a clear reading are accepted: a turn of -5 means none, and
  // the cache presence is clamped, so 7 gives 2 and -3 gives 0. Leaving out the clocks is allowed
  // too.
  EXPECT_EQ(lenient[0].turnIDSymbol, 0u);
  EXPECT_EQ(lenient[0].inputCachePresence, 2);
  EXPECT_EQ(lenient[1].inputCachePresence, 0);

  // Rows may also come as an array of objects with named members. Here inputIncludesCache false
  // gives presence 1, a plain reasoning number counts as final, and a missing clock is 0.
  const auto rows =
      decode(
          R"([{"dayKey":"d","eventIndex":4,"input":1,"cached":0,"output":2,"inputIncludesCache":false,"reasoning":1}])")
          .rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].inputCachePresence, 1);
  EXPECT_EQ(rows[0].reasoningPresence, 1);
  EXPECT_EQ(rows[0].packedClock, 0);
}

TEST(CodexUsageDelta, EqualityAndClaims) {
  auto a = delta("2026-12-01", nullptr, "gpt-5", 3);
  auto b = a;
  b.modelSymbol = sym("o3");
  b.packedClock = 77;
  // Neither the model nor the clock enters the claim, so the same usage keeps its hash when its
  // model is read differently.
  EXPECT_EQ(a.claimHash(std::nullopt, "dev:ino"), b.claimHash(std::nullopt, "dev:ino"));
  // The parts are the scope, the turn (empty when absent), the event index, the day, and the
  // input, cached and output counts; 103 is 100 plus index 3.
  EXPECT_EQ(a.claimHash(std::nullopt, "dev:ino"),
            TokenClaimHash({"file:dev:ino", "", "3", "2026-12-01", "103", "10", "5"}));
  // A session id replaces the file identity as the scope, so "x" leaves no trace in the hash.
  EXPECT_EQ(a.claimHash(std::string("s"), "x"),
            TokenClaimHash({"session:s", "", "3", "2026-12-01", "103", "10", "5"}));
  auto c = a;
  c.workspaceTag = 4;
  c.reasoningPresence = 1;
  c.packedClock = 5;
  EXPECT_EQ(a, c);
  EXPECT_NE(a, b);  // the model differs

  c.reasoningPresence = 2;
  c.reasoningValue = 8;
  // Ending the replay settles a provisional value: refusal clears both presence and value,
  // acceptance turns presence 2 into 1.
  auto rejected = c;
  rejected.finishReasoningReplay(false);
  EXPECT_EQ(rejected.reasoningPresence, 0);
  EXPECT_EQ(rejected.reasoningValue, 0);
  c.finishReasoningReplay(true);
  EXPECT_EQ(c.reasoningPresence, 1);
}

TEST(CodexRolloutFileState, WorkspacesAndModels) {
  CodexRolloutFileState s;
  s.setUsageWorkspace(std::string("work"));
  // A relative path gets no table entry; tag 0 means no known workspace.
  EXPECT_EQ(s.currentUsageWorkspaceTag, 0);
  s.setUsageWorkspace(std::nullopt);
  EXPECT_EQ(s.currentUsageWorkspaceTag, std::optional<std::uint16_t>(0));
  s.setUsageWorkspace(std::string("/a"));
  s.setUsageWorkspace(std::string("/b"));
  s.setUsageWorkspace(std::string("/a"));
  // Tags are table positions counted from one. Returning to "/a" finds its first entry instead of
  // adding another.
  EXPECT_EQ(s.currentUsageWorkspaceTag, 1);
  s.setUsageWorkspace(std::string("C:\\work"));
  s.setUsageWorkspace(std::string("C:/work"));  // the same folder in "/" form
  EXPECT_EQ(s.currentUsageWorkspaceTag, 3);
  EXPECT_EQ(s.workspaceTable->size(), 3u);
  // Fills the table with empty entries up to its limit. After that a new path gets tag 0, while
  // "/b", already listed, still resolves to 2.
  s.workspaceTable->resize(CodexRolloutFileState::kMaxWorkspaces);
  s.setUsageWorkspace(std::string("/new"));
  EXPECT_EQ(s.currentUsageWorkspaceTag, 0);
  s.setUsageWorkspace(std::string("/b"));
  EXPECT_EQ(s.currentUsageWorkspaceTag, 2);

  const auto model = [&] { return s.parserFields().latestModelObservation->model; };
  // The later instant wins, whatever the order of arrival, so "z" at 9 is ignored. At equal
  // instants the greater text wins: "a" loses to "b" and "c" replaces it. An absent model ranks
  // below even the empty text, so the last call changes nothing.
  s.recordModelObservation(Instant{10}, std::string("b"));
  s.recordModelObservation(Instant{9}, std::string("z"));
  EXPECT_EQ(model(), "b");
  s.recordModelObservation(Instant{10}, std::string("a"));
  EXPECT_EQ(model(), "b");
  s.recordModelObservation(Instant{10}, std::string("c"));
  EXPECT_EQ(model(), "c");
  s.recordModelObservation(Instant{11}, std::string(""));
  s.recordModelObservation(Instant{11}, std::nullopt);
  EXPECT_EQ(model(), "");

  // Copies share the parser box until one writes.
  auto copy = s;
  copy.mutableParserFields().currentModel = "m";
  EXPECT_FALSE(s.parserFields().currentModel);
}

TEST(CodexRolloutFileState, StoredFormAndReuse) {
  CodexRolloutFileState s;
  s.committedOffset = 42;
  s.sessionId = "s1";
  s.forkedFromId = "p";
  s.timeZoneIdentifier = "UTC";
  s.subagentCounterSemantics = CodexSubagentCounterSemantics::copiedPrefix;
  s.deltas.mutableRows().push_back(delta("2026-12-01", "t", "m", 0));
  s.mutableParserFields().tracker.commitObserved(CodexTokenTotals{5, 1, 2, std::nullopt});
  s.mutableParserFields().forkTimestamp = "2026-12-01T00:00:00Z";
  // The hourly switch, the hourly clocks and the retained replay count belong to the running state
  // and are not stored, which is why the expected state below resets them.
  s.hourlyEnabled = true;
  s.hourlyClocks.emplace()[0] =
      CodexOutputClock{"id", Instant{1}, OutputTimestampBasis::tokenCountEvent};
  s.mutableParserFields().clockReplayRetainedCount = 3;
  s.bufferedUnresolvedForkLines = std::vector<CodexBufferedLine>{
      {7, 2, 900, CodexFastLine{CodexFastLine::TaskStarted{std::string("t")}}}};

  const Json j = toJson(s);
  EXPECT_EQ(j["accountingVersion"], CodexRolloutFileState::kAccountingVersion);
  CodexRolloutFileState back;
  fromJson(j, back);
  auto expected = s;
  expected.hourlyEnabled = false;
  expected.hourlyClocks.reset();
  expected.mutableParserFields().clockReplayRetainedCount.reset();
  EXPECT_EQ(back, expected);
  EXPECT_TRUE(back.reusable("UTC"));
  // The rows are keyed by calendar day, and another time zone may put the same record on another
  // day.
  EXPECT_FALSE(back.reusable("Europe/Paris"));

  Json old = j;
  old.erase("accountingVersion");
  old.erase("usageSuspectVersion");
  fromJson(old, back);
  // The target already held a version, so reading must clear a member that the text lacks rather
  // than keep the old value.
  EXPECT_FALSE(back.accountingVersion);
  EXPECT_FALSE(back.reusable("UTC"));  // a fork built under older rules
  // Without a fork parent or subagent semantics the missing versions no longer stand in the way of
  // reuse, but a single dropped usage line still does.
  back.forkedFromId.reset();
  back.subagentCounterSemantics.reset();
  EXPECT_TRUE(back.reusable("UTC"));
  back.droppedUsageLines = 1;
  EXPECT_FALSE(back.reusable("UTC"));

  // Unlike the version, the tracker is required, and its absence fails the whole read.
  Json missing = j;
  missing.erase("tracker");
  EXPECT_THROW(fromJson(missing, back), base::JsonDecodeError);
}

// The direct coding gives the tree coding's bytes, and reads back what the
// tree reader reads, refusing what it refuses.
TEST(CodexRolloutFileState, DirectStoredFormMatchesTheTreeForm) {
  // The values are picked to strain the writers: quotes inside an id, a non-ASCII path, the
  // largest 64-bit unsigned number, which a double cannot hold exactly, and the fraction 0.1.
  CodexRolloutFileState s;
  s.signature = TokenLogFileSignature{1, 2, 300, 400, 0xfeedULL};
  s.committedOffset = 300;
  s.resumeState = TokenUsageJsonl::ResumeState{310, 300, "{\"a\"", 10, false, {}};
  s.physicalLineIndex = 9;
  s.caughtUp = true;
  s.sessionId = "s1";
  s.forkedFromId = "p/\"q\"";
  s.workspaceTable = std::vector<std::string>{"/a", "/b/é"};
  s.currentUsageWorkspaceTag = 2;
  s.projectPath = "/a";
  s.subagentHistoryStartOrdinal = 4;
  s.subagentCounterSemantics = CodexSubagentCounterSemantics::copiedPrefix;
  s.pendingSubagentLines = std::vector<CodexBufferedLine>{
      {7, 2, 900, CodexFastLine{CodexFastLine::TaskStarted{std::string("t")}}}};
  s.lastEventAt = Instant{12.25};
  s.deferredRetryEpoch = 18'446'744'073'709'551'615ULL;
  s.timeZoneIdentifier = "Europe/Paris";
  auto& p = s.mutableParserFields();
  p.forkTimestamp = "2026-12-01T00:00:00Z";
  p.inheritedTotals = CodexTokenTotals{1, 0, 2, 3};
  p.previousTotals = CodexTokenTotals{5, 1, 2, std::nullopt};
  p.tracker.commitObserved(CodexTokenTotals{5, 1, 2, std::nullopt});
  p.tracker.raiseWatermark(CodexTokenTotals{5, 1, 2, std::nullopt});
  p.currentModel = "gpt-5";
  p.latestModelObservation = CodexModelObservation{Instant{0.1}, std::nullopt};
  auto withReasoning = delta("2026-12-02", "t", "m", 1);
  withReasoning.reasoningPresence = 1;
  withReasoning.reasoningValue = 77;
  withReasoning.packedClock = 123456;
  withReasoning.workspaceTag = 2;
  withReasoning.inputCachePresence = 2;
  // The last row has an empty day and uses the first row's day text as its turn, so one symbol
  // appears in two different columns.
  s.deltas.mutableRows() = {delta("2026-12-01", nullptr, "m", 0), withReasoning,
                            delta("", "2026-12-01", nullptr, 2)};

  const auto direct = [](const CodexRolloutFileState& state) {
    std::string out;
    TokenJsonAppender appender(out);
    state.appendStored(appender);
    return out;
  };
  // The parser owns the parsed document and is gone on return, so the state must not point into
  // it. Text that does not parse and a document that is refused both give nullopt.
  const auto readBack = [](const std::string& text) -> std::optional<CodexRolloutFileState> {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    CodexRolloutFileState out;
    if (parser.parse(text).get(root) != simdjson::SUCCESS ||
        !CodexRolloutFileState::readStored(root, out))
      return std::nullopt;
    return out;
  };
  // Read straight from the bytes: none when the bytes are not in the
  // writer's plain form (the document reader then decides). In bytes known
  // to be this program's the rows stay stored until read.
  const auto scanned = [](const std::string& text,
                          bool trusted) -> std::optional<CodexRolloutFileState> {
    // Rows left in stored form outlive the scan, so the scan is handed shared ownership of the
    // text when it is trusted. Bytes left over after the state count as a refusal.
    const auto owner = std::make_shared<const std::string>(text);
    TokenStoredScan scan(*owner, trusted ? owner : nullptr);
    CodexRolloutFileState out;
    if (!CodexRolloutFileState::readStoredScan(scan, out) || !scan.atEnd()) return std::nullopt;
    return out;
  };
  for (const CodexRolloutFileState& state : {s, CodexRolloutFileState()}) {
    const std::string text = direct(state);
    EXPECT_EQ(text, base::writeJsonOrThrow(toJson(state)));
    CodexRolloutFileState tree;
    fromJson(Json::parse(text), tree);
    const auto back = readBack(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, tree);
    EXPECT_EQ(direct(*back), text);  // clocks, tags and reasoning too, which equality leaves out
    for (const bool trusted : {false, true}) {
      SCOPED_TRACE(trusted);
      auto fast = scanned(text, trusted);
      ASSERT_TRUE(fast);
      // This has to be checked before the rows are read, because reading them ends the stored
      // form, as the checks further down show.
      EXPECT_EQ(fast->deltas.heldStored(), trusted);
      EXPECT_EQ(fast->parserFields().tracker.heldStored(), trusted);
      EXPECT_EQ(fast->deltas.size(), tree.deltas.size());
      EXPECT_EQ(fast->deltas.mayLackClocks(), tree.deltas.mayLackClocks());
      const auto copy = *fast;  // a copy reads the stored rows on its own
      EXPECT_EQ(direct(copy), text);
      EXPECT_EQ(*fast, tree);
      EXPECT_FALSE(fast->deltas.heldStored());
      EXPECT_FALSE(fast->parserFields().tracker.heldStored());
      EXPECT_EQ(direct(*fast), text);
    }
  }
  // Laid out otherwise, or with a member twice or a name escaped: the
  // document reader's, which reads what the tree reader does.
  const std::string text = direct(s);
  // Changes the first match alone. A pattern that is not found fails the test, as the text would
  // otherwise go through unedited.
  const auto replaced = [&](std::string from, std::string to) {
    std::string out = text;
    const auto at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  {
    // Indentation by itself does not stop the scan, and writing the result gives the compact bytes
    // again.
    auto pretty = scanned(Json::parse(text).dump(2), false);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(direct(*pretty), text);
  }
  // The flag says whether the scan takes the text. An escaped member name or a repeated member
  // makes it give up, while an escape inside a value or 5.0 for an integer does not. The last edit
  // puts in a fourth row against three clocks.
  const std::vector<std::pair<std::string, bool>> texts{
      {replaced("\"caughtUp\"", "\"caught\\u0055p\""), false},
      {replaced("\"committedOffset\":300,", "\"committedOffset\":1,\"committedOffset\":300,"),
       false},
      {replaced("\"sessionId\":\"s1\"", "\"sessionId\":\"s\\u0031\""), true},
      {replaced("\"previousTotals\":{\"input\":5", "\"previousTotals\":{\"input\":5.0"), true},
      {replaced("\"rows\":[", "\"rows\":[0,0,0,0,0,0,0,0,"), false},
  };
  for (const auto& [edited, fastReads] : texts) {
    SCOPED_TRACE(edited);
    const auto fast = scanned(edited, false);
    EXPECT_EQ(fast.has_value(), fastReads);
    if (fast) {
      EXPECT_EQ(fast, readBack(edited));
    }
  }

  // Edits of the stored form: the tree reader's verdict is the direct one's.
  const Json j = toJson(s);
  // No outcome is listed per edit, because the tree reader decides it. Many sit at a boundary: 2.0
  // against 2.5 for an integer, or 65'536, one past what a 16-bit workspace tag holds.
  const std::vector<std::function<void(Json&)>> edits{
      [](Json& e) { e.erase("tracker"); },
      [](Json& e) { e["caughtUp"] = nullptr; },
      [](Json& e) { e["sessionId"] = nullptr; },
      [](Json& e) { e["sessionId"] = 5; },
      [](Json& e) { e["committedOffset"] = 2.0; },
      [](Json& e) { e["committedOffset"] = 2.5; },
      [](Json& e) { e["currentUsageWorkspaceTag"] = 65'536; },
      [](Json& e) { e["deltas"]["rows"].push_back(1); },
      [](Json& e) { e["deltas"]["rows"][0] = 9; },
      [](Json& e) { e["deltas"]["clocks"].erase(0); },
      [](Json& e) { e["deltas"].erase("clocks"); },
      [](Json& e) { e["deltas"]["reasoning"] = nullptr; },
      [](Json& e) { e["deltas"] = Json::array({toJson(delta("2026-12-01", "t", "m", 0))}); },
      [](Json& e) { e["tracker"]["seenRawRows"] = Json::array(); },
      [](Json& e) { e["tracker"]["seenRawRows"] = Json(std::vector<Json>(4 * 65, 0)); },
      [](Json& e) { e["tracker"]["seenRawRows"].push_back(1); },
      [](Json& e) { e["tracker"]["seenRawRows"][3] = "x"; },
      [](Json& e) { e["tracker"]["seenRawRows"][0] = -1.5; },
      // The form older caches hold, and both forms at once.
      [](Json& e) {
        e["tracker"].erase("seenRawRows");
        e["tracker"]["seenRawTotals"] =
            Json::array({toJson(CodexTokenTotals{5, 1, 2, std::nullopt}),
                         toJson(CodexTokenTotals{6, 1, 3, 4})});
      },
      [](Json& e) {
        // As many totals, in object form, as the 4 * 65 numbers above make at four per total.
        e["tracker"].erase("seenRawRows");
        e["tracker"]["seenRawTotals"] = Json(std::vector<Json>(65, toJson(CodexTokenTotals{})));
      },
      [](Json& e) { e["tracker"]["seenRawTotals"] = Json::array(); },
      [](Json& e) { e["latestModelObservation"].erase("at"); },
      [](Json& e) { e["pendingSubagentLines"] = Json::array({1}); },
      [](Json& e) { e.erase("accountingVersion"); },
      [](Json& e) { e["unknown"] = Json::object(); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // Starts from a fresh copy, so that edits do not pile up.
    Json edited = j;
    edits[i](edited);
    std::optional<CodexRolloutFileState> tree;
    try {
      fromJson(edited, tree.emplace());
    } catch (const base::JsonDecodeError&) {
      // The state was put in place before the read, so a throw leaves it partly filled; it is
      // dropped so that a refusal compares as nullopt.
      tree.reset();
    }
    const auto back = readBack(edited.dump());
    EXPECT_EQ(back, tree) << "edit " << i;
    // The scan may decline a text the tree reader accepts, but when it does answer, the tree
    // reader must have accepted the text with the same result.
    if (const auto fast = scanned(edited.dump(), false)) {
      EXPECT_EQ(fast, tree) << "edit " << i;
    }
    // Comparing the rewritten bytes catches differences in clocks, tags and reasoning that
    // equality would miss.
    if (back && tree) {
      EXPECT_EQ(direct(*back), direct(*tree)) << "edit " << i;
    }
  }
}

}  // namespace
}  // namespace oskel::engine
