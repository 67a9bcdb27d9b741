/*
 * Runs the extraction against real SQLite files in a scratch folder. The fixture's writer builds
 * tables and rows, and each extraction opens a new store on the same path, so a test can alternate
 * between changing the database and reading it. The cases cover rowid windows, the outcome for
 * different schemas, the filtering and merging of message rows, and channel file names.
 */
#include "engine/sources/tokens/opencode/opencode_database_extraction.h"

#include <gtest/gtest.h>

#include "engine/sources/tokens/database/database_token_test_support.h"

namespace oskel::engine {
namespace {

using testing::sqlText;

class OpenCodeDatabaseTest : public ::testing::Test {
 protected:
  // The root given here only shows up in failure reasons; the rows come from the opened store.
  RootScanOutcome extract(bool hourly = false) {
    auto store = testing::openRecording(path);
    return OpenCodeDatabaseExtraction::extract(*store, "/root", hourly);
  }
  RootExtraction extracted(bool hourly = false) {
    auto outcome = extract(hourly);
    // This check does not end the helper. With another outcome the std::get below throws, which
    // also fails the test.
    EXPECT_TRUE(std::holds_alternative<RootScanOutcome::Extracted>(outcome.value));
    return std::get<RootScanOutcome::Extracted>(outcome.value).extraction;
  }
  // The type argument goes into the SQL as it stands, so the default is a real NULL and a text
  // value must bring its own quotes, as in "'user'".
  void message(const std::string& table, std::int64_t rowid, const std::string& id,
               const std::string& data, const std::string& type = "NULL") {
    writer.exec("INSERT INTO " + table + "(rowid, id, session_id, data, type) VALUES (" +
                std::to_string(rowid) + "," + sqlText(id) + ",'ses'," + sqlText(data) + "," + type +
                ")");
  }

