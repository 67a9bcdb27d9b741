/*
 * Drives the page model against a settings file in a scratch folder, with a queue whose clock
 * moves only when a test advances it. The fixture builds the model with seams that count writes,
 * collect log lines and hand out made-up displays. A test calls a control, finds the page's answer
 * in `last` through the render callback, and reads the file back to see what was really written.
 * An edit therefore shows in two steps: in `last` and `Effective()` at once, on disk only after a
 * commit. Seams a test wants to set itself must be in place before the model is built.
 */
#include "settings/logic/appearance/appearance_page_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/own_temporary_folder.h"
#include "base/scratch_folder.h"
#include "common/login/login_item.h"

namespace oskel::settings {
namespace {
namespace fs = std::filesystem;
using common::OskelSettings;
using common::ScreenEdge;

struct PageFixture : ::testing::Test {
  // The scratch folder comes first because root and link are built from its path; members are
  // destroyed in reverse order, so the folder outlives both.
  base::testing::ScratchFolder dir;
  common::StateRoot root{dir.path(), true};
  IslandLink link{root, "",
                  common::LoginItem(root, "/opt/oskel/Oskel", common::InstallKind::TestBuild,
                                    std::nullopt, nullptr)};
  common::ManualDispatcherQueue queue;
  // With one display listed the page hides its Display row; tests that need the row add a second
  // entry before building the page.
  std::vector<common::DisplayEntry> displays{{"DP-1", 0, 0, 2560, 1600, 144, true}};
  // Maps the name a display is listed under to the key the settings file uses. Choosing "HDMI-1"
  // therefore stores `\\?\display#hdmi1` as the monitor, and placements are looked up by such keys
  // too.
  common::DisplayKeyMap keys{{"DP-1", "\\\\?\\display#dp1"}, {"HDMI-1", "\\\\?\\display#hdmi1"}};
  int writes = 0;
  int renders = 0;
  std::vector<std::string> log;
  std::function<void(std::function<void(bool)>)> ask;
  AppearancePageState last;
  BoardPictureSource* pictures = nullptr;
  std::function<std::string(const std::string&, const std::string&)> words;

