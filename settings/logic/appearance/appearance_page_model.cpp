/*
 * Holds the state behind an appearance page and writes its changes to the settings file. A control
 * calls a setter, which queues an edit through `Change`; `Show` lays the queued edits over the
 * file and renders at once, and a timer later lets `Commit` write them together. Edits leave the
 * queue only after a successful write, so a failed one stays visible and is kept for another try.
 * `filmKey_` and `trayKey_` spare the page a rebuild of tiles that haven't changed.
 */
#include "settings/logic/appearance/appearance_page_model.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/state/small_file.h"
#include "motion/stage/stage_settings.h"
#include "settings/logic/appearance/appearance_texts.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings {
namespace fs = std::filesystem;
namespace {

// The page speaks of a size by its position here: `Show` looks the position up and `ChooseSize`
// reads the size back.
constexpr int kSizes[] = {100, 125, 150, 175, 200};

std::string t(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

// Gives -1 for a value not in the list; `Show` raises that to 0, so an unlisted value appears as
// the first choice.
template <typename T>
int indexOf(const std::vector<T>& list, const T& value) {
  auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Empty when there is no folder, no such file or an error in looking, so a tile without a picture
// yet is an ordinary case.
std::optional<std::string> existing(const std::string& folder, const std::string& name) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::path(folder) / name;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file.string();
}

}  // namespace

AppearancePageModel::AppearancePageModel(AppearancePageSeams seams, common::DispatcherQueue& queue,
                                         Render render)
    : seams_(std::move(seams)),
      file_(std::make_unique<common::OskelSettings::Cache>(seams_.StateRoot)),
      queue_(queue),
      render_(std::move(render)) {
  commitTimer_ = queue_.CreateTimer();
  commitTimer_->SetInterval(kCommitSeconds);
  commitTimer_->SetRepeating(false);
  // Callbacks hold the flag weakly: once the destructor has reset `alive_`, `lock` gives null and
  // `this` is left alone.
  std::weak_ptr<bool> alive = alive_;
  commitTimer_->SetTick([this, alive] {
    if (alive.lock()) Commit();
  });
  if (seams_.Pictures)
    drawnToken_ = seams_.Pictures->Drawn.Subscribe([this, alive] {
      // The work goes through the queue, and the model may be gone by the time it runs, so the
      // flag is tested inside the posted step.
      UiQueue::Post(queue_, [this, alive] {
        if (!alive.lock()) return;
        // Dropping both keys forces the next `FillFilm` or `FillTray` to rebuild, even if every
        // other part of the key is the same.
        filmKey_.reset();
        trayKey_.reset();
        if (part_ == AppearancePart::Open) Show();
      });
    });
  // Renders from inside the constructor, so `render` must be ready to be called before the caller
  // holds the finished model.
  Show();
}

AppearancePageModel::~AppearancePageModel() {
  // First, so that a step already posted to the queue finds the model gone, whenever it runs.
  alive_.reset();
  if (seams_.Pictures && drawnToken_) seams_.Pictures->Drawn.Unsubscribe(drawnToken_);
  commitTimer_->Stop();
  commitTimer_->SetTick({});
}

void AppearancePageModel::Log(const std::string& line) const {
  if (seams_.Log)
    seams_.Log(line);
  else
    Log::Line(line);
}

std::vector<common::DisplayEntry> AppearancePageModel::Displays() const {
  return seams_.Displays ? seams_.Displays() : std::vector<common::DisplayEntry>{};
}

common::DisplayKeyMap AppearancePageModel::Keys() const {
  return seams_.Keys ? seams_.Keys() : common::DisplayKeyMap{};
}

// A missing seam, zero, a negative number, NaN or infinity all end in 1.5; NaN fails the
// comparison with 0.
double AppearancePageModel::PictureScale() const {
  double scale = seams_.PictureScale ? seams_.PictureScale() : 0;
  return scale > 0 && std::isfinite(scale) ? scale : 1.5;
}

// Replays the queued edits in order on a copy of the file's settings, so of two edits to one field
// the later wins. An edit runs here at every `Show` and again in `Commit`, so it must give the
// same result each time and have no effect outside `settings`.
common::OskelSettings AppearancePageModel::Effective() const {
  common::OskelSettings settings = file_->Current();
  for (const auto& edit : pending_) edit(settings);
  return settings;
}

// The page shows the new value at once, before it is on disk; the timer started here writes it
// later.
void AppearancePageModel::Change(IslandLink::Edit edit) {
  pending_.push_back(std::move(edit));
  commitTimer_->Start();
  Show();
}

// True means nothing is left unwritten, which includes an empty queue. Stopping the timer first
// keeps a direct call from being followed by a needless tick.
bool AppearancePageModel::Commit() {
  commitTimer_->Stop();
  if (pending_.empty()) return true;
  // Refused as they stand, by the file as it stands: the same again.
  if (refusedAt_ && pending_.size() == refusedPending_ &&
      common::OskelSettings::StampOf(seams_.StateRoot) == *refusedAt_)
    return false;
  // The batch is copied because `pending_` has to keep the edits until the outcome is known. The
  // edits are applied to the settings the link hands in, not to the copy this model read earlier,
  // so fields changed elsewhere are not overwritten.
  auto edits = pending_;
  IslandLink::ChangeResult result;
  if (seams_.Change) {
    result = seams_.Change([edits](common::OskelSettings& settings) {
      for (const auto& edit : edits) edit(settings);
    });
  } else {
    result.Error = "no island link";
  }
  // Comes before the written edits are dropped: without them on top, a cached copy from before the
  // write would show the old values again.
  ForgetFile();
  if (result.Saved) {
    // Only what was written goes: edits are never added during the write.
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<long>(std::min(edits.size(), pending_.size())));
    failing_ = false;
    refusedAt_.reset();
    return pending_.empty();
  }
  KeepFailed(result);
  return false;
}

