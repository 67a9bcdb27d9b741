#pragma once
// The Recruit page's decisions, apart from any toolkit: the rows it shows
// (outside names made safe to show, ids checked, character counts bounded),
// which pack is staged, when the cards and the photo are drawn again, where
// each character of a card's strip and of the photo stands, who hops next,
// and the line the capture log writes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/packs/pack_catalogue.h"
#include "common/text/system_languages.h"
#include "settings/logic/packs/pack_rows.h"

namespace oskel::settings {

class IPackActions;

struct RecruitPageModel {
  using RowState = PackRows::RowState;
  using Clock = PackRows::Clock;

  // A pack says how many characters it has; the page stands at most this
  // many on its photo (and in its strip).
  static constexpr std::int32_t kMostCharacters = 64;
  // Names longer than this many characters are cut with an ellipsis.
  static constexpr std::size_t kLongestName = 48;

  // The catalogue's rows in order with their states; rows whose id is not a
  // pack id are left out, names are cleaned and shortened, counts bounded.
  static std::vector<RowState> Rows(const common::PackCatalogue& catalogue, IPackActions& packs);
  static common::PackInfo Shown(common::PackInfo row);
  // The name as a card or the pill shows it: control characters become
  // blanks, ill-formed bytes U+FFFD, and a long one ends in "…".
  static std::string ShownName(const std::string& name);

  // The staged row: the revealed pack; else the first new paid pack on
  // sale; else the first one worn; else the first. None without rows.
  static std::optional<std::size_t> Selected(const std::vector<RowState>& rows,
                                             const std::optional<std::string>& revealed);

  // The pack counts as the user's: owned, worn or included.
  static bool Mine(const common::PackInfo& row, const PackState& state);
  // "Can't be drawn" for a pack the rig refuses to draw (`drawable` false),
  // else "Wearing" while worn, else the row's shelf text.
  static std::string Status(const PackState& state, const PackRow& present, bool drawable = true);
  // The card's accessible name: "name, status, N characters".
  static std::string CardName(const std::string& name, const std::string& status,
                              std::int32_t characters);

  // The photo's key: the row, its state without the welcome instant, the
  // team line and the pack's cache name. Equal keys draw equal photos.
  static std::string StageKey(const common::PackInfo& row, const PackState& state,
                              const std::optional<std::string>& line, const std::string& cacheName);
  // Whether a photo with `key` shows another pack than the one of `before`
  // (its characters then walk in).
  static bool NewPack(const std::optional<std::string>& before, const common::PackInfo& row);

  // A card's strip: `count` characters in slots across its width.
  struct StripSlot {
    double Left = 0, Top = 0, Size = 0;
    bool operator==(const StripSlot&) const = default;
  };
  static constexpr double kStripHeight = 72;
  static std::vector<StripSlot> Strip(double width, std::int32_t characters, double bodyFill);
  // The figure's side in the strip for a pack's body fill.
  static double FigureSize(double bodyFill);

  // One character on the photo: which actor stands at the place, its box,
  // its shadow and its place on the stage's canvas (later ones in front).
  struct Actor {
    std::int32_t Index = 0;  // into the pack's characters
    double Size = 0;         // the place's size
    double Box = 0;          // the drawn square, after the body-fill correction
    double Left = 0, Top = 0;
    double ShadowWidth = 0, ShadowBottom = 0;
    std::int32_t Z = 0;
    double Delay = 0;  // seconds before it walks in, left to right
    bool operator==(const Actor&) const = default;
  };
  static std::vector<Actor> Actors(std::int32_t count, double width, double height,
                                   double bodyFill);
  // The actor that hops at turn `turn` of `count`.
  static std::int32_t Hopper(std::int64_t turn, std::int32_t count);

  // The capture log's line.
  static std::string Describe(double width, double height, std::size_t actors, std::size_t cards);

  // The user's two-letter region from the locale's territory (LC_ALL,
  // LC_MONETARY, LANG): "zh_CN.UTF-8" is "CN"; "US" when none.
  static std::string Region(const common::EnvironmentLookup& environment);
};

// How the photo moves: characters walk in, one hops every turn.
struct RecruitMotion {
  static constexpr double kTurnSeconds = 1.3;
  static constexpr double kEntrySeconds = 0.5;
  static constexpr double kFadeSeconds = 0.3;
  static constexpr double kEntryRise = 28;
  static constexpr double kHopSeconds = 0.55;
  // The walk-in's downward offset (DIP) and opacity `t` seconds after its
  // delay (negative before it).
  static double EntryOffset(double t);
  static double EntryOpacity(double t);
  // The hop's downward offset (negative is up) at `t` seconds for an actor
  // of `height` DIP.
  static double HopOffset(double t, double height);
};

}  // namespace oskel::settings
