/*
 * Checks which refusal each kind of damaged record gets, which optional values are dropped, and
 * how keys are built. The tests start from a valid JSON record supplied by the support header,
 * edit single members and decode it against a fixed time. Small helpers reduce the result to
 * either the refusal or the accepted record.
 */
#include "engine/sources/observed/observed_run_record.h"

#include <gtest/gtest.h>

#include "engine/sources/observed/observed_test_support.h"

namespace oskel::engine {
namespace {

using namespace observed_testing;
using R = ObservedRunRejection;
using Record = ObservedRunRecord;

// 2025-06-15T15:06:40Z. A fixed time lets the limits of the 60-second allowance be tested exactly.
const base::Instant kNow = base::Instant::fromUnixSeconds(1'750'000'000);

// Serialises first, so the cases pass through the real parser and not just the member checks.
ObservedRunCodec::Result decode(const base::Json& j) {
  return ObservedRunCodec::decode(j.dump(), kNow);
}

// An empty result means the record was accepted, which is how the table below expresses success.
std::optional<R> rejection(const base::Json& j) {
  const auto r = decode(j);
  if (const R* rej = std::get_if<R>(&r)) return *rej;
  return std::nullopt;
}

// The expectation does not stop the test, so a refused record is replaced by a default one instead
// of letting std::get throw.
Record accepted(const base::Json& j) {
  const auto r = decode(j);
  EXPECT_TRUE(std::holds_alternative<Record>(r)) << j.dump();
  return std::holds_alternative<Record>(r) ? std::get<Record>(r) : Record{};
}

// Most cases damage one member. "no run, bad phase" damages two and expects missingField, which
// pins the order: identifiers are checked before the phase.
TEST(ObservedRunCodec, RejectionsInStepOrder) {
  const base::Json good = record("opencode", "r1", 3, kNow);
  struct Case {
    const char* what;
    std::function<void(base::Json&)> edit;
    std::optional<R> expected;
  };
  const Case cases[] = {
      {"valid", [](base::Json&) {}, std::nullopt},
      {"schema 2", [](base::Json& j) { j["schemaVersion"] = 2; }, R::wrongSchema},
      {"no schema", [](base::Json& j) { j.erase("schemaVersion"); }, R::wrongSchema},
      {"OpenCode", [](base::Json& j) { j["source"] = "OpenCode"; }, R::unknownSource},
      {"blank run", [](base::Json& j) { j["runID"] = "   "; }, R::missingField},
      {"no run, bad phase",
       [](base::Json& j) {
         j.erase("runID");
         j["phase"] = "paused";
       },
       R::missingField},
      {"owner 0", [](base::Json& j) { j["ownerPID"] = 0; }, R::badOwner},
      {"owner 2^31", [](base::Json& j) { j["ownerPID"] = 2147483648LL; }, R::badOwner},
      {"no owner", [](base::Json& j) { j.erase("ownerPID"); }, R::badOwner},
      {"devin owner 0",
       [](base::Json& j) {
         // Devin may leave the owner out, but a stated 0 still fails the range check.
         j["source"] = "devin";
         j["ownerPID"] = 0;
       },
       R::badOwner},
      {"devin no owner",
       [](base::Json& j) {
         j["source"] = "devin";
         j.erase("ownerPID");
       },
       std::nullopt},
      {"sequence -1", [](base::Json& j) { j["sequence"] = -1; }, R::badSequence},
      {"sequence text", [](base::Json& j) { j["sequence"] = "5"; }, R::undecodable},
      {"phase", [](base::Json& j) { j["phase"] = "Running"; }, R::badPhase},
      {"observedAt date", [](base::Json& j) { j["observedAt"] = "2025-06-15"; }, R::missingField},
      {"observedAt +60 s", [](base::Json& j) { j["observedAt"] = rfc3339(kNow + 60); },
       std::nullopt},
      {"observedAt +60.5 s", [](base::Json& j) { j["observedAt"] = rfc3339(kNow + 60.5); },
       R::futureObservedAt},
      {"optional of wrong type", [](base::Json& j) { j["title"] = 5; }, R::undecodable},
      {"fraction", [](base::Json& j) { j["sequence"] = 1.5; }, R::undecodable},
      {"usage count as text",
       [](base::Json& j) {
         // Shows that the type check reaches inside usage: the text "1" is not accepted as a
         // number.
         j["usage"] = {{"input", "1"}, {"isComplete", true}};
       },
       R::undecodable},
      {"text over 4 KiB", [](base::Json& j) { j["runID"] = std::string(4097, 'r'); },
       R::undecodable},
      {"null counts as absent", [](base::Json& j) { j["title"] = nullptr; }, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case edits its own copy, so no change carries over to the next.
    base::Json j = good;
    c.edit(j);
    EXPECT_EQ(rejection(j), c.expected) << c.what;
  }
}

TEST(ObservedRunCodec, HostileBytes) {
  // 100,000 nested arrays far exceed the depth limit of 16 and must come back as an ordinary
  // refusal rather than exhaust the stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(ObservedRunCodec::decode(deep, kNow), ObservedRunCodec::Result(R::undecodable));
  base::Json j = record("pipeline", "r", 1, kNow);
  j["title"] = "caf\xC3";
  // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. With valid text, the absent
  // source would give unknownSource, so undecodable shows that the bytes themselves were refused.
  std::string bytes = R"({"schemaVersion":1,"title":"caf)" + std::string("\xC3\x28") + R"("})";
  EXPECT_EQ(ObservedRunCodec::decode(bytes, kNow), ObservedRunCodec::Result(R::undecodable));
  EXPECT_EQ(ObservedRunCodec::decode("[1]", kNow), ObservedRunCodec::Result(R::undecodable));
  EXPECT_EQ(ObservedRunCodec::decode("", kNow), ObservedRunCodec::Result(R::undecodable));
}

TEST(ObservedRunCodec, OptionalFields) {
  base::Json j = record("pipeline", "  r1  ", 3, kNow - 10);
  // This is `kNow` + 51: within the allowance against the clock, yet 61 seconds after observedAt,
  // so only the second comparison drops it.
  j["startedAt"] = rfc3339(kNow - 10 + 61);  // more than 60 s after observedAt
  j["endedAt"] = rfc3339(kNow - 20);         // read only for a finished run
  j["outcome"] = "exploded";
  j["model"] = {{"providerID", " "}, {"modelID", ""}};
  j["usage"] = {{"input", 5}, {"output", 7}};  // no isComplete
  j["projectPath"] = "relative/folder";
  j["activity"] = "editing";
  j["ownerStartedAt"] = "2025-06-15T10:00:00+02:00";
  Record r = accepted(j);
  EXPECT_EQ(r.runID, "r1");
  // The middle part equals rootHash("abc") from the Hashes test, and the run id appears without
  // its surrounding spaces.
  EXPECT_EQ(r.runKey(), "pipeline|e71fa2190541574b|r1");
  EXPECT_EQ(r.rowID(), "observed:pipeline:e71fa2190541574b:r1");
  EXPECT_FALSE(r.startedAt);
  EXPECT_FALSE(r.endedAt);
  EXPECT_FALSE(r.outcome);
  EXPECT_FALSE(r.model);
  EXPECT_FALSE(r.usage);
  EXPECT_FALSE(r.usageComplete);
  EXPECT_FALSE(r.projectPath);
  EXPECT_EQ(r.activity, AgentOperationKind::editing);
  // 10:00 at +02:00 is 08:00 UTC, so the offset has to be applied.
  EXPECT_EQ(r.ownerStartedAt, base::Instant::fromUnixSeconds(1'749'974'400));

  // Continues with the same JSON, so members not set again keep their earlier values.
  j["phase"] = "finished";
  // 120 seconds ahead exceeds the allowance, so the end falls back to observedAt, `kNow` - 10.
  j["endedAt"] = rfc3339(kNow + 120);
  j["model"] = {{"modelID", "m"}};
  // The flag alone is enough for usage to exist, with every count empty.
  j["usage"] = {{"isComplete", true}};
  j["projectPath"] = "/work/project";
  r = accepted(j);
  EXPECT_EQ(r.endedAt, r.observedAt);
  EXPECT_EQ(r.model, (TokenModelKey{std::nullopt, "m"}));
  EXPECT_EQ(r.usage, RecordedTokens{});
  EXPECT_TRUE(r.usageComplete);
  EXPECT_EQ(r.projectPath, "/work/project");

  // The negative output takes the valid input down with it, while the record itself is still
  // accepted.
  j["usage"] = {{"input", 5}, {"output", -1}, {"isComplete", true}};
  j["projectPath"] = "/work/\xE2\x80\xAEproject";  // a right-to-left override
  r = accepted(j);
  EXPECT_FALSE(r.usage);
  EXPECT_FALSE(r.projectPath);
}

TEST(ObservedRunKey, Hashes) {
  EXPECT_EQ(ObservedRunKey::rootHash(""), "cbf29ce484222325");
  EXPECT_EQ(ObservedRunKey::rootHash("abc"), "e71fa2190541574b");
  // The key is only prefixed, not parsed, so "abc" need not be a real hash.
  EXPECT_EQ(ObservedRunKey::historyID("pipeline|abc|7"), "observed|pipeline|abc|7");
}

}  // namespace
}  // namespace oskel::engine