void AppearancePageModel::KeepFailed(const IslandLink::ChangeResult& result) {
  // Kept and still shown on top of the file. A write that may go through
  // later (a held file, a full disk) is tried again a second later; one
  // refused for the size the file would have is refused again until the
  // file or the edits change, so it waits for either.
  bool wasRefused = refusedAt_.has_value();
  if (result.Refused)
    refusedAt_ = common::OskelSettings::StampOf(seams_.StateRoot);
  else
    refusedAt_.reset();
  // The number is enough to recognise the same edits, since the queue only grows until a write
  // succeeds. `Commit` compares it together with the file's stamp.
  refusedPending_ = pending_.size();
  // Logs the first failure and each change between refused and merely failed, so a file held for a
  // minute of retries gives one line and not one per try.
  if (!failing_ || wasRefused != result.Refused)
    Log("appearance: the settings were not written (" + result.Error.value_or("unknown") + "); " +
        std::to_string(pending_.size()) + " edits kept and tried again " +
        (result.Refused ? "once the file or the edits change" : "a second later"));
  failing_ = true;
  if (!result.Refused) commitTimer_->Start();
}

// Decides from its arguments alone, not from `part_` and `make_`, so that `Show` can also ask
// about the parts not on screen. Closed at an edge with a frosted surface, for example, shows the
// surface, clarity, shape, names, moments and worn rows; a clear surface there loses clarity and
// shape.
AppearanceControls AppearancePageModel::ControlsFor(AppearancePart part, bool make,
                                                    const common::OskelSettings& s,
                                                    bool edge) const {
  bool placePart = part == AppearancePart::Place, closed = part == AppearancePart::Closed,
       open = part == AppearancePart::Open;
  auto surface = edge ? s.edgeSurface : s.wings;
  AppearanceControls c;
  auto row = [&](AppearanceRow r, bool shown) { c.Rows[static_cast<std::size_t>(r)] = shown; };
  // With a single display there is nothing to choose, so the row stays away.
  row(AppearanceRow::Display, placePart && Displays().size() > 1);
  row(AppearanceRow::Size, placePart);
  row(AppearanceRow::Show, placePart && edge);
  row(AppearanceRow::Surface, closed);
  row(AppearanceRow::Clarity, closed && surface == common::IslandSurface::Frosted);
  row(AppearanceRow::Shape, closed && edge && s.edgeSurface != common::IslandSurface::Clear);
  row(AppearanceRow::Names, closed);
  row(AppearanceRow::Moments, closed);
  row(AppearanceRow::Worn, closed);
  row(AppearanceRow::Mode, open);
  row(AppearanceRow::Cards, open && make);
  row(AppearanceRow::PanelTransparency, open);
  c.Strips = open;
  c.Film = open && !make;
  c.Tray = open && make;
  return c;
}

