/*
 * Covers cleaning, root keys, the parsing of row and history identifiers, the use of observed
 * facts, and the JSON forms. Identifier parsing is driven by a table, whereas the observed-facts
 * test changes a single row step by step, so its checks depend on the changes made above them.
 */
#include "engine/core/frames/kept_run_session.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace oskel::engine {
namespace {

TEST(KeptRunSession, Clean) {
  EXPECT_EQ(KeptRunSession::clean(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(KeptRunSession::clean("Ab-9_x.y"), "Ab-9_x.y");
  // One character over the limit, a space, a slash, an empty text, and a letter whose two UTF-8
  // bytes both fall outside the allowed ASCII set.
  for (std::string bad : {std::string(257, 'a'), std::string("a b"), std::string("a/b"),
                          std::string(""), std::string("caf\xC3\xA9")}) {
    EXPECT_EQ(KeptRunSession::clean(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(KeptRunSession::clean(std::nullopt), std::nullopt);
}

TEST(KeptRunSession, RootKeys) {
  // An empty root is still hashed and has a key; only an absent root has none.
  EXPECT_EQ(KeptRunSession::rootKeyOf(""), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(KeptRunSession::rootKeyOf(std::nullopt), std::nullopt);
  EXPECT_EQ(KeptRunSession::rootKeyOf("/a/B"), KeptRunSession::rootKeyOf("/a/B"));
  // The path is hashed as written, so a difference in case makes a different root.
  EXPECT_NE(KeptRunSession::rootKeyOf("/a/B"), KeptRunSession::rootKeyOf("/a/b"));
  EXPECT_TRUE(KeptRunSession::rootsCompatible(std::nullopt, "x"));
  EXPECT_TRUE(KeptRunSession::rootsCompatible("x", "x"));
  EXPECT_FALSE(KeptRunSession::rootsCompatible("x", "y"));
}

TEST(KeptRunSession, FromRowAndHistoryIDs) {
  struct Case {
    const char* id;
    AgentKind kind;
    std::optional<std::string> session;
  };
  const Case cases[] = {
      {"claude:sess:abc-1", AgentKind::claude, "abc-1"},
      {"claude:sess:pid-42", AgentKind::claude, std::nullopt},
      {"claude:sess:abc-1", AgentKind::codex, std::nullopt},
      {"codex:0199-aa", AgentKind::codex, "0199-aa"},
      {"devin:session:s1@host", AgentKind::devin, "s1"},
      {"devin:session:@s1", AgentKind::devin, "s1"},
      {"devin:session:@", AgentKind::devin, std::nullopt},
      {"opencode:session:ses_1", AgentKind::opencode, "ses_1"},
      {"opencode:session:a b", AgentKind::opencode, std::nullopt},
      {"gemini:x", AgentKind::gemini, std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = KeptRunSession::ofRowID(c.id, c.kind);
    EXPECT_EQ(s ? std::optional<std::string>(s->sessionID) : std::nullopt, c.session) << c.id;
    // An identifier carries no source root, so a session parsed from one never has a root key.
    if (s) {
      EXPECT_FALSE(s->rootKey);
    }
  }
  EXPECT_EQ(KeptRunSession::ofHistoryID("codex:abc|4242:1|task|1700", AgentKind::codex),
            (KeptRunSession{"abc", std::nullopt}));
  EXPECT_EQ(KeptRunSession::ofHistoryID("observed|codex:abc", AgentKind::codex), std::nullopt);
  // Without a bar this is a plain row identifier, which is refused here although ofRowID would
  // accept it.
  EXPECT_EQ(KeptRunSession::ofHistoryID("codex:abc", AgentKind::codex), std::nullopt);
}

TEST(KeptRunSession, FromRowsWithObservedFacts) {
  AgentRow row;
  row.id = "pipeline:run";
  row.kind = AgentKind::pipeline;
  row.observed = ObservedRunFacts{};
  row.observed->sourceRoot = "/runs";
  AgentExecution e;
  e.taskID = "task-7";
  row.execution = e;
  // No session is set yet, so the execution's task names the run, and the source root supplies the
  // key.
  EXPECT_EQ(KeptRunSession::of(row),
            (KeptRunSession{"task-7", KeptRunSession::rootKeyOf("/runs")}));
  // The slash fails cleaning, and the usable "task-7" is not tried instead.
  row.observed->sessionID = "s/1";
  EXPECT_EQ(KeptRunSession::of(row), std::nullopt);
  row.kind = AgentKind::devin;
  row.observed->sessionID = "d1";
  // The row still has its source root, but only the pipeline kind turns it into a key.
  EXPECT_EQ(KeptRunSession::of(row), (KeptRunSession{"d1", std::nullopt}));
  row.kind = AgentKind::claude;
  // With observed facts present a claude row gives none; once they are reset, its identifier is
  // parsed again.
  EXPECT_EQ(KeptRunSession::of(row), std::nullopt);
  row.observed.reset();
  row.id = "claude:sess:c1";
  EXPECT_EQ(KeptRunSession::of(row), (KeptRunSession{"c1", std::nullopt}));

  // Equal session names under different roots are separate entries, as the key takes part in
  // equality.
  std::unordered_set<KeptRunSession> set{{"a", std::nullopt}, {"a", "k"}};
  EXPECT_EQ(set.size(), 2u);
}

TEST(SessionHistoryPolicy, RetentionAndCoding) {
  EXPECT_EQ(SessionHistoryPolicy(0).retentionDays, 1);
  EXPECT_EQ(SessionHistoryPolicy(30).retentionDays, 30);
  // Decoding keeps the 0 that the constructor would have raised to 1.
  auto decoded = base::decodeJson<SessionHistoryPolicy>(R"({"retentionDays":0})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->retentionDays, 0);
  EXPECT_FALSE(decoded->clearedAt);
  SessionHistoryPolicy p(7, Instant::fromReferenceSeconds(100));
  EXPECT_EQ(toJson(p).dump(), R"({"retentionDays":7,"clearedAt":100.0})");
  // Each type has one required field, and decoding fails without it even when the optional one is
  // there.
  EXPECT_FALSE(base::decodeJson<SessionHistoryPolicy>(R"({"clearedAt":1})"));
  EXPECT_FALSE(base::decodeJson<KeptRunSession>(R"({"rootKey":"x"})"));
  EXPECT_EQ(toJson(KeptRunSession{"s", std::nullopt}).dump(), R"({"sessionID":"s"})");
}

}  // namespace
}  // namespace oskel::engine