  // Displays and keys are read through `this` at each call, so a test may change them while the
  // page lives. `ask`, `words` and `pictures` are copied here, so setting them later has no effect
  // on a page already built. The model refreshes once while it is built, so `last` is filled when
  // this returns.
  std::unique_ptr<AppearancePageModel> Make() {
    AppearancePageSeams seams;
    seams.StateRoot = dir.path();
    seams.Change = [this](const IslandLink::Edit& edit) {
      ++writes;
      return link.Change(edit);
    };
    seams.Displays = [this] { return displays; };
    seams.Keys = [this] { return keys; };
    // Only one pack has a name here. Another id, such as "soft", takes the path of a pack without
    // a catalogue row, where the page shows the id itself.
    seams.PackName = [](const std::string& id) -> std::optional<std::string> {
      if (id == "gradient") return std::string("Gradient");
      return std::nullopt;
    };
    seams.AskRestore = ask;
    seams.PackWords = words;
    seams.Pictures = pictures;
    // Must agree with the scale the film test passes to `source.Set`; without this seam the model
    // would take 1.5 and look for its pictures under another scale.
    seams.PictureScale = [] { return 1.0; };
    seams.Log = [this](const std::string& l) { log.push_back(l); };
    return std::make_unique<AppearancePageModel>(std::move(seams), queue,
                                                 [this](const AppearancePageState& s) {
                                                   ++renders;
                                                   last = s;
                                                 });
  }
  // Loads straight from the folder, past the model and its cache, so edits still pending are not
  // in the result.
  OskelSettings OnDisk() {
    common::SmallRead outcome{};
    return OskelSettings::Load(dir.path(), outcome);
  }
  // ASSERT_TRUE needs a void function and returns only from this one: after a failed save the test
  // is marked failed but runs on.
  void Write(const OskelSettings& s) { ASSERT_TRUE(s.Save(dir.path()).ok()); }
};

TEST_F(PageFixture, TenSliderStepsWriteOnceASecondAfterTheLast) {
  auto page = Make();
  page->ChoosePart(AppearancePart::Closed);
  for (int i = 1; i <= 10; ++i) {
    page->SetClarity(i * 5);
    // Half a second is less than the commit delay, and each step starts the delay again. The last
    // step comes at 4.5 s and the loop ends at 5.0 s, so the write is due at 5.5 s: 0.49 more
    // stops just short of it and another 0.02 passes it.
    queue.Advance(0.5);
  }
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(last.Clarity, 50);  // shown at once
  queue.Advance(0.49);
  EXPECT_EQ(writes, 0);
  queue.Advance(0.02);
  EXPECT_EQ(writes, 1);
  // The slider runs from 0 to 100, the file holds 0 to 1: the last step, 10 × 5 = 50, is stored as
  // 0.5.
  EXPECT_DOUBLE_EQ(OnDisk().glassClarity, 0.5);
  EXPECT_EQ(page->Pending(), 0u);
}

TEST_F(PageFixture, RightAndASizeAreOneWriteASecondLaterKeepingTheRest) {
  // "future" is a key the settings do not know. It must come back unchanged through `Extra`, or a
  // write would lose data the program cannot read.
  dir.write("settings.json", "{\"pack\": \"soft\", \"future\": {\"a\": [1, 2]}, \"names\": true}");
  auto page = Make();
  page->SetPlace(ScreenEdge::Right);
  // An index into the size choices, not a size: 1 stands for 125 and 2 for 150.
  page->ChooseSize(2);
  queue.Advance(0.9);
  EXPECT_EQ(writes, 0);
  queue.Advance(0.2);
  EXPECT_EQ(writes, 1);
  auto disk = OnDisk();
  EXPECT_EQ(disk.size, 150);
  EXPECT_EQ(disk.PlaceFor("\\\\?\\display#dp1").Edge(), ScreenEdge::Right);
  EXPECT_EQ(disk.pack, "soft");
  EXPECT_TRUE(disk.names);
  EXPECT_EQ(disk.Extra.dump(), "{\"future\":{\"a\":[1,2]}}");
}

TEST_F(PageFixture, SwitchingPartCommitsAndTheSamePartDoesNothing) {
  auto page = Make();
  page->ChoosePart(AppearancePart::Closed);
  page->SetNames(true);
  // Choosing the part already shown must return before the commit, or a second click on a tab
  // would write early.
  page->ChoosePart(AppearancePart::Closed);
  EXPECT_EQ(writes, 0);
  page->ChoosePart(AppearancePart::Open);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(OnDisk().names);
  // The window's close (and SIGTERM) commits through the same call.
  page->SetPanelTransparency(40);
  EXPECT_TRUE(page->Commit());
  EXPECT_EQ(writes, 2);
  EXPECT_DOUBLE_EQ(OnDisk().panelTransparency, 0.4);
}

TEST_F(PageFixture, ADisplayChoiceWritesThePendingEditsThenTheMonitor) {
  displays.push_back({"HDMI-1", 2560, 0, 1920, 1080, 96, false});
  auto page = Make();
  EXPECT_TRUE(last.Shows(AppearanceRow::Display));
  page->ChooseSize(2);
  ASSERT_GE(last.Choices.size(), 3u);
  // The box holds at least one choice besides the two displays, so the index is searched by value
  // instead of taken from the order of `displays`.
  int hdmi = -1;
  for (std::size_t i = 0; i < last.Choices.size(); ++i)
    if (last.Choices[i].Value == "HDMI-1") hdmi = static_cast<int>(i);
  ASSERT_GE(hdmi, 0);
  page->ChooseDisplay(hdmi);
  // Two writes, in order: first the pending size, then the monitor in a change of its own. Neither
  // waits for the timer.
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(OnDisk().size, 150);
  EXPECT_EQ(OnDisk().monitor, "\\\\?\\display#hdmi1");
  page->ChooseDisplay(99);  // outside the choices
  EXPECT_EQ(writes, 2);
  page->ChoosePart(AppearancePart::Closed);
  EXPECT_FALSE(last.Shows(AppearanceRow::Display));
}

TEST_F(PageFixture, RowsFollowThePartAndThePlace) {
  auto page = Make();
  EXPECT_FALSE(last.Shows(AppearanceRow::Display));  // one display
  EXPECT_TRUE(last.Shows(AppearanceRow::Size));
  EXPECT_FALSE(last.Shows(AppearanceRow::Show));
  page->SetPlace(ScreenEdge::Right);
  EXPECT_TRUE(last.Shows(AppearanceRow::Show));
  EXPECT_EQ(last.View.Title, "Right");
  page->ChoosePart(AppearancePart::Closed);
  // The one write is the place chosen above, committed by the part switch.
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(last.Shows(AppearanceRow::Clarity));
  EXPECT_FALSE(last.Shows(AppearanceRow::Shape));       // edge surface Clear
  page->ChooseSurface(common::IslandSurface::Frosted);  // an edge place: the strip's surface
  EXPECT_TRUE(last.Shows(AppearanceRow::Clarity));
  EXPECT_TRUE(last.Shows(AppearanceRow::Shape));
  // The same control feeds two settings. With the island at an edge the choice goes to
  // `edgeSurface`, and `wings` must keep its value.
  EXPECT_EQ(page->Effective().edgeSurface, common::IslandSurface::Frosted);
  EXPECT_EQ(page->Effective().wings, common::IslandSurface::Black);
  // Back to the top keeps the side remembered; the same place writes nothing.
  page->SetPlace(std::nullopt);
  page->SetPlace(std::nullopt);
  page->Commit();
  auto place = OnDisk().PlaceFor("\\\\?\\display#dp1");
  // Place and side are stored apart, so a move to the top can keep Right as the side to come back
  // to.
  EXPECT_EQ(place.Place, common::IslandPlace::Top);
  EXPECT_EQ(place.Side, common::EdgeSide::Right);
  // No display listed: the place is the top and marks change nothing.
  displays.clear();
  page->SetPlace(ScreenEdge::Left);
  // Without a display there is no key to store a placement under, so the click must not leave an
  // edit behind.
  EXPECT_EQ(page->Pending(), 0u);
}

TEST_F(PageFixture, StepWrapsAndOwnBoardsComeAfterClassic) {
  auto page = Make();
  page->ChoosePart(AppearancePart::Open);
  const auto& ready = common::ReadyBoards::All();
  // Default settings wear the classic board, the first of the row, so one step back wraps to the
  // last ready board.
  page->Step(-1);
  EXPECT_EQ(AppearancePageModel::KeyOf(page->Effective()), ready.back().Id);
  page->Step(+1);
  EXPECT_EQ(AppearancePageModel::KeyOf(page->Effective()), "classic");
  // An own board: chosen as both, and "mine" right after classic.
  page->TrayClick(common::WidgetKind::Ticker);
  auto own = page->Effective().panelBoard;
  ASSERT_TRUE(own);
  // The own board is stored twice: as the board worn and as the one remembered. The second copy
  // keeps "mine" in the row after another board is chosen.
  EXPECT_EQ(page->Effective().panelBoardMine, own);
  page->ChooseTile(0);
  EXPECT_EQ(AppearancePageModel::KeyOf(page->Effective()), "classic");
  page->Step(+1);
  EXPECT_EQ(AppearancePageModel::KeyOf(page->Effective()), "mine");
  page->Step(+1);
  EXPECT_EQ(AppearancePageModel::KeyOf(page->Effective()), ready.front().Id);
  EXPECT_EQ(page->Effective().panelBoardMine, own);  // a ready choice leaves it
}

TEST_F(PageFixture, ATrayClickOnAFullBoardChangesNothing) {
  auto page = Make();
  page->ChoosePart(AppearancePart::Open);
  page->ChooseMode(true);
  EXPECT_EQ(last.View.Title, "Mine");
  EXPECT_NE(last.View.Line.find("Number"), std::string::npos);
  ASSERT_TRUE(last.View.Settings->panelBoard);
  // No board is stored yet, so the make mode shows the closest ready board as its starting point.
  // It is only in the view's settings; nothing is pending from opening the mode.
  EXPECT_EQ(*last.View.Settings->panelBoard, AppearancePageModel::Closest());
  EXPECT_TRUE(last.TrayRebuilt);
  EXPECT_EQ(last.TrayTiles.size(), 13u);
  // Each click adds one widget, and the loop relies on that up to the eighth. `value_or` covers
  // the first round, when no board is stored and the count is 0.
  while (page->Effective().panelBoard.value_or(common::BoardStyle{}).Items.size() < 8)
    page->TrayClick(common::WidgetKind::Number);
  auto full = page->Effective().panelBoard;
  page->TrayClick(common::WidgetKind::Chat);
  EXPECT_EQ(page->Effective().panelBoard, full);
}

TEST_F(PageFixture, ReadyBoardsNameTheirPlaceInTheList) {
  OskelSettings s;
  s.panelBoard = AppearancePageModel::Closest();
  // Cards are not part of what makes a board a ready one: with them switched on the key is still
  // "m-number", not "mine".
  s.panelBoard->Cards = true;  // still that ready board
  Write(s);
  auto page = Make();
  page->ChoosePart(AppearancePart::Open);
  EXPECT_EQ(AppearancePageModel::KeyOf(page->Effective()), "m-number");
  // The line carries the board's place and the total, so adding or reordering ready boards changes
  // this text.
  EXPECT_NE(last.View.Line.find(" · 15 / 20"), std::string::npos) << last.View.Line;
  EXPECT_TRUE(last.View.Arrows);
  EXPECT_TRUE(last.Cards);
  ASSERT_TRUE(last.SelectedTile);
  EXPECT_EQ(last.FilmTiles[*last.SelectedTile].Key, "m-number");
}

TEST_F(PageFixture, RestoreAsksForAnOwnBoardOnly) {
  std::function<void(bool)> answer;
  int asked = 0;
  ask = [&](std::function<void(bool)> a) {
    ++asked;
    // Kept so that the test can answer later, as a dialog would. Until then `Restore` has changed
    // nothing.
    answer = std::move(a);
  };
  OskelSettings s;
  s.panelBoard = common::BoardStyle{{{common::WidgetKind::Ticker, common::WidgetSize::S}}};
  s.panelBoardMine = s.panelBoard;
  s.panelTransparency = 0.3;
  s.names = true;
  Write(s);
  auto page = Make();
  EXPECT_TRUE(last.RestoreEnabled);
  page->Restore();
  EXPECT_EQ(asked, 1);
  answer(false);
  EXPECT_EQ(writes, 0);
  page->Restore();
  answer(true);
  // The write follows the answer at once; the queue is not advanced here.
  EXPECT_EQ(writes, 1);
  auto disk = OnDisk();
  EXPECT_FALSE(disk.panelBoard);
  // The remembered copy must go as well, or "mine" would stay in the row after a restore.
  EXPECT_FALSE(disk.panelBoardMine);
  EXPECT_EQ(disk.panelTransparency, 0);
  EXPECT_TRUE(disk.names);  // other keys kept
  EXPECT_FALSE(last.RestoreEnabled);
  // A ready board restores without asking.
  page->ChooseTile(3);
  page->Restore();
  EXPECT_EQ(asked, 2);
  // The tile choice was still pending, and it goes out together with the restore in a single
  // write.
  EXPECT_EQ(writes, 2);
}

TEST_F(PageFixture, SlidersShowRoundedValuesAndWriteNothing) {
  OskelSettings s;
  s.glassClarity = 0.52;
  s.panelTransparency = 0.125;
  Write(s);
  auto page = Make();
  EXPECT_EQ(last.Clarity, 50);
  // 0.125 × 100 / 5 = 2.5, which rounds to the even 2 and shows as 10. For 0.52 the result is
  // 10.4, so 10 and 50; for 0.53 it is 10.6, so 11 and 55.
  EXPECT_EQ(last.PanelTransparency, 10);  // 2.5 halves to even
  EXPECT_EQ(last.Wearing, "Wearing Gradient");
  queue.Advance(5);
  // Rendering a rounded value must not come back as an edit, or opening the page would turn the
  // user's 0.52 into 0.5.
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(AppearancePageModel::SliderValue(0.53), 55);
}

// The page names what cannot be drawn of the pack worn, in the check's
// words with the page's name of the pack, and says nothing of one drawn whole.
TEST_F(PageFixture, SaysWhatCannotBeDrawnOfThePackWorn) {
  std::vector<std::pair<std::string, std::string>> asked;
  words = [&](const std::string& pack, const std::string& name) {
    asked.emplace_back(pack, name);
    return pack == "soft" ? std::string("Traced-soft-0-think-1.json.zlib can't be drawn") : "";
  };
  OskelSettings s;
  s.pack = "gradient";
  Write(s);
  auto page = Make();
  EXPECT_EQ(last.WornWords, "");
  ASSERT_FALSE(asked.empty());
  // The check may be asked more than once per page, so only the last question is compared.
  EXPECT_EQ(asked.back(), (std::pair<std::string, std::string>{"gradient", "Gradient"}));
  s.pack = "soft";
  Write(s);
  // The new page is built, and renders into `last`, before the assignment destroys the old one.
  page = Make();
  EXPECT_EQ(last.WornWords, "Traced-soft-0-think-1.json.zlib can't be drawn");
  EXPECT_EQ(asked.back(), (std::pair<std::string, std::string>{"soft", "soft"}));
}

// A write that fails keeps the edits shown and pending, leaves the file as
// it was, and goes again at the next tick.
TEST_F(PageFixture, AFailedWriteKeepsTheEditsAndTriesAgain) {
  // A folder under the file's name makes the write fail for a reason that can pass, so this is the
  // case retried on the timer.
  fs::create_directories(dir / "settings.json");  // there, but unreadable
  auto page = Make();
  page->ChoosePart(AppearancePart::Closed);
  page->SetNames(true);
  queue.Advance(1.01);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(page->Pending(), 1u);
  EXPECT_TRUE(page->Effective().names);
  EXPECT_TRUE(last.Names);
  EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("kept"), std::string::npos);
  queue.Advance(1.01);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(log.size(), 1u);  // one line per run of failures
  // Takes the cause away; the next tick then writes the kept edit with no further call to the
  // page.
  fs::remove(dir / "settings.json");
  queue.Advance(1.01);
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(page->Pending(), 0u);
  EXPECT_TRUE(OnDisk().names);
  queue.Advance(3);
  // Success ends the retries: three more seconds bring no fourth write.
  EXPECT_EQ(writes, 3);
}

// A write refused for the size the file would have cannot go through by
// trying again: it is tried once per change of the edits or of the file,
// never on a timer, and each refusal ("Restore default" too) is told as one.
TEST_F(PageFixture, ARefusedWriteWaitsForTheFileOrTheEditsToChange) {
  // Nearly all of the text is one member the settings do not know. It can still be read, but the
  // file a write would make of it is over the limit, so each attempt is refused.
  std::string compact = R"({"size":125,"panelTransparency":0.4,"extra":[0)";
  while (compact.size() < 300000) compact += ",0";
  compact += "]}";
  dir.write("settings.json", compact);
  std::vector<OskelSettings::SaveError> told;
  link.SaveFailed = [&told](const OskelSettings::SaveError& e) { told.push_back(e); };
  auto page = Make();
  page->ChoosePart(AppearancePart::Closed);
  page->SetNames(true);
  queue.Advance(1.01);
  EXPECT_EQ(writes, 1);
  // A failure that is retried would have written about 30 times by now.
  queue.Advance(30);
  EXPECT_EQ(writes, 1) << "nothing changed: not tried again";
  EXPECT_TRUE(last.Names) << "the edit still shows";
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("tried again once the file or the edits change"), std::string::npos)
      << log[0];

