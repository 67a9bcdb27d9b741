/*
 * Checks the parsers of Vibe's leases, pointers, manifests and session envelopes against texts
 * made by the shared builders. The usual pattern starts from a text that parses, changes one
 * detail and expects a refusal, so the changed detail is what decides. A manifest is parsed
 * together with a pointer parsed earlier, because the two records have to agree.
 */
#include "engine/sources/vibe/vibe_session_records.h"

#include <gtest/gtest.h>

#include "engine/sources/vibe/vibe_test_support.h"

namespace oskel::engine {
namespace {

using namespace vibe_testing;

TEST(VibeLease, ParseEdges) {
  const std::string good = lease("s1", 4242, "2025-01-31T12:34:56.789Z");
  ASSERT_TRUE(VibeLease::parse(good, "s1"));
  EXPECT_EQ(VibeLease::parse(good, "s1")->pid, 4242);
  EXPECT_TRUE(VibeLease::parse(good.substr(0, good.size() - 1), "s1"));  // no final line feed
  EXPECT_FALSE(VibeLease::parse(good + "\n", "s1"));                     // two line feeds
  EXPECT_FALSE(VibeLease::parse(good, "s2"));
  // The part of `bad` before its colon finds the member in the good lease, and the text up to the
  // next comma or brace is swapped out. With "process_id":0 the member "process_id":4242 is
  // replaced and the rest stays valid.
  for (const char* bad : {R"("lease_version":2)", R"("process_id":0)", R"("process_id":2147483647)",
                          R"("process_id":12.5)"}) {
    std::string text = good;
    const std::string key = std::string(bad).substr(0, std::string(bad).find(':'));
    const std::size_t at = text.find(key);
    const std::size_t end = text.find_first_of(",}", at);
    text.replace(at, end - at, bad);
    EXPECT_FALSE(VibeLease::parse(text, "s1")) << bad;
  }
  // Exactly 4096 bytes is read, 4097 is not.
  std::string padded = good.substr(0, good.size() - 2) + R"(,"pad":")";
  // The cut above took off the closing brace and the line feed. The 3 held back here are the
  // quote, brace and line feed that end the text, which brings it to 4096 bytes.
  padded += std::string(4096 - padded.size() - 3, 'x') + "\"}\n";
  ASSERT_EQ(padded.size(), 4096u);
  EXPECT_TRUE(VibeLease::parse(padded, "s1"));
  // Inserting 3 bytes from the end lands inside the pad string, so the JSON stays well formed and
  // the length alone changes.
  padded.insert(padded.size() - 3, "x");
  EXPECT_FALSE(VibeLease::parse(padded, "s1"));
}

TEST(VibeLease, Timestamps) {
  // One second and 2 milliseconds after the epoch is 1000 + 2 = 1002.
  EXPECT_EQ(VibeLease::timestampMs("1970-01-01T00:00:01.002Z"), 1002);
  EXPECT_TRUE(VibeLease::timestampMs("2024-02-29T00:00:00.000Z"));
  EXPECT_FALSE(VibeLease::timestampMs("2025-02-29T00:00:00.000Z"));
  EXPECT_FALSE(VibeLease::timestampMs("2025-04-31T00:00:00.000Z"));
  // The form is fixed: the milliseconds and a final Z are both required, so an equal offset of
  // +00:00 is refused too.
  EXPECT_FALSE(VibeLease::timestampMs("2025-01-31T12:34:56Z"));
  EXPECT_FALSE(VibeLease::timestampMs("2025-01-31T12:34:56.789+00:00"));
}

TEST(VibeLease, BindsOnlyItsOwnRunningProcess) {
  const base::Instant now = base::Instant::fromUnixMillis(1'000'000);
  const ProcessIdentity holder{7, base::Instant::fromUnixMillis(500'000)};
  // With now at 1,000,000 and the process started at 500,000, a lease may lie 1,999 ms in the
  // future but not 2,001. One taken 1 ms before the process started belongs to an earlier holder
  // of the pid, while the start instant itself binds.
  const std::pair<std::int64_t, bool> cases[] = {
      {1'001'999, true}, {1'002'001, false}, {499'999, false}, {500'000, true}};
  for (const auto& [acquired, binds] : cases) {
    EXPECT_EQ((VibeLease{"s", 7, acquired}.binds(holder, now)), binds) << acquired;
  }
  // The time is inside the range here, so the differing pid alone stops the binding.
  EXPECT_FALSE((VibeLease{"s", 8, 600'000}.binds(holder, now)));
  EXPECT_FALSE(VibeLease::isSessionID("a.b"));
  EXPECT_FALSE(VibeLease::isSessionID("-a"));
  EXPECT_TRUE(VibeLease::isSessionID("a_b-9"));
}

TEST(VibePointerAndManifest, Edges) {
  const std::string p = pointer("s", "0000000000000007", 4);
  ASSERT_TRUE(VibeCurrentPointer::parse(p, "s"));
  // Unlike a lease, a pointer without its final line feed is refused.
  EXPECT_FALSE(VibeCurrentPointer::parse(p.substr(0, p.size() - 1), "s"));
  std::string minor7 = p;
  // The text ":8," occurs once in the built pointer, as the minor format number. 7 is refused and
  // 12 accepted, so newer minors pass.
  minor7.replace(minor7.find(":8,"), 3, ":7,");
  EXPECT_FALSE(VibeCurrentPointer::parse(minor7, "s"));
  std::string minor12 = p;
  minor12.replace(minor12.find(":8,"), 3, ":12,");
  EXPECT_TRUE(VibeCurrentPointer::parse(minor12, "s"));
  // A generation of 15 digits is too short, and the next one has 16 characters but holds a letter.
  EXPECT_FALSE(VibeCurrentPointer::parse(pointer("s", "000000000000007", 4), "s"));
  EXPECT_FALSE(VibeCurrentPointer::parse(pointer("s", "00000000000000a7", 4), "s"));

  const VibeCurrentPointer ptr = *VibeCurrentPointer::parse(p, "s");
  const std::string m = manifest("s", "0000000000000007", 4);
  const std::optional<VibeManifest> parsed = VibeManifest::parse(m, "s", ptr);
  ASSERT_TRUE(parsed);
  // The snapshot ends at sequence 4, so the journal is named after 4 + 1 = 5.
  EXPECT_EQ(parsed->journalPath, "journal/0000000000000005.jsonl");
  std::string shortPath = m;
  shortPath.replace(shortPath.find("0000000000000005.jsonl"), 22, "5.jsonl");
  EXPECT_FALSE(VibeManifest::parse(shortPath, "s", ptr));
  std::string wrongFirst = m;
  wrongFirst.replace(wrongFirst.find("\"first_sequence\":5"), 18, "\"first_sequence\":6");
  EXPECT_FALSE(VibeManifest::parse(wrongFirst, "s", ptr));
  std::string escaping = m;
  escaping.replace(escaping.find("projection.json"), 15, "../x.json");
  EXPECT_FALSE(VibeManifest::parse(escaping, "s", ptr));
}

TEST(VibeEnvelope, Edges) {
  auto parse = [](const std::string& text) {
    return VibeEnvelope::parse(text, ByteRange{0, text.size()});
  };
  const std::optional<VibeEnvelope> running =
      parse(envelope("running", "T", "in_progress", 1, 2, 3));
  ASSERT_TRUE(running);
  EXPECT_EQ(running->activeTurnID, "T");
  EXPECT_EQ(running->tokens, (VibeTokens{1, 2, 3}));
  EXPECT_EQ(running->turn->completedMs, std::nullopt);
  EXPECT_TRUE(parse(envelope("idle", "T", "completed", 1, 2, 3, 5, 9)));

  // Stops where the status object begins, so each tail supplies that object and then closes the
  // session and the root.
  const std::string head = R"({"format":"harness.public-session-state/v1","session":{"status":)";
  EXPECT_FALSE(parse(head + R"({"type":"running"}}})"));
  // The accepted text below also has an idle status with an active turn id, so the empty
  // token_usage object is what fails here. A null one means no counts.
  EXPECT_FALSE(parse(head + R"({"type":"idle","active_turn_id":"x"},"token_usage":{}}})"));
  const std::optional<VibeEnvelope> idle =
      parse(head + R"({"type":"idle","active_turn_id":"x","new":1},"token_usage":null}})");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->activeTurnID, std::nullopt);
  EXPECT_EQ(idle->tokens, std::nullopt);

  // Closes status and session, leaving latest_turn beside session at the root. The cases below tie
  // the turn's status to completed_at: an open turn must not have a time, a completed one must.
  const std::string idleHead = head + R"({"type":"idle"}},"latest_turn":)";
  EXPECT_TRUE(
      parse(idleHead + R"({"id":"t","status":"in_progress","started_at":1,"completed_at":null}})"));
  EXPECT_FALSE(
      parse(idleHead + R"({"id":"t","status":"in_progress","started_at":1,"completed_at":2}})"));
  EXPECT_FALSE(parse(idleHead + R"({"id":"t","status":"completed","started_at":1}})"));
  EXPECT_FALSE(parse(idleHead + R"("t"})"));
}

}  // namespace
}  // namespace oskel::engine
