#pragma once
// The settings program's only way to act on the island: requests over the
// island's request channel, starting the island program when a request
// needs it, the locked read-modify-write of settings.json followed by
// "settings changed", and start at login. Nothing here waits for the island.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/agents/agents_ledger.h"
#include "common/login/login_item.h"
#include "common/requests/instance_command.h"
#include "common/settings/oskel_settings.h"
#include "common/state/state_root.h"
#include "common/update/update_state.h"
#include "settings/logic/refused_saves.h"

namespace oskel::settings {

enum class UpdateRequest { Check, Install };

class IslandLink {
 public:
  // What a change of the settings file came to. A failed write is never
  // hidden: the caller keeps its edits and may try again.
  struct ChangeResult {
    bool Saved = false;
    bool Notified = false;
    std::optional<std::string> Error;
    // Nothing was written because the file as written would not be read
    // back (larger than the programs read): the file on disk stays as it was.
    bool Refused = false;
    // What makes it too large, with `Refused`.
    std::optional<common::OskelSettings::Refusal> Cause;
    bool operator==(const ChangeResult&) const = default;
  };
  using Edit = std::function<void(common::OskelSettings&)>;

  // `login` (tests) replaces the start-at-login item of this copy.
  IslandLink(common::StateRoot root, std::string islandExe,
             std::optional<common::LoginItem> login = std::nullopt);

  const common::StateRoot& Root() const { return root_; }
  const std::string& IslandExe() const { return islandExe_; }
  const common::LoginItem& Login() const { return login_; }

  bool Notify() const;
  bool SignalShop() const;
  bool AskUpdate(UpdateRequest request) const;
  // Starts the island program with "--shop"; false when there is none.
  bool StartIsland() const;
  // Starts the island program without a settings window of its own (this
  // one is open); false when there is none.
  bool StartResident() const;
  // Rings "demo"; starts the island with "--demo" when none listens.
  bool PlayDemo() const;
  bool EndDemo() const;
  // Writes settings.json under the settings-file mutex, then rings "settings
  // changed" (also after a failed write: the island re-reads what is there).
  // A change the user asked for: a failure is told (`SaveFailed`), and a
  // refusal for the file's size stands in `Refusals` under `source` until
  // that source saves or the edit would fit.
  ChangeResult Change(const Edit& edit, const std::string& source = "settings") const;
  // The same write without ringing the island, for what only this program
  // reads back and the user did not ask for (the pane last shown): a
  // failure is logged, never told, and stands for nothing the user did.
  ChangeResult Save(const Edit& edit) const;
  // The refused saves of the user's changes, of this link and of whatever
  // else writes the user's settings beside it (the pack actions).
  const std::shared_ptr<RefusedSaves>& Refusals() const { return refusals_; }
  // Turns start at login on or off and records the decision, but only when
  // the item then reads as asked: a failed switch is not recorded as made.
  ChangeResult SetLogin(bool on) const;

  // Told of every failed write of the settings file, with its error: whether
  // it was refused for what it would have written, and why; the window says
  // once that nothing can be saved. Called on the caller's thread.
  std::function<void(const common::OskelSettings::SaveError& error)> SaveFailed;

  // Rings one request of the island of `root`; false when no island listens.
  static bool Ring(const common::StateRoot& root, common::InstanceCommand command);

 private:
  bool Start(const std::string& argument, const std::string& why) const;
  ChangeResult Write(const Edit& edit, const std::string* source) const;

  common::StateRoot root_;
  std::string islandExe_;
  common::LoginItem login_;
  std::shared_ptr<RefusedSaves> refusals_;
};

// What a demonstration run shows in place of the real agents and updates.
struct Demo {
  static const common::AgentsSnapshot& Agents();
  static const common::UpdateState& Update();
};

}  // namespace oskel::settings
