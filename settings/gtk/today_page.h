#pragma once
// The Today page on GTK: who is at work as the island sees it. A headline
// and a line, the teams in bands of up to five columns (each its character
// on a floor with name and state above a card of members), the team panel
// on the right, sleepers and the demonstration button when nobody works.
// Every decision comes from the page model; this class only places widgets.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/settings/oskel_settings.h"
#include "settings/gtk/figure_host.h"
#include "settings/gtk/pages.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/today/today_casts.h"
#include "settings/logic/today/today_page_model.h"

typedef struct _GtkAdjustment GtkAdjustment;
typedef struct _GtkEventController GtkEventController;

namespace oskel::settings::gtk {

class TodayPage final : public IPage {
 public:
  // `compositor` and `queue` host live characters; without them the
  // figures show pictures only.
  TodayPage(Context context, std::shared_ptr<ITodayCast> cast, rig::comp::Compositor* compositor,
            GlibQueue* queue);
  ~TodayPage() override;
  TodayPage(const TodayPage&) = delete;
  TodayPage& operator=(const TodayPage&) = delete;

  GtkWidget* Root() override { return root_; }
  GtkWidget* Scroller() override { return scroller_; }
  void Refresh() override;
  void Shown(bool shown) override;
  void Close() override;
  std::string Describe() override;
  bool ShowsDemonstrationPlaying() const override { return playing_; }

  void Render();
  void Redraw();
  void TogglePanel();
  bool HasTeam() const;
  void SetPanel(bool open);
  void ShowTeam(const std::string& id);
  void ShowFirstTeam();
  void Play();
  void Stop();
  void StartIsland();
  static GtkWidget* Capped(GtkWidget* band, std::int32_t columns);
  std::int32_t Columns(std::optional<std::int32_t> teams) const;

  const std::optional<std::string>& Selected() const { return selected_; }
  bool PanelOpen() const { return open_; }
  const std::optional<TodayView>& View() const { return view_; }
  std::size_t Sleepers() const { return sleepers_.size(); }
  // Raised after a panel change and after each new layout of the teams.
  std::function<void()> PanelChanged;

  // Work done so far: lay-outs of the bands, and member lists (a card's or
  // the panel's) built again.
  long Layouts() const { return layouts_; }
  long RowsBuilt() const { return rowsBuilt_; }

  // The widgets a check looks at.
  GtkWidget* Headline() const { return headline_; }
  GtkWidget* Line() const { return line_; }
  GtkWidget* PlayButton() const { return play_; }
  GtkWidget* StartButton() const { return start_; }
  GtkWidget* Bands() const { return bands_; }
  GtkWidget* PanelWidget() const { return panel_; }
  GtkWidget* PanelLabel() const { return panelLabel_; }
  GtkWidget* PanelRows() const { return panelRows_; }
  std::vector<FigureHost*> SleeperHosts() const;
  struct TeamParts;
  TeamParts* PartsOf(const std::string& id) const;
  // The team's figure host; none for a team not on the page.
  FigureHost* HostOf(const std::string& id) const;
  // The card that lists the team's agents; none for a team not on the page.
  GtkWidget* CardOf(const std::string& id) const;

 private:
  void Build();
  void UpdateTeam(TeamParts& parts, const TodayTeam& team, const TodayPageModel::Dress& dress);
  void DrawSleepers(const std::string& pack, bool worn);
  void ClearSleepers();
  void LayOut(const std::vector<const TodayTeam*>& teams, std::int32_t n);
  void StretchLast();
  void UpdatePanel();
  void Detach(TeamParts& parts);
  void RaisePanelChanged();
  void ViewerResized();

  Context context_;
  std::shared_ptr<ITodayCast> cast_;
  rig::comp::Compositor* compositor_;
  GlibQueue* queue_;
  GtkWidget* root_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* headline_ = nullptr;
  GtkWidget* line_ = nullptr;
  GtkWidget* demoRow_ = nullptr;
  GtkWidget* demoText_ = nullptr;
  GtkWidget* sleepersArea_ = nullptr;
  GtkWidget* sleepersStack_ = nullptr;
  GtkWidget* play_ = nullptr;
  GtkWidget* start_ = nullptr;
  GtkWidget* bands_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* panelTitle_ = nullptr;
  GtkWidget* panelLabel_ = nullptr;
  GtkWidget* panelRows_ = nullptr;
  GtkEventController* escape_ = nullptr;
  std::map<std::string, std::unique_ptr<TeamParts>> teams_;
  std::vector<std::unique_ptr<FigureHost>> sleeperHosts_;
  std::vector<std::unique_ptr<ITodayFigure>> sleepers_;
  std::optional<std::string> sleepersKey_;
  DemonstrationWatch watch_;
  ActivityMemory memory_;
  std::shared_ptr<common::DispatcherQueueTimer> timer_;
  common::OskelSettings settings_;
  std::vector<std::string> lastIds_;
  std::int32_t lastColumns_ = 0;
  std::size_t loggedTeams_ = 0;
  std::optional<TodayView> view_;
  std::optional<std::string> selected_;
  std::optional<std::string> lastName_;
  std::optional<TodayPageModel::Panel> panelShown_;
  long layouts_ = 0, rowsBuilt_ = 0;
  bool open_ = false;
  bool shown_ = false;
  bool closed_ = false;
  bool playing_ = false;
  bool stretchPosted_ = false;
  std::optional<std::string> headlineShown_;
  bool headlineSet_ = false;
  bool demoTextSet_ = false;
  ChangedEvent::Token liveToken_ = 0, packsToken_ = 0;
  std::vector<std::pair<GtkAdjustment*, unsigned long>> resized_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings::gtk
