#pragma once
// The projection steps the log-based token sources share when they publish
// hourly output: the day entries kept from one projection to the next and
// updated for the keys the live builder marked (or all keys after the
// window moved), and the per-session partitions of diagnostic mode. What a
// source counts, and when it rebuilds its builder, is the source's own.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/model/hourly_output.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/token_field_totals.h"

namespace oskel::engine {

struct HourlyProjection {
  HourlyProjection() = delete;
  using DayModels = std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>>;

  // Takes the changed keys out of `known` (on a full refresh adds the key of
  // every held entry and of every counted day and model that the builder
  // retains) and brings those entries of `days` up to date: a key whose
  // day left the window or whose totals are gone loses its entry, any
  // other gets its day total from `dayModels` and its hours from `known`,
  // in place or appended. Returns the keys it went through.
  static std::set<HourlyDayKey> updateDays(HourlyOutputBuilder& known,
                                           std::vector<DayHourlyOutput>& days,
                                           const DayModels& dayModels, const std::string& zone,
                                           bool full);
  // One partition per counted session (its output total and the builder's
  // hours for it), ordered by storage root, then session id.
  static std::vector<SessionHourlyOutput> sessions(
      const HourlyOutputBuilder& known,
      const std::vector<std::pair<TokenSessionKey, TokenFieldTotals::Amount>>& totals);
};

}  // namespace oskel::engine
