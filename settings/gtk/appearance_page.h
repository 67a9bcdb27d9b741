#pragma once
// The Appearance page on GTK: the stage above, the controls below (part
// tabs, the settings flow of labelled rows, the style film or the widget
// tray, the restore button). It renders every state the page model hands
// it and passes the user's changes back; the settings flow and the pane
// are GTK layout managers over the model's arithmetic.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/gtk/appearance_stage.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/pages.h"
#include "settings/logic/appearance/appearance_page_model.h"
#include "settings/logic/appearance/board_picture_source.h"

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

class CapsuleTabs;

class AppearancePage final : public IPage {
 public:
  AppearancePage(const Context& context, GlibQueue& queue);
  ~AppearancePage() override;

  GtkWidget* Root() override { return root_; }
  // The controls scroll; the stage stays.
  GtkWidget* Scroller() override { return controls_; }
  void Refresh() override;
  void Shown(bool shown) override;
  void Close() override;
  std::string Describe() override;
  void Review(const std::string& state) override;
  void ReviewMoment(const std::string& state) override;
  void WhenSettled(std::function<void()> settled) override;

  AppearanceStage& Stage() { return *stage_; }
  AppearancePageModel& Model() { return *model_; }
  GtkWidget* Controls() const { return controls_; }
  GtkWidget* RowWidget(AppearanceRow row) const { return rows_[static_cast<std::size_t>(row)]; }
  GtkWidget* ClaritySlider() const { return clarity_; }
  GtkWidget* SizeBox() const { return size_; }
  GtkWidget* Film() const { return film_; }
  GtkWidget* Tray() const { return tray_; }
  GtkWidget* WornWords() const { return wornWords_; }

  // Layout, from the pane's and the flow's layout managers.
  void AllocatePane(int width, int height);

 private:
  void Build();
  void Render(const AppearancePageState& state);
  void ShowControls(const AppearanceControls& controls);
  void MeasureTallest();
  void ShowSwatches(std::optional<common::ScreenEdge> edge, common::IslandSurface current);
  void FillFilm(const AppearancePageState& state);
  void FillTray(const AppearancePageState& state);
  GtkWidget* Labelled(const std::string& text, GtkWidget* control);
  GtkWidget* Bare(bool on, const std::string& name);
  GtkWidget* Slider(const std::string& name);

  Context context_;
  GlibQueue& queue_;
  std::unique_ptr<AppearanceStage> stage_;
  std::unique_ptr<BoardPictureSource> pictures_;
  std::unique_ptr<AppearancePageModel> model_;
  GtkWidget* root_ = nullptr;
  GtkWidget* controls_ = nullptr;
  GtkWidget* column_ = nullptr;
  GtkWidget* flow_ = nullptr;
  std::vector<GtkWidget*> rows_;
  std::unique_ptr<CapsuleTabs> parts_, shows_, shapes_, modes_;
  GtkWidget* display_ = nullptr;
  GtkWidget* size_ = nullptr;
  GtkWidget* swatches_ = nullptr;
  bool swatchesShown_ = false;
  std::optional<common::ScreenEdge> swatchEdge_;
  common::IslandSurface swatchSurface_ = common::IslandSurface::Black;
  GtkWidget* clarity_ = nullptr;
  GtkWidget* names_ = nullptr;
  GtkWidget* moments_ = nullptr;
  GtkWidget* tryIt_ = nullptr;
  GtkWidget* wearing_ = nullptr;
  GtkWidget* wornWords_ = nullptr;
  GtkWidget* cards_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* strips_ = nullptr;
  GtkWidget* filmScroller_ = nullptr;
  GtkWidget* film_ = nullptr;
  GtkWidget* trayScroller_ = nullptr;
  GtkWidget* tray_ = nullptr;
  GtkWidget* restore_ = nullptr;
  std::vector<common::DisplayChoices::Choice> choices_;
  bool rendering_ = false;
  // The controls' height of the tallest part, as last measured, and at
  // which width; the parts' controls and the ones shown now.
  double tallest_ = 0;
  int measuredWidth_ = -1;
  bool remeasuring_ = false;
  std::vector<AppearanceControls> everyPart_;
  AppearanceControls shownControls_;
  bool closed_ = false;
  std::string filmSaid_;  // the last line logged of the film's pictures
  ChangedEvent::Token packsToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings::gtk