StagePlace AppearancePageModel::PlaceOf(const common::OskelSettings& settings) const {
  return StagePlace::Of(settings, Displays(), Keys());
}

// A new cache has read nothing yet, so the next `Effective` goes to the file.
void AppearancePageModel::ForgetFile() {
  file_ = std::make_unique<common::OskelSettings::Cache>(seams_.StateRoot);
}

// Edits still waiting are laid over the newly read file, so an outside change doesn't wipe them
// from the page.
void AppearancePageModel::Refresh() {
  ForgetFile();
  // A file changed from outside may now take the edits it refused.
  if (refusedAt_ && !pending_.empty() &&
      common::OskelSettings::StampOf(seams_.StateRoot) != *refusedAt_)
    commitTimer_->Start();
  Show();
}

void AppearancePageModel::Show() {
  // A control set while rendering may call back into the model; the flag is
  // restored, not cleared, so an inner refresh leaves the outer one guarded.
  struct Guard {
    bool& flag;
    bool was;
    explicit Guard(bool& f) : flag(f), was(f) { flag = true; }
    ~Guard() { flag = was; }
  } guard(refreshing_);
  try {
    // Starts from the last state, so tiles that are not rebuilt carry over, and works on a copy,
    // so an exception below leaves `state_` whole.
    AppearancePageState state = state_;
    // These flags speak of this refresh only and would otherwise be carried along with the copied
    // state.
    state.FilmRebuilt = state.TrayRebuilt = false;
    state.ChoicesRefilled = false;
    // Shared because the view may keep these settings after this call has ended.
    auto effective = std::make_shared<common::OskelSettings>(Effective());
    const auto& s = *effective;
    StagePlace place = PlaceOf(s);
    bool edge = place.Edge().has_value();
    state.Part = part_;
    state.Make = make_;
    FillDisplays(s, state);
    state.SizeIndex = std::max(0, indexOf(std::vector<int>(std::begin(kSizes), std::end(kSizes)),
                                          common::IslandSize::Normalize(s.size)));
    state.ShowIndex = std::max(0, indexOf(EdgeLooks::Shows(), s.edgeShow));
    state.ShapeIndex = std::max(0, indexOf(EdgeLooks::Shapes(), s.edgeShape));
    state.Edge = place.Edge();
    state.Surface = edge ? s.edgeSurface : s.wings;
    state.Clarity = SliderValue(s.glassClarity);
    state.Names = s.names;
    state.Moments = s.moments;
    state.TryIt = s.moments;
    state.Wearing = Wearing(s.pack);
    state.WornWords = seams_.PackWords ? seams_.PackWords(s.pack, NameOf(s.pack)) : std::string();
    // Without a board of its own the switch shows what editing would start from, the same
    // `Closest` that `EditBoard` uses.
    state.Cards = s.panelBoard ? s.panelBoard->Cards : Closest().Cards;
    state.PanelTransparency =
        SliderValue(common::OskelSettings::PanelTransparencyOf(s.panelTransparency));
    state.RestoreEnabled = s.panelBoard.has_value() || s.panelTransparency > 0;
    bool open = part_ == AppearancePart::Open;
    auto controls = ControlsFor(part_, make_, s, edge);
    state.Rows = controls.Rows;
    state.Strips = controls.Strips;
    state.Film = controls.Film;
    state.Tray = controls.Tray;
    // The order is fixed: place, closed, open for picking, open for making.
    state.EveryPart = {ControlsFor(AppearancePart::Place, false, s, edge),
                       ControlsFor(AppearancePart::Closed, false, s, edge),
                       ControlsFor(AppearancePart::Open, false, s, edge),
                       ControlsFor(AppearancePart::Open, true, s, edge)};
    // For the other parts the tiles stay as they were last filled, and their keys still tell
    // whether they are current on return.
    if (open) {
      FillFilm(s, state);
      FillTray(s, state);
    }
    state.View = Words(s, place);
    // `Words` sets the settings itself only when it shows a board that is not chosen yet;
    // otherwise the view gets the effective ones.
    if (!state.View.Settings) state.View.Settings = effective;
    state_ = std::move(state);
  } catch (...) {
    // Nothing is rendered after a failure, so the page keeps what it showed last.
    Log::Error("appearance: refresh", std::current_exception());
    return;
  }
  // The page renders a copy: a control that changes the model during the
  // render replaces `state_`, which must not pull the state out from under it.
  if (render_) {
    AppearancePageState shown = state_;
    render_(shown);
  }
}

