/*
 * Decides in two stages whether the retained window must move. A cheap comparison of anchor, zone
 * and mode settles the usual repeat call; otherwise the target window is worked out and compared
 * with the current one. Nothing is modified here, so the caller has to record the move and narrow
 * its builder for the next call to hold.
 */
#include "engine/core/tokens/hourly_window.h"

#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {

std::optional<HourlyWindow::Move> HourlyWindow::step(const State& state,
                                                     const HourlyOutputBuilder& known,
                                                     const TokenCalendar& calendar,
                                                     Instant dayStart) {
  const std::string& tz = calendar.timeZoneID();
  const bool hasRetained = known.retainedDays().has_value();
  if (!state.windowChanged && known.timeZoneID() == tz &&
      (state.diagnostic ? !hasRetained : (state.anchor == dayStart && hasRetained)))
    return std::nullopt;

  Move move;
  if (!state.diagnostic) {
    // A calendar that cannot step a day keeps the day itself as the edge.
    const Instant start = calendar.addingDays(dayStart, -1).value_or(dayStart);
    // Steps by calendar day, not by 24 hours, so the length varies around clock changes.
    const Instant end = calendar.addingDays(dayStart, 1).value_or(dayStart);
    move.window = TimeInterval{start, end - start};
    move.retainedDays = std::set<std::string>{TokenUsageTimestamp::dayKey(start, calendar),
                                              TokenUsageTimestamp::dayKey(dayStart, calendar)};
  }
  // Catches a differing anchor that still leads to the same window, days and zone.
  if (!state.windowChanged && state.window == move.window &&
      known.retainedDays() == move.retainedDays && known.timeZoneID() == tz)
    return std::nullopt;
  return move;
}

}  // namespace oskel::engine
