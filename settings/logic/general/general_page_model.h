#pragma once
// The General page without a toolkit: what it shows (open at login, the
// agents seen on this computer, the About section with the version and
// update row, the demonstration and the credits) as plain values, and the
// presenter that makes every decision of the page: when to read the login
// item and what a click on the switch does, when the agents and update rows
// change, the demonstration's Play/Stop with its one-second check, and what
// the update button calls. A widget page renders the values it is handed
// and passes the user's clicks back.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/agents/agents_ledger.h"
#include "common/dispatch/dispatcher_queue.h"
#include "common/displays/login_row.h"
#include "common/login/login_item.h"
#include "common/update/update_state.h"
#include "settings/logic/agents/agents_list.h"
#include "settings/logic/changed_event.h"
#include "settings/logic/island_link.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/updates/update_row.h"

namespace oskel::settings {

class IAgentsSource;
class IUpdater;
class IDemonstration;

// Sizes of the page, in device-independent pixels.
struct GeneralPageLayout {
  static constexpr double kMaxContentWidth = 680;
  static constexpr double kSectionSpacing = 28;
  static constexpr double kPaddingTop = 20;
  static constexpr double kPaddingBottom = 40;
  static constexpr double kSwitchWidth = 44;
  static constexpr double kGlassCornerRadius = 32;    // the Play and update buttons
  static constexpr double kRestartCornerRadius = 16;  // the accented restart button
  static constexpr double kLicencesHeaderMinHeight = 36;
  static constexpr double kLicencesSpacing = 10;
  static constexpr double kLicenceColumnSpacing = 16;
  // The expander's padding: left, top, right, bottom.
  static constexpr double kLicencesPadding[4] = {0, 4, 0, 12};
};

struct GeneralPageModel {
  // "Open Oskel at login": one card with the switch (no on/off labels); the
  // title is also the switch's accessible name.
  struct LoginCard {
    std::string Title;
    common::LoginRow Row;  // SwitchOn, Enabled, Detail, Proposed
    bool operator==(const LoginCard&) const = default;
  };

  // "Agents on this PC": the lead card (title, optional detail) when there
  // is one; then one card per row (Name as title, Status as quiet text on
  // the right) with a hairline before each card that follows another card;
  // then the footer line when there is one.
  struct AgentsSection {
    std::string Title;
    std::optional<AgentsList::LeadLine> Lead;
    std::vector<AgentsList::Row> Rows;
    std::optional<std::string> Footer;
    bool operator==(const AgentsSection&) const = default;
  };

  // The update button of the product card: accented with corner radius 16
  // for Restart, the glass look with radius 32 for every other action.
  struct UpdateButton {
    UpdateAction Action = UpdateAction::None;
    std::string Title;
    bool Enabled = true;
    bool Accent = false;
    double CornerRadius = GeneralPageLayout::kGlassCornerRadius;
    bool operator==(const UpdateButton&) const = default;
  };

  // Title "Oskel"; Detail "Version 1.2.3 · reads only what's on this PC",
  // with a line break ('\n') and the update row's detail when it has one;
  // the button (vertically centred on the right) or none.
  struct ProductCard {
    std::string Title;
    std::string Detail;
    std::optional<UpdateButton> Button;
    bool operator==(const ProductCard&) const = default;
  };

  // Title, Detail and the Play/Stop button (glass look, radius 32) from the
  // row; `SizingDetail` is the other state's detail, laid out invisibly in
  // the same cell as the detail so that the card keeps its height.
  struct DemoCard {
    DemonstrationRow Row;
    std::string SizingDetail;
    bool operator==(const DemoCard&) const = default;
  };

  // The "Third-party software" expander (also its accessible name): the
  // line, the photo credit, then one row per component (name in body text
  // on the left, licence as quiet text on the right).
  struct Licences {
    std::string Title;
    std::string Line;
    std::string PhotoCredit;
    std::vector<ThirdPartySoftware::Row> Rows;
    bool operator==(const Licences&) const = default;
  };

  struct About {
    std::string Title;  // "About"
    ProductCard Product;
    DemoCard Demo;
    Licences Credits;
    bool operator==(const About&) const = default;
  };

  std::string Title;  // "General", the page's title and navigation item
  LoginCard Login;
  std::string LoginSectionTitle;  // empty: the login section has no title
  AgentsSection Agents;
  About AboutSection;
  bool operator==(const GeneralPageModel&) const = default;

  // Everything the page is made from, read by the presenter from its seams.
  struct Inputs {
    common::LoginItem::Status Login = common::LoginItem::Status::Off;
    bool LoginDecided = false;
    bool LoginChangeable = true;
    bool LoginStandIn = false;
    common::AgentsSnapshot Agents;
    common::UpdateState Update;
    bool DemoPlaying = false;
    std::optional<std::string> Version;  // none: a development build
    std::vector<ThirdPartySoftware::Row> Licences;
  };