// Also replaces `choices_`, the list that `ChooseDisplay` reads its index against, so the page and
// the model agree on positions.
void AppearancePageModel::FillDisplays(const common::OskelSettings& settings,
                                       AppearancePageState& state) {
  auto keys = Keys();
  auto choices = common::DisplayChoices::Make(
      Displays(), settings.monitor, common::DisplayChoices::Resolve(settings.monitor, keys));
  // Compares labels and values but not the check marks: choosing another display moves the index
  // without refilling the list.
  bool same = choices.size() == choices_.size();
  for (std::size_t i = 0; same && i < choices.size(); ++i)
    same = choices[i].Label == choices_[i].Label && choices[i].Value == choices_[i].Value;
  state.ChoicesRefilled = !same;
  choices_ = choices;
  state.Choices = choices;
  state.DisplayIndex = 0;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].Checked) {
      state.DisplayIndex = static_cast<int>(i);
      break;
    }
}

// Falls back in two steps, to the name of "gradient" and then to the raw word, while `NameOf` goes
// to the raw word directly.
std::string AppearancePageModel::Wearing(const std::string& pack) const {
  std::optional<std::string> name;
  if (seams_.PackName) {
    name = seams_.PackName(pack);
    if (!name) name = seams_.PackName("gradient");
  }
  return Text::Appearance::Wearing(name.value_or(pack));
}

std::string AppearancePageModel::NameOf(const std::string& pack) const {
  auto name = seams_.PackName ? seams_.PackName(pack) : std::nullopt;
  return name.value_or(pack);
}

StageView AppearancePageModel::Words(const common::OskelSettings& settings,
                                     const StagePlace& place) const {
  StageView view;
  view.Part = part_;
  auto language = common::L10n::Current();
  bool edge = place.Edge().has_value();
  if (part_ == AppearancePart::Place) {
    view.Title = PlaceChoices::Label(place.Choice);
    view.Line = t(edge ? "place.edgeLine" : "place.topLine");
    view.Tip = t("stage.placeTip");
    return view;
  }
  if (part_ == AppearancePart::Closed) {
    view.Title = t("stage.closedTitle");
    view.Line = t("stage.closedLine");
    view.Tip = t(edge ? "stage.closedEdgeTip" : "stage.closedTip");
    return view;
  }
  // Make mode with no board yet previews the one that editing would start from. It goes into a
  // copy of the settings for the view alone; nothing is queued until the first real edit.
  if (make_ && !settings.panelBoard) {
    view.Title = t("stage.mine");
    view.Line = Text::Stage::StartsFrom(BoardNames::Ready(language, "m-number"));
    auto shown = std::make_shared<common::OskelSettings>(settings);
    shown->panelBoard = Closest();
    view.Settings = shown;
  } else if (auto ready = common::ReadyBoards::Of(settings.panelBoard);
             settings.panelBoard && ready) {
    const auto& all = common::ReadyBoards::All();
    // Counted from 1 for reading: the third board of the list is shown as 3 / the number of
    // boards.
    std::size_t position = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].Id == ready->Id) position = i + 1;
    view.Title = BoardNames::Ready(language, ready->Id);
    view.Line = BoardNames::ReadyLine(language, ready->Id) + " · " + std::to_string(position) +
                " / " + std::to_string(all.size());
  } else if (settings.panelBoard) {
    view.Title = t("stage.mine");
    view.Line = t("stage.mineLine");
  } else {
    view.Title = t("stage.classic");
    view.Line = t("stage.classicLine");
  }
  view.Tip = t(make_ ? "stage.makeTip" : "stage.pickTip");
  view.Arrows = !make_;
  view.Make = make_;
  return view;
}

