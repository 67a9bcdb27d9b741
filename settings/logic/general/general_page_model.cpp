/*
 * Turns the state of the login item, the agents, the updater and the demonstration into plain
 * values for the General page and hands them to a view. The static `...For` functions do the
 * wording; the presenter reads its seams, calls those functions and remembers what it showed in
 * its `last...` fields. Change events may arrive on other threads, so they only post a refresh to
 * the queue. Clicks come back through `LoginToggled`, `UpdatePressed` and `ToggleDemo`, and the
 * seams are then read again, directly or after a change event.
 */
#include "settings/logic/general/general_page_model.h"

#include <sstream>

#include "common/settings/oskel_settings.h"
#include "settings/logic/agents/agents_source.h"
#include "settings/logic/demonstration.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/ui_queue.h"
#include "settings/logic/updates/updaters.h"

namespace oskel::settings {
namespace {

// Restores a flag when leaving the scope, also by a throw.
class Mark {
 public:
  explicit Mark(bool& flag) : flag_(flag) { flag_ = true; }
  // Leaving sets the flag to false, not to the value it had before, so two marks on the same flag
  // must not nest.
  ~Mark() { flag_ = false; }
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;

 private:
  bool& flag_;
};

}  // namespace

GeneralPageModel::LoginCard GeneralPageModel::LoginFor(common::LoginItem::Status status,
                                                       bool decided, bool changeable,
                                                       bool standIn) {
  // The cast goes by number, not by name: both types must give each state the same value.
  auto item = static_cast<common::LoginItemStatus>(status);
  // A development build never writes the login entry: it proposes nothing
  // and shows the switch off, greyed, with the reason, unless an entry for
  // this very program is there already.
  if (!changeable && item != common::LoginItemStatus::On &&
      item != common::LoginItemStatus::OnByPolicy)
    return {L10n::TextOf("login.title"), {false, false, L10n::TextOf("login.development"), false}};
  LoginCard card{L10n::TextOf("login.title"), common::LoginRow::From(item, decided, true)};
  // Reached with `changeable` false only for On and OnByPolicy: the switch then stays on but
  // greyed. The `&&` can only take the use of the switch away, so a row that a policy has locked
  // stays locked.
  card.Row.Enabled = card.Row.Enabled && changeable;
  // A test state folder keeps the choice in a file of its own: the row says
  // so rather than promise a start at login that never comes.
  if (standIn)
    card.Row.Detail = L10n::TextOf(card.Row.Proposed ? "login.standIn.proposed" : "login.standIn");
  return card;
}

GeneralPageModel::AgentsSection GeneralPageModel::AgentsFor(
    const common::AgentsSnapshot& snapshot) {
  return {L10n::TextOf("agents.title"), AgentsList::Lead(snapshot), AgentsList::Rows(snapshot),
          AgentsList::Footer(snapshot)};
}

GeneralPageModel::ProductCard GeneralPageModel::ProductFor(
    const common::UpdateState& state, const std::optional<std::string>& version) {
  // A default `UpdateState` gives no action and no detail, which leaves the version line alone and
  // no button. With version 2.1.0 available, the detail gets a second line and the card an Update
  // button.
  UpdateRow row = UpdateRow::From(state);
  ProductCard card;
  card.Title = L10n::TextOf("oskel");
  card.Detail = AppVersionInfo::AboutLine(version) + " · " + L10n::TextOf("about.readsOnly");
  if (row.Detail) card.Detail += "\n" + *row.Detail;
  if (row.Action != UpdateAction::None) {
    bool restart = row.Action == UpdateAction::Restart;
    card.Button = UpdateButton{
        row.Action, row.ActionTitle.value_or(""), row.ActionEnabled, restart,
        restart ? GeneralPageLayout::kRestartCornerRadius : GeneralPageLayout::kGlassCornerRadius};
  }
  return card;
}

GeneralPageModel::DemoCard GeneralPageModel::DemoFor(bool playing) {
  return {DemonstrationRow::For(playing), DemonstrationRow::For(!playing).Detail};
}

GeneralPageModel::Licences GeneralPageModel::LicencesFor(
    std::vector<ThirdPartySoftware::Row> rows) {
  // The sample desktop is drawn in code on every system: its credit says so.
  return {L10n::TextOf("about.licences"), L10n::TextOf("about.licencesLine"),
          L10n::TextOf("about.photoCredit.drawn"), std::move(rows)};
}

GeneralPageModel GeneralPageModel::Build(const Inputs& inputs) {
  GeneralPageModel model;
  model.Title = L10n::TextOf("nav.general");
  model.Login =
      LoginFor(inputs.Login, inputs.LoginDecided, inputs.LoginChangeable, inputs.LoginStandIn);
  model.Agents = AgentsFor(inputs.Agents);
  model.AboutSection = {L10n::TextOf("about.title"), ProductFor(inputs.Update, inputs.Version),
                        DemoFor(inputs.DemoPlaying), LicencesFor(inputs.Licences)};
  return model;
}

std::string GeneralPageModel::Dump() const {
  std::ostringstream out;
  auto line = [&out](std::string_view text) {
    // A line break inside a text becomes '|', so each element stays on one line: the product
    // detail reads "Version 2.0.4 · ...|Oskel 2.1.0 is available."
    for (char c : text) out << (c == '\n' ? '|' : c);
    out << '\n';
  };
  line("page: " + Title);
  const auto& row = Login.Row;
  line("login: " + Login.Title + " [" + (row.SwitchOn ? "on" : "off") +
       (row.Enabled ? "" : ", disabled") + (row.Proposed ? ", proposed" : "") + "] " + row.Detail);
  line("section: " + Agents.Title);
  if (Agents.Lead)
    line("  lead: " + Agents.Lead->Title +
         (Agents.Lead->Detail ? " / " + *Agents.Lead->Detail : std::string()));
  for (const auto& agent : Agents.Rows) line("  agent: " + agent.Name + " = " + agent.Status);
  if (Agents.Footer) line("  footer: " + *Agents.Footer);
  line("section: " + AboutSection.Title);
  const auto& product = AboutSection.Product;
  line("  product: " + product.Title + " / " + product.Detail);
  if (product.Button)
    line("  button: " + product.Button->Title + " (" +
         std::string(toString(product.Button->Action)) +
         (product.Button->Enabled ? "" : ", disabled") +
         (product.Button->Accent ? ", accent" : ", glass") + ")");
  const auto& demo = AboutSection.Demo;
  line("  demo: " + demo.Row.Title + " / " + demo.Row.Detail + " [" + demo.Row.Button + "]");
  const auto& credits = AboutSection.Credits;
  line("  credits: " + credits.Title + " / " + credits.Line + " / " + credits.PhotoCredit);
  for (const auto& [component, licence] : credits.Rows) line("    " + component + " = " + licence);
  return out.str();
}

void GeneralPagePresenter::UseLink(Seams& seams, const IslandLink& link) {
  // The link is captured by reference and must outlive the seams, and so the presenter that takes
  // them over. Only the root path below is copied.
  seams.LoginState = [&link] { return link.Login().State(); };
  seams.LoginDecided = [root = link.Root().Path] {
    common::SmallRead outcome;
    return common::OskelSettings::Load(root, outcome).loginDecided;
  };
  seams.LoginChangeable = [&link] { return link.Login().Changeable(); };
  seams.LoginStandIn = [&link] { return link.Login().UsesStandIn(); };
  seams.SetLogin = [&link](bool on) { (void)link.SetLogin(on); };
}

GeneralPagePresenter::GeneralPagePresenter(Seams seams, common::DispatcherQueue& queue,
                                           GeneralPageView& view)
    : seams_(std::move(seams)), queue_(queue), view_(view), alive_(std::make_shared<bool>(true)) {
  // Filled in before anything else, because `ToggleDemo` calls `Error` without checking that it is
  // set.
  if (!seams_.Error)
    seams_.Error = [](std::string_view what, const std::exception_ptr& error) {
      Log::Error(what, error);
    };
  // The timer is only prepared here; `RefreshDemo` starts and stops it. A queue may give no timer,
  // so each use checks for null.
  demoTimer_ = queue_.CreateTimer();
  if (demoTimer_) {
    demoTimer_->SetInterval(1.0);
    demoTimer_->SetRepeating(true);
    demoTimer_->SetTick([this] { RefreshDemo(); });
  }
  // The change events come on other threads: they only post the refresh,
  // which finds the presenter gone when the page went first.
  std::weak_ptr<bool> alive = alive_;
  // Subscribed before the first refresh below, so a change that falls between the two is not lost.
  // The posted call tests `alive` on the queue's thread, where the page is also destroyed, so the
  // presenter cannot go between the test and the refresh.
  if (seams_.Agents && !dynamic_cast<FixedAgentsSource*>(seams_.Agents.get()))
    agentsToken_ = seams_.Agents->Changed.Subscribe([this, alive, &queue] {
      UiQueue::Post(queue, [this, alive] {
        if (alive.lock()) RefreshAgents();
      });
    });
  if (seams_.Updater)
    updaterToken_ = seams_.Updater->Changed.Subscribe([this, alive, &queue] {
      UiQueue::Post(queue, [this, alive] {
        if (alive.lock()) RefreshAbout();
      });
    });
  Refresh();
  RefreshAgents();
  RefreshAbout();
  RefreshDemo();
}

GeneralPagePresenter::~GeneralPagePresenter() {
  // Unsubscribing comes first: it waits for a handler running on another thread, after which no
  // new refresh is posted. Refreshes already in the queue find `alive_` expired. Tokens start at
  // 1, so 0 means there was no subscription.
  if (agentsToken_) seams_.Agents->Changed.Unsubscribe(agentsToken_);
  if (updaterToken_) seams_.Updater->Changed.Unsubscribe(updaterToken_);
  if (demoTimer_) {
    demoTimer_->Stop();
    demoTimer_->SetTick(nullptr);
  }
  alive_.reset();
}

std::chrono::system_clock::time_point GeneralPagePresenter::Now() const {
  return seams_.Now ? seams_.Now() : std::chrono::system_clock::now();
}

// Put together from what was last shown, without reading the login item, agents or updater again;
// only the credits are looked up anew in the program's folder.
GeneralPageModel GeneralPagePresenter::Model() const {
  GeneralPageModel model;
  model.Title = L10n::TextOf("nav.general");
  model.Login = lastLogin_;
  model.Agents = lastAgents_;
  model.AboutSection = {
      L10n::TextOf("about.title"), lastProduct_, GeneralPageModel::DemoFor(lastPlaying_),
      GeneralPageModel::LicencesFor(ThirdPartySoftware::In(seams_.ProgramFolder))};
  return model;
}

void GeneralPagePresenter::Refresh() {
  Mark mark(refreshing_);
  auto status = seams_.LoginState ? seams_.LoginState() : common::LoginItem::Status::Off;
  bool decided = seams_.LoginDecided && seams_.LoginDecided();
  bool changeable = !seams_.LoginChangeable || seams_.LoginChangeable();
  bool standIn = seams_.LoginStandIn && seams_.LoginStandIn();
  lastLogin_ = GeneralPageModel::LoginFor(status, decided, changeable, standIn);
  view_.ShowLogin(lastLogin_);
}

void GeneralPagePresenter::LoginToggled(bool on) {
  if (refreshing_) return;  // the presenter's own setting of the switch
  if (seams_.SetLogin) seams_.SetLogin(on);
  // The state is read back instead of taking `on` for granted, so if the item did not change, the
  // switch returns to what really holds.
  Refresh();
}

void GeneralPagePresenter::UpdatePressed(UpdateAction action) {
  // Nothing is shown from here: the outcome arrives through the updater's `Changed` event, which
  // posts `RefreshAbout`.
  if (!seams_.Updater) return;
  switch (action) {
    case UpdateAction::Check:
      seams_.Updater->CheckNow();
      break;
    case UpdateAction::Update:
      seams_.Updater->Update();
      break;
    case UpdateAction::Restart:
      seams_.Updater->RestartToUpdate();
      break;
    case UpdateAction::None:
      break;
  }
}

void GeneralPagePresenter::RefreshAgents() {
  // No source, or a source without a snapshot, shows the same section as an empty snapshot.
  auto snapshot = seams_.Agents ? seams_.Agents->Current() : nullptr;
  auto section = GeneralPageModel::AgentsFor(snapshot ? *snapshot : common::AgentsSnapshot{});
  // The island rewrites its agents file as they come and go; a change that
  // shows the same rows rebuilds nothing.
  if (agentsShown_ && section == lastAgents_) return;
  agentsShown_ = true;
  lastAgents_ = std::move(section);
  view_.ShowAgents(lastAgents_);
}

void GeneralPagePresenter::RefreshAbout() {
  lastProduct_ = GeneralPageModel::ProductFor(
      seams_.Updater ? seams_.Updater->State() : common::UpdateState{}, seams_.Version);
  view_.ShowProduct(lastProduct_);
}

void GeneralPagePresenter::RefreshDemo() {
  bool islandPlays = seams_.Demonstration && seams_.Demonstration->Playing();
  // The watch also counts a request as playing for a short time after the click, before the island
  // has reported anything.
  bool playing = watch_.Playing(islandPlays, Now());
  // The timer runs only while the demonstration counts as playing. It is not started again while
  // running, since this method is also its tick.
  if (demoTimer_) {
    if (!playing)
      demoTimer_->Stop();
    else if (!demoTimer_->Running())
      demoTimer_->Start();
  }
  DemonstrationRow row = DemonstrationRow::For(playing);
  // Set before the early return, because `ToggleDemo` and `Model` read it even when the row is
  // unchanged. `lastDemo_` starts empty, so the first call always shows the card.
  lastPlaying_ = playing;
  if (lastDemo_ == row) return;
  lastDemo_ = row;
  view_.ShowDemo(GeneralPageModel::DemoFor(playing));
}

void GeneralPagePresenter::ToggleDemo() {
  try {
    // What the button last showed decides between ending and playing, not a new look at the
    // island.
    if (lastPlaying_) {
      if (seams_.Demonstration) seams_.Demonstration->End();
      // Without clearing the pending request, the watch could go on showing Stop after the user
      // had ended the demonstration.
      watch_.Pending = false;
      watch_.Since.reset();
    } else {
      if (!seams_.Demonstration || !seams_.Demonstration->Play()) {
        RefreshDemo();  // refused: the row stays at Play
        return;
      }
      // Set only once `Play` has accepted, so neither a refusal nor a throw leaves a request
      // pending.
      watch_.Pending = true;
      watch_.Since = Now();
    }
  } catch (...) {
    // The exception ends here and does not reach the caller of the click; the row is still
    // refreshed below.
    seams_.Error("demonstration", std::current_exception());
  }
  RefreshDemo();
}

bool GeneralPagePresenter::DemoTimerRunning() const {
  return demoTimer_ && demoTimer_->Running();
}

}  // namespace oskel::settings
