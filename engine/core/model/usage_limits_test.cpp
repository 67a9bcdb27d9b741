/*
 * Pins the JSON form of limit accounts and the input and values that must be refused. Good values
 * come from a shared sample account or are built by hand with few fields. Most refusals start from
 * valid data with one thing changed, so a failure can be put down to that change.
 */
#include "engine/core/model/usage_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "engine/core/model/fleet_test_samples.h"
#include "engine/core/model/test_support.h"

namespace oskel::engine {
namespace {

using testing::expectReadError;
using testing::roundTrip;

TEST(UsageLimits, JsonForms) {
  auto account = samples::fullAccount();
  roundTrip(account);

  // Freshness is not set here, yet "stale" appears in the text below because it is the struct's
  // default.
  LimitWindow bare;
  bare.id = WindowID("w");
  bare.kind = LimitKind::session;
  bare.label = "5-hour";
  bare.scope = LimitScope{"five_hour", std::nullopt, std::nullopt};
  EXPECT_EQ(roundTrip(bare),
            R"({"freshness":"stale","id":{"rawValue":"w"},"kind":"session","label":"5-hour",)"
            R"("scope":{"bucket":"five_hour"}})");

  // The last three braces are plan, windows and credits.
  LimitAccount empty{
      AccountID("a"), ClientKind::codex, AccountBinding::unresolved, "Codex", {}, {}, {}};
  EXPECT_NE(roundTrip(empty).find(R"("windows":[])"), std::string::npos);
  EXPECT_EQ(roundTrip(Credits{}), "{}");

  // Evidence counts in equality: the same share observed at another time makes a different
  // account.
  auto laterEvidence = account;
  laterEvidence.windows[0].usedShare->evidence.observedAt = Instant{1};
  EXPECT_NE(account, laterEvidence);
}

TEST(UsageLimits, ReadAndWriteErrors) {
  // The sample's first window must carry a used share, a projection and spend, or the edits below
  // would miss their targets.
  Json window = toJson(samples::fullAccount().windows[0]);
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
  } cases[] = {
      {"kind in other case", [](Json& w) { w["kind"] = "Session"; }},
      {"kind with space", [](Json& w) { w["kind"] = "session "; }},
      {"unknown freshness", [](Json& w) { w["freshness"] = "old"; }},
      {"no scope", [](Json& w) { w.erase("scope"); }},
      {"scope without bucket", [](Json& w) { w["scope"].erase("bucket"); }},
      {"used share as text", [](Json& w) { w["usedShare"]["value"] = "42%"; }},
      {"projection count fraction", [](Json& w) { w["projection"]["observations"] = 2.5; }},
      {"spend without currency", [](Json& w) { w["spendUsed"]["value"].erase("currency"); }},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps edits from adding up.
    Json edited = window;
    c.edit(edited);
    EXPECT_FALSE(base::decodeJsonValue<LimitWindow>(edited).ok()) << c.name;
  }
  // The first text lacks windows; the second has an unlisted binding.
  expectReadError<LimitAccount>(
      R"({"id":{"rawValue":"a"},"client":"codex","binding":"unresolved","displayName":"x"})");
  expectReadError<LimitAccount>(
      R"({"id":{"rawValue":"a"},"client":"codex","binding":"verified","displayName":"x","windows":[]})");

  // JSON has no number for infinity or NaN, so encoding must fail.
  for (double bad :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto a = samples::fullAccount();
    a.windows[0].usedShare->value = bad;
    EXPECT_FALSE(base::encodeJson(a).ok());
    // Starts afresh, so the bad share can't hide a missed bad projection.
    a = samples::fullAccount();
    a.windows[0].projection->usedSharePerSecond = bad;
    EXPECT_FALSE(base::encodeJson(a).ok());
  }
}

}  // namespace
}  // namespace oskel::engine
