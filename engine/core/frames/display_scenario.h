#pragma once
// Synthetic display scenarios: short scripted timelines of panel snapshots
// that stand in for the agent monitor, one every 2 s of scenario time. Played
// through a frame builder they give the display frames of typical
// situations (arrivals, finishes, a full island, hand-over, helpers) for UI
// work and for the sample files. The same name and start always give the
// same snapshots.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "engine/core/frames/display_frame.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/registry/project_registry.h"

namespace oskel::engine {

struct DisplayScenario {
  struct Step {
    double at = 0;  // seconds from the scenario's start
    PanelSnapshot panel;
    bool operator==(const Step&) const = default;
  };

  std::string name;
  std::string summary;
  std::vector<Step> steps;
  double duration = 0;  // one pass, in seconds

  // 2026-11-16 09:00:00 UTC: the start of every scenario not played in real time.
  static const base::Instant start;
  static constexpr double step = 2.0;
  static const std::vector<std::string>& sampleNames();
  // "demo" followed by the sample names.
  static const std::vector<std::string>& names();
  static const ProjectIdentityEnvironment& environment();

  // None for an unknown name (names compare exactly).
  static std::optional<DisplayScenario> named(std::string_view name, base::Instant start);
  // A registry for synthetic projects: no file, no path facts, projects
  // numbered from 1 in admission order.
  static std::shared_ptr<ProjectRegistry> registry();

  // The frames one pass yields through a fresh builder and registry.
  std::vector<DisplayFrame> frames() const;
};

}  // namespace oskel::engine
