/*
 * Feeds hand-built state documents to PassiveLimitDecoder::claudeState and checks the observation
 * that comes back. state and cacheOf paste JSON fragments together, decodeState decodes the text
 * at one fixed instant, and windowsOf narrows the result to its windows. The first test settles
 * which account the cached figures belong to and when they count as fresh evidence. The second
 * checks which windows come out, in what order, and which of several overlapping members wins.
 */
#include <gtest/gtest.h>

#include "engine/core/limits/limit_identity.h"
#include "engine/sources/limits/passive_limit_decoder.h"

namespace oskel::engine {
namespace {

// This is 2027-01-15T08:00:00Z. The default fetch time in cacheOf lies ten seconds before it.
const Instant kStateReadAt = Instant::fromUnixMillis(1'800'000'000'000);
const std::string kLowercaseUuid = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// An empty argument leaves its member out altogether, and the comma appears only when both members
// are present, so each combination is valid JSON.
std::string state(const std::string& oauth, const std::string& cache) {
  std::string s = "{";
  if (!oauth.empty()) s += R"("oauthAccount":)" + oauth;
  if (!oauth.empty() && !cache.empty()) s += ",";
  if (!cache.empty()) s += R"("cachedUsageUtilization":)" + cache;
  return s + "}";
}

// uuidMember must be empty or end with its own comma. fetched is pasted in raw, so a textual time
// has to bring its own quotes.
std::string cacheOf(const std::string& uuidMember, const std::string& utilization,
                    const std::string& fetched = "1799999990000") {
  return "{" + uuidMember + R"("fetchedAtMs":)" + fetched + R"(,"utilization":)" + utilization +
         "}";
}

// A decode failure already fails the test here, so in a passing run an empty result means the text
// decoded well but gave no observation.
std::optional<PassiveLimitObservation> decodeState(const std::string& text) {
  const auto result = PassiveLimitDecoder::claudeState(text, "/home/u/.claude", kStateReadAt);
  EXPECT_TRUE(result.ok()) << text;
  return result.ok() ? *result : std::nullopt;
}

TEST(ClaudeLimitStateDecoder, WhoseFiguresTheyAre) {
  std::string upper = kLowercaseUuid;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string signedIn = R"({"accountUuid":")" + kLowercaseUuid + R"("})";
  // With someone signed in, a cache that is missing invalidates the account. With nobody readable
  // signed in, the binding falls back to the local root, and an untagged cache is accepted only if
  // no sign-in is recorded at all.
  const struct {
    const char* name;
    std::string text;
    bool invalidates;
    AccountBinding binding;
  } cases[] = {
      {"same account in two spellings",
       state(signedIn, cacheOf(R"("accountUuid":")" + upper + "\",", "{}")), false,
       AccountBinding::verifiedAccount},
      {"signed in, no cache", state(signedIn, ""), true, AccountBinding::verifiedAccount},
      {"nobody signed in, untagged cache", state("", cacheOf("", "{}")), false,
       AccountBinding::localRootEpoch},
      {"nobody signed in, tagged cache",
       state("", cacheOf(R"("accountUuid":")" + kLowercaseUuid + "\",", "{}")), true,
       AccountBinding::localRootEpoch},
      {"unreadable signed-in id", state(R"({"accountUuid":"nope"})", cacheOf("", "{}")), true,
       AccountBinding::localRootEpoch},
  };
  for (const auto& c : cases) {
    const auto o = decodeState(c.text);
    ASSERT_TRUE(o) << c.name;
    EXPECT_EQ(o->invalidatesAccount, c.invalidates) << c.name;
    EXPECT_EQ(o->account.binding, c.binding) << c.name;
    EXPECT_TRUE(o->completeWindows) << c.name;
    // An invalidating observation is dated by the read, not by the cache's fetch time, and carries
    // no windows.
    if (c.invalidates) {
      EXPECT_EQ(o->observedAt, kStateReadAt) << c.name;
      EXPECT_TRUE(o->account.windows.empty()) << c.name;
    }
  }
  // One millisecond past the read instant is enough to discard the cache.
  EXPECT_FALSE(decodeState(state("", cacheOf("", "{}", "1800000000001"))));  // fetched after now
  EXPECT_TRUE(decodeState(state("", cacheOf("", "{}", "\"2027-01-15T07:59:00.000Z\""))));
  EXPECT_FALSE(decodeState(state("", R"({"fetchedAtMs":1799999990000})")));  // no utilization
}