const common::BoardStyle& AppearancePageModel::Closest() {
  // Made once and never freed, so the reference stays good until the program ends. If the list has
  // no "m-number" with a style, a default board takes its place.
  static const common::BoardStyle* const closest = [] {
    for (const auto& board : common::ReadyBoards::All())
      if (board.Id == "m-number" && board.Style) return new common::BoardStyle(*board.Style);
    return new common::BoardStyle();
  }();
  return *closest;
}

bool AppearancePageModel::IsReady(const std::optional<common::BoardStyle>& style) {
  return style && common::ReadyBoards::Of(style).has_value();
}

// The result is compared with the keys of `Entries` to find the chosen tile, so the words
// "classic" and "mine" must be the same in both.
std::string AppearancePageModel::KeyOf(const common::OskelSettings& settings) {
  if (!settings.panelBoard) return "classic";
  if (auto ready = common::ReadyBoards::Of(settings.panelBoard)) return ready->Id;
  return "mine";
}

// A board of the user's own in use comes before the remembered one. While a ready or the classic
// board is chosen, the remembered one keeps its place in the film.
std::optional<common::BoardStyle> AppearancePageModel::OwnBoard(
    const common::OskelSettings& settings) {
  if (settings.panelBoard && !IsReady(settings.panelBoard)) return settings.panelBoard;
  return settings.panelBoardMine;
}

std::vector<std::string> AppearancePageModel::InView(const std::vector<Entry>& entries,
                                                     const std::string& selected,
                                                     std::size_t count) {
  // The film opens with the chosen tile in the middle of the row.
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Key == selected) at = i;
  // Ten entries with four in view: the entry at 1 gives a start of 0, the one at 5 a start of 3,
  // and the one at 9 would start at 7 but is held at 6 so that the row stays full. A key that
  // isn't found counts as position 0.
  std::size_t from = at > count / 2 ? at - count / 2 : 0;
  if (entries.size() > count) from = std::min(from, entries.size() - count);
  std::vector<std::string> keys;
  for (std::size_t i = from; i < entries.size() && keys.size() < count; ++i)
    keys.push_back(entries[i].Key);
  return keys;
}

// This order is what a tile index means: `FillFilm` builds its tiles from it, and `ChooseTile` and
// `Step` index into it. The own board appears only when there is one, and then shifts the ready
// boards by one.
std::vector<AppearancePageModel::Entry> AppearancePageModel::Entries(
    const common::OskelSettings& settings) {
  std::vector<Entry> entries{{"classic", std::nullopt}};
  if (auto own = OwnBoard(settings)) entries.push_back({"mine", own});
  for (const auto& board : common::ReadyBoards::All()) entries.push_back({board.Id, board.Style});
  return entries;
}

std::string AppearancePageModel::Said(const std::optional<common::BoardStyle>& style) {
  return style ? style->Text() : "classic";
}

int AppearancePageModel::SliderValue(double value) {
  if (!std::isfinite(value)) return 0;
  double v = std::clamp(value, 0.0, 1.0);
  return 5 * static_cast<int>(std::nearbyint(v * 100 / 5));
}

