/*
 * Runs evaluate() against real SQLite files that hold one small chain, and checks the timestamp
 * reader as well. Chain creates the two tables, node() adds messages by age, and evaluate() reads
 * them back through a read-only connection with a fixed clock. A chain needs a node "tip", because
 * the session row points there.
 */
#include "engine/sources/devin/devin_turn_evidence.h"

#include <gtest/gtest.h>

#include "engine/core/access/access_test_support.h"
#include "engine/core/access/read_only_database.h"
#include "engine/sources/devin/devin_timestamp.h"

namespace oskel::engine {
namespace {

using E = DevinTurnEvidence;
// A fixed clock keeps the ages exact around the limits of 5 and 1800 seconds.
const base::Instant kNow = base::Instant::fromUnixSeconds(1'767'600'000);

// A Devin session database: one session "s" whose main chain ends at "tip".
class Chain {
 public:
  // The two parameters vary the schema: whether tool states have a column, and which name the
  // session column goes by.
  explicit Chain(bool toolState = true, const std::string& sessionColumn = "session_id")
      : toolState_(toolState) {
    testing::Writer w(path_);
    w.exec("CREATE TABLE sessions (id TEXT, main_chain_id TEXT)");
    w.exec("INSERT INTO sessions VALUES ('s', 'tip')");
    w.exec("CREATE TABLE message_nodes (node_id TEXT, " + sessionColumn +
           " TEXT, parent_id TEXT, chat_message TEXT" +
           (toolState ? ", tool_call_state TEXT" : "") + ")");
    column_ = sessionColumn;
  }
  // `ago` seconds before now.
  void node(const std::string& id, const std::string& parent, const std::string& role, double ago,
            const std::string& finish = "", const std::string& tool = "") {
    // The time is stored as whole seconds in a string, which the reader takes as Unix seconds. A
    // negative `ago` lies in the future.
    base::Json m{
        {"role", role},
        {"metadata",
         {{"created_at", std::to_string(static_cast<long long>((kNow - ago).unixSeconds()))}}}};
    if (!finish.empty()) m["metadata"]["finish_reason"] = finish;
    testing::Writer w(path_);
    // Values are matched to columns by position and spliced in unescaped, so their order must
    // follow the CREATE TABLE and none may hold a single quote.
    std::string sql =
        "INSERT INTO message_nodes VALUES ('" + id + "', 's', '" + parent + "', '" + m.dump() + "'";
    if (toolState_) sql += tool.empty() ? ", NULL" : ", '{\"status\":\"" + tool + "\"}'";
    w.exec(sql + ")");
  }
  std::optional<E::LeafState> evaluate() {
    auto db = ReadOnlyDatabase::open(path_, false);
    EXPECT_TRUE(db);
    auto r = E::evaluate(**db, "s", kNow);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? r.value() : std::nullopt;
  }

 private:
  testing::ScratchFolder dir_{"oskel-devin-turn-"};
  std::string path_ = dir_ / "sessions.db";
  bool toolState_;
  std::string column_;
};

// The anchor id is fixed, so a chain compared with this has to name its user message "u".
E::LeafState inFlight(double ago) {
  return E::InFlight{{"u", kNow - ago}};
}

TEST(DevinTurnEvidence, InFlightTurns) {
  {
    Chain c;
    c.node("u", "", "user", 660);
    c.node("a", "u", "assistant", 630, "tool_calls");
    // The tip alone needs an executing tool; the anchor takes its time from "u" (660), not from
    // the tip (600).
    c.node("tip", "a", "assistant", 600, "tool_calls", "running");
    EXPECT_EQ(c.evaluate(), inFlight(660));
  }
  {
    Chain c;
    c.node("u", "", "user", 1900);
    c.node("tip", "u", "assistant", 1860, "tool_calls", "running");
    EXPECT_EQ(c.evaluate(), std::nullopt);  // 31 minutes old
  }
  // Exactly 5 seconds ahead still passes, as the limit is compared with "greater than"; 6 does
  // not.
  for (auto [ahead, expected] : {std::pair{6.0, false}, std::pair{5.0, true}}) {
    Chain c;
    c.node("u", "", "user", 10);
    c.node("tip", "u", "tool", -ahead);
    EXPECT_EQ(c.evaluate().has_value(), expected) << ahead;
  }
  {
    Chain c;  // a status that is not executing
    c.node("u", "", "user", 60);
    c.node("tip", "u", "assistant", 30, "tool_calls", "completed");
    EXPECT_EQ(c.evaluate(), std::nullopt);
  }
  {
    // Here "tool_calls" alone is enough for a turn in flight.
    Chain c(false, "thread_id");  // no tool state column; session by thread
    c.node("u", "", "user", 60);
    c.node("tip", "u", "assistant", 30, "tool_calls");
    EXPECT_EQ(c.evaluate(), inFlight(60));
  }
}

TEST(DevinTurnEvidence, EndedTurnsAndBrokenChains) {
  {
    // Two days old, yet reported: the 1800-second limit binds in-flight turns only.
    Chain c;
    c.node("u", "", "user", 2 * 86400 + 60);
    c.node("tip", "u", "assistant", 2 * 86400, "end_turn");
    EXPECT_EQ(c.evaluate(),
              (E::LeafState{E::Terminal{
                  kNow - 2 * 86400, E::RequestAnchor{"u", kNow - 2 * 86400 - 60}, "end_turn"}}));
  }
  // Finish reasons are matched case-sensitively, and an unlisted one proves nothing.
  for (const char* finish : {"End_Turn", "content_filter"}) {
    Chain c;
    c.node("tip", "", "assistant", 10, finish);
    EXPECT_EQ(c.evaluate(), std::nullopt) << finish;
  }
  {
    Chain c;  // a loop above the tip
    c.node("x", "tip", "assistant", 20, "tool_calls");
    // The walk goes tip, x, tip and stops when x comes up again; the end stays, the anchor is
    // lost.
    c.node("tip", "x", "assistant", 10, "stop");
    EXPECT_EQ(c.evaluate(), (E::LeafState{E::Terminal{kNow - 10, std::nullopt, "stop"}}));
  }
  {
    // The same loop under a tool message yields nothing, as a turn in flight needs its anchor.
    Chain looping;
    looping.node("x", "tip", "tool", 20);
    looping.node("tip", "x", "tool", 10);
    EXPECT_EQ(looping.evaluate(), std::nullopt);
  }
  {
    Chain c;  // 70 messages between the tip and the user message
    c.node("u", "", "user", 100);
    std::string parent = "u";
    // The tip and 70 messages exceed the 64 nodes the walk may pass before the user message.
    for (int i = 0; i < 70; ++i) {
      c.node("m" + std::to_string(i), parent, "tool", 90);
      parent = "m" + std::to_string(i);
    }
    c.node("tip", parent, "assistant", 10, "stop");
    EXPECT_EQ(c.evaluate(), (E::LeafState{E::Terminal{kNow - 10, std::nullopt, "stop"}}));
  }
}

TEST(DevinTurnEvidence, SchemaGaps) {
  testing::ScratchFolder dir("oskel-devin-schema-");
  {
    testing::Writer w(dir / "sessions.db");
    // There is no main_chain_id column, so evaluate() returns before it asks for message_nodes.
    w.exec("CREATE TABLE sessions (id TEXT)");
  }
  auto db = ReadOnlyDatabase::open(dir / "sessions.db", false);
  ASSERT_TRUE(db);
  auto r = E::evaluate(**db, "s", kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), std::nullopt);
}

TEST(DevinTimestamp, NumbersAndTexts) {
  struct Case {
    std::optional<std::string> text;
    bool shorten;
    std::optional<base::Instant> at;
  };
  const Case cases[] = {
      {"1767225600123", false, base::Instant::fromUnixSeconds(1767225600.123)},
      {"1767225600", false, base::Instant::fromUnixSeconds(1767225600)},
      {"0", false, std::nullopt},
      {"-5", false, std::nullopt},
      {"", false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {"2026-01-01T00:00:00Z", false, base::Instant::fromUnixSeconds(1767225600)},
      {"2026-01-01T00:00:00.5Z", false, base::Instant::fromUnixSeconds(1767225600.5)},
      {"2026-01-01T00:00:00.123456Z", true, base::Instant::fromUnixSeconds(1767225600.123)},
      {"yesterday", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = parseDevinTimestamp(c.text, c.shorten);
    ASSERT_EQ(t.has_value(), c.at.has_value()) << c.text.value_or("(none)");
    if (t) {
      // With one millisecond of tolerance, .123456 passes whether it is read whole or cut to .123.
      EXPECT_NEAR(t->unixSeconds(), c.at->unixSeconds(), 1e-3) << *c.text;
    }
  }
  EXPECT_EQ(normalizeFraction("2025-06-01T10:00:00.123456789Z"), "2025-06-01T10:00:00.123Z");
  EXPECT_EQ(normalizeFraction("2025-06-01T10:00:00.123Z"), std::nullopt);
}

}  // namespace
}  // namespace oskel::engine
