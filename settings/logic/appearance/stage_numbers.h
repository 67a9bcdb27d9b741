#pragma once
// The numbers of the Appearance stage without a toolkit: the mock desktop a
// display stands for, the island's scale and window on it, the look handed
// to the preview, the camera that frames each part, the place marks, where
// the corner words go and whether their ink is dark, the lightness under a
// rectangle, the sideways wheel and the stage's one-line description.
//
// The GTK stage keeps one `StageNumbers` and calls, in its Show:
// `Measure` + `SetScreen`, `Look`, `WindowAt`; in its Layout: `Region`,
// `Aim`, `SetCamera`, `Marks`, `SetVisibleDesktop`, `PlaceWords` (with the
// words' measured widths) and `Arrows`; `SetLightness` when a picture's map
// is read; `Wheel` on a sideways wheel; `Describe` for captures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/displays/display_choices.h"
#include "common/settings/oskel_settings.h"
#include "common/text/l10n.h"
#include "motion/vocabulary/geometry.h"
#include "settings/logic/appearance/island_preview.h"
#include "settings/logic/appearance/stage_view.h"

namespace oskel::settings {

// Where the island stands on the display the settings choose.
struct StagePlace {
  std::optional<std::string> Device;  // none: no display listed
  std::string Key;                    // the display's stable key
  common::PlaceChoice Choice;         // top / right without a device
  std::optional<common::ScreenEdge> Edge() const { return Choice.Edge(); }

  static StagePlace Of(const common::OskelSettings& settings,
                       const std::vector<common::DisplayEntry>& displays,
                       const common::DisplayKeyMap& keys);
};

// The mock desktop of one display, in DIPs, and the island's scale on it.
struct StageScreen {
  double DesktopWidth = 2560 / 1.5;
  double DesktopHeight = 1600 / 1.5;
  double Scale = 1;
  StagePlace Place;
  bool operator==(const StageScreen&) const = default;

  // No display: 2560 x 1600 px at 150 %; no DPI counts as 150 %.
  static StageScreen Measure(const common::OskelSettings& settings,
                             const std::vector<common::DisplayEntry>& displays,
                             const common::DisplayKeyMap& keys);
};

// What the stage reads of the system for a look; in capture mode dark,
// transparency on.
struct StageSystem {
  bool Capture = false;
  bool Light = false;
  bool TransparencyEffects = true;
  common::Language Language = common::Language::English;
};

struct FocusRegion {
  double MaxZoom = 1.7;
  double PadLeft = 0, PadRight = 0, PadBottom = 0;
  bool Whole = false;
  bool Top = false;
  motion::Vec Centre;
  motion::Vec Size;
  bool operator==(const FocusRegion&) const = default;
};

struct StageCamera {
  double Zoom = 1;
  motion::Vec Offset;
  bool operator==(const StageCamera&) const = default;
};

struct PlaceMark {
  std::optional<common::ScreenEdge> Edge;  // none: the top
  std::string Text;                        // "Top", "Left", …
  motion::Box Rect;                        // stage DIPs
  double CornerRadius = 22;
  double StrokeThickness = 3;
  double FontSize = 30;
  bool Chosen = false;  // solid white stroke, fill alpha 36, status "✓"
  bool operator==(const PlaceMark&) const = default;
};

// The five corner words, in order: title, line, tip 1, tip 2, caption.
struct StageWord {
  std::string Text;
  double X = 0, Y = 0;  // the wrapper's left and top
  double MaxWidth = 0;
  bool Visible = true;
  bool Dark = false;   // ink (255, 29, 29, 31) without shadow, else white
  bool Right = false;  // right-aligned: its right edge stays at X + MaxWidth
  int Lines = 1;       // above 1: it wraps onto as many lines as it takes
  bool operator==(const StageWord&) const = default;
};

class StageNumbers {
 public:
  static constexpr double kTaskbarHeight = 48;
  // The desktop's corners are rounded by this much (desktop DIPs).
  static constexpr double kDesktopCorner = 18;
  // The page's smallest text (the stage's caption and the surface swatches'
  // names are 11 DIPs): no word on the stage is drawn smaller.
  static constexpr double kSmallestText = 11;
  static constexpr double kStageBackground = 13;  // lightness around the desktop
  static constexpr double kWheelStep = 50;
  static constexpr double kWheelLockMs = 420;
  static constexpr int kMapWidth = 160;
  // A picture with a longer side (or none) is not loaded.
  static constexpr int kMaxPictureSide = 16384;
  static bool PictureFits(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
  }

  void SetScreen(const StageScreen& screen) { screen_ = screen; }
  const StageScreen& Screen() const { return screen_; }
  double DesktopWidth() const { return screen_.DesktopWidth; }
  double DesktopHeight() const { return screen_.DesktopHeight; }
  double Scale() const { return screen_.Scale; }
  std::optional<common::ScreenEdge> LastEdge() const { return lastEdge_; }
  void SetLastEdge(std::optional<common::ScreenEdge> edge) { lastEdge_ = edge; }

  IslandPreviewLook Look(const common::OskelSettings& settings,
                         std::optional<common::ScreenEdge> edge, const StageSystem& system) const;
  // The island window's top-left on the desktop.
  motion::Vec WindowAt(const IslandPreviewLook& look) const;

  // `pill`, `team` and `panel` in island units; `root` = WindowAt.
  FocusRegion Region(AppearancePart part, const motion::Box& pill, const motion::Box& team,
                     const std::optional<motion::Box>& panel, motion::Vec root) const;
  StageCamera Aim(double width, double height, AppearancePart part,
                  const FocusRegion& region) const;
  // Whether a stage of `width` × `height` under `camera` shows any of the
  // desktop's rounded corners.
  bool ShowsCorner(const StageCamera& camera, double width, double height) const;
  void SetCamera(const StageCamera& camera) { camera_ = camera; }
  const std::optional<StageCamera>& Camera() const { return camera_; }
  // Zoom and Offset count as 1 and (0, 0) before the first camera.
  double CameraZoom() const { return camera_ ? camera_->Zoom : 1; }
  motion::Vec CameraOffset() const { return camera_ ? camera_->Offset : motion::Vec{}; }
  // Stage DIPs per island unit.
  double Zoom() const { return CameraZoom() * Scale(); }
  motion::Box WindowToStage(const motion::Box& box, motion::Vec root) const;
  motion::Vec StageToWindow(motion::Vec point, motion::Vec root) const;
  motion::Box ToScreen(const motion::Box& box, motion::Vec root) const;
  // The island stage's render scale: r × clamp(zoom, 0.5, 1.7) × Scale.
  double RenderScale(double rasterization) const;
  // The least size, in island units, of the board's names in the preview, so
  // that at the current zoom none is drawn under the page's smallest text;
  // `shown` is the size in effect. It stays when it still does and is not
  // far too large; else a little more than needed (the larger names make the
  // panel taller, which zooms the camera out a little); never under 11.
  double BoardLeastText(double shown) const;

  // The four marks at the current camera, each large enough for its word
  // at no less than the smallest text.
  std::vector<PlaceMark> Marks() const;
  // The marks' words' widths at a font size of 1 DIP, in the marks' order
  // (Top, Left, Right, Bottom), as the toolkit measures them; until then
  // they are estimated.
  void SetMarkWordWidths(std::vector<double> widths) { markWords_ = std::move(widths); }
  // The visible desktop in stage DIPs, or the whole stage when too small.
  void SetVisibleDesktop(double width, double height);
  const motion::Box& VisibleDesktop() const { return visible_; }
  // `sizes` are the words' desired sizes (width, height) measured without
  // a width limit, in the order title, line, tip 1, tip 2, caption (a
  // missing one counts 0 x 0); `sample` whether the desktop shows the
  // sample picture. Inked from the lightness map.
  // `content` is what the words keep clear of (`ContentRects`).
  // `wrapped` gives the height of word i wrapped within a width (the
  // toolkit measures it); without it the lines are estimated.
  using WrapHeight = std::function<double(std::size_t, double)>;
  std::vector<StageWord> PlaceWords(double width, double height, const StageView& view, bool sample,
                                    const std::vector<motion::Vec>& sizes,
                                    const std::vector<motion::Box>& content = {},
                                    const WrapHeight& wrapped = {}) const;
  // What the stage shows that no word may cover, in stage DIPs: the place
  // marks in the Place part, else the island's pill, team and open panel
  // (island units at `root`).
  std::vector<motion::Box> ContentRects(AppearancePart part, const motion::Box& pill,
                                        const motion::Box& team,
                                        const std::optional<motion::Box>& panel,
                                        motion::Vec root) const;
  // A word's rectangle in stage DIPs for its desired size.
  static motion::Box WordRect(const StageWord& word, motion::Vec size);
  static std::string Caption(bool sample);
  // Previous and next arrows' left and top.
  static motion::Vec PreviousArrow(double height) { return {14, (height - 74) / 2}; }
  static motion::Vec NextArrow(double width, double height) {
    return {width - 58, (height - 74) / 2};
  }

  // The lightness map: kMapWidth × rows bytes.
  void SetLightness(std::vector<std::uint8_t> map, int rows, bool topAligned);
  bool LightnessReady() const { return mapReady_; }
  double LightnessUnder(const motion::Box& rect) const;
  // round(0.2126 R + 0.7152 G + 0.0722 B), at most 255.
  static std::uint8_t Lightness(int r, int g, int b);
  // The map's rows for a picture of that oriented size, at most
  // kMaxPictureSide.
  static int MapRows(int width, int height);

  // A sideways wheel delta at `nowMs`: a step when the sum's magnitude
  // exceeds 50, then 420 ms in which input is swallowed.
  std::optional<int> Wheel(double delta, double nowMs);

  struct Facts {
    double ElementWidth = 0, ElementHeight = 0;
    std::optional<double> RootHeight;              // "NaN" when unset
    std::optional<motion::Box> Pill, Team, Panel;  // no preview: no island
    bool Preview = false;
    std::string Stage;  // the island stage's own description
    bool MarksVisible = false;
    std::vector<PlaceMark> Marks;
    std::string Title, Line, Tip1, Tip2, Caption;
    bool Arrows = false;
  };
  // One line, numbers in the invariant culture.
  std::string Describe(const Facts& facts) const;

 private:
  StageScreen screen_;
  std::optional<common::ScreenEdge> lastEdge_;
  std::optional<StageCamera> camera_;
  std::vector<double> markWords_;
  motion::Box visible_;
  std::vector<std::uint8_t> map_;
  int rows_ = 0;
  bool top_ = false;
  bool mapReady_ = false;
  double wheel_ = 0;
  double lockedUntil_ = -1e300;
};

}  // namespace oskel::settings