  page->ChoosePart(AppearancePart::Open);  // commits what is pending: the same refusal
  // The count grows inside the seam, so an unchanged count shows that the commit stopped before
  // calling it: same file, same number of pending edits.
  EXPECT_EQ(writes, 1);
  page->Restore();
  // The restore adds a second pending edit, and that change earns exactly one more attempt.
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(page->Pending(), 2u);
  EXPECT_EQ(page->Effective().panelTransparency, 0);
  page->Refresh();  // a refresh of the page alone, the file as it was
  queue.Advance(30);
  EXPECT_EQ(writes, 2);
  ASSERT_EQ(told.size(), 2u);
  for (const auto& e : told) {
    // `Refused` tells this case from a failure worth retrying, and `Cause` names the member that
    // takes the most room.
    EXPECT_TRUE(e.Refused);
    ASSERT_TRUE(e.Cause);
    EXPECT_EQ(e.Cause->Largest, "extra");
  }
  EXPECT_EQ(base::testing::Slurp(dir / "settings.json"), compact);

  // The user takes the member out: the edits go with the next refresh.
  dir.write("settings.json", R"({"size":125,"panelTransparency":0.4})");
  page->Refresh();
  queue.Advance(1.01);
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(page->Pending(), 0u);
  EXPECT_TRUE(OnDisk().names);
  EXPECT_EQ(OnDisk().panelTransparency, 0);
  // The pending edits were applied to the file as it is now, so its size of 125 stays.
  EXPECT_EQ(OnDisk().size, 125);
}