  static GeneralPageModel Build(const Inputs& inputs);
  // `changeable` false (a development build writes no entry): the row is
  // shown but cannot be switched, as the tray's item is greyed. `standIn`
  // (a test state folder, whose item is only a file in it): the switch
  // works as ever, and the row says that nothing opens at login.
  static LoginCard LoginFor(common::LoginItem::Status status, bool decided, bool changeable = true,
                            bool standIn = false);
  static AgentsSection AgentsFor(const common::AgentsSnapshot& snapshot);
  static ProductCard ProductFor(const common::UpdateState& state,
                                const std::optional<std::string>& version);
  static DemoCard DemoFor(bool playing);
  static Licences LicencesFor(std::vector<ThirdPartySoftware::Row> rows);

  // One line per element, for tests and capture dumps.
  std::string Dump() const;
};

// What the widget page does with the presenter's values. Every call comes
// on the UI thread.
class GeneralPageView {
 public:
  virtual ~GeneralPageView() = default;
  // Sets the switch and the detail. Toggles that setting the switch causes
  // are ignored by the presenter while this runs.
  virtual void ShowLogin(const GeneralPageModel::LoginCard& card) = 0;
  // Rebuilds the agents panel.
  virtual void ShowAgents(const GeneralPageModel::AgentsSection& section) = 0;
  virtual void ShowProduct(const GeneralPageModel::ProductCard& card) = 0;
  virtual void ShowDemo(const GeneralPageModel::DemoCard& card) = 0;
};

// The page's decisions. Made on the UI thread with the page's seams, after
// the widget page has built its sections (their titles and the credits from
// `GeneralPageModel::Build` with the licences of `ThirdPartySoftware::In`
// of the program's folder); shows every changing card once at construction. The agents source's and
// updater's change events post their refresh to `queue`; the demonstration is checked every second
// on a timer of `queue` while it counts as playing.
class GeneralPagePresenter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // "error in <what>: ..." (Log::Error by default).
  using LogError = std::function<void(std::string_view what, const std::exception_ptr& error)>;

  struct Seams {
    // The login item's state, read afresh on each call.
    std::function<common::LoginItem::Status()> LoginState;
    // "loginDecided" of the settings file.
    std::function<bool()> LoginDecided;
    // Whether this build may change the login item at all.
    std::function<bool()> LoginChangeable;
    // Whether the login item is a test state folder's stand-in file.
    std::function<bool()> LoginStandIn;
    // Turns start at login on or off through the island link and records
    // the decision.
    std::function<void(bool on)> SetLogin;
    // A fixed source (demonstration, captures) is never followed.
    std::shared_ptr<IAgentsSource> Agents;
    std::shared_ptr<IUpdater> Updater;
    // The island's or the fixed one; a fixed one's Play counts as asked.
    std::shared_ptr<IDemonstration> Demonstration;
    // The program's own version (`AppVersionInfo::Version()`); none in a
    // development build.
    std::optional<std::string> Version;
    std::string ProgramFolder;  // where the credited software is looked for
    Clock Now;                  // none: the system clock
    LogError Error;             // a failure to play or end the demonstration
  };
  // The login seams over the island link: its login item, the settings
  // file's "loginDecided" and `IslandLink::SetLogin`.
  static void UseLink(Seams& seams, const IslandLink& link);

  GeneralPagePresenter(Seams seams, common::DispatcherQueue& queue, GeneralPageView& view);
  ~GeneralPagePresenter();
  GeneralPagePresenter(const GeneralPagePresenter&) = delete;
  GeneralPagePresenter& operator=(const GeneralPagePresenter&) = delete;

  // The whole model as it stands (the capture harness and tests).
  GeneralPageModel Model() const;

  // Reads the login item again (the window came back to the front).
  void Refresh();
  // The switch was toggled: ignored while the presenter itself sets it;
  // otherwise sets the login item and shows the result.
  void LoginToggled(bool on);
  // The update button was pressed; `action` is the one it was made with.
  void UpdatePressed(UpdateAction action);
  // The demonstration's button was pressed.
  void ToggleDemo();

  void RefreshAgents();
  void RefreshAbout();
  void RefreshDemo();

  // The login row last shown: the main window reads it when it closes.
  const common::LoginRow& LastLoginRow() const { return lastLogin_.Row; }
  bool DemoTimerRunning() const;

 private:
  std::chrono::system_clock::time_point Now() const;

  Seams seams_;
  common::DispatcherQueue& queue_;
  GeneralPageView& view_;
  std::shared_ptr<common::DispatcherQueueTimer> demoTimer_;
  std::shared_ptr<bool> alive_;
  DemonstrationWatch watch_;
  std::optional<DemonstrationRow> lastDemo_;
  bool lastPlaying_ = false;
  GeneralPageModel::LoginCard lastLogin_;
  GeneralPageModel::AgentsSection lastAgents_;
  bool agentsShown_ = false;
  GeneralPageModel::ProductCard lastProduct_;
  bool refreshing_ = false;
  ChangedEvent::Token agentsToken_ = 0;
  ChangedEvent::Token updaterToken_ = 0;
};

}  // namespace oskel::settings
