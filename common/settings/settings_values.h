#pragma once
// The small value types of the settings file: where the island stands on a
// display, the looks of the edge strip, the island's surfaces and size, and
// the settings program's panes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace oskel::common {

enum class IslandSurface { Black = 0, Frosted = 1, Clear = 2 };
enum class EdgeShape { Attached = 0, Pill = 1 };
enum class EdgeShow { Team = 0, One = 1 };
enum class IslandPlace { Top = 0, Side = 1, Bottom = 2 };
enum class EdgeSide { Left = 0, Right = 1 };
enum class ScreenEdge { Left = 0, Right = 1, Bottom = 2 };

struct PlaceChoice {
  IslandPlace Place = IslandPlace::Top;
  EdgeSide Side = EdgeSide::Right;
  bool operator==(const PlaceChoice&) const = default;

  // Nothing unless the node is an object; unknown words read as top / right.
  static std::optional<PlaceChoice> Parse(const base::Json& node);
  // {"place":…,"side":…}; the side is written for every place.
  base::Json ToJson() const;
  static std::string_view Word(IslandPlace place);
  static std::string_view Word(EdgeSide side);
  // The screen edge the island hugs; none at the top.
  std::optional<ScreenEdge> Edge() const;
  // "top", "bottom", "side left", "side right".
  std::string Text() const;
};

struct EdgeLooks {
  static std::optional<EdgeShape> ParseShape(std::string_view word);
  static std::optional<EdgeShow> ParseShow(std::string_view word);
  static std::string_view Word(EdgeShape shape);
  static std::string_view Word(EdgeShow show);
};

struct IslandSurfaces {
  static std::optional<IslandSurface> Parse(std::string_view word);
  // "black" for anything but Frosted and Clear.
  static std::string_view Word(IslandSurface surface);
  // Absent or not finite: 0.5; clamped to 0..1.
  static double Clarity(std::optional<double> value);
};

struct IslandSize {
  // The allowed size nearest to `percent` (100, 125, 150, 175, 200; the
  // smaller on a tie); none gives 100.
  static int Normalize(std::optional<long long> percent);
  static double Factor(std::optional<long long> percent);
  // The scale the island can hold on a display of `room` when it needs
  // `need` at scale 1: `wanted` when it fits, else room / need, never below 1.
  static double Held(double wanted, double room, double need);
};

struct WindowPages {
  static const std::vector<std::string>& Pages();
  static const std::vector<std::string>& SettingsPanes();
  static bool IsSettingsPane(std::string_view word);
  // "today" for "today" and "home", "settings" for any other page.
  static std::string_view Signal(std::string_view page);
};

}  // namespace oskel::common
