/*
 * Checks the General page at two levels: the static functions of the model against literal English
 * and Chinese texts, and the presenter against a recording view. The presenter tests replace the
 * seams with fields of the fixture, and the clock and queue move only when a test moves them, so
 * timers and posted refreshes run at known points. A test changes a field, triggers an event or a
 * click, runs the queue, and then looks at what the view was shown.
 */
#include "settings/logic/general/general_page_model.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/scratch_folder.h"
#include "settings/logic/agents/agents_source.h"
#include "settings/logic/demonstration.h"
#include "settings/logic/island_link.h"
#include "settings/logic/updates/updaters.h"

namespace oskel::settings {
namespace {

using common::LoginItem;
using common::UpdateCheck;
using common::UpdatePhase;
using common::UpdateState;
using Status = LoginItem::Status;
using namespace std::chrono_literals;

// The current language is shared by all tests in the process. Setting it before each one keeps the
// expected texts valid even if an earlier test stopped while another language was set.
class English : public ::testing::Test {
 protected:
  void SetUp() override { common::L10n::SetCurrent(common::Language::English); }
};

using GeneralPageModelTest = English;

// The expected rows list SwitchOn, Enabled, Detail and Proposed. Undecided and Off gives a switch
// that is on, as a proposal; the same status once decided gives a switch that is off. The policy
// and startup application rows cannot be switched whatever was decided.
TEST_F(GeneralPageModelTest, LoginRowsForEveryState) {
  struct Case {
    Status status;
    bool decided;
    common::LoginRow row;
  };
  const Case cases[] = {
      {Status::Off,
       false,
       {true, true, "Oskel will start when you log in once you close this window.", true}},
      {Status::Off, true, {false, true, "Off.", false}},
      {Status::On, false, {true, true, "Starts when you log in.", false}},
      {Status::OnForAnotherCopy,
       true,
       {false, true, "Set for another copy of Oskel. Turn it on to use this one.", false}},
      {Status::OffInTaskManager,
       false,
       {false, false, "Turned off in the desktop's startup applications.", false}},
      {Status::OffByPolicy, true, {false, false, "Turned off by your organization.", false}},
      {Status::OnByPolicy, true, {true, false, "Turned on by your organization.", false}},
  };
  for (const auto& c : cases) {
    auto card = GeneralPageModel::LoginFor(c.status, c.decided);
    EXPECT_EQ(card.Title, "Open Oskel at login");
    EXPECT_EQ(card.Row, c.row) << LoginItem::Name(c.status);
  }
}

// The switch on the page and the tray's item answer alike: a development
// build whose entry is on (another build wrote it) shows it on, greyed, in
// both; a versioned build may switch it.
TEST_F(GeneralPageModelTest, TheSwitchCanBeUsedExactlyWhenTheTraysItemCan) {
  base::testing::ScratchFolder dir;
  auto log = [](const std::string&) {};
  // Both items use the same state and autostart folders and the same program path; only the
  // version differs, and having none is what makes the second one unchangeable.
  LoginItem versioned({dir / "state", false}, "/x/Oskel", common::InstallKind::Unpackaged, "1.2.3",
                      log, dir / "autostart");
  ASSERT_TRUE(versioned.Changeable());
  // Must come before the states are read below: this writes the entry that the unversioned item
  // then finds and shows as on.
  versioned.Set(true);
  LoginItem unversioned({dir / "state", false}, "/x/Oskel", common::InstallKind::Unpackaged,
                        std::nullopt, log, dir / "autostart");
  for (const LoginItem* item : {&versioned, &unversioned}) {
    auto card = GeneralPageModel::LoginFor(item->State(), true, item->Changeable());
    EXPECT_TRUE(card.Row.SwitchOn);
    EXPECT_EQ(card.Row.Enabled, item->CanSwitch()) << (item == &versioned ? "versioned" : "dev");
  }
  // The loop only compares two answers with each other; these fixed values make sure that they are
  // not equal and both wrong.
  EXPECT_TRUE(versioned.CanSwitch());
  EXPECT_FALSE(unversioned.CanSwitch());
  // The presenter asks the same link.
  GeneralPageModel::Inputs inputs;
  // Goes through `Build` as well, to check that it passes `LoginChangeable` on to the row and does
  // not fall back to the default of true.
  inputs.Login = unversioned.State();
  inputs.LoginDecided = true;
  inputs.LoginChangeable = unversioned.Changeable();
  EXPECT_FALSE(GeneralPageModel::Build(inputs).Login.Row.Enabled);
}

// Started from the source tree (no version), nothing is ever written: the
// switch neither proposes the login default nor shows it on, and says why,
// in both languages; an entry that does point at this program still shows.
TEST_F(GeneralPageModelTest, ADevelopmentBuildShowsTheSwitchOffGreyedAndWhy) {
  base::testing::ScratchFolder dir;
  LoginItem dev(
      {dir / "state", false}, "/x/Oskel", common::InstallKind::Unpackaged, std::nullopt,
      [](const std::string&) {}, dir / "autostart");
  ASSERT_FALSE(dev.Changeable());
  struct Case {
    common::Language language;
    const char* detail;
  };
  for (const Case& c :
       {Case{common::Language::English, "A development build doesn't open at login."},
        Case{common::Language::SimplifiedChinese, "开发版本不会在登录时打开。"}}) {
    common::L10n::SetCurrent(c.language);
    // For each of these statuses the row is the same, decided or not: the development reason also
    // replaces the policy and startup application texts, and nothing is proposed. On is left out
    // because it takes the other path, checked below.
    for (Status status :
         {Status::Off, Status::OnForAnotherCopy, Status::OffInTaskManager, Status::OffByPolicy})
      for (bool decided : {false, true}) {
        GeneralPageModel::Inputs inputs;
        inputs.Login = status;
        inputs.LoginDecided = decided;
        inputs.LoginChangeable = dev.Changeable();
        EXPECT_EQ(GeneralPageModel::Build(inputs).Login.Row,
                  (common::LoginRow{false, false, c.detail, false}))
            << LoginItem::Name(status) << " decided " << decided;
      }
    // With an entry for this program, `LoginFor` goes past its early return: the ordinary row is
    // built, and then only Enabled is taken away.
    auto on = GeneralPageModel::LoginFor(Status::On, false, false).Row;
    EXPECT_TRUE(on.SwitchOn);
    EXPECT_FALSE(on.Enabled);
    EXPECT_FALSE(on.Proposed);
  }
  common::L10n::SetCurrent(common::Language::English);
  // The same answer once more, this time from the real item's own state, with nothing written to
  // its autostart folder.
  EXPECT_EQ(GeneralPageModel::LoginFor(dev.State(), false, dev.Changeable()).Row.Detail,
            "A development build doesn't open at login.");
}

// A test state folder's item is a file in that folder: the switch works
// as ever, and every row says that nothing opens at login and what the
// switch (or closing, for the proposal) writes, in both languages.
TEST_F(GeneralPageModelTest, ATestStateFolderSaysTheSwitchOnlyWritesItsStandIn) {
  base::testing::ScratchFolder dir;
  IslandLink test{{dir / "test", true}, "/x/Oskel"};
  GeneralPagePresenter::Seams seams;
  GeneralPagePresenter::UseLink(seams, test);
  // The first half checks that `UseLink` set the seam at all; calling an empty `std::function`
  // would throw.
  ASSERT_TRUE(seams.LoginStandIn && seams.LoginStandIn());
  ASSERT_TRUE(seams.LoginChangeable());
  struct Case {
    common::Language language;
    const char* proposed;
    const char* other;
  };
  for (const Case& c :
       {Case{common::Language::English,
             "With a test state folder Oskel doesn't open at login: closing this "
             "window only writes login-item.txt there.",
             "With a test state folder Oskel doesn't open at login: the switch "
             "only writes login-item.txt there."},
        Case{common::Language::SimplifiedChinese,
             "使用测试状态文件夹时，Oskel 不会在登录时打开：关闭此窗口只会在该文件夹"
             "中写入 login-item.txt。",
             "使用测试状态文件夹时，Oskel 不会在登录时打开：开关只会在该文件夹中写入 "
             "login-item.txt。"}}) {
    common::L10n::SetCurrent(c.language);
    struct Row {
      Status status;
      bool decided;
      common::LoginRow row;
    };
    for (const Row& r : {Row{Status::Off, false, {true, true, c.proposed, true}},
                         Row{Status::Off, true, {false, true, c.other, false}},
                         Row{Status::On, true, {true, true, c.other, false}},
                         Row{Status::OnForAnotherCopy, true, {false, true, c.other, false}}}) {
      GeneralPageModel::Inputs inputs;
      inputs.Login = r.status;
      inputs.LoginDecided = r.decided;
      inputs.LoginStandIn = true;
      EXPECT_EQ(GeneralPageModel::Build(inputs).Login.Row, r.row)
          << LoginItem::Name(r.status) << " decided " << r.decided;
    }
  }
  common::L10n::SetCurrent(common::Language::English);
  // Anywhere else the item is the desktop's own.
  IslandLink own{{dir / "own", false}, "/x/Oskel"};
  // Assigns the login seams of the same object again, so they now ask `own`; the answer must
  // change with the link.
  GeneralPagePresenter::UseLink(seams, own);
  EXPECT_FALSE(seams.LoginStandIn());
}

TEST_F(GeneralPageModelTest, WholePageAsItReads) {
  GeneralPageModel::Inputs inputs;
  inputs.Login = Status::On;
  // Given in another order than shown: Claude Code comes before Codex in the dump. A count of 2
  // reads "2 running", 1 reads "Running" and 0 reads "Found"; an id without a known name is shown
  // as it is.
  inputs.Agents = {{{"codex", 1, 0}, {"claude", 2, 0}, {"mystery", 0, 0}}, false};
  inputs.Update = {UpdatePhase::Available, UpdateCheck::Idle, "2.1.0"};
  inputs.Version = "2.0.4";
  inputs.Licences = {{"GTK 4", "LGPL"}, {"zlib", "zlib License"}};
  // Compares the whole dump, so a change in order, wording or punctuation shows up. There is no
  // lead line when agents were found, and the '|' in the product line stands for the line break
  // before the update detail.
  EXPECT_EQ(GeneralPageModel::Build(inputs).Dump(),
            "page: General\n"
            "login: Open Oskel at login [on] Starts when you log in.\n"
            "section: Agents on this computer\n"
            "  agent: Claude Code = 2 running\n"
            "  agent: Codex = Running\n"
            "  agent: mystery = Found\n"
            "  footer: Oskel also knows Devin, OpenCode, Gemini CLI and 42 more. They appear when "
            "they start.\n"
            "section: About\n"
            "  product: Oskel / Version 2.0.4 · reads only what is on this computer|Oskel 2.1.0 is "
            "available.\n"
            "  button: Update… (Update, glass)\n"
            "  demo: Demonstration / Made-up teams show what the island does, for about a minute. "
            "Nothing is kept. [Play]\n"
            "  credits: Third-party software / Oskel for Linux is built with: / The sample desktop "
            "is an evening landscape drawn by Oskel's own code.\n"
            "    GTK 4 = LGPL\n"
            "    zlib = zlib License\n");
}

// The button is compared as a whole: action, title, enabled, accent and corner radius. While
// checking it keeps its action and title but is disabled; after a failed check it can be pressed
// again. Only the restart button is accented, with radius 16 in place of 32.
TEST_F(GeneralPageModelTest, ProductCardForUpdateStates) {
  struct Case {
    UpdateState state;
    std::optional<std::string> version;
    std::string detail;
    std::optional<GeneralPageModel::UpdateButton> button;
  };
  using B = GeneralPageModel::UpdateButton;
  const std::string line = "Version 1.2.3 · reads only what is on this computer";
  const Case cases[] = {
      // The store package and copies without an updater: the version line alone.
      {{}, "1.2.3", line, std::nullopt},
      {{}, std::nullopt, "Development build · reads only what is on this computer", std::nullopt},
      {{UpdatePhase::UpToDate, UpdateCheck::Idle, {}},
       "1.2.3",
       line,
       B{UpdateAction::Check, "Check for Updates", true, false, 32}},
      {{UpdatePhase::UpToDate, UpdateCheck::Checking, {}},
       "1.2.3",
       line + "\nChecking…",
       B{UpdateAction::Check, "Check for Updates", false, false, 32}},
      {{UpdatePhase::UpToDate, UpdateCheck::Failed, {}},
       "1.2.3",
       line + "\nCouldn't check for updates.",
       B{UpdateAction::Check, "Check for Updates", true, false, 32}},
      {{UpdatePhase::Ready, UpdateCheck::Idle, "1.3.0"},
       "1.2.3",
       line + "\nOskel 1.3.0 is ready. It installs the next time you quit Oskel.",
       B{UpdateAction::Restart, "Restart to update", true, true, 16}},
  };
  for (const auto& c : cases) {
    auto card = GeneralPageModel::ProductFor(c.state, c.version);
    EXPECT_EQ(card.Title, "Oskel");
    EXPECT_EQ(card.Detail, c.detail);
    EXPECT_EQ(card.Button, c.button) << c.detail;
  }
  // While playing, the button reads Stop, and the invisible sizing text must be that of the state
  // not shown.
  auto demo = GeneralPageModel::DemoFor(true);
  EXPECT_EQ(demo.Row.Button, "Stop");
  EXPECT_EQ(demo.SizingDetail, DemonstrationRow::For(false).Detail);
}

// The widget page, as a record of what it was shown. Setting the switch
// calls back as a toolkit's toggled signal does.
struct RecordingView : GeneralPageView {
  // Null while the presenter is being constructed, so the first `ShowLogin` does not call back
  // into an object that is only half made.
  GeneralPagePresenter* presenter = nullptr;
  std::vector<GeneralPageModel::LoginCard> logins;
  std::vector<GeneralPageModel::AgentsSection> agents;
  std::vector<GeneralPageModel::ProductCard> products;
  std::vector<GeneralPageModel::DemoCard> demos;
  bool lastSwitch = false;
  void ShowLogin(const GeneralPageModel::LoginCard& card) override {
    logins.push_back(card);
    // Calls back from inside `ShowLogin`, and before `lastSwitch` is updated. If the presenter did
    // not ignore this call, it would set the login item, refresh and come back here without end.
    if (presenter && card.Row.SwitchOn != lastSwitch) presenter->LoginToggled(card.Row.SwitchOn);
    lastSwitch = card.Row.SwitchOn;
  }
  void ShowAgents(const GeneralPageModel::AgentsSection& s) override { agents.push_back(s); }
  void ShowProduct(const GeneralPageModel::ProductCard& c) override { products.push_back(c); }
  void ShowDemo(const GeneralPageModel::DemoCard& c) override { demos.push_back(c); }
};

// `Set` only swaps the snapshot; the test raises `Changed` itself and so chooses the thread and
// the moment. The lock lets one thread set while another reads, and a reader keeps the snapshot it
// was given.
struct ChangingAgents : IAgentsSource {
  mutable std::mutex lock;
  std::shared_ptr<const common::AgentsSnapshot> snapshot =
      std::make_shared<const common::AgentsSnapshot>();
  void Set(common::AgentsSnapshot next) {
    std::lock_guard guard(lock);
    snapshot = std::make_shared<const common::AgentsSnapshot>(std::move(next));
  }
  std::shared_ptr<const common::AgentsSnapshot> Current() const override {
    std::lock_guard guard(lock);
    return snapshot;
  }
};

struct FakeDemonstration : IDemonstration {
  bool playing = false;
  bool accepts = true;
  bool throws = false;
  int plays = 0, ends = 0;
  bool Playing() const override { return playing; }
  bool Play() override {
    // Thrown before the count goes up, so `plays` holds only the requests that were really asked,
    // accepted or not.
    if (throws) throw std::runtime_error("no way to ask");
    ++plays;
    return accepts;
  }
  void End() override { ++ends; }
};

class GeneralPagePresenterTest : public English {
 protected:
  GeneralPagePresenter::Seams seams() {
    GeneralPagePresenter::Seams s;
    s.LoginState = [this] { return loginStatus; };
    s.LoginDecided = [this] { return decided; };
    // Acts like a login item that takes every change: it records the call, marks the choice as
    // decided and changes the status that the next `Refresh` reads.
    s.SetLogin = [this](bool on) {
      setLogins.push_back(on);
      decided = true;
      loginStatus = on ? Status::On : Status::Off;
    };
    s.Agents = agents;
    s.Updater = updater;
    s.Demonstration = demo;
    s.Version = "1.2.3";
    s.Now = [this] { return now; };
    s.Error = [this](std::string_view what, const std::exception_ptr&) {
      errors.emplace_back(what);
    };
    return s;
  }
  std::unique_ptr<GeneralPagePresenter> make() {
    auto presenter = std::make_unique<GeneralPagePresenter>(seams(), queue, view);
    view.presenter = presenter.get();
    return presenter;
  }
  // The clock jumps the whole way before the queue runs, so every tick within one call sees the
  // end time. After `advance(4)` all of the ticks read four seconds, not one, two, three and four.
  void advance(double seconds) {
    now += std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(seconds));
    queue.Advance(seconds);
  }