TEST_F(PageFixture, AnOutsideChangeShowsWithThePendingEditsOnTop) {
  auto page = Make();
  page->ChoosePart(AppearancePart::Closed);
  page->SetNames(true);
  OskelSettings outside;
  outside.size = 150;
  Write(outside);
  page->Refresh();
  EXPECT_EQ(last.SizeIndex, 2);
  EXPECT_TRUE(last.Names);
  // Pending edits are functions run on the settings just read, not a saved snapshot. That is why
  // the size of 150 written from outside survives while `names` is added to it.
  page->Commit();
  EXPECT_EQ(OnDisk().size, 150);
  EXPECT_TRUE(OnDisk().names);
}

TEST_F(PageFixture, ACorruptFileShowsDefaultsAndTheNextWriteMendsIt) {
  dir.write("settings.json", "{\"size\": 150, \"names\": tru");
  auto page = Make();
  // Nothing is salvaged from broken text: the 150 before the break is ignored and the default size
  // shows.
  EXPECT_EQ(last.SizeIndex, 0);
  page->ChooseSize(1);
  page->Commit();
  // Text that cannot be parsed is replaced by the next write, unlike the folder in the
  // failed-write test, which is left alone.
  EXPECT_EQ(OnDisk().size, 125);
}

TEST_F(PageFixture, TenThousandPlacementsStayWorkable) {
  std::string text = "{\"placements\": {";
  for (int i = 0; i < 10000; ++i)
    text += (i ? "," : "") + std::string("\"key") + std::to_string(i) +
            "\": {\"place\": \"side\", \"side\": \"left\"}";
  // After the C++ and the JSON escapes this key reads `\\?\display#dp1`, the fixture's own
  // display. It is the last of 10,001 entries, so keeping just the first ones would lose it.
  text += ", \"\\\\\\\\?\\\\display#dp1\": {\"place\": \"side\", \"side\": \"left\"}}}";
  dir.write("settings.json", text);
  auto page = Make();
  page->SetPlace(ScreenEdge::Bottom);
  EXPECT_TRUE(page->Commit());
  auto disk = OnDisk();
  EXPECT_LE(disk.placements.size(), OskelSettings::kMaxPlacements);
  // The write cuts the list to the limit, and the placement just edited must be among those kept.
  EXPECT_EQ(disk.PlaceFor("\\\\?\\display#dp1").Place, common::IslandPlace::Bottom);
}