// A missing observation and one without windows both come back as an empty vector.
std::vector<LimitWindow> windowsOf(const std::string& utilization) {
  const auto o = decodeState(state("", cacheOf("", utilization)));
  return o ? o->account.windows : std::vector<LimitWindow>{};
}

TEST(ClaudeLimitStateDecoder, Windows) {
  // The entries in limits come first and win over older members. five_hour and seven_day_opus,
  // both at 99, and the opus entry of model_scoped add no window because limits already covers
  // them, while sonnet and haiku do. The kind with a space in it is dropped without spoiling its
  // neighbours.
  auto ws = windowsOf(
      R"({"limits":[{"kind":"session","percent":40,"resets_at":1800010000},)"
      R"({"kind":"weekly_all","group":"has space","id":"w1","percent":10},)"
      R"({"kind":"weekly_scoped","scope":{"model":{"id":"opus"}},"percent":80,"is_active":true},)"
      R"({"kind":"burst","percent":5},{"kind":"bad kind"}],)"
      R"("five_hour":{"utilization":99},"seven_day_opus":{"utilization":99},"seven_day_sonnet":{"utilization":20},)"
      R"("model_scoped":[{"model_id":"opus","utilization":1},{"model_id":"haiku","utilization":2}],)"
      R"("spend":{"used":{"amount_minor":500,"currency":"USD","exponent":2},"limit":{"amount_minor":2000,"currency":"USD","exponent":2}},)"
      R"("extra_usage":{"is_enabled":false,"utilization":3}})");
  std::vector<std::string> labels;
  for (const auto& w : ws)
    labels.push_back(w.label + "/" + w.scope.bucket + "/" + w.scope.modelID.value_or(""));
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                "5-hour/session/", "Weekly/weekly_all/", "Weekly scoped/weekly_scoped/opus",
                "Other limit/burst/", "Weekly/weekly_scoped/sonnet",
                "Weekly scoped/weekly_scoped/haiku", "Spend/spend/", "Extra usage/extra_usage/"}));
  // The indexes follow the label order above: 0 is the session window, whose five hours are 18000
  // seconds.
  EXPECT_EQ(ws[0].durationSeconds->value, 18000);
  EXPECT_FALSE(ws[3].durationSeconds);
  EXPECT_EQ(ws[2].isActive->value, true);
  // 500 used of a 2000 cap gives 0.25.
  EXPECT_EQ(ws[6].usedShare->value, 0.25);
  EXPECT_EQ(ws[6].spendCap->value, (Money{2000, "USD", 2}));
  EXPECT_EQ(ws[7].isActive->value, false);
  EXPECT_EQ(ws[0].usedShare->evidence.kind, EvidenceKind::nativeLimitCache);

  // A session entry scoped to a model leaves the older 5-hour member in place.
  EXPECT_EQ(
      windowsOf(R"({"limits":[{"kind":"session","scope":{"model":{"id":"m"}}}],"five_hour":{}})")
          .size(),
      2u);
  EXPECT_TRUE(windowsOf(R"({"limits":[]})").empty());
  // Here no limits entry covers opus, so two older members claim the same model and the whole
  // document is refused.
  EXPECT_EQ(
      PassiveLimitDecoder::claudeState(
          state("", cacheOf("", R"({"seven_day_opus":{},"model_scoped":[{"model_id":"opus"}]})")),
          "/r", kStateReadAt)
          .error(),
      LimitJSON::Failure::malformed);
}

}  // namespace
}  // namespace oskel::engine
