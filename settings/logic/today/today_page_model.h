#pragma once
// The Today page's decisions, with no toolkit: what the headline and the
// line say for each kind of view, whether the demonstration counts as
// playing, which sleepers and figures are drawn at what size and under
// which key, whether a render lays the teams out again or only stretches
// the last band, the team panel's rows, when the page renders next, and
// the page's one-line description.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/packs/pack_catalogue.h"
#include "common/settings/oskel_settings.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/today/today_model.h"

namespace oskel::settings {

struct TodayPageModel {
  // The figure host of a team and the sleepers' slot, in DIPs.
  static constexpr double kFigureSize = 92;
  static constexpr double kSleeperSize = 60;
  // The content's paddings left and right.
  static constexpr double kContentPadding = 32;

  struct Texts {
    std::optional<std::string> Headline;  // none: hidden
    std::optional<std::string> Line;      // none: hidden
    bool Sleepers = false;
    bool PlayButton = false;
    bool DemonstrationRow = false;
    bool StartButton = false;  // the island is not running: it can be started from here
    bool operator==(const Texts&) const = default;
  };
  static Texts TextsFor(const TodayView& view, bool playing);

  // Whether the demonstration counts as playing: never without an island;
  // otherwise the island's word (the view's flag, else the seam's) within
  // the watch's grace after Play.
  static bool Playing(const TodayView& view, bool seamPlaying, DemonstrationWatch& watch,
                      DemonstrationWatch::Time now);

  // The pack the page draws (the one tried on, else the worn one; "gradient"
  // when neither is known) and whether it is worn, not tried on.
  struct Dress {
    std::optional<std::string> Pack;
    bool Worn = true;
    bool operator==(const Dress&) const = default;
  };
  static Dress Worn(const common::OskelSettings& settings, const common::PackCatalogue& catalogue);

  // Characters 0, 1 and 4 of the pack, each modulo its character count.
  static std::vector<int> SleeperIndexes(std::int32_t characters);
  // round(60 / fill) for a body fill below 1, else 60; the margin keeps
  // the 60 × 60 slot: −(size − 60) / 2.
  static double SleeperSize(double bodyFill);
  static double MarginFor(double size, double slot);
  static std::string SleepersKey(const std::string& pack, bool worn);
  // "<pack>:<drawing>:True|False"; none without a pack or a drawing.
  static std::optional<std::string> FigureKey(const std::optional<std::string>& pack,
                                              std::optional<std::int32_t> ordinal, bool worn);
  // "+2" for 3 agents; empty below 2.
  static std::string Badge(std::int32_t agents);

  // Columns on a scroll viewer this wide (the content's paddings off).
  static std::int32_t Columns(std::int32_t teams, double viewerWidth);
  // Whether the bands are laid out again, or only the last one stretched.
  static bool NeedsLayOut(const std::vector<std::string>& lastIds, std::int32_t lastColumns,
                          const std::vector<std::string>& ids, std::int32_t columns);
  // The last band's minimum height: what the viewport has left over the
  // other bands, never below 0; none when within 1 of the current one.
  // A team's card is at most this wide; a band of `columns` at most this.
  static constexpr double kMaxCardWidth = 420;
  static double BandWidth(std::int32_t columns) {
    return columns * kMaxCardWidth + std::max(0, columns - 1) * 12.0;
  }
  static std::optional<double> StretchTarget(double viewport, double contentHeight,
                                             double bandHeight, double currentMinimum);

  // The team panel's content for the selected team.
  struct Panel {
    bool Visible = false;
    std::string Title;
    std::string Label;                    // already in capitals
    std::vector<TodayMember> Members;     // none: the one "Nobody" row
    std::optional<std::string> LastName;  // to keep
    bool operator==(const Panel&) const = default;
  };
  static Panel PanelFor(const TodayView& view, const std::optional<std::string>& selected,
                        bool open, const std::optional<std::string>& lastName);

  // The re-render timer's interval in ms (50 ms to an hour), or none for
  // no timer. A pending demonstration request renders again within 1 s.
  static std::optional<std::int64_t> TimerIntervalMs(const TodayView& view, bool pending,
                                                     std::int64_t now);

  static const char* KindName(TodayKind kind);
  // The page in one line; "nothing yet" before the first render.
  static std::string Describe(const std::optional<TodayView>& view, bool playing,
                              std::int32_t columns, bool panelOpen, const std::string& cast);
};

}  // namespace oskel::settings