// A child that ends when the test says so.
struct QuietChild final : PictureChild {
  // Shared with the test, which can still end the child after the picture source owns it. Empty
  // means still running.
  std::shared_ptr<std::optional<int>> exit;
  explicit QuietChild(std::shared_ptr<std::optional<int>> e) : exit(std::move(e)) {}
  std::int32_t Pid() const override { return 77; }
  std::optional<int> ExitCode() override { return *exit; }
};

TEST_F(PageFixture, FilmAndTrayAreRebuiltWhenNewPicturesAreDrawn) {
  // An empty file is enough: the program has to exist, but the launcher below never runs it.
  std::string exe = dir.write("Oskel", "");
  common::PackShelf shelf("/nonexistent");
  std::vector<std::shared_ptr<std::optional<int>>> children;
  // Declared before the page, so it is destroyed after it; the model keeps only a plain pointer to
  // the source.
  BoardPictureSource source(
      shelf, dir / "Cache", exe, queue, [](const std::string&) {},
      [&](const std::string&, const std::vector<std::string>&, const std::string&) {
        children.push_back(std::make_shared<std::optional<int>>());
        return std::make_unique<QuietChild>(children.back());
      });
  pictures = &source;
  auto page = Make();
  page->ChoosePart(AppearancePart::Open);
  EXPECT_EQ(children.size(), 2u);  // styles and widgets
  ASSERT_TRUE(last.FilmRebuilt);
  EXPECT_EQ(last.FilmTiles.size(), 1 + common::ReadyBoards::All().size());
  EXPECT_FALSE(last.FilmTiles[0].Picture);
  EXPECT_EQ(last.FilmTiles[0].Key, "classic");
  page->SetNames(true);  // nothing the film shows changed
  EXPECT_FALSE(last.FilmRebuilt);

  // The folder for one pack, language and scale. These values must match what the page asks for,
  // or the pictures written below would not be found.
  std::string set = source.Set("gradient", common::Language::English, false, 1);
  fs::create_directories(set);
  // `dir.write` takes a path inside the scratch folder, so the set's full path is made relative
  // first.
  dir.write(fs::relative(set, dir.path()).string() + "/classic.png", "png");
  dir.write(fs::relative(set, dir.path()).string() + "/widget-bubbles.png", "png");
  for (auto& c : children) *c = 0;
  // The exit codes are noticed only when the queue runs. The source then reports new pictures, and
  // the page rebuilds the film without a control being touched.
  queue.Advance(0.35);
  ASSERT_TRUE(last.FilmRebuilt);
  EXPECT_EQ(last.FilmTiles[0].Picture, (fs::path(set) / "classic.png").string());
  page->ChooseMode(true);
  ASSERT_TRUE(last.TrayRebuilt);
  EXPECT_EQ(last.TrayTiles[3].Name, "Chat");
  EXPECT_EQ(last.TrayTiles[3].Picture, (fs::path(set) / "widget-bubbles.png").string());
  // Only the classic and chat pictures were written; a tile whose file is missing stays without
  // one.
  EXPECT_FALSE(last.TrayTiles[0].Picture);
}

