/*
 * Feeds hand-written rollout lines and single values to the decoder and compares the decoded
 * fields. One helper wraps a rate-limits object in a token count event, and another decodes the
 * text and reports a decoding failure, so a test can tell "no reading" from "malformed". Time is
 * passed in as a fixed instant, so no result depends on the machine's clock.
 */
#include "engine/sources/limits/passive_limit_decoder.h"

#include <gtest/gtest.h>

#include "engine/core/limits/limit_identity.h"

namespace oskel::engine {
namespace {

// This is 2027-01-15T08:00:00Z, the same moment as the default timestamp in line(), so by default
// a reading is exactly as old as "now" and not in the future.
const Instant kNow = Instant::fromUnixSeconds(1'800'000'000);

std::string line(const std::string& rateLimits,
                 const std::string& timestamp = "2027-01-15T08:00:00.000Z",
                 const std::string& type = "event_msg") {
  return R"({"timestamp":")" + timestamp + R"(","type":")" + type +
         R"(","payload":{"type":"token_count","info":null,"rate_limits":)" + rateLimits + "}}";
}

// EXPECT_TRUE does not end the function, so the result is tested again before it is dereferenced.
// An empty return without a recorded failure means the line decoded but held no reading.
std::optional<PassiveLimitObservation> decode(const std::string& text, Instant now = kNow) {
  const auto result = PassiveLimitDecoder::codexLine(text, "/home/u/.codex", now);
  EXPECT_TRUE(result.ok()) << text;
  return result.ok() ? *result : std::nullopt;
}

// The three windows come out in the order primary, secondary, individual limit, and the checks by
// index rely on that.
TEST(PassiveLimitDecoder, CodexRateLimits) {
  const auto o = decode(line(
      R"({"limit_id":"codex","plan_type":"plus","primary":{"used_percent":150,"window_minutes":300,"resets_at":1800003600},)"
      R"("secondary":{"used_percent":-1,"window_minutes":0,"resets_at":"2027-02-01T00:00:00Z"},)"
      R"("individual_limit":{"remaining_percent":25},"credits":{"balance":"+1.5e3","unlimited":false}})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->sourceRoot, "/home/u/.codex");
  EXPECT_EQ(o->observedAt, *PassiveLimitDecoder::fastDate("2027-01-15T08:00:00.000Z"));
  // The line names no account, so the identity is built from the client kind and the root alone.
  EXPECT_EQ(o->account.id,
            LimitIdentity::account(ClientKind::codex, "/home/u/.codex", std::nullopt));
  EXPECT_EQ(o->account.binding, AccountBinding::localRootEpoch);
  EXPECT_EQ(o->account.plan->value, "plus");
  ASSERT_EQ(o->account.windows.size(), 3u);
  const auto& primary = o->account.windows[0];
  EXPECT_EQ(primary.label, "Primary");
  // Shares are fractions and are not capped at 1: 150 percent becomes 1.5. Minutes become seconds,
  // so 300 gives 18000.
  EXPECT_EQ(primary.usedShare->value, 1.5);
  EXPECT_EQ(primary.durationSeconds->value, 18000);
  EXPECT_EQ(primary.resetsAt->value, Instant::fromUnixSeconds(1800003600));
  EXPECT_EQ(primary.usedShare->evidence.kind, EvidenceKind::usageLog);
  const auto& secondary = o->account.windows[1];
  // A negative percentage and a zero duration are dropped one by one; the window survives with its
  // reset time, given here as text and not as a number.
  EXPECT_FALSE(secondary.usedShare);
  EXPECT_FALSE(secondary.durationSeconds);
  EXPECT_TRUE(secondary.resetsAt);
  EXPECT_EQ(o->account.windows[2].kind, LimitKind::spend);
  // This window states what remains, so the share is turned round: 25 percent left is 0.75 used.
  EXPECT_EQ(o->account.windows[2].usedShare->value, 0.75);
  // The balance stays the text it was, with its sign and exponent, and is not evaluated.
  EXPECT_EQ(o->account.credits->balance->value, "+1.5e3");
  EXPECT_EQ(o->account.credits->unlimited->value, false);
  EXPECT_FALSE(o->completeWindows);
}

TEST(PassiveLimitDecoder, LinesWithoutAReading) {
  // The words rate_limits occur here only inside a message text, with escaped quotes, and must not
  // count as the field.
  EXPECT_FALSE(decode(
      R"({"type":"event_msg","payload":{"type":"agent_message","text":"\"rate_limits\\\""}})"));
  EXPECT_FALSE(decode(line("{}", "2027-01-15T08:00:00Z", "response_item")));
  EXPECT_FALSE(decode(line("null")));
  // An empty object still gives a reading, unlike null above. A timestamp equal to now is
  // accepted, while one millisecond later counts as the future and gives none.
  EXPECT_TRUE(decode(line("{}", "2027-01-15T08:00:00Z"),
                     *PassiveLimitDecoder::fastDate("2027-01-15T08:00:00Z")));
  EXPECT_FALSE(decode(line("{}", "2027-01-15T08:00:00.001Z"),
                      *PassiveLimitDecoder::fastDate("2027-01-15T08:00:00Z")));
  // A line cut off after the field name is a failure, not merely a line without a reading.
  EXPECT_EQ(
      PassiveLimitDecoder::codexLine(R"({"type":"event_msg","rate_limits":)", "/r", kNow).error(),
      LimitJSON::Failure::malformed);

  // A bucket name with a space is no valid identifier, so "codex" takes its place. A balance given
  // as a number is left out, but the credits entry itself stays.
  const auto fallback = decode(
      line(R"({"limit_id":"has space","secondary":{"used_percent":0},"credits":{"balance":7}})"));
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->account.windows.size(), 1u);
  EXPECT_EQ(fallback->account.windows[0].scope.bucket, "codex");
  EXPECT_EQ(fallback->account.windows[0].label, "Secondary");
  EXPECT_EQ(fallback->account.windows[0].usedShare->value, 0);
  EXPECT_TRUE(fallback->account.credits);
  EXPECT_FALSE(fallback->account.credits->balance);
}

TEST(PassiveLimitDecoder, SharedRules) {
  // 2024 is a leap year and 2023 is not, so the 29th of February passes only here.
  EXPECT_TRUE(PassiveLimitDecoder::fastDate("2024-02-29T23:59:59Z"));
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "1969-12-31T23:59:59Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:00:00.1Z", "2024-01-01T00:00:00+00:00", "2024-01-01 00:00:00Z"})
    EXPECT_FALSE(PassiveLimitDecoder::fastDate(bad)) << bad;
  for (const char* good : {"1", "-2.5", "+1.5e3", "7E-2"})
    EXPECT_TRUE(PassiveLimitDecoder::isDecimalText(good));
  for (const char* bad : {"", "1.", ".5", "1e", "0x1", "1,5", " 1"})
    EXPECT_FALSE(PassiveLimitDecoder::isDecimalText(bad));

  LimitJSON json{R"({"amount_minor":1250,"exponent":2,"currency":"usd"})"};
  const auto money =
      json.decode(LimitJSONSchema::object({{"amount_minor", LimitJSONSchema::scalar()},
                                           {"exponent", LimitJSONSchema::scalar()},
                                           {"currency", LimitJSONSchema::scalar()}}));
  ASSERT_TRUE(money.ok() && *money);
  // The amount stays in minor units next to its exponent: 1250 with exponent 2 stands for 12.50.
  EXPECT_EQ(PassiveLimitDecoder::moneyValue(&**money), (Money{1250, "usd", 2}));
}

}  // namespace
}  // namespace oskel::engine