  // Declaration order matters: path is built from folder, and writer opens path.
  testing::ScratchFolder folder;
  std::string path = folder / "opencode.db";
  testing::Writer writer{path};
};

TEST_F(OpenCodeDatabaseTest, Windows) {
  writer.exec("CREATE TABLE t (x)");
  testing::Writer& w = writer;
  // The second window ends at 1001, the first bound above the highest rowid of 1000.
  w.exec("INSERT INTO t(rowid, x) VALUES (1, 0), (1000, 0)");
  auto store = testing::openRecording(path);
  using W = OpenCodeDatabaseExtraction::Window;
  EXPECT_EQ(*OpenCodeDatabaseExtraction::rowidWindows(*store, "t"),
            (std::vector<W>{{1, 501}, {501, 1001}}));
  // A single row makes the lowest and highest rowid equal, which still gives one window.
  w.exec("DELETE FROM t; INSERT INTO t(rowid, x) VALUES (7, 0)");
  store = testing::openRecording(path);
  EXPECT_EQ(*OpenCodeDatabaseExtraction::rowidWindows(*store, "t"), (std::vector<W>{{7, 507}}));
  // Adding 500 to this rowid would pass the 64-bit maximum, so the window has no upper bound.
  w.exec("DELETE FROM t; INSERT INTO t(rowid, x) VALUES (9223372036854775800, 0)");
  store = testing::openRecording(path);
  EXPECT_EQ(*OpenCodeDatabaseExtraction::rowidWindows(*store, "t"),
            (std::vector<W>{{9223372036854775800, std::nullopt}}));
}

TEST_F(OpenCodeDatabaseTest, SchemasAndTables) {
  // Nothing has created a table yet, which is what separates Absent from the Unavailable expected
  // below.
  EXPECT_TRUE(std::holds_alternative<RootScanOutcome::Absent>(extract().value));
  writer.exec("CREATE TABLE other (x)");
  const auto unsupported = extract();
  ASSERT_TRUE(std::holds_alternative<RootScanOutcome::Unavailable>(unsupported.value));
  EXPECT_EQ(std::get<RootScanOutcome::Unavailable>(unsupported.value).reason,
            "opencode db under /root has no message/session usage tables \xE2\x80\x94 unsupported "
            "schema");

  writer.exec(
      "CREATE TABLE session_v2 (id TEXT, time_created INTEGER, time_updated INTEGER, tokens_input, "
      "tokens_output, "
      "tokens_cache_read, tokens_cache_write, tokens_reasoning)");
  // Row 'a' has an unreadable reasoning count and is kept, with 1 + 2 + 3 + 4 = 10. Row 'b' lacks
  // a required count and is the one malformed row.
  writer.exec(
      "INSERT INTO session_v2 VALUES ('a', 1700000000000, NULL, 1, 2, 3, 4, 'x'), "
      "('b', 1700000000, NULL, 1, NULL, 3, 4, 5)");
  auto x = extracted();
  ASSERT_EQ(x.aggregateSessions.size(), 1u);
  EXPECT_EQ(x.aggregateSessions[0].totals.total, 10);  // reasoning unreadable: left out
  EXPECT_FALSE(x.aggregateSessions[0].reasoning);
  EXPECT_EQ(x.aggregateSessions[0].lastEventAt, Instant::fromUnixSeconds(1'700'000'000));
  EXPECT_EQ(x.malformedRows, 1);

  // An unreadable message table marks the result truncated but must not cost the session sums.
  writer.exec("CREATE TABLE message (id TEXT, session_id TEXT, type TEXT)");
  x = extracted();
  EXPECT_TRUE(x.truncated);  // no "data" column
  EXPECT_EQ(x.aggregateSessions.size(), 1u);
}

TEST_F(OpenCodeDatabaseTest, MessageRows) {
  writer.exec(
      "CREATE TABLE message (id TEXT, session_id TEXT, data TEXT, type TEXT, time_updated "
      "INTEGER)");
  writer.exec("CREATE TABLE session_message (id TEXT, session_id TEXT, data TEXT, type TEXT)");
  const std::string tokens = R"("tokens":{"input":5,"output":1})";
  // Of the five rows only m1 and m5 become events: m2 has the wrong type, m3 is invalid JSON, and
  // the tokens of m4 are a string, which the filter drops without counting.
  message(
      "message", 1, "m1",
      "{" + tokens + R"(,"time":{"created":1700000000000},"model":{"id":"x","providerID":"p"}})");
  message("message", 2, "m2", "{" + tokens + "}", "'user'");
  message("message", 3, "m3", "{not json");
  message("message", 4, "m4", R"({"tokens":"7"})");
  writer.exec("UPDATE message SET time_updated = 1700000500 WHERE rowid = 4");
  // With no created time in its JSON, m5 has to take its time from the time_updated column.
  message("message", 5, "m5", "{" + tokens + "}");
  writer.exec("UPDATE message SET time_updated = 1700000600 WHERE rowid = 5");
  // Repeats the id m1 with another input, so the value 5 checked below shows which table was kept.
  message("session_message", 1, "m1", R"({"tokens":{"input":99}})");
  const auto x = extracted(true);
  ASSERT_EQ(x.events.size(), 2u);
  EXPECT_EQ(x.events[0].dedupKey, "m1");
  EXPECT_EQ(x.events[0].input, 5);  // "message" wins over "session_message"
  EXPECT_EQ(x.events[0].model, (TokenModelKey{"p", "x"}));
  EXPECT_EQ(x.events[0].hourlyBasis, OutputTimestampBasis::messageCreated);
  EXPECT_EQ(x.events[1].eventAt, Instant::fromUnixSeconds(1'700'000'600));
  EXPECT_EQ(x.events[1].hourlyBasis, OutputTimestampBasis::messageUpdatedFallback);
  EXPECT_EQ(x.malformedRows, 1);  // the invalid JSON row, counted by SQLite
  EXPECT_FALSE(x.truncated);
}

TEST(OpenCodeDatabaseNames, ChannelDatabases) {
  EXPECT_TRUE(OpenCodeDatabaseExtraction::isChannelDBName("opencode-beta.db"));
  EXPECT_TRUE(OpenCodeDatabaseExtraction::isChannelDBName("opencode-v2_test.db"));
  // The channel part must not be empty, and the next case shows that it must not contain a dot.
  EXPECT_FALSE(OpenCodeDatabaseExtraction::isChannelDBName("opencode-.db"));
  EXPECT_FALSE(OpenCodeDatabaseExtraction::isChannelDBName("opencode-a.b.db"));
  EXPECT_FALSE(OpenCodeDatabaseExtraction::isChannelDBName("opencode.db"));
}

}  // namespace
}  // namespace oskel::engine