  Status loginStatus = Status::Off;
  bool decided = false;
  std::vector<bool> setLogins;
  std::vector<std::string> errors;
  std::shared_ptr<ChangingAgents> agents = std::make_shared<ChangingAgents>();
  // The pointers are copied into the seams by `make`, so a test that wants another updater must
  // replace it before that call.
  std::shared_ptr<IUpdater> updater = std::make_shared<NoUpdater>();
  std::shared_ptr<FakeDemonstration> demo = std::make_shared<FakeDemonstration>();
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
  // The presenter holds the queue and the view by reference. Each test keeps its presenter in a
  // local variable, which goes before these members do.
  common::ManualDispatcherQueue queue;
  RecordingView view;
};

// At the start the status is Off and undecided, so the proposal turns the switch on without
// writing anything. The user's toggle to off then changes the shown switch, which calls back once
// more; `setLogins` holding a single false proves that this second call was dropped.
TEST_F(GeneralPagePresenterTest, LoginProposalThenADecisionTheSwitchItselfDoesNotMake) {
  auto page = make();
  ASSERT_EQ(view.logins.size(), 1u);
  EXPECT_TRUE(page->LastLoginRow().Proposed);
  EXPECT_TRUE(page->LastLoginRow().SwitchOn);
  EXPECT_TRUE(setLogins.empty());

  // The view's switch follows the new row and calls back: only the user's
  // toggle reaches the login item.
  page->LoginToggled(false);
  EXPECT_EQ(setLogins, std::vector<bool>{false});
  EXPECT_EQ(page->LastLoginRow(), (common::LoginRow{false, true, "Off.", false}));

  // Changed behind the presenter's back, as the desktop could do it: `Refresh` picks it up and
  // must not write to the login item.
  loginStatus = Status::OffInTaskManager;
  page->Refresh();
  EXPECT_EQ(page->LastLoginRow().Detail, "Turned off in the desktop's startup applications.");
  EXPECT_FALSE(page->LastLoginRow().Enabled);
  EXPECT_EQ(setLogins.size(), 1u);
}

TEST_F(GeneralPagePresenterTest, AgentsAndUpdatesFollowTheirSeamsThroughTheQueue) {
  base::testing::ScratchFolder root;
  ASSERT_TRUE(common::UpdateStateFile::Write(root.path(), UpdateState::Resting()));
  // The request function always answers false, as if no island took the request. The state file
  // written above gives the updater a resting state, which is why the page starts with a check
  // button.
  auto island = std::make_shared<IslandUpdates>(root.path(), [](UpdateRequest) { return false; });
  updater = island;
  auto page = make();
  ASSERT_EQ(view.agents.size(), 1u);
  EXPECT_EQ(view.agents[0].Lead->Title, "None found yet");
  ASSERT_EQ(view.products.size(), 1u);
  EXPECT_EQ(view.products[0].Button->Title, "Check for Updates");

  agents->Set({{{"gemini", 0, 0}}, false});
  // Raised on another thread and joined, so the handler has finished by the next line. The count
  // there is still 1, because the handler only posted its refresh.
  std::thread([&] { agents->Changed.Raise(); }).join();
  EXPECT_EQ(view.agents.size(), 1u);  // never inline: posted to the UI queue
  queue.RunPending();
  ASSERT_EQ(view.agents.size(), 2u);
  EXPECT_EQ(view.agents[1].Rows.front().Name, "Gemini CLI");
  // The same agents again (the island rewrote its file): nothing rebuilt.
  agents->Changed.Raise();
  queue.RunPending();
  EXPECT_EQ(view.agents.size(), 2u);

  // No island runs: the check fails at once, the button stays.
  page->UpdatePressed(UpdateAction::Check);
  queue.RunPending();
  // At least two, because the number of refreshes on the way is not fixed; what counts is the last
  // card.
  ASSERT_GE(view.products.size(), 2u);
  EXPECT_EQ(view.products.back().Detail,
            "Version 1.2.3 · reads only what is on this computer\nCouldn't check for updates.");
  EXPECT_TRUE(view.products.back().Button->Enabled);

  // A refresh posted before the page went finds it gone.
  agents->Changed.Raise();
  // The order matters: the refresh is already in the queue when the page goes and runs only
  // afterwards. It must find the presenter gone, and the empty event shows that the destructor
  // unsubscribed.
  page.reset();
  queue.RunPending();
  EXPECT_EQ(view.agents.size(), 2u);
  EXPECT_TRUE(agents->Changed.Empty());
}

TEST_F(GeneralPagePresenterTest, FixedAgentsAreNotFollowed) {
  auto fixed = std::make_shared<FixedAgentsSource>(Demo::Agents());
  // Built by hand instead of with `make`, to put in the fixed source first. The section is still
  // shown once at construction, although nothing subscribes to the source.
  auto s = seams();
  s.Agents = fixed;
  GeneralPagePresenter page(std::move(s), queue, view);
  EXPECT_TRUE(fixed->Changed.Empty());
  ASSERT_EQ(view.agents.size(), 1u);
  std::vector<std::string> shown;
  for (const auto& row : view.agents[0].Rows) shown.push_back(row.Name + " " + row.Status);
  EXPECT_EQ(shown, (std::vector<std::string>{"Claude Code 2 running", "Codex Running",
                                             "Gemini CLI Found"}));
}

TEST_F(GeneralPagePresenterTest, PlayShowsStopAtOnceAndTheIslandDecidesWithinAFewSeconds) {
  auto page = make();
  ASSERT_EQ(view.demos.size(), 1u);
  EXPECT_EQ(view.demos[0].Row.Button, "Play");
  EXPECT_FALSE(page->DemoTimerRunning());

  // No island event within 5 s: back to Play.
  page->ToggleDemo();
  EXPECT_EQ(demo->plays, 1);
  EXPECT_EQ(view.demos.back().Row.Button, "Stop");
  EXPECT_TRUE(page->DemoTimerRunning());
  // Four seconds after the click the request still counts as playing, although the fake island
  // never reports it.
  advance(4);
  EXPECT_EQ(view.demos.back().Row.Button, "Stop");
  // The clock now stands at 5.5 seconds after the click, so the next tick finds the request
  // expired, shows Play and stops the timer.
  advance(1.5);
  EXPECT_EQ(view.demos.back().Row.Button, "Play");
  EXPECT_FALSE(page->DemoTimerRunning());

  // The island plays: Stop until its event goes, then Play within a second.
  page->ToggleDemo();
  demo->playing = true;
  advance(30);
  EXPECT_EQ(view.demos.back().Row.Button, "Stop");
  std::size_t shown = view.demos.size();
  // The four are Play at construction, Stop after the first click, Play when the request expired,
  // and Stop after the second click. The ticks during the 30 seconds add none.
  EXPECT_EQ(shown, 4u);  // the same row is not shown again
  demo->playing = false;
  advance(1);
  EXPECT_EQ(view.demos.back().Row.Button, "Play");

  // Stop while playing ends it.
  page->ToggleDemo();
  demo->playing = true;
  // Lets the presenter see the island playing before the second click, which must then end the
  // demonstration and not ask for another.
  page->RefreshDemo();
  page->ToggleDemo();
  EXPECT_EQ(demo->ends, 1);

  // A refusal leaves Play with nothing pending; a failure is logged.
  demo->playing = false;
  // Ending did not change the fake's `playing`, so the row still said Stop. This refresh brings it
  // back to Play, and the next click asks to play again.
  page->RefreshDemo();
  demo->accepts = false;
  page->ToggleDemo();
  EXPECT_EQ(view.demos.back().Row.Button, "Play");
  EXPECT_FALSE(page->DemoTimerRunning());
  // `Play` now throws: the error reaches the `Error` seam under the name "demonstration", the
  // exception does not leave `ToggleDemo`, and the row still reads Play.
  demo->throws = true;
  page->ToggleDemo();
  EXPECT_EQ(errors, std::vector<std::string>{"demonstration"});
  EXPECT_EQ(view.demos.back().Row.Button, "Play");
}

}  // namespace
}  // namespace oskel::settings
