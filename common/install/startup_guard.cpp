/*
 * Decides at startup which state folder override counts, which developer variables are dropped,
 * and that the state folder exists. ClearDeveloperVariables takes as a flag whether an override is
 * in force, so StateOverride has to be settled first. Environment access and the clock can be
 * passed in, which lets tests run without touching the real ones.
 */
#include "common/install/startup_guard.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/local_time.h"
#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/kernel/private_folder.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;

// Returns a view into the argument, which must outlive it. The second trim removes blanks that
// stood inside the quotes.
std::string_view cleaned(std::string_view text) {
  text = base::trimWhitespaceAndNewlines(text);
  if (!text.empty() && (text.front() == '"' || text.back() == '"')) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    text = base::trimWhitespaceAndNewlines(text);
  }
  return text;
}

std::string stamp(std::time_t when) {
  auto f = base::localFieldsOf(static_cast<std::int64_t>(when));
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return text;
}

}  // namespace

const std::vector<std::string>& StartupGuard::DeveloperVariables() {
  // Never deleted, so the list stays usable while other statics are destroyed at exit.
  static const auto* const names = new std::vector<std::string>{
      "OSKEL_SPIKE_SECONDS", "OSKEL_ENGINE",       "OSKEL_PACKS",        "OSKEL_SETTINGS_EXE",
      "OSKEL_RIG_CLOCK",     "OSKEL_RIG_LIGHT",    "OSKEL_INPUT_WINDOW", "OSKEL_PREVIEW_MOTION",
      "OSKEL_TODAY_CAST",    "OSKEL_TODAY_MOTION", "OSKEL_TODAY_FPS",    "OSKEL_ENGINE_SELF",
      "OSKEL_PROBE_SELF"};
  return *names;
}

bool StartupGuard::Same(std::string_view a, std::string_view b) {
  return base::uppercased(base::trimWhitespaceAndNewlines(a)) ==
         base::uppercased(base::trimWhitespaceAndNewlines(b));
}

std::optional<std::string> StartupGuard::StateOverride(
    const std::optional<std::string>& processValue, const std::optional<std::string>& userValue,
    const std::optional<std::string>& machineValue, bool versionedBuild, std::string& note) {
  note.clear();
  // Blank counts as unset and gives no note; a bare pair of quotes passes here and is reported
  // below as not a full path.
  if (!processValue || base::trimWhitespaceAndNewlines(*processValue).empty()) return std::nullopt;
  std::string_view path = cleaned(*processValue);
  if (!IsFullPath(path)) {
    note = "OSKEL_STATE_ROOT is not a full path; the real state folder is used";
    return std::nullopt;
  }
  // Only a versioned build distrusts a value that is also stored for the user or machine; a
  // development build accepts it.
  if (versionedBuild) {
    for (const auto& kept : {userValue, machineValue}) {
      if (kept && !base::trimWhitespaceAndNewlines(*kept).empty() && Same(*processValue, *kept)) {
        note =
            "OSKEL_STATE_ROOT is kept in the user's or the machine's environment (a test run sets "
            "it for itself); "
            "the real state folder is used";
        return std::nullopt;
      }
    }
  }
  return std::string(path);
}

std::vector<std::string> StartupGuard::ClearDeveloperVariables(
    bool versionedBuild, bool overrideInForce,
    const std::function<std::optional<std::string>(const std::string&)>& read,
    const std::function<void(const std::string&)>& clear) {
  std::vector<std::string> cleared;
  // With an override in force the variables stay as they are.
  if (!versionedBuild || overrideInForce) return cleared;
  for (const auto& name : DeveloperVariables()) {
    auto value = read(name);
    if (!value || value->empty()) continue;
    clear(name);
    cleared.push_back(name);
  }
  return cleared;
}

bool StartupGuard::EnsureFolder(const std::string& path, std::string& movedAside,
                                std::string& error, std::optional<std::time_t> clock) {
  movedAside.clear();
  error.clear();
  std::error_code ec;
  // Without its trailing slashes the path names the entry itself, and the suffix lands beside it:
  // "/s/Oskel/" becomes "/s/Oskel.moved-aside-...".
  std::string base = path;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  // Looks at a link itself, then follows it: a link to a folder stays, while a dangling one is
  // moved aside because it would block the new folder.
  auto status = fs::symlink_status(base, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(fs::status(base, ec))) {
    std::string aside = base + ".moved-aside-" + stamp(clock.value_or(std::time(nullptr)));
    fs::rename(base, aside, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    movedAside = aside;
  }
  // Asked before create_directories, since afterwards a new folder could not be told from an old
  // one.
  bool existed = fs::is_directory(path, ec);
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path, ec)) {
    error = ec ? ec.message() : path + " is not a folder";
    return false;
  }
  // Made now: for the current user alone. A folder that was there keeps
  // the rights its owner gave it.
  return existed || MakeFolderPrivate(path, error);
}

}  // namespace oskel::common