void AppearancePageModel::FillFilm(const common::OskelSettings& settings,
                                   AppearancePageState& state) {
  if (make_) return;
  auto language = common::L10n::Current();
  bool cards = settings.panelBoard && settings.panelBoard->Cards;
  double scale = PictureScale();
  auto own = OwnBoard(settings);
  std::string selected = KeyOf(settings);
  auto entries = Entries(settings);
  std::string set, mine;
  if (seams_.Pictures) {
    set = seams_.Pictures->Set(settings.pack, language, cards, scale,
                               InView(entries, selected, kTilesInView));
    if (own) mine = seams_.Pictures->Mine(settings.pack, language, *own, scale);
  }
  // Gathers what the tiles depend on. The picture counts are part of it so that the film is
  // rebuilt as pictures arrive in a folder whose name stays the same.
  std::string key = selected + "|" + Said(settings.panelBoard) + "|" +
                    Said(settings.panelBoardMine) + "|" +
                    std::string(motion::languageName(language)) + "|" + set + "|" +
                    std::to_string(set.empty() ? 0 : BoardPictureSource::Pictures(set)) + "|" +
                    std::to_string(mine.empty() ? 0 : BoardPictureSource::Pictures(mine));
  // Returning here keeps the tiles copied from the last state and leaves `FilmRebuilt` false.
  if (filmKey_ == key) return;
  filmKey_ = key;
  state.FilmRebuilt = true;
  state.FilmTiles.clear();
  state.SelectedTile.reset();
  for (const auto& entry : entries) {
    FilmTile tile;
    tile.Key = entry.Key;
    if (entry.Key == "classic") {
      tile.Title = t("stage.classic");
      tile.Line = t("stage.classicLine");
    } else if (entry.Key == "mine") {
      tile.Title = t("stage.mine");
      tile.Line = t("stage.mineLine");
    } else {
      tile.Title = BoardNames::Ready(language, entry.Key);
      tile.Line = BoardNames::ReadyLine(language, entry.Key);
    }
    // The own board's picture lies in a folder of its own under a fixed name; the others share one
    // folder, each under its key.
    tile.Picture =
        entry.Key == "mine" ? existing(mine, "style.png") : existing(set, entry.Key + ".png");
    // An entry without a style has no width to ask about, so it takes the constant.
    tile.Points = entry.Style ? common::BoardStyle::PointsOf(entry.Style->Width) : 524;
    tile.Selected = entry.Key == selected;
    // Taken before the tile is added, when the size is still the position the tile will get.
    if (tile.Selected) state.SelectedTile = state.FilmTiles.size();
    state.FilmTiles.push_back(std::move(tile));
  }
}

void AppearancePageModel::FillTray(const common::OskelSettings& settings,
                                   AppearancePageState& state) {
  if (!make_) return;
  auto language = common::L10n::Current();
  std::string folder =
      seams_.Pictures ? seams_.Pictures->Set(settings.pack, language, false, PictureScale()) : "";
  std::string key = folder + "|" +
                    std::to_string(folder.empty() ? 0 : BoardPictureSource::Pictures(folder)) +
                    "|" + std::string(motion::languageName(language));
  if (trayKey_ == key) return;
  trayKey_ = key;
  state.TrayRebuilt = true;
  state.TrayTiles.clear();
  // Casts each number from 0 up to the count, so the widget kinds must be numbered without gaps
  // from 0; a new kind needs the count raised too.
  for (int k = 0; k < common::BoardWidgets::kKindCount; ++k) {
    auto kind = static_cast<common::WidgetKind>(k);
    state.TrayTiles.push_back(
        {kind, BoardNames::Widget(language, kind), BoardNames::WidgetLine(language, kind),
         existing(folder, "widget-" + std::string(common::BoardWidgets::Raw(kind)) + ".png")});
  }
}

void AppearancePageModel::ChoosePart(AppearancePart part) {
  if (part == part_) return;
  // Writes what is waiting before the part changes. If that fails the edits remain queued and the
  // part changes all the same.
  Commit();
  part_ = part;
  Show();
}

void AppearancePageModel::ChooseMode(bool make) {
  if (make == make_) return;
  // A matter of view only: no setting is queued, and `EditBoard` first makes a board when
  // something is edited.
  make_ = make;
  Show();
}

void AppearancePageModel::ChooseDisplay(int index) {
  if (refreshing_ || index < 0 || static_cast<std::size_t>(index) >= choices_.size()) return;
  // Earlier edits are offered to the file first, because the display is then written directly and
  // without the timer.
  Commit();
  std::string stored =
      common::DisplayChoices::Stored(choices_[static_cast<std::size_t>(index)].Value, Keys())
          .value_or(choices_[static_cast<std::size_t>(index)].Value);
  // Holds its own copy of the value, since `Show` refills `choices_` and the edit may still be
  // waiting by then.
  IslandLink::Edit edit = [stored](common::OskelSettings& s) { s.monitor = stored; };
  IslandLink::ChangeResult result;
  if (seams_.Change) result = seams_.Change(edit);
  ForgetFile();
  if (!result.Saved) {
    // Never lost: it waits with the other edits and goes with the next try.
    pending_.push_back(std::move(edit));
    KeepFailed(result);
  }
  Show();
}

void AppearancePageModel::ChooseSize(int index) {
  if (refreshing_ || index < 0 || index >= static_cast<int>(std::size(kSizes))) return;
  int size = kSizes[index];
  Change([size](common::OskelSettings& s) { s.size = size; });
}

