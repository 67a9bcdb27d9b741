#include "engine/core/tokens/token_usage_timestamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace oskel::engine {
namespace {

double unixOf(std::string_view text) {
  auto t = TokenUsageTimestamp::parseNativeRFC3339(text);
  return t ? t->unixSeconds() : std::nan("");
}

TEST(TokenUsageTimestamp, StrictParserReadsFieldsFractionAndZone) {
  struct Case {
    const char* text;
    double unix;
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", 1735787045.0},
      {"2025-01-02T03:04:05.678Z", 1735787045.678},
      {"2025-01-02T03:04:05.6Z", 1735787045.6},
      {"2025-01-02T03:04:05.123456789Z", 1735787045.123},  // only milliseconds are kept
      {"2025-01-02T11:04:05+08:00", 1735787045.0},
      {"2025-01-01T22:34:05.5-04:30", 1735787045.5},
      {"2000-02-29T00:00:00Z", 951782400.0},
      {"2024-02-29T00:00:00Z", 1709164800.0},
      {"1900-01-01T00:00:00Z", -2208988800.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(unixOf(c.text), c.unix, 1e-6);
  }
}

TEST(TokenUsageTimestamp, StrictParserRefusesWhatTheGeneralOneMayTake) {
  const char* refused[] = {
      "2025-01-02T03:04:05.1234567890Z",  // ten fraction digits
      "2025-01-02t03:04:05Z",             // lower-case t
      "2025-01-02T03:04:05z",             // lower-case z
      "2025-01-02T03:04:05",              // no zone
      "2025-01-02 03:04:05Z",             // space for T
      "1899-12-31T23:59:59Z",             // before 1900
      "2025-02-30T00:00:00Z",             // 30 February
      "1900-02-29T00:00:00Z",             // not a leap year
      "2023-02-29T00:00:00Z",
      "2025-01-02T03:04:60Z",  // second 60
      "2025-01-02T24:00:00Z",
      "2025-01-02T03:04:05+24:00",
      "2025-01-02T03:04:05+08:60",
      "2025-01-02T03:04:05+0800",
      "2025-01-02T03:04:05.Z",  // point without digits
      "2025-01-02T03:04:05ZZ",  // Z not last
      "2025-01-02T03:04:05Z ",  // trailing blank
      "2025-1-02T03:04:05Z",    // short month
      "2025-01-02T03:04:05+08:00:00",
      "",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TokenUsageTimestamp::parseNativeRFC3339(text));
  }
  // The general parser still reads the forms the strict one leaves to it.
  EXPECT_TRUE(TokenUsageTimestamp::parseHistoricalISO("2025-01-02t03:04:05z"));
  EXPECT_TRUE(TokenUsageTimestamp::parseHistoricalISO("2025-01-02T03:04:05.678Z"));
  EXPECT_TRUE(TokenUsageTimestamp::parseHistoricalISO("2025-01-02T03:04:05+08:00"));
  EXPECT_FALSE(TokenUsageTimestamp::parseHistoricalISO("yesterday"));
}

}  // namespace
}  // namespace oskel::engine
