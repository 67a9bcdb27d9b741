#pragma once
// The Appearance page without a toolkit. It always shows the effective
// settings: the file with the user's not yet written edits on top. Edits
// collect in a pending list written in one settings change a second after
// the last one (or at once on a part switch, a display choice, "Restore
// default", a review and when the window leaves the page or closes). The
// pending edits are dropped only once the write reports the file saved; a
// failed write keeps them shown, logs, and tries again a second later, or,
// refused for the size the file would have, once the file or the edits
// change.
//
// The GTK page builds one model with its seams and a render callback, and
// renders every `AppearancePageState` it is handed (rows shown, control
// values, film and tray tiles when rebuilt, and the stage's view). Control
// events go to the member of the same name (ChooseDisplay, ChooseSize,
// ChooseShow, ChooseSurface, SetClarity, ChooseShape, SetNames, SetMoments,
// ChooseTile, SetCards, TrayClick, SetPanelTransparency, Restore, ChoosePart,
// ChooseMode); the stage's events to SetPlace, Step and EditBoard. The main
// window calls Refresh when the file or the display scale changed and
// Commit when it leaves the page, rebuilds its pages or closes (also on
// SIGTERM: `Commit` is the call to make before the window goes).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/displays/display_choices.h"
#include "common/settings/oskel_settings.h"
#include "common/text/l10n.h"
#include "settings/logic/appearance/board_picture_source.h"
#include "settings/logic/appearance/stage_numbers.h"
#include "settings/logic/appearance/stage_view.h"
#include "settings/logic/island_link.h"

namespace oskel::settings {

enum class AppearanceRow {
  Display = 0,
  Size,
  Show,
  Surface,
  Clarity,
  Shape,
  Names,
  Moments,
  Worn,
  Mode,
  Cards,
  PanelTransparency,
};
inline constexpr std::size_t kAppearanceRows = 12;

struct FilmTile {
  std::string Key;  // "classic", "mine" or a ready board's id
  std::string Title;
  std::string Line;
  std::optional<std::string> Picture;  // an existing file
  int Points = 524;
  bool Selected = false;
  bool operator==(const FilmTile&) const = default;
};

struct TrayTileModel {
  common::WidgetKind Kind = common::WidgetKind::Stage;
  std::string Name;
  std::string Line;
  std::optional<std::string> Picture;
  bool operator==(const TrayTileModel&) const = default;
};

// What the controls below the stage show for one part (and mode).
struct AppearanceControls {
  std::array<bool, kAppearanceRows> Rows{};  // shown, by AppearanceRow
  bool Strips = false, Film = false, Tray = false;
  bool operator==(const AppearanceControls&) const = default;
};

struct AppearancePageState {
  AppearancePart Part = AppearancePart::Place;
  bool Make = false;
  std::array<bool, kAppearanceRows> Rows{};  // shown, by AppearanceRow
  std::vector<common::DisplayChoices::Choice> Choices;
  bool ChoicesRefilled = false;  // the box's items must be filled again
  int DisplayIndex = 0;
  int SizeIndex = 0;
  int ShowIndex = 0;
  int ShapeIndex = 0;
  std::optional<common::ScreenEdge> Edge;  // the swatches' edge
  common::IslandSurface Surface = common::IslandSurface::Black;
  int Clarity = 50;  // slider value, 0..100 in steps of 5
  bool Names = false;
  bool Moments = true;
  bool TryIt = true;
  std::string Wearing;
  // What cannot be drawn of the pack worn (`Text::Pack::Verdict`); empty
  // when all of it can.
  std::string WornWords;
  bool Cards = false;
  int PanelTransparency = 0;
  bool RestoreEnabled = false;
  bool Strips = false, Film = false, Tray = false;
  bool FilmRebuilt = false;  // FilmTiles hold a new film
  std::vector<FilmTile> FilmTiles;
  std::optional<std::size_t> SelectedTile;
  bool TrayRebuilt = false;
  std::vector<TrayTileModel> TrayTiles;
  StageView View;
  // The controls of every part and mode with these settings: the pane
  // keeps room for the tallest, so that the part tabs never move.
  std::vector<AppearanceControls> EveryPart;

  bool Shows(AppearanceRow row) const { return Rows[static_cast<std::size_t>(row)]; }
};

struct AppearancePageSeams {
  using Write = std::function<IslandLink::ChangeResult(const IslandLink::Edit&)>;
  std::string StateRoot;
  // IslandLink::Change.
  Write Change;
  std::function<std::vector<common::DisplayEntry>()> Displays;
  std::function<common::DisplayKeyMap()> Keys;
  // The catalogue's name of a pack, none when it has no row.
  std::function<std::optional<std::string>(const std::string& pack)> PackName;
  // What the drawing check tells of a pack, in the page's words
  // (`Text::Pack::Verdict`, `name` as the page shows it); may be none.
  std::function<std::string(const std::string& pack, const std::string& name)> PackWords;
  // May be none: no pictures. It must outlive the model.
  BoardPictureSource* Pictures = nullptr;
  // The window's rasterization scale; 1.5 when none or not above 0.
  std::function<double()> PictureScale;
  // Asks before an own board is removed and answers true for "Restore";
  // none restores without asking.
  std::function<void(std::function<void(bool)>)> AskRestore;
  std::function<void(const std::string&)> Log;
};

class AppearancePageModel {
 public:
  using Render = std::function<void(const AppearancePageState&)>;
  using BoardEdit = std::function<common::BoardStyle(const common::BoardStyle&)>;
  static constexpr double kCommitSeconds = 1;

