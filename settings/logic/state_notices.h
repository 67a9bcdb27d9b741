#pragma once
// What the window tells the user about a state folder or an installation
// that keeps it from working as usual: a settings file that could not be
// read, a folder where nothing can be saved, an island program or built-in
// characters that are not there. Each notice is logged once and shown in
// the window's notice strip until the window closes, but for a refused
// save's, which stands while the refusal does.

#include <optional>
#include <string>

#include "common/settings/oskel_settings.h"

namespace oskel::settings {

struct StateNotice {
  std::string Key;   // one notice per key
  std::string Text;  // shown in the window, in the window's language
  std::string Line;  // for the log
  bool operator==(const StateNotice&) const = default;
};

struct StateNotices {
  // The key of a refused save's notice.
  static constexpr const char* kSaveRefused = "save-refused";
  // An unusable settings.json in `stateRoot`: reading it (this call reads
  // it) keeps it aside as settings.unreadable.json and gives the defaults.
  static std::optional<StateNotice> UnreadableSettings(const std::string& stateRoot);
  // The folder refuses new files (`problem` as the state folder check says).
  static StateNotice CannotSave(const std::string& stateRoot, const std::string& problem);
  // A save of settings.json refused because the file as written would be
  // larger than the programs read (`error` as the save says): the file is
  // kept as it was. The notice says what makes it so large (`cause`: its
  // largest member, by name) and the ways out: take that member out, or
  // move the file away to start afresh.
  static StateNotice SaveRefused(
      const std::string& stateRoot, const std::string& error,
      const std::optional<common::OskelSettings::Refusal>& cause = std::nullopt);
  // The notice of a failed save of settings.json: refused as above, or a
  // folder that cannot be written.
  static StateNotice SaveFailed(const std::string& stateRoot,
                                const common::OskelSettings::SaveError& error);
  // The island program or the built-in characters beside this program are
  // missing: previews, stills and the shop have nothing to draw with.
  static std::optional<StateNotice> MissingIsland(const std::string& islandExe, bool packsThere);
};

}  // namespace oskel::settings