// The tiles a film opens on are drawn first: a run of the row around the
// chosen tile, shifted to stay inside the row.
TEST(AppearanceFilm, TheTilesInViewAreARunAroundTheChosenOne) {
  std::vector<AppearancePageModel::Entry> row;
  for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) row.push_back({key, {}});
  using V = std::vector<std::string>;
  // The run is centred on the chosen tile, then shifted to fit. "h" has index 7 of 9: a run of 5
  // would start at 5 and pass the end, so it starts at 9 - 5 = 4 and gives e to i. An unknown key
  // starts at the beginning, and a count above the row's length gives the whole row.
  struct Case {
    std::string chosen;
    std::size_t count;
    V keys;
  };
  const Case cases[] = {
      {"e", 3, {"d", "e", "f"}},
      {"a", 3, {"a", "b", "c"}},
      {"i", 3, {"g", "h", "i"}},
      {"h", 5, {"e", "f", "g", "h", "i"}},
      {"none", 3, {"a", "b", "c"}},
      {"e", 20, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"e", 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppearancePageModel::InView(row, c.chosen, c.count), c.keys) << c.chosen << c.count;
  EXPECT_EQ(AppearancePageModel::InView({}, "a", 3), V{});
}

TEST_F(PageFixture, TheStylesChildDrawsTheTilesInViewFirst) {
  std::string exe = dir.write("Oskel", "");
  common::PackShelf shelf("/nonexistent");
  std::vector<std::vector<std::string>> asked;
  std::vector<std::shared_ptr<std::optional<int>>> children;
  BoardPictureSource source(
      shelf, dir / "Cache", exe, queue, [](const std::string&) {},
      [&](const std::string&, const std::vector<std::string>& arguments, const std::string&) {
        asked.push_back(arguments);
        children.push_back(std::make_shared<std::optional<int>>());
        return std::make_unique<QuietChild>(children.back());
      });
  pictures = &source;
  auto page = Make();
  page->ChoosePart(AppearancePart::Open);
  ASSERT_FALSE(asked.empty());
  ASSERT_TRUE(last.SelectedTile);
  // The keys follow "--first" as one argument, joined by commas. The first child started is the
  // one that draws the styles.
  auto first = std::find(asked[0].begin(), asked[0].end(), "--first");
  ASSERT_NE(first, asked[0].end());
  ASSERT_NE(first + 1, asked[0].end());
  std::string expected;
  for (const auto& key : AppearancePageModel::InView(
           AppearancePageModel::Entries(common::OskelSettings{}),
           last.FilmTiles[*last.SelectedTile].Key, AppearancePageModel::kTilesInView))
    expected += (expected.empty() ? "" : ",") + key;
  EXPECT_EQ(*(first + 1), expected);
  // Seven keys have six commas between them, hence the + 1.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), ',') + 1,
            static_cast<long>(AppearancePageModel::kTilesInView));
  // Ends both children and lets the source notice it before the test tears everything down.
  for (auto& c : children) *c = 0;
  queue.Advance(0.35);
}

