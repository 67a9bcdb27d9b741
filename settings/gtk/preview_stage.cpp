/*
 * Runs a real island stage on made-up data, drawing into a single container visual. Each sample
 * frame passes through the tracker, and what comes out as an update is applied to the stage. The
 * queries about the pill, team and panel read the last frame the binding drew, so they report what
 * is on screen rather than what was just asked for. Once disposed, the object ignores new frames,
 * panel closing and overruns.
 */
#include "settings/gtk/preview_stage.h"

#include "island/stage/island_sample.h"
#include "rig/rig_context.h"

namespace oskel::settings::gtk {

IslandPreviewStage::IslandPreviewStage(rig::comp::Compositor& compositor,
                                       common::DispatcherQueue& queue,
                                       const common::PackShelf& shelf, island::LogLine log,
                                       island::IslandStage::Clock clock)
    : compositor_(compositor), queue_(queue) {
  // The rig's log wrapper below calls this without checking it, so an empty function is replaced
  // by one that does nothing.
  if (!log) log = [](const std::string&) {};
  root_ = compositor_.Create(rig::comp::ObjectKind::ContainerVisual);
  // rig_ stays null until the cast calls this factory. The lambda keeps the this pointer, so the
  // cast must not outlive this object.
  cast_ = std::make_unique<island::IslandCast>(
      [this, log] {
        rig::RigOptions options;
        options.Clock = rig::ClockMode::Compositor;
        options.FrameRate = 30;
        options.LinearLightFilters = true;
        options.BoilLevels = 13;
        options.BodyLight = false;
        rig_ = rig::RigContext::Create(compositor_, queue_, options);
        // What the rig cannot draw, and a drawing dropped for its frames' cost.
        rig_->Log = [log](const std::string& line) { log("rig: " + line); };
        return rig_;
      },
      shelf, log);
  // The default clock reads the queue by reference, so the queue has to outlive the stage.
  if (!clock) clock = [this] { return queue_.Now(); };
  stage_ = std::make_unique<island::IslandStage>(
      compositor_, root_, queue_, *cast_, [](const std::vector<island::HitTarget>&) {}, log,
      std::move(clock));
  // Flat, as the island's board pictures draw: no shadows, plain containers.
  stage_->Binding().NoShadows = true;
  // The stage shows the panel at about half its size: Chinese lines drawn
  // under 7 px cannot be read.
  stage_->Binding().LegibleCjkPixels = 7;
}

IslandPreviewStage::~IslandPreviewStage() {
  Dispose();
}

// Overruns can arrive before the cast has asked for a rig, or after disposal; both are dropped.
void IslandPreviewStage::FrameOverran(const rig::gfx::FrameOverrun& overrun) {
  if (rig_ && !disposed_) rig_->FrameOverran(overrun);
}

// The change is captured by reference, so it has to be applied before this call returns. Settings
// and root size come from the same result: a window width of 880 gives a root 880 wide.
void IslandPreviewStage::Configure(const Change& change) {
  // The drawer centres the island on its root: the root takes the window's size.
  stage_->Configure([this, &change](const motion::StageSettings& s) {
    motion::StageSettings next = change(s);
    root_->Set(rig::comp::prop::Size, rig::comp::Vector2{static_cast<float>(next.WindowWidth),
                                                         static_cast<float>(next.WindowHeight)});
    return next;
  });
}

void IslandPreviewStage::SetGround(const island::Ground& wing,
                                   const std::optional<island::Ground>& strip) {
  stage_->SetGround(wing, strip);
}

void IslandPreviewStage::SetPanelTransparency(double transparency) {
  stage_->SetPanelTransparency(transparency);
}

std::shared_ptr<const motion::ITextMeasure> IslandPreviewStage::MeasureFor(
    common::Language language) {
  return island::IslandStage::MeasureFor(language);
}

void IslandPreviewStage::Wear(const std::string& pack, bool worn) {
  stage_->Wear(island::Dress{pack, worn}, false);
}

void IslandPreviewStage::Frame(std::uint64_t counter, std::int64_t unixMs, bool teams,
                               bool finish) {
  if (disposed_) return;
  auto frame =
      island::IslandSample::Frame(static_cast<std::int64_t>(counter), unixMs, teams, finish);
  // A frame equal to the last one gives no update, and the stage is left untouched.
  if (auto update = tracker_.Apply(frame, 1)) stage_->Apply(*update);
}

void IslandPreviewStage::HookSamplePanel(std::function<bool()> names) {
  // The names function is asked anew for each panel, so a changed answer needs no second hook; an
  // empty function counts as false.
  stage_->Stage().PanelSource([names = std::move(names)](std::int64_t at) {
    return island::IslandSample::Panel(at, names && names());
  });
}

void IslandPreviewStage::OpenPanel(motion::PanelTab tab) {
  stage_->OpenPanel(tab);
}

void IslandPreviewStage::ClosePanel() {
  if (disposed_) return;
  stage_->Stage().ClosePanel(stage_->Now());
  stage_->Point(motion::PointerTarget::None());
}

void IslandPreviewStage::SetFaint(std::optional<std::int32_t> slot) {
  stage_->SetFaint(slot);
}

void IslandPreviewStage::SetScale(double scale) {
  stage_->SetScale(scale);
}

// Empty until the first frame is drawn.
std::optional<motion::Box> IslandPreviewStage::DrawnPill() const {
  const auto& last = stage_->Binding().LastFrame();
  if (!last) return std::nullopt;
  return last->Pill;
}

std::vector<motion::Box> IslandPreviewStage::DrawnTeam() const {
  std::vector<motion::Box> boxes;
  const auto& last = stage_->Binding().LastFrame();
  if (!last) return boxes;
  // The overflow mark counts as part of the team: three characters and one overflow hit give four
  // boxes, in hit order.
  for (const auto& hit : *last->Hits)
    if (hit.Target.Kind == motion::PointerTargetKind::Character ||
        hit.Target.Kind == motion::PointerTargetKind::Overflow)
      boxes.push_back(hit.Box);
  return boxes;
}

motion::PanelPhase IslandPreviewStage::PanelPhase() const {
  return stage_->Stage().Phase();
}

std::optional<motion::Box> IslandPreviewStage::PanelFrame() const {
  const auto& last = stage_->Binding().LastFrame();
  // No frame yet and a frame without a panel give the same empty answer.
  if (!last || !last->Panel) return std::nullopt;
  return last->Panel->Frame;
}

std::vector<motion::BoardSlot> IslandPreviewStage::SceneSlots() const {
  const auto& last = stage_->Binding().LastFrame();
  if (!last || !last->Panel) return {};
  return {last->Panel->Scene.Slots->begin(), last->Panel->Scene.Slots->end()};
}

std::string IslandPreviewStage::Describe() const {
  return stage_->Describe();
}

// Runs its work once, though both the owner and the destructor may call it. The stage goes before
// the cast, because it was built on a reference to it.
void IslandPreviewStage::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  stage_->Dispose();
  cast_->Dispose();
}

}  // namespace oskel::settings::gtk
