/*
 * Acts on the island from outside its process: rings requests on its channel, starts its program,
 * and changes the settings file. A login change runs from SetLogin through Change and Write to the
 * locked update and ends with Notify; Save enters at Write and skips the ring. Failures come back
 * as values, and refused saves are kept in a shared record that can outlive the link.
 */
#include "settings/logic/island_link.h"

#include <filesystem>

#include "common/dialog/foreground.h"
#include "common/install/app_version.h"
#include "common/install/direct_install.h"
#include "common/requests/request_channel.h"
#include "common/supervision/engine_process.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/window_instance.h"

namespace oskel::settings {
namespace fs = std::filesystem;
namespace {

common::LoginItem ownLogin(const common::StateRoot& root, const std::string& exe) {
  return common::LoginItem(root, exe, common::AppPackage::Kind(root.IsTestRoot),
                           common::AppVersionInfo::Version(),
                           [](const std::string& line) { Log::Line(line); });
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

// Members are set in the order the header declares them, so root_ and islandExe_ are ready for
// ownLogin; the parameters have been moved from by then.
IslandLink::IslandLink(common::StateRoot root, std::string islandExe,
                       std::optional<common::LoginItem> login)
    : root_(std::move(root)),
      islandExe_(std::move(islandExe)),
      login_(login ? std::move(*login) : ownLogin(root_, islandExe_)),
      refusals_(std::make_shared<RefusedSaves>(root_.Path)) {}

// Everything other than Delivered comes back as plain false, so a caller can't tell a missing
// island from a failed send.
bool IslandLink::Ring(const common::StateRoot& root, common::InstanceCommand command) {
  return common::SendRequest(common::StateRoot::InstanceName(root.Path, "requests"),
                             common::EventName(command),
                             std::nullopt) == common::SendResult::Delivered;
}

bool IslandLink::Notify() const {
  return Ring(root_, common::InstanceCommand::SettingsChanged);
}

bool IslandLink::SignalShop() const {
  return Ring(root_, common::InstanceCommand::Shop);
}

bool IslandLink::AskUpdate(UpdateRequest request) const {
  // The permission is given before the ring, because the island may act on the request as soon as
  // it arrives.
  common::Foreground::AllowSetForegroundWindow(common::Foreground::kAny);
  return Ring(root_, request == UpdateRequest::Install ? common::InstanceCommand::UpdateInstall
                                                       : common::InstanceCommand::UpdateCheck);
}

bool IslandLink::EndDemo() const {
  return Ring(root_, common::InstanceCommand::DemoEnd);
}

// True means that the process was started, not that it is ready for requests. The program runs in
// its own folder, and exceptions are logged and answered with false.
bool IslandLink::Start(const std::string& argument, const std::string& why) const {
  if (!isFile(islandExe_)) return false;
  try {
    auto started = common::EngineProcess::StartDetached(
        islandExe_, {argument}, fs::path(islandExe_).parent_path().string());
    if (!started) {
      Log::Line("error in island start: " + started.error().Step + ": " +
                std::to_string(started.error().Code));
      return false;
    }
    Log::Line("island started for " + why + " (pid " + std::to_string(*started) + ")");
    return true;
  } catch (...) {
    Log::Error("island start", std::current_exception());
    return false;
  }
}

bool IslandLink::StartIsland() const {
  return Start("--shop", "the shop");
}

bool IslandLink::StartResident() const {
  return Start("--no-window", "the Today page's start button");
}

bool IslandLink::PlayDemo() const {
  if (Ring(root_, common::InstanceCommand::Demo)) return true;
  return Start("--demo", "the demonstration");
}

IslandLink::ChangeResult IslandLink::Save(const Edit& edit) const {
  return Write(edit, nullptr);
}

// A null source marks a write the user did not ask for: it fills in the result but leaves the
// refusals and SaveFailed alone. Errors returned and exceptions thrown by the update both end up
// in `failed`, so one path handles them.
IslandLink::ChangeResult IslandLink::Write(const Edit& edit, const std::string* source) const {
  ChangeResult result;
  std::optional<common::OskelSettings::SaveError> failed;
  try {
    auto written = common::OskelSettings::Update(root_.Path, edit);
    if (written) {
      result.Saved = true;
    } else {
      failed = written.error();
      Log::Line("error in settings save: " + failed->message);
    }
  } catch (...) {
    Log::Error("settings save", std::current_exception());
    failed = common::OskelSettings::SaveError{"the settings file could not be written"};
  }
  if (!failed) {
    if (source) refusals_->Saved(*source);
    return result;
  }
  result.Error = failed->message;
  result.Refused = failed->Refused;
  result.Cause = failed->Cause;
  if (!source) return result;
  // The refusal goes in before the callback, so a handler that looks at Refusals already finds it.
  // Other failures are told but not kept.
  if (failed->Refused) refusals_->Refused(*source, edit, *failed);
  if (SaveFailed) SaveFailed(*failed);
  return result;
}

IslandLink::ChangeResult IslandLink::Change(const Edit& edit, const std::string& source) const {
  ChangeResult result = Write(edit, &source);
  result.Notified = Notify();
  return result;
}

IslandLink::ChangeResult IslandLink::SetLogin(bool on) const {
  login_.Set(on);
  auto now = login_.State();
  // Only On satisfies a request for on, while off accepts every other status.
  bool agrees = on ? now == common::LoginItem::Status::On : now != common::LoginItem::Status::On;
  if (!agrees) {
    Log::Line(std::string("login item: asked ") + (on ? "on" : "off") + " but it reads " +
              std::string(common::LoginItem::Name(now)) + "; the decision is not recorded");
    // The ring still goes out, though nothing was written.
    return ChangeResult{false, Notify(), "start at login did not take the change", false};
  }
  return Change(
      [on](common::OskelSettings& s) {
        s.loginDecided = true;
        s.loginWanted = on;
      },
      "login");
}

// Built on the first call; later calls return the same object.
const common::AgentsSnapshot& Demo::Agents() {
  static const common::AgentsSnapshot agents{{{"claude", 2, 0}, {"codex", 1, 0}, {"gemini", 0, 0}},
                                             false};
  return agents;
}

const common::UpdateState& Demo::Update() {
  static const common::UpdateState update{common::UpdatePhase::UpToDate,
                                          common::UpdateCheck::UpToDate, std::nullopt};
  return update;
}

}  // namespace oskel::settings