  // Refreshes once.
  AppearancePageModel(AppearancePageSeams seams, common::DispatcherQueue& queue, Render render);
  ~AppearancePageModel();
  AppearancePageModel(const AppearancePageModel&) = delete;
  AppearancePageModel& operator=(const AppearancePageModel&) = delete;

  common::OskelSettings Effective() const;
  void Change(IslandLink::Edit edit);
  // Writes the pending edits in one change; true when none is left.
  bool Commit();
  // Reads the file again (the window calls it when the file changed on
  // disk) and shows the page.
  void Refresh();
  bool Refreshing() const { return refreshing_; }
  std::size_t Pending() const { return pending_.size(); }
  AppearancePart Part() const { return part_; }
  bool Make() const { return make_; }
  const AppearancePageState& State() const { return state_; }

  // Controls. Guarded ones ignore calls made while refreshing.
  void ChoosePart(AppearancePart part);
  void ChooseMode(bool make);
  void ChooseDisplay(int index);
  void ChooseSize(int index);
  void ChooseShow(int index);
  void ChooseSurface(common::IslandSurface surface);
  void SetClarity(double sliderValue);
  void ChooseShape(int index);
  void SetNames(bool on);
  void SetMoments(bool on);
  void ChooseTile(std::size_t index);
  void SetCards(bool on);
  void TrayClick(common::WidgetKind kind);
  void SetPanelTransparency(double sliderValue);
  void Restore();

  // The stage's events.
  void SetPlace(std::optional<common::ScreenEdge> edge);
  void Step(int delta);
  void EditBoard(const BoardEdit& edit);

  // Capture hooks: the state's name sets place, part and mode.
  void Review(std::string_view state);

  StagePlace PlaceOf(const common::OskelSettings& settings) const;
  StageView Words(const common::OskelSettings& settings, const StagePlace& place) const;

  // Board styles.
  static const common::BoardStyle& Closest();
  static bool IsReady(const std::optional<common::BoardStyle>& style);
  static std::string KeyOf(const common::OskelSettings& settings);
  static std::optional<common::BoardStyle> OwnBoard(const common::OskelSettings& settings);
  struct Entry {
    std::string Key;
    std::optional<common::BoardStyle> Style;
  };
  static std::vector<Entry> Entries(const common::OskelSettings& settings);
  // The keys of the `count` tiles a film opens on, drawn before the others:
  // a run of the row with the chosen tile in the middle where it can be.
  static constexpr std::size_t kTilesInView = 7;
  static std::vector<std::string> InView(const std::vector<Entry>& entries,
                                         const std::string& selected, std::size_t count);
  static std::string Said(const std::optional<common::BoardStyle>& style);
  // A 0..1 value as the slider shows it: 5 × round-half-even(v × 100 / 5).
  static int SliderValue(double value);

 private:
  void Show();
  void ForgetFile();
  // Keeps the edits of a failed write and says when they go again.
  void KeepFailed(const IslandLink::ChangeResult& result);
  void Choose(const std::optional<common::BoardStyle>& style, bool cards);
  void FillDisplays(const common::OskelSettings& settings, AppearancePageState& state);
  AppearanceControls ControlsFor(AppearancePart part, bool make, const common::OskelSettings& s,
                                 bool edge) const;
  void FillFilm(const common::OskelSettings& settings, AppearancePageState& state);
  void FillTray(const common::OskelSettings& settings, AppearancePageState& state);
  std::vector<common::DisplayEntry> Displays() const;
  common::DisplayKeyMap Keys() const;
  double PictureScale() const;
  void Log(const std::string& line) const;
  std::string Wearing(const std::string& pack) const;
  std::string NameOf(const std::string& pack) const;

  AppearancePageSeams seams_;
  // The file is parsed again only when it changed: every edit shows the
  // effective settings, and a large file must not be read for each.
  // Dropped after each write of ours and each outside refresh, so that a
  // change within the file clock's resolution is never missed.
  std::unique_ptr<common::OskelSettings::Cache> file_;
  common::DispatcherQueue& queue_;
  Render render_;
  AppearancePart part_ = AppearancePart::Place;
  bool make_ = false;
  bool refreshing_ = false;
  bool failing_ = false;  // the last write failed (logged once per run of failures)
  // The file as it stood when the last write was refused for the size it
  // would have: not tried again until it or the edits change.
  std::optional<common::OskelSettings::Stamp> refusedAt_;
  std::size_t refusedPending_ = 0;  // the edits then pending
  std::vector<IslandLink::Edit> pending_;
  std::shared_ptr<common::DispatcherQueueTimer> commitTimer_;
  std::vector<common::DisplayChoices::Choice> choices_;
  std::optional<std::string> filmKey_, trayKey_;
  AppearancePageState state_;
  ChangedEvent::Token drawnToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings
