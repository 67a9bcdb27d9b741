/*
 * Packs a time and its basis into one 64-bit word and unpacks them again, and supplies the two day
 * helpers of the index. The day number picks the bucket a timed record is filed in, and the
 * overlap rule decides whether records known only by a day key belong to an interval.
 */
#include "engine/core/tokens/usage_clock_index.h"

#include "engine/core/tokens/token_interval_builder.h"

namespace oskel::engine {
namespace {

// The packing order of the bases, which is not their declared order.
constexpr OutputTimestampBasis kPackOrder[] = {
    OutputTimestampBasis::tokenCountEvent,
    OutputTimestampBasis::bareUsageEvent,
    OutputTimestampBasis::lastAcceptedTokenEventFallback,
    OutputTimestampBasis::assistantMessage,
    OutputTimestampBasis::responseMetrics,
    OutputTimestampBasis::nodeCreatedFallback,
    OutputTimestampBasis::messageCreated,
    OutputTimestampBasis::messageUpdatedFallback,
    OutputTimestampBasis::messageCreatedColumnFallback,
    OutputTimestampBasis::cachedEventBasisUnavailable,
};

// The low 8 bits hold the code, which leaves 56 signed bits for the milliseconds.
constexpr double kLimitMillis = 36028797018963968.0;  // 2^55

}  // namespace

// The code is the position in the table plus one, so reordering the table changes what already
// packed values mean.
int UsageRecordClock::basisCode(OutputTimestampBasis basis) {
  for (int i = 0; i < 10; ++i) {
    if (kPackOrder[i] == basis) return i + 1;
  }
  return 255;
}

std::int64_t UsageRecordClock::pack(std::optional<Instant> at,
                                    std::optional<OutputTimestampBasis> basis) {
  const std::uint64_t code = basis ? static_cast<std::uint64_t>(basisCode(*basis)) : 255;
  // The first basis without a time gives (1 << 8) | 254 = 510. The marker 254 is no basis code, so
  // it cannot be confused with a timed value.
  if (!at) return basis ? static_cast<std::int64_t>((code << 8) | 254) : 0;
  const double ms = std::round(at->unixSeconds() * 1000.0);  // halves away from zero
  if (!std::isfinite(ms) || std::fabs(ms) >= kLimitMillis) return 0;
  // Shifted as an unsigned word: a negative count keeps its two's-complement bits.
  const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(ms));
  // 1.5 seconds with code 1 gives 1500 * 256 + 1 = 384001. The code is never 0, so even the time 0
  // packs to a nonzero word.
  return static_cast<std::int64_t>((bits << 8) | code);
}

std::optional<Instant> UsageRecordClock::unpackedInstant(std::int64_t packed) {
  if (packed == 0 || (packed & 0xFF) == 254) return std::nullopt;
  const std::int64_t ms = packed >> 8;  // arithmetic shift keeps the sign
  return Instant::fromUnixSeconds(static_cast<double>(ms) / 1000.0);
}

std::optional<OutputTimestampBasis> UsageRecordClock::unpackedBasis(std::int64_t packed) {
  // For 510 the low byte is 254, so the code is 510 >> 8 = 1.
  const std::int64_t code = (packed & 0xFF) == 254 ? packed >> 8 : packed & 0xFF;
  if (code < 1 || code > 10) return std::nullopt;
  return kPackOrder[code - 1];
}

std::int64_t utcDayNumber(Instant t) {
  // Floor rather than truncation: one second before 1970 is day -1, not day 0.
  const double days = std::floor(t.unixSeconds() / 86'400.0);
  // NaN compares false and so ends up at INT64_MAX.
  if (!std::isfinite(days)) return days < 0 ? INT64_MIN : INT64_MAX;
  if (days >= 9.2e18) return INT64_MAX;
  if (days <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(days);
}

std::function<bool(const std::string&)> dayOverlapRule(const TokenCalendar& calendar, Instant start,
                                                       Instant end) {
  // Captured by value, so the rule may outlive the arguments.
  return [calendar, start, end](const std::string& key) {
    const auto day = TokenIntervalBuilder::dayRange(key, calendar);
    if (!day) return true;
    // Both ranges are half-open: a day that ends exactly at the start is left out.
    return day->first < end && day->second > start;
  };
}

}  // namespace oskel::engine
