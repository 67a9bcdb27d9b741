/*
 * Turns a look into stage settings, grounds and a panel transparency, and passes them to the stage
 * through `IPreviewStage`. `Show` drops a look equal to the current one, stores a new one and
 * hands it to `Configure`. The sample frames, the moment timer and the sample panel's hook share
 * one frame counter, the stored look and a lifetime token that `Dispose` releases. After `Dispose`
 * the commands return early, while the geometry getters still read the stage and shift its
 * centre-based x by half the window width.
 */
#include "settings/logic/appearance/island_preview.h"

#include <chrono>

#include "common/settings/oskel_settings.h"

namespace oskel::settings {
namespace {

std::string number(double v) {
  return motion::formatNumber(v);
}

// Black breaks out to the last return, so a value outside the enumerators also reads "Black".
std::string_view surfaceName(common::IslandSurface s) {
  switch (s) {
    case common::IslandSurface::Frosted:
      return "Frosted";
    case common::IslandSurface::Clear:
      return "Clear";
    case common::IslandSurface::Black:
      break;
  }
  return "Black";
}

std::string flag(bool b) {
  return b ? "True" : "False";
}

std::int64_t systemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// An unset Edge or Board prints as nothing after its "=". BoardLeastText counts in equality but is
// not printed, so two unequal looks can give the same text.
std::string IslandPreviewLook::ToString() const {
  std::string s =
      "IslandPreviewLook { WindowWidth = " + number(WindowWidth) +
      ", WindowHeight = " + number(WindowHeight) + ", ScreenWidth = " + number(ScreenWidth) +
      ", Edge = " + (Edge ? std::string(motion::edgeName(*Edge)) : std::string()) +
      ", Surface = " + std::string(surfaceName(Surface)) +
      ", EdgeSurface = " + std::string(surfaceName(EdgeSurface)) +
      ", EdgeShape = " + std::string(motion::shapeName(EdgeShape)) +
      ", EdgeShow = " + (EdgeShow == common::EdgeShow::One ? "One" : "Team") +
      ", Clarity = " + number(Clarity) + ", PanelTransparency = " + number(PanelTransparency) +
      ", Board = " + (Board ? Board->Text() : std::string()) + ", Light = " + flag(Light) +
      ", TransparencyEffects = " + flag(TransparencyEffects) +
      ", Language = " + std::string(motion::languageName(Language)) + ", Names = " + flag(Names) +
      ", ReduceMotion = " + flag(ReduceMotion) + " }";
  return s;
}

motion::StageSettings IslandPreviewLook::Apply(
    const motion::StageSettings& current,
    std::shared_ptr<const motion::ITextMeasure> measure) const {
  // Starting from a copy keeps what a look does not cover, such as the Motion level `Hold` has
  // set.
  motion::StageSettings s = current;
  s.WindowWidth = WindowWidth;
  s.WindowHeight = WindowHeight;
  s.ScreenWidth = ScreenWidth;
  s.Edge = Edge;
  s.EdgeStrip = Edge && EdgeSurface != common::IslandSurface::Clear
                    ? std::optional<common::EdgeShape>(EdgeShape)
                    : std::nullopt;
  s.OneHead = Edge.has_value() && EdgeShow == common::EdgeShow::One;
  s.Language = Language;
  // Without a measure for the language, the stage keeps the one it already has.
  if (measure) s.Measure = std::move(measure);
  s.Names = Names;
  s.ReduceMotion = ReduceMotion;
  s.Board = Board;
  s.BoardLeastText = BoardLeastText;
  s.PerAgent = true;
  return s;
}

island::Ground IslandPreviewLook::WingGround() const {
  return island::Ground::Resolve(Surface, Light, TransparencyEffects, Clarity);
}

// Depends on Edge alone: with a Clear edge surface there is still a ground here, although `Apply`
// leaves EdgeStrip empty.
std::optional<island::Ground> IslandPreviewLook::StripGround() const {
  if (!Edge) return std::nullopt;
  return island::Ground::Resolve(EdgeSurface, Light, TransparencyEffects, Clarity);
}

double IslandPreviewLook::PanelTransparencyShown() const {
  return TransparencyEffects ? common::OskelSettings::PanelTransparencyOf(PanelTransparency) : 0;
}

motion::PanelTab PanelTabOf(const std::optional<std::string>& word) {
  if (word && *word == "stage") return motion::PanelTab::Stage;
  if (word && *word == "hours") return motion::PanelTab::Hours;
  return motion::PanelTab::List;
}

IslandPreview::IslandPreview(IPreviewStage& stage, common::DispatcherQueue& queue, LogLine log,
                             UnixClock clock)
    : stage_(stage),
      queue_(queue),
      log_(log ? std::move(log) : [](const std::string&) {}),
      clock_(clock ? std::move(clock) : UnixClock(&systemMs)) {
  // Calls `Configure` directly, because `Show` would find the default look equal to `look_` and do
  // nothing. The stage must therefore be ready for calls before the preview is built.
  Configure(look_);
}

IslandPreview::~IslandPreview() {
  Dispose();
}

// Has no disposed check of its own, so callers make it. The change captures the look and measure
// by value and does not depend on the caller's look staying alive.
void IslandPreview::Configure(const IslandPreviewLook& look) {
  auto measure = stage_.MeasureFor(look.Language);
  stage_.Configure([look, measure](const motion::StageSettings& current) {
    return look.Apply(current, measure);
  });
  stage_.SetGround(look.WingGround(), look.StripGround());
  stage_.SetPanelTransparency(look.PanelTransparencyShown());
}

void IslandPreview::Show(const IslandPreviewLook& look) {
  if (disposed_ || look == look_) return;
  look_ = look;
  Configure(look_);
}

void IslandPreview::Wear(const std::string& pack, bool worn) {
  if (!disposed_) stage_.Wear(pack, worn);
}

void IslandPreview::Frame(bool teams, bool finish) {
  if (disposed_) return;
  // Counts before the call, so the first frame the stage sees is number 1.
  ++frames_;
  stage_.Frame(frames_, clock_(), teams, finish);
}

void IslandPreview::Sample() {
  if (disposed_) return;
  std::weak_ptr<bool> alive = alive_;
  // Names is read when the hook is called, so a later `Show` takes effect without hooking again.
  // Once `Dispose` has reset `alive_`, the hook answers false without reading the look.
  stage_.HookSamplePanel([this, alive] { return alive.lock() && look_.Names; });
  Frame(true, false);
}

// Shows the finished frame at once and the working team again after kMomentSeconds. A new try
// restarts the wait: tries at 0 s and 3 s bring the team back once, at 8.5 s and not at 5.5 s.
void IslandPreview::TryMoment() {
  if (disposed_) return;
  Frame(true, true);
  if (!moment_) {
    moment_ = queue_.CreateTimer();
    moment_->SetInterval(kMomentSeconds);
    moment_->SetRepeating(false);
  }
  moment_->Stop();
  std::weak_ptr<bool> alive = alive_;
  moment_->SetTick([this, alive] {
    if (!alive.lock()) return;
    moment_->Stop();
    moment_->SetTick({});
    Frame(true, false);
  });
  moment_->Start();
}

// Changes only the stage's Motion and leaves `look_` alone, so showing an equal look afterwards
// does not undo it.
void IslandPreview::Hold(bool still) {
  if (disposed_) return;
  auto level = still ? motion::MotionLevel::Still : motion::MotionLevel::Accents;
  stage_.Configure([level](const motion::StageSettings& current) {
    motion::StageSettings s = current;
    s.Motion = level;
    return s;
  });
}

void IslandPreview::OpenPanel(const std::optional<std::string>& word) {
  if (!disposed_) stage_.OpenPanel(PanelTabOf(word));
}

void IslandPreview::ClosePanel() {
  if (!disposed_) stage_.ClosePanel();
}

void IslandPreview::SetFaint(std::optional<std::int32_t> slot) {
  if (!disposed_) stage_.SetFaint(slot);
}

void IslandPreview::SetScale(double scale) {
  if (!disposed_) stage_.SetScale(scale);
}

// Runs once, so an explicit call followed by the destructor disposes the stage a single time. The
// token and the timer go first, so no pending moment is left to draw on a disposed stage.
void IslandPreview::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  alive_.reset();
  if (moment_) {
    moment_->Stop();
    moment_->SetTick({});
  }
  stage_.Dispose();
}

motion::Box IslandPreview::Pill() const {
  double half = look_.WindowWidth / 2;
  if (auto pill = stage_.DrawnPill()) return pill->Offset(half, 0);
  return {half - 22, 1, 44, 22};
}

motion::Box IslandPreview::Team() const {
  motion::Box team;
  for (const auto& box : stage_.DrawnTeam()) team = team.Union(box);
  // Returns before the shift, so that an empty team gives the plain empty box and not one moved to
  // the middle of the window.
  if (team.IsEmpty()) return {};
  return team.Offset(look_.WindowWidth / 2, 0);
}

std::optional<motion::Box> IslandPreview::Panel() const {
  if (stage_.PanelPhase() == motion::PanelPhase::Closed) return std::nullopt;
  auto frame = stage_.PanelFrame();
  if (!frame) return std::nullopt;
  return frame->Offset(look_.WindowWidth / 2, 0);
}

std::vector<motion::BoardSlot> IslandPreview::BoardSlots() const {
  std::vector<motion::BoardSlot> out;
  if (stage_.PanelPhase() != motion::PanelPhase::Open) return out;
  auto frame = stage_.PanelFrame();
  if (!frame) return out;
  // Slots are relative to the panel frame, so they take both offsets: in an 880 wide window, a
  // slot at (10, 20) in a panel at (-262, 30) lands at (440 - 262 + 10, 30 + 20) = (188, 50).
  for (const auto& slot : stage_.SceneSlots())
    out.push_back({slot.Index, slot.Frame.Offset(look_.WindowWidth / 2 + frame->X, frame->Y)});
  return out;
}

std::string IslandPreview::DescribeStage() const {
  return stage_.Describe();
}

}  // namespace oskel::settings
