#pragma once
// The island preview of the Appearance stage without a toolkit: the look it
// shows (`IslandPreviewLook`), what a look asks of the island's stage, and
// `IslandPreview`, which drives the stage through `IPreviewStage`.
//
// The GTK side implements `IPreviewStage` over the island's own stage host
// (IslandStage with its tracker, drawer in flat mode and the sample island)
// drawing into the stage's composition root, then builds one
// `IslandPreview` over it and calls Show, Wear, Frame, Sample, TryMoment,
// Hold, OpenPanel, ClosePanel, SetFaint, SetScale and the geometry getters
// (Pill, Team, Panel, BoardSlots) from the Appearance stage.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/settings/board_style.h"
#include "common/settings/settings_values.h"
#include "common/text/l10n.h"
#include "island/logic/ground.h"
#include "motion/panel/panel_scene.h"
#include "motion/stage/stage_settings.h"
#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/stage_enums.h"
#include "motion/vocabulary/text_measure.h"

namespace oskel::settings {

// Everything the preview shows apart from the worn pack. Boards compare by
// their JSON text (memberwise equality of BoardStyle is the same thing).
struct IslandPreviewLook {
  double WindowWidth = 880;
  double WindowHeight = 600;
  double ScreenWidth = 1706.67;
  std::optional<common::ScreenEdge> Edge;
  common::IslandSurface Surface = common::IslandSurface::Black;
  common::IslandSurface EdgeSurface = common::IslandSurface::Clear;
  common::EdgeShape EdgeShape = common::EdgeShape::Attached;
  common::EdgeShow EdgeShow = common::EdgeShow::Team;
  double Clarity = 0.5;
  double PanelTransparency = 0;
  std::optional<common::BoardStyle> Board;
  bool Light = false;
  bool TransparencyEffects = true;
  common::Language Language = common::Language::English;
  bool Names = false;
  bool ReduceMotion = false;
  double BoardLeastText = 0;  // the least size of the board's names, island units

  bool operator==(const IslandPreviewLook&) const = default;
  // "IslandPreviewLook { WindowWidth = 880, …, Board = {json}, … }", numbers
  // invariant.
  std::string ToString() const;

  // The stage settings `current` becomes under this look: window, screen,
  // edge, strip (none on the top or with a Clear edge surface), one head
  // (only on an edge), language and its measure, names, reduce motion,
  // board, one figure per agent; everything else kept.
  motion::StageSettings Apply(const motion::StageSettings& current,
                              std::shared_ptr<const motion::ITextMeasure> measure) const;
  // The wing's ground, and the strip's on an edge.
  island::Ground WingGround() const;
  std::optional<island::Ground> StripGround() const;
  // The panel's transparency: 0 with transparency effects off.
  double PanelTransparencyShown() const;
};

// "stage" → Stage, "hours" → Hours, anything else (also "Hours") → List.
motion::PanelTab PanelTabOf(const std::optional<std::string>& word);

// The island's stage as the preview drives it. Coordinates are the
// director's (x from the island's centre line, y down from its top).
class IPreviewStage {
 public:
  using Change = std::function<motion::StageSettings(const motion::StageSettings&)>;
  virtual ~IPreviewStage() = default;

  virtual void Configure(const Change& change) = 0;
  virtual void SetGround(const island::Ground& wing,
                         const std::optional<island::Ground>& strip) = 0;
  virtual void SetPanelTransparency(double transparency) = 0;
  // The text measure the stage should use for a language.
  virtual std::shared_ptr<const motion::ITextMeasure> MeasureFor(common::Language language) = 0;
  virtual void Wear(const std::string& pack, bool worn) = 0;
  // Sample frame `counter` at `unixMs`: an empty island, or the five sample
  // teams at work (`finish`: the fourth has finished), run through the
  // stage's island tracker; the stage is touched only when the tracker
  // gives an update.
  virtual void Frame(std::uint64_t counter, std::int64_t unixMs, bool teams, bool finish) = 0;
  // Hooks the director's panel source to the sample panel; `names` says
  // whether the current look shows names.
  virtual void HookSamplePanel(std::function<bool()> names) = 0;
  virtual void OpenPanel(motion::PanelTab tab) = 0;
  // Closes the director's panel at the stage's clock in one call, then
  // points at nothing (which ticks the stage).
  virtual void ClosePanel() = 0;
  // The board slot drawn faint, or none; the stage ticks only on a change.
  virtual void SetFaint(std::optional<std::int32_t> slot) = 0;
  virtual void SetScale(double scale) = 0;

  // Of the last drawn frame: its pill (none before any frame) and the
  // boxes of its Character and Overflow hit areas.
  virtual std::optional<motion::Box> DrawnPill() const = 0;
  virtual std::vector<motion::Box> DrawnTeam() const = 0;
  virtual motion::PanelPhase PanelPhase() const = 0;
  // The director's current panel frame and its scene's board slots
  // (relative to the panel frame).
  virtual std::optional<motion::Box> PanelFrame() const = 0;
  virtual std::vector<motion::BoardSlot> SceneSlots() const = 0;
  virtual std::string Describe() const = 0;
  virtual void Dispose() = 0;
};

// The preview: keeps the look, counts frames, plays finish moments, and
// turns the stage's geometry into preview-window coordinates (x from the
// window's left edge).
class IslandPreview {
 public:
  using LogLine = std::function<void(const std::string&)>;
  using UnixClock = std::function<std::int64_t()>;
  static constexpr double kMomentSeconds = 5.5;

  // Shows the default look at once. `clock` gives Unix milliseconds (the
  // system clock when empty).
  IslandPreview(IPreviewStage& stage, common::DispatcherQueue& queue, LogLine log = {},
                UnixClock clock = {});
  ~IslandPreview();
  IslandPreview(const IslandPreview&) = delete;
  IslandPreview& operator=(const IslandPreview&) = delete;

  const IslandPreviewLook& Look() const { return look_; }
  // A look equal to the one shown changes nothing and calls nothing.
  void Show(const IslandPreviewLook& look);
  void Wear(const std::string& pack, bool worn);
  void Frame(bool teams, bool finish);
  void Sample();
  void TryMoment();
  void Hold(bool still);
  void OpenPanel(const std::optional<std::string>& word);
  void ClosePanel();
  void SetFaint(std::optional<std::int32_t> slot);
  void SetScale(double scale);
  void Dispose();
  bool Disposed() const { return disposed_; }
  std::uint64_t Frames() const { return frames_; }

  // Before any frame: (WindowWidth / 2 − 22, 1, 44, 22).
  motion::Box Pill() const;
  // The empty box without a frame or characters.
  motion::Box Team() const;
  // While the panel is not closed.
  std::optional<motion::Box> Panel() const;
  // Only while the panel is open.
  std::vector<motion::BoardSlot> BoardSlots() const;
  std::string DescribeStage() const;

 private:
  void Configure(const IslandPreviewLook& look);

  IPreviewStage& stage_;
  common::DispatcherQueue& queue_;
  LogLine log_;
  UnixClock clock_;
  IslandPreviewLook look_;
  std::uint64_t frames_ = 0;
  std::shared_ptr<common::DispatcherQueueTimer> moment_;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings
