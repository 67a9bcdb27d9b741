#pragma once
// The island's own stage host behind the Appearance stage's preview: the
// island stage (director, drawer in the flat mode the island's board
// pictures use, tick timer), its cast and the island tracker that turns the
// sample island's frames into updates, drawing into one container of its
// own. Nothing outside the preview takes its pointer hits.

#include <memory>

#include "common/dispatch/dispatcher_queue.h"
#include "common/link/island_tracker.h"
#include "common/packs/pack_shelf.h"
#include "island/stage/island_cast.h"
#include "island/stage/island_stage.h"
#include "rig/comp/composition.h"
#include "rig/gfx/cairo_renderer.h"
#include "settings/logic/appearance/island_preview.h"

namespace oskel::settings::gtk {

class IslandPreviewStage final : public IPreviewStage {
 public:
  // `clock`: the stage's seconds (the queue's clock when none).
  IslandPreviewStage(rig::comp::Compositor& compositor, common::DispatcherQueue& queue,
                     const common::PackShelf& shelf, island::LogLine log,
                     island::IslandStage::Clock clock = {});
  ~IslandPreviewStage() override;

  const rig::comp::ObjectRef& Root() const { return root_; }
  island::IslandStage& Island() { return *stage_; }

  void Configure(const Change& change) override;
  void SetGround(const island::Ground& wing, const std::optional<island::Ground>& strip) override;
  void SetPanelTransparency(double transparency) override;
  std::shared_ptr<const motion::ITextMeasure> MeasureFor(common::Language language) override;
  void Wear(const std::string& pack, bool worn) override;
  void Frame(std::uint64_t counter, std::int64_t unixMs, bool teams, bool finish) override;
  void HookSamplePanel(std::function<bool()> names) override;
  void OpenPanel(motion::PanelTab tab) override;
  void ClosePanel() override;
  void SetFaint(std::optional<std::int32_t> slot) override;
  void SetScale(double scale) override;
  std::optional<motion::Box> DrawnPill() const override;
  std::vector<motion::Box> DrawnTeam() const override;
  motion::PanelPhase PanelPhase() const override;
  std::optional<motion::Box> PanelFrame() const override;
  std::vector<motion::BoardSlot> SceneSlots() const override;
  std::string Describe() const override;
  void Dispose() override;
  // A frame of the view showing the stage ran out of its processor budget:
  // the rig drops the character's drawing it was cut in.
  void FrameOverran(const rig::gfx::FrameOverrun& overrun);

 private:
  rig::comp::Compositor& compositor_;
  common::DispatcherQueue& queue_;
  rig::comp::ObjectRef root_;
  std::shared_ptr<rig::RigContext> rig_;
  std::unique_ptr<island::IslandCast> cast_;
  std::unique_ptr<island::IslandStage> stage_;
  common::IslandTracker tracker_;
  bool disposed_ = false;
};

}  // namespace oskel::settings::gtk
