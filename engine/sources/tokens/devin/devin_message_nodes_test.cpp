/*
 * Checks the path from metrics text to published events at three levels: parseMetrics on bare
 * texts, contribution on hand-made rows, and extract on a real SQLite file. The extraction tests
 * share a fixture whose state and statistics carry over between calls, so a second extract is a
 * merge and its counters include those of the first. One test makes a chosen statement fail to
 * show that the prior state survives.
 */
#include "engine/sources/tokens/devin/devin_message_nodes.h"

#include <gtest/gtest.h>

#include "engine/sources/tokens/database/database_token_test_support.h"

namespace oskel::engine {
namespace {

using testing::devinMessage;
using testing::sqlText;

// Walks the readings of a count: null is 0, a decimal string is a number, a fraction, a boolean or
// a word is malformed, and a missing key is unknown without being malformed.
TEST(DevinMessageNodes, Metrics) {
  using M = DevinMessageNodes;
  // Expected values are input, total and malformed count. INT64_MAX plus 1 keeps its input but
  // loses the total, while 18446744073709551615 does not fit 64 signed bits and loses the input as
  // well.
  const struct {
    const char* text;
    std::optional<std::int64_t> input, total;
    std::int64_t malformed;
  } cases[] = {
      {R"({"input_tokens":null,"output_tokens":2})", 0, 2, 0},
      {R"({"input_tokens":"12","output_tokens":3,"cache_read_tokens":5,"cache_creation_tokens":1})",
       12, 21, 0},
      {R"({"input_tokens":"lots","output_tokens":3})", std::nullopt, std::nullopt, 1},
      {R"({"input_tokens":1.5,"output_tokens":true})", std::nullopt, std::nullopt, 2},
      {R"({"input_tokens":9223372036854775807,"output_tokens":1})", INT64_MAX, std::nullopt, 1},
      {R"({"input_tokens":18446744073709551615,"output_tokens":1})", std::nullopt, std::nullopt, 1},
      {R"({"output_tokens":4})", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto m = M::parseMetrics(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->input, c.input) << c.text;
    EXPECT_EQ(m->total, c.total) << c.text;
    EXPECT_EQ(m->malformed, c.malformed) << c.text;
  }
  // JSON that is no object gives no metrics, unlike the unreadable texts below, which give metrics
  // with one malformed field.
  EXPECT_FALSE(M::parseMetrics("[1,2]"));
  EXPECT_FALSE(M::parseMetrics("7"));
  // Hostile values: unreadable, counted as malformed, never recursed into.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Far beyond the 65,536 bytes allowed for one metrics value, so the digits are never taken as a
  // count.
  const std::string huge = "{\"input_tokens\":\"" + std::string(5'000'000, '1') + "\"}";
  const std::string invalidUtf8 = "{\"input_tokens\":\"\xff\xfe\"}";
  for (const std::string* text : {&deep, &huge, &invalidUtf8}) {
    const auto m = M::parseMetrics(*text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->malformed, 1);
    EXPECT_FALSE(m->input);
  }
}

TEST(DevinMessageNodes, ContributionOfOneRow) {
  DevinNodeRow shape;
  shape.sessionID = "sess";
  shape.nodeID = 4;
  shape.createdAt = 1'700'000'000;
  using Row = DevinMessageNodes::Row;
  // Captures `shape` by reference, so the change of createdAt near the end of the test reaches
  // later calls.
  const auto of = [&](Row payload, bool hourly = false) {
    return DevinMessageNodes::contribution(&payload, shape, hourly);
  };
  EXPECT_EQ(DevinMessageNodes::contribution(nullptr, shape, false),
            DevinMessageNodes::Contribution{});
  EXPECT_TRUE(of({{"jv", "0"}}).invalidJSON);
  // A row without the jv column is treated as invalid JSON too.
  EXPECT_TRUE(of({}).invalidJSON);
  // Valid JSON without metrics is an ordinary message and yields no event.
  EXPECT_FALSE(of({{"jv", "1"}}).event);

  // Carries both a time of its own and the shape's createdAt, to show that the message's time
  // wins.
  const auto dated = of({{"jv", "1"},
                         {"metrics", R"({"input_tokens":1,"output_tokens":2})"},
                         {"request_id", "r1"},
                         {"created_iso", "2024-05-01T10:00:00Z"},
                         {"model_id", " gpt-x "}},
                        true);
  ASSERT_TRUE(dated.event);
  // The length is spelled out because the text holds a NUL: 4 for "req:", 4 for "sess", 1 for the
  // separator and 2 for "r1".
  EXPECT_EQ(dated.event->dedupKey, std::string("req:sess\0r1", 11));
  EXPECT_EQ(dated.event->total, 3);
  // The blanks around the model name are gone from the key.
  EXPECT_EQ(dated.event->model, (TokenModelKey{std::nullopt, "gpt-x"}));
  EXPECT_EQ(dated.event->hourlyBasis, OutputTimestampBasis::responseMetrics);
  EXPECT_EQ(dated.event->eventAt, Instant::fromUnixSeconds(1'714'557'600));

  // An empty request id and a missing created_iso send both the key and the time to their
  // fallbacks.
  const auto fallback =
      of({{"jv", "1"}, {"metrics", R"({"output_tokens":2})"}, {"request_id", ""}}, true);
  // The literal is split because "\04" would be read as one octal escape. The 11 bytes are
  // "node:", "sess", the NUL and "4".
  EXPECT_EQ(fallback.event->dedupKey, std::string("node:sess\0"
                                                  "4",
                                                  11));
  EXPECT_EQ(fallback.event->eventAt, Instant::fromUnixSeconds(1'700'000'000));
  EXPECT_EQ(fallback.event->hourlyBasis, OutputTimestampBasis::nodeCreatedFallback);
  // 0 lies outside the accepted range, so the event has no time; the empty metrics object still
  // produces an event.
  shape.createdAt = 0;
  EXPECT_FALSE(of({{"jv", "1"}, {"metrics", "{}"}}).event->eventAt);
}

// Owns a scratch database with the writer that fills it, plus the state that extract merges into.
// A test may call extract repeatedly to imitate successive scans.
class DevinExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override { writer.exec(testing::kDevinSchema); }
  // OR REPLACE lets a test overwrite a row by using its row id again. The last column is left
  // NULL.
  void node(std::int64_t rowID, const std::string& session, std::int64_t nodeID,
            std::int64_t createdAt, const std::string& message) {
    writer.exec("INSERT OR REPLACE INTO message_nodes VALUES (" + std::to_string(rowID) + "," +
                sqlText(session) + "," + std::to_string(nodeID) + "," + std::to_string(createdAt) +
                "," + sqlText(message) + ",NULL)");
  }
  // Opens a new store each time, so store->statements belongs to the latest call, while state and
  // stats carry on from earlier calls.
  RootScanOutcome extract() {
    store = testing::openRecording(path);
    auto signature = *DatabaseFileSignature::read(path);
    return DevinMessageNodes::extract(*store, "/root", signature, state, stats, false);
  }
  // Needs a successful extract first, since `state` is empty until then.
  const RootExtraction& extraction() const { return state->extraction; }

  // Declaration order matters: path is built from folder and writer from path, and destruction
  // runs the other way round.
  testing::ScratchFolder folder;
  std::string path = folder / "sessions.db";
  testing::Writer writer{path};
  std::shared_ptr<testing::RecordingStore> store;
  std::optional<DevinRootState> state;
  DevinScanStats stats;
};

TEST_F(DevinExtractionTest, EmptyTableAndMissingSchema) {
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Extracted>(extract().value));
  EXPECT_EQ(store->statements.size(), 2u);  // the column probe and one empty page
  EXPECT_TRUE(extraction().isComplete());
  EXPECT_TRUE(extraction().events.empty());

  // The new table lacks node_id, chat_message and created_at, so the column check must stop the
  // extraction before the shape query.
  writer.exec(
      "DROP TABLE message_nodes; CREATE TABLE message_nodes (row_id INTEGER PRIMARY KEY, "
      "session_id TEXT)");
  const auto outcome = extract();
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Unavailable>(outcome.value));
  EXPECT_EQ(std::get<RootScanOutcome::Unavailable>(outcome.value).reason,
            "sessions.db under /root has no usable message_nodes table \xE2\x80\x94 this CLI "
            "schema records no "
            "per-response token usage");
}

TEST_F(DevinExtractionTest, PagesWinnersAndMalformedRows) {
  // One transaction spares SQLite a commit for each of the 500 inserts.
  writer.exec("BEGIN");
  for (int i = 1; i <= 500; ++i) {
    node(i, "s", i, 1'700'000'000 + i, devinMessage(R"({"input_tokens":1,"output_tokens":1})"));
  }
  writer.exec("COMMIT");
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Extracted>(extract().value));
  EXPECT_EQ(stats.probes, 1);  // exactly one full page, then an empty one
  EXPECT_EQ(stats.probedRows, 500);
  EXPECT_EQ(extraction().events.size(), 500u);
  EXPECT_EQ(stats.coldExtracts, 1);

  // The same request in two nodes: the later one counts; broken JSON is malformed.
  node(600, "s", 9000, 1'800'000'000,
       devinMessage(R"({"input_tokens":10,"output_tokens":0})", "req"));
  node(601, "s", 9001, 1'800'000'001,
       devinMessage(R"({"input_tokens":20,"output_tokens":0})", "req"));
  node(602, "s", 9002, 1'800'000'002, "{not json");
  node(603, "s", 9003, 1'800'000'003, devinMessage("{}"));
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Extracted>(extract().value));
  EXPECT_EQ(stats.deltaMerges, 1);
  EXPECT_EQ(stats.reusedRows, 500);
  // The counters add up over both calls: 500 rows from the first and the 4 new ones from the
  // second.
  EXPECT_EQ(stats.extractedRows, 504);
  // The 500 first events plus one for the shared request. The broken row has no event, and the
  // empty metrics object has no counts.
  EXPECT_EQ(extraction().events.size(), 501u);  // the metric-less node adds nothing
  EXPECT_EQ(extraction().malformedRows, 1);
  bool sawWinner = false;
  for (const auto& e : extraction().events) sawWinner |= e.input == 20;
  EXPECT_TRUE(sawWinner);
  // The reused rows were verified in the same pass (fewer than 1000).
  EXPECT_TRUE(state->unverifiedRows.empty());
  EXPECT_FALSE(extraction().unverified);

  // A payload changed under an unchanged shape is corrected by verification;
  // a deleted row takes its malformed count with it.
  writer.exec("UPDATE message_nodes SET chat_message = " +
              sqlText(devinMessage(R"({"input_tokens":7,"output_tokens":1})")) +
              " WHERE row_id = 1");
  // Writes the text the row already had, so verification must find nothing to correct here.
  writer.exec("UPDATE message_nodes SET chat_message = " +
              sqlText(devinMessage(R"({"input_tokens":1,"output_tokens":1})")) +
              " WHERE row_id = 2");
  writer.exec("DELETE FROM message_nodes WHERE row_id = 602");
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Extracted>(extract().value));
  EXPECT_EQ(stats.deletedRows, 1);
  // The deleted row 602 was the one malformed row, and its share has been taken out of the sum.
  EXPECT_EQ(extraction().malformedRows, 0);
  // Row 1 kept its length, so only verification sees its new payload; row 2 is unchanged.
  EXPECT_EQ(stats.verifyCorrections, 1);
  EXPECT_EQ(state->rows.at(1).event->input, 7);
}

TEST_F(DevinExtractionTest, FailuresLeaveThePriorStateAlone) {
  node(1, "s", 1, 1'700'000'000, devinMessage(R"({"input_tokens":1,"output_tokens":1})"));
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Extracted>(extract().value));
  // A copy, because `state` itself is handed to the failing call.
  const DevinRootState before = *state;
  node(2, "s", 2, 1'700'000'001, devinMessage(R"({"input_tokens":1,"output_tokens":1})"));
  store = testing::openRecording(path);
  store->failFrom = 3;  // probe and shapes pass, the payload query fails
  const auto outcome = DevinMessageNodes::extract(
      *store, "/root", *DatabaseFileSignature::read(path), state, stats, false);
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Unavailable>(outcome.value));
  EXPECT_EQ(std::get<RootScanOutcome::Unavailable>(outcome.value).reason,
            "sessions.db under /root: usage query failed (sqliteError: disk I/O error)");
  // Row 2 was already seen by the shape query, yet it must not appear in the state after the
  // failure.
  EXPECT_EQ(state->rows.size(), before.rows.size());
}

}  // namespace
}  // namespace oskel::engine
