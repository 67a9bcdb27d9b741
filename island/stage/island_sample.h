#pragma once
// A fixed, made-up island: five projects with seven agent runs, their
// models, a day of hourly output and the day's money. It gives a stage the
// two inputs it needs without an engine: an engine-like display frame and
// the panel input. Pure data: every call gets the time.

#include <cstdint>
#include <optional>
#include <string>

#include "common/link/island_frame.h"
#include "motion/panel/panel_input.h"

namespace oskel::island {

struct IslandSample {
  struct Run {
    int Team = 0;
    std::string Client;
    std::string Model;
    std::string Task;
    std::optional<motion::PanelActivity> Activity;
    std::optional<std::string> Object;
    int Minutes = 0;
    bool Waiting = false;
    bool operator==(const Run&) const = default;
  };

  static std::string TeamId(int index);
  // Waiting, Search and Fetch have no member activity.
  static std::optional<common::MemberActivity> ActivityOf(
      std::optional<motion::PanelActivity> activity);
  static common::Frame Frame(std::int64_t seq, std::int64_t at, bool withTeams, bool oneFinished);
  static motion::PanelInput Panel(std::int64_t now, bool names);
};

}  // namespace oskel::island