void AppearancePageModel::ChooseShow(int index) {
  const auto& shows = EdgeLooks::Shows();
  if (index < 0 || static_cast<std::size_t>(index) >= shows.size()) return;
  auto show = shows[static_cast<std::size_t>(index)];
  // Takes the place of a test of `refreshing_`: a control set to the current value while rendering
  // ends here and queues nothing.
  if (show == Effective().edgeShow) return;
  Change([show](common::OskelSettings& s) { s.edgeShow = show; });
}

void AppearancePageModel::ChooseSurface(common::IslandSurface surface) {
  if (refreshing_) return;
  auto displays = Displays();
  auto keys = Keys();
  // Which of the two fields is meant is decided when the edit runs, so an earlier queued change of
  // place counts. The displays and keys are captured by value because the edit outlives this call.
  Change([surface, displays, keys](common::OskelSettings& s) {
    if (StagePlace::Of(s, displays, keys).Edge())
      s.edgeSurface = surface;
    else
      s.wings = surface;
  });
}

void AppearancePageModel::SetClarity(double value) {
  // `std::clamp` would let NaN through into the settings, so it is turned away here.
  if (refreshing_ || !std::isfinite(value)) return;
  // The control works from 0 to 100 and the file from 0 to 1. What is stored isn't rounded to the
  // steps of `SliderValue`: 37 is kept as 0.37 and shown as 35.
  Change([value](common::OskelSettings& s) { s.glassClarity = std::clamp(value / 100, 0.0, 1.0); });
}

void AppearancePageModel::ChooseShape(int index) {
  const auto& shapes = EdgeLooks::Shapes();
  if (index < 0 || static_cast<std::size_t>(index) >= shapes.size()) return;
  auto shape = shapes[static_cast<std::size_t>(index)];
  if (shape == Effective().edgeShape) return;
  Change([shape](common::OskelSettings& s) { s.edgeShape = shape; });
}

void AppearancePageModel::SetNames(bool on) {
  if (refreshing_) return;
  Change([on](common::OskelSettings& s) { s.names = on; });
}

void AppearancePageModel::SetMoments(bool on) {
  if (refreshing_) return;
  Change([on](common::OskelSettings& s) { s.moments = on; });
}

void AppearancePageModel::ChooseTile(std::size_t index) {
  auto effective = Effective();
  // Built anew from the same settings the page shows, so the index means the tile that was
  // clicked; one beyond the end is ignored.
  auto entries = Entries(effective);
  if (index >= entries.size()) return;
  Choose(entries[index].Style, effective.panelBoard && effective.panelBoard->Cards);
}

void AppearancePageModel::SetCards(bool on) {
  if (refreshing_) return;
  EditBoard([on](const common::BoardStyle& style) { return common::BoardStyle::With(style, on); });
}

void AppearancePageModel::TrayClick(common::WidgetKind kind) {
  EditBoard([kind](const common::BoardStyle& style) {
    // Eight items are the limit; a further click hands the board back without adding to it.
    if (style.Items.size() >= 8) return style;
    common::BoardStyle board = style;
    board.Items.push_back({kind, common::BoardWidgets::DefaultSize(kind)});
    return board;
  });
}

void AppearancePageModel::SetPanelTransparency(double value) {
  if (refreshing_ || !std::isfinite(value)) return;
  Change([value](common::OskelSettings& s) {
    s.panelTransparency = std::clamp(value / 100, 0.0, 1.0);
  });
}

void AppearancePageModel::Restore() {
  auto effective = Effective();
  // Captures a bare `this`, so a delayed answer must test `alive` before calling it, as the
  // question's callback does.
  auto go = [this] {
    // Queued directly and not through `Change`, because the write follows at once and one `Show`
    // at the end is enough.
    pending_.push_back([](common::OskelSettings& s) {
      s.panelBoard.reset();
      s.panelBoardMine.reset();
      s.panelTransparency = 0;
    });
    Commit();
    Show();
  };
  // Asks only when a board of the user's own is in use, since the remembered copy is cleared along
  // with it. With no way to ask, it restores directly.
  if (effective.panelBoard && !IsReady(effective.panelBoard) && seams_.AskRestore) {
    std::weak_ptr<bool> alive = alive_;
    seams_.AskRestore([alive, go](bool restore) {
      if (restore && alive.lock()) go();
    });
    return;
  }
  go();
}

