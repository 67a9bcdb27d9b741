#pragma once
// The settings program's small pure texts on top of the shared text table:
// labels of every choice, the sentence list, the About line, the credited
// software, the demonstration row and the typed texts of the pages. All in
// the current language unless a language is given; numbers invariant.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/displays/display_choices.h"
#include "common/install/app_version.h"
#include "common/settings/settings_values.h"
#include "common/text/l10n.h"

namespace oskel::settings {

struct IslandSurfaces {
  static const std::vector<common::IslandSurface>& All();
  static std::string Label(common::IslandSurface surface);
};

struct EdgeLooks {
  static const std::vector<common::IslandSurface>& Surfaces();
  static const std::vector<common::EdgeShape>& Shapes();
  static const std::vector<common::EdgeShow>& Shows();
  static std::string Label(common::EdgeShape shape);
  static std::string Label(common::EdgeShow show);
};

struct PlaceChoices {
  static std::string Label(const common::PlaceChoice& choice);
  // The device of the display a stored "monitor" setting means: the primary
  // display for "primary", the n-th display from the left for a number, a
  // display by name (letter case ignored), else the primary one.
  static std::optional<std::string> DeviceFor(const std::vector<common::DisplayEntry>& displays,
                                              const std::optional<std::string>& monitor);
};

struct L10n : common::L10n {
  // The key's text in the current language, under this platform's own key
  // where it has one.
  static std::string TextOf(std::string_view key);
  // "A, B and C": the sentence list of the language (current when none).
  static std::string List(const std::vector<std::string>& items,
                          std::optional<common::Language> language = std::nullopt);
};

struct AppVersionInfo : common::AppVersionInfo {
  // "Version 1.2.3", or "Development build" without a version.
  static std::string AboutLine(const std::optional<std::string>& version);
};

struct ThirdPartySoftware {
  // (component, licence in the current language), in credit order.
  using Row = std::pair<std::string, std::string>;
  static std::vector<Row> Components();
  static std::vector<Row> In(const std::string& folder);
};

struct DemonstrationRow {
  std::string Title;
  std::string Detail;
  std::string Button;
  bool Playing = false;
  bool operator==(const DemonstrationRow&) const = default;
  static DemonstrationRow For(bool playing);
};

// The page's view of the demonstration: shown as playing from the moment
// Play is pressed until the island's own signal takes over, for at most 5 s.
struct DemonstrationWatch {
  using Time = std::chrono::system_clock::time_point;
  static constexpr std::chrono::seconds kGrace{5};
  bool Pending = false;
  std::optional<Time> Since;
  bool Playing(bool islandPlays, Time now);
};

struct Text {
  struct Today {
    static std::string AtWorkNow(std::int64_t n);
    static std::string AtWorkCount(std::int64_t n);
    static std::string SinceNow(std::string_view start);
  };
  struct Appearance {
    static std::string Wearing(std::string_view name);
  };
  struct Stage {
    static std::string WidgetLine(std::string_view a, std::string_view b);
    static std::string StartsFrom(std::string_view name);
    static std::string AtMost(std::int64_t n);
  };
  struct Size {
    static std::string Choice(std::int64_t n);
    static std::string DefaultChoice(std::int64_t n);
  };
  struct About {
    static std::string Version(std::string_view v);
  };
  struct Agents {
    static std::string RunningCount(std::int64_t n);
    static std::string AlsoKnowsOne(std::string_view name);
    static std::string AlsoKnowsFew(std::string_view names);
    static std::string AlsoKnowsMany(std::string_view names, std::int64_t more);
  };
  struct Update {
    static std::string Downloading(std::string_view what);
    static std::string Available(std::string_view version);
    static std::string Ready(std::string_view version);
  };
  struct Pack {
    static std::string Hire(std::string_view price);
    static std::string CantHireYet(std::string_view name);
    // What the drawing check told of pack `name`, as the page that offers it
    // says it: why it cannot be worn (`refusal`, "<file>: <reason>"; what
    // the island shows instead: the default pack's characters, or for the
    // default pack (`fallback` false) its teams' names alone), else the
    // first of the poses drawn as their rest drawing (file name to reason)
    // and how many more; empty when there is nothing to tell.
    static std::string Verdict(std::string_view name, const std::optional<std::string>& refusal,
                               const std::map<std::string, std::string>& poses,
                               bool fallback = true);
  };
  struct Recruit {
    static std::string Characters(std::int64_t n);
    static std::string ButtonFor(std::string_view title, std::string_view name);
  };
  struct Island {
    static std::string HoursMinutes(std::int32_t h, std::int32_t m);
    static std::string Minutes(std::int32_t m);
    static std::string DemoTeam(std::int32_t n);
  };
};

}  // namespace oskel::settings