TEST_F(PageFixture, WithoutTheIslandProgramThePageStillWorks) {
  common::PackShelf shelf("/nonexistent");
  BoardPictureSource source(shelf, dir / "Cache", dir / "no-Oskel", queue);
  pictures = &source;
  auto page = Make();
  page->ChoosePart(AppearancePart::Open);
  // With no program to start there is nothing to wait for, so the source counts as settled
  // straight away.
  EXPECT_TRUE(source.Settled());
  EXPECT_FALSE(last.FilmTiles.empty());
  page->Step(+1);
  EXPECT_TRUE(page->Commit());
  EXPECT_TRUE(OnDisk().panelBoard);
}

// A board of 500 widgets from a hostile file: shown as an own board, a tray
// click leaves it as it is, and "Restore default" still asks.
TEST_F(PageFixture, AFiveHundredItemBoardIsHandled) {
  OskelSettings s;
  s.panelBoard = common::BoardStyle{};
  s.panelBoard->Items.assign(500, {common::WidgetKind::Number, common::WidgetSize::S});
  Write(s);
  int asked = 0;
  ask = [&](std::function<void(bool)>) { ++asked; };
  auto page = Make();
  page->ChoosePart(AppearancePart::Open);
  EXPECT_EQ(last.View.Title, "Mine");
  // Only `panelBoard` was set. A board that matches no ready one counts as the user's own even
  // when no remembered copy exists.
  EXPECT_EQ(AppearancePageModel::KeyOf(page->Effective()), "mine");
  page->TrayClick(common::WidgetKind::Chat);
  // The click neither adds a widget nor cuts the board down to the eight that clicks can fill.
  EXPECT_EQ(page->Effective().panelBoard->Items.size(), 500u);
  page->Restore();
  // The answer is dropped, so this checks only that the question is asked.
  EXPECT_EQ(asked, 1);
}

TEST_F(PageFixture, ReviewSetsPlacePartAndMode) {
  auto page = Make();
  page->Review("appearance-make-left");
  EXPECT_EQ(page->Part(), AppearancePart::Open);
  EXPECT_TRUE(page->Make());
  // Read from disk without advancing the queue: a review commits the place at once.
  EXPECT_EQ(OnDisk().PlaceFor("\\\\?\\display#dp1").Edge(), ScreenEdge::Left);
  page->Review("appearance-closed-top");
  EXPECT_EQ(page->Part(), AppearancePart::Closed);
  // The name sets the mode too, so one without "make" must switch it off again.
  EXPECT_FALSE(page->Make());
}

}  // namespace
}  // namespace oskel::settings
