#pragma once
// The window of retained days that the log-based token sources keep hourly
// output for: yesterday and today in the source calendar (every day, with
// no window, in diagnostic mode). This is the shared decision of the window
// step: whether the window must move, and where to. What a source prunes and
// rebuilds when it moves is the source's own.

#include <optional>
#include <set>
#include <string>

#include "engine/core/model/time_interval.h"
#include "engine/core/tokens/hourly_output_builder.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

struct HourlyWindow {
  struct State {
    std::optional<Instant> anchor;       // day start of the current window
    std::optional<TimeInterval> window;  // the current window
    bool windowChanged = true;           // rebuilt since the last projection
    bool diagnostic = false;             // no window, all days
  };

  struct Move {
    std::optional<TimeInterval> window;                 // absent in diagnostic mode
    std::optional<std::set<std::string>> retainedDays;  // absent in diagnostic mode
    bool operator==(const Move&) const = default;
  };

  // The window to move to, or nothing when the current one still holds.
  static std::optional<Move> step(const State& state, const HourlyOutputBuilder& known,
                                  const TokenCalendar& calendar, Instant dayStart);
};

}  // namespace oskel::engine