void AppearancePageModel::SetPlace(std::optional<common::ScreenEdge> edge) {
  StagePlace place = PlaceOf(Effective());
  if (!place.Device || place.Edge() == edge) return;
  // Starts from the present choice, so going to the top or bottom changes only `Place` and keeps
  // the rest; left and right set the side as well.
  common::PlaceChoice choice = place.Choice;
  if (!edge)
    choice.Place = common::IslandPlace::Top;
  else if (*edge == common::ScreenEdge::Left)
    choice = {common::IslandPlace::Side, common::EdgeSide::Left};
  else if (*edge == common::ScreenEdge::Right)
    choice = {common::IslandPlace::Side, common::EdgeSide::Right};
  else
    choice.Place = common::IslandPlace::Bottom;
  std::string key = place.Key;
  Change([key, choice](common::OskelSettings& s) { s.SetPlace(key, choice); });
}

void AppearancePageModel::Step(int delta) {
  auto effective = Effective();
  auto entries = Entries(effective);
  int n = static_cast<int>(entries.size());
  std::string key = KeyOf(effective);
  int i = 0;
  for (int k = 0; k < n; ++k)
    if (entries[static_cast<std::size_t>(k)].Key == key) i = k;
  // The added `n` keeps a step back from going negative. With five entries, -1 from position 0
  // gives 5 - 1 = 4, the last, and +1 from 4 gives 0. The list always holds "classic", so `n` is
  // never 0.
  int j = (n + (i + delta) % n) % n;
  Choose(entries[static_cast<std::size_t>(j)].Style,
         effective.panelBoard && effective.panelBoard->Cards);
}

// No style means the classic board: `panelBoard` is cleared, while the remembered own board stays
// for a later return.
void AppearancePageModel::Choose(const std::optional<common::BoardStyle>& style, bool cards) {
  std::optional<common::BoardStyle> board;
  if (style) board = common::BoardStyle::With(*style, cards);
  Change([board](common::OskelSettings& s) {
    s.panelBoard = board;
    if (board && !IsReady(board)) s.panelBoardMine = board;
  });
}

void AppearancePageModel::EditBoard(const BoardEdit& edit) {
  auto effective = Effective();
  // With no board in use the edit works on a copy of the closest ready one, so the first edit also
  // moves the user off the classic board.
  common::BoardStyle base = effective.panelBoard.value_or(Closest());
  // Worked out once, here, and the queued edit only stores the result. Were `edit` itself queued,
  // a replay over a file that already has the new widget would add it a second time.
  std::optional<common::BoardStyle> board = edit(base);
  Change([board](common::OskelSettings& s) {
    s.panelBoard = board;
    if (board && !IsReady(board)) s.panelBoardMine = board;
  });
}

void AppearancePageModel::Review(std::string_view state) {
  Commit();
  auto ends = [&](std::string_view tail) {
    return state.size() >= tail.size() && state.substr(state.size() - tail.size()) == tail;
  };
  // The outer optional says whether the name asks for a place at all, the inner one which edge;
  // "-top" sets the outer and leaves the inner empty, which `SetPlace` takes as the top.
  std::optional<std::optional<common::ScreenEdge>> place;
  if (ends("-left"))
    place = common::ScreenEdge::Left;
  else if (ends("-right"))
    place = common::ScreenEdge::Right;
  else if (ends("-bottom"))
    place = common::ScreenEdge::Bottom;
  else if (ends("-top"))
    place = std::optional<common::ScreenEdge>();
  if (place) {
    SetPlace(*place);
    // Written at once, so the place is on its way to the file before the page shows the part.
    Commit();
  }
  auto has = [&](std::string_view part) { return state.find(part) != std::string_view::npos; };
  // A name ending in "-closed-left", for example, moves to the left edge and shows the closed
  // part. "-closed" is tested first, "-make" implies the open part, and a name with none of these
  // shows the place.
  part_ = has("-closed")                 ? AppearancePart::Closed
          : has("-open") || has("-make") ? AppearancePart::Open
                                         : AppearancePart::Place;
  make_ = has("-make");
  Show();
}

}  // namespace oskel::settings
