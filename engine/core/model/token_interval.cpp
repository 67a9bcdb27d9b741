/*
 * Builds interval queries, judges how exact an interval result is, and supplies the conversions
 * and the sum that token arithmetic rests on. Bad input comes back as an error or an absent value,
 * while a sum that overflows holds at the limit and sets a flag. Exactness is worked out from the
 * result's own flags, counts and lanes each time it is asked for.
 */
#include "engine/core/model/token_interval.h"

#include <cmath>
#include <limits>

namespace oskel::engine {
namespace {
// 2^63: the first double past the 64-bit signed range.
constexpr double kTwoTo63 = 9223372036854775808.0;
}  // namespace

base::Expected<TokenIntervalQuery> TokenIntervalQuery::make(Instant start, Instant end,
                                                            std::vector<TimeInterval> bins) {
  // The negated form refuses equal ends too, along with any pair that does not compare as less.
  if (!(start < end)) return base::Error{"an interval query must start before it ends"};
  if (!bins.empty()) {
    if (bins.front().start != start)
      return base::Error{"the first bin must start where the query starts"};
    for (std::size_t i = 0; i < bins.size(); ++i) {
      // Written as !(x > 0) so that NaN is refused along with zero and negative durations;
      // infinity passes that test and needs the second one.
      if (!(bins[i].duration > 0) || !std::isfinite(bins[i].duration))
        return base::Error{"bin " + std::to_string(i) + " has no positive duration"};
      // The comparison has no tolerance. Bins 0 to 10 and 10 to 15 pass; if the second began at
      // 11, bin 0 would be reported. The last bin has no successor and is checked after the loop.
      if (i + 1 < bins.size() && bins[i].end() != bins[i + 1].start)
        return base::Error{"bin " + std::to_string(i) + " does not end where the next begins"};
    }
    if (bins.back().end() != end) return base::Error{"the last bin must end where the query ends"};
  }
  TokenIntervalQuery q;
  q.start = start;
  q.end = end;
  q.bins = std::move(bins);
  return q;
}

std::optional<TokenIntervalField> tokenIntervalFieldFromRaw(int raw) {
  // The cast relies on the enumerators running from 0 to 4 without gaps; a new field must move
  // this bound and join kAllTokenIntervalFields.
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<TokenIntervalField>(raw);
}

TokenIntervalMeasure::TokenIntervalMeasure(
    RecordedTokens tokens, std::optional<std::int64_t> reasoning,
    TokenInputSemantics inputSemantics, std::optional<std::int64_t> recordCount,
    std::int64_t sessionCount, bool fieldsComplete, bool reasoningIsComplete,
    std::optional<std::set<TokenIntervalField>> fullyReportedFields)
    : tokens(std::move(tokens)),
      reasoning(reasoning),
      reasoningIsComplete(reasoningIsComplete),
      inputSemantics(inputSemantics),
      recordCount(recordCount),
      sessionCount(sessionCount),
      fieldsComplete(fieldsComplete) {
  // A set that is given wins over fieldsComplete, even an empty one. The parameter hides the
  // member of the same name, hence this->.
  if (fullyReportedFields) {
    this->fullyReportedFields = std::move(*fullyReportedFields);
  } else if (fieldsComplete) {
    this->fullyReportedFields = {kAllTokenIntervalFields.begin(), kAllTokenIntervalFields.end()};
  }
}

bool TokenIntervalResult::allocationExact() const {
  if (!everyRecordPlaced || !deduplicationComplete || fallbackClockCount != 0 ||
      unknownBasisClockCount != 0)
    return false;
  // With no lanes the loop below would find nothing to object to and the result would pass as
  // exact.
  if (lanes.empty()) return false;
  for (const auto& lane : lanes) {
    if (!lane.firstReadComplete || !lane.settled || !lane.sourcesCurrentThroughEnd) return false;
  }
  return true;
}

bool TokenIntervalResult::isExact() const {
  return allocationExact() && amounts.total.fieldsComplete && amounts.total.reasoningIsComplete;
}

std::optional<std::int64_t> TokenInteger::truncating(double value) {
  // The upper bound is exclusive because the largest 64-bit integer has no double of its own,
  // while -2^63 does. The check must come before the cast, which is undefined outside the range.
  // -2.7 gives -2.
  if (!std::isfinite(value) || value < -kTwoTo63 || value >= kTwoTo63) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<std::int64_t> TokenInteger::whole(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Taken before rounding down, so -0.5 gives 0 and not -1. Negative infinity was already turned
  // away above and stays absent.
  if (value < 0) return 0;
  double down = std::floor(value);
  if (down >= kTwoTo63) return std::nullopt;
  return static_cast<std::int64_t>(down);
}

TokenInteger::Sum TokenInteger::sum(std::span<const std::int64_t> values) {
  Sum s;
  for (std::int64_t v : values) {
    // On overflow the builtin stores the wrapped result, so it has to be replaced. Overflow needs
    // both operands of one sign, so the sign of v tells the direction. Summing the maximum, 5 and
    // -3 ends at the maximum less 3, with the flag still set.
    if (__builtin_add_overflow(s.value, v, &s.value)) {
      // Counts are never negative, so overflow is upward; a negative value
      // that passes the bottom of the range holds there instead of wrapping.
      s.value = v > 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
      s.overflow = true;
    }
  }
  return s;
}

}  // namespace oskel::engine
