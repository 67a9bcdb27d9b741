/*
 * Builds predictable test inputs: a calendar computed by plain arithmetic, and rows and panels
 * timed around one fixed instant, so that results don't depend on the machine's clock or zone.
 */
#pragma once
// Rows, tasks and a fixed calendar for the fleet adapter's and the frame
// builder's tests.

#include <cmath>
#include <optional>
#include <string>

#include "engine/core/model/panel_snapshot.h"
#include "engine/core/store/fleet_calendar.h"

namespace oskel::engine::testing {

// UTC days, named "UTC".
class UtcCalendar final : public FleetCalendar {
 public:
  TimeInterval dayInterval(Instant t) const override {
    // Flooring, not truncating, keeps times before 1970 in the right day: -1 s gives a day
    // starting at -86400, where truncation would give 0.
    double start = std::floor(t.unixSeconds() / 86400.0) * 86400.0;
    return TimeInterval{Instant::fromUnixSeconds(start), 86400.0};
  }
  bool isSameDay(Instant a, Instant b) const override {
    return std::floor(a.unixSeconds() / 86400.0) == std::floor(b.unixSeconds() / 86400.0);
  }
  std::string timeZoneID() const override { return "UTC"; }
};

// 2026-01-01T00:00:00Z.
inline constexpr Instant kNewYear = Instant::fromReferenceSeconds(788918400.0);

inline AgentRow liveRow(std::string id, AgentKind kind, std::int32_t pid,
                        std::optional<std::string> path,
                        AgentExecutionState state = AgentExecutionState::running,
                        std::optional<Instant> startedAt = std::nullopt) {
  AgentRow row;
  row.id = std::move(id);
  row.kind = kind;
  row.process = ProcessIdentity{pid, kNewYear - 3600};
  // Every state but waiting becomes a running row; the exact state stays in the execution below.
  row.state = state == AgentExecutionState::waiting ? AgentState::waiting : AgentState::running;
  row.projectPath = std::move(path);
  // Reads the row's own copy, since path has just been moved from.
  row.projectName = row.projectPath.value_or("");
  AgentExecution execution;
  execution.state = state;
  execution.startedAt = startedAt;
  execution.validatedAt = kNewYear;
  row.execution = execution;
  return row;
}

inline PanelSnapshot panelAt(Instant capturedAt, std::vector<AgentRow> rows = {}) {
  PanelSnapshot panel;
  panel.capturedAt = capturedAt;
  panel.rows = std::move(rows);
  return panel;
}

}  // namespace oskel::engine::testing
