/*
 * Keeps the update state and the updater library's settings in two JSON files under the state
 * root. DirectUpdateStates::After computes the next state from an event without touching a file;
 * UpdateStateFile writes such a state and reads it back, falling back to the default state when
 * the file is absent or unusable. SparkleSettings loads its map once on construction, answers from
 * memory under a mutex, and writes the whole map again after a change.
 */
#include "common/update/update_state.h"

#include "base/json.h"
#include "base/utf8.h"
#include "common/install/app_version.h"

namespace oskel::common {
namespace {

// These two names have constant answers in SparkleSettings::Read, so Write drops them instead of
// storing a value that would not be returned.
bool isFixed(const std::string& name) {
  return name == "CheckForUpdates" || name == "DidRunOnce";
}

// A member by its name or its decimal value; `fallback` for any other text.
template <typename Enum, int Count>
Enum memberOf(const std::string& text, Enum fallback) {
  // Counts on enumerators running from 0 to Count - 1 without gaps. Count is given by hand at each
  // call and has to grow with the enum, or the new member is not recognised.
  for (int i = 0; i < Count; ++i)
    if (text == toString(static_cast<Enum>(i))) return static_cast<Enum>(i);
  // Nine digits are at most 999999999, which fits an int, so stoi cannot throw. With a Count of 4,
  // "2" and "002" give member 2, and "7" gives the fallback.
  if (!text.empty() && text.size() <= 9 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    int value = std::stoi(text);
    if (value < Count) return static_cast<Enum>(value);
  }
  return fallback;
}

// The member `key` of the root: false when it is missing or of another kind
// than a string or null (the whole file then reads as the default state).
template <typename Enum, int Count>
bool readMember(const base::Json& root, const char* key, Enum fallback, Enum& out) {
  // Null and unknown text are accepted and become the fallback; only a missing member or another
  // JSON type makes the caller give up the file.
  auto it = root.find(key);
  if (it == root.end()) return false;
  if (it->is_null()) {
    out = fallback;
    return true;
  }
  if (!it->is_string()) return false;
  out = memberOf<Enum, Count>(it->get_ref<const std::string&>(), fallback);
  return true;
}

}  // namespace

// These names are also the stored form for the two enums below, so renaming one there makes older
// files read as the fallback. With no default label, compilers can warn about an enumerator that
// has no case.
std::string_view toString(SparkleEvent value) {
  switch (value) {
    case SparkleEvent::CheckAsked:
      return "CheckAsked";
    case SparkleEvent::AutoCheckAsked:
      return "AutoCheckAsked";
    case SparkleEvent::InstallAsked:
      return "InstallAsked";
    case SparkleEvent::Found:
      return "Found";
    case SparkleEvent::NotFound:
      return "NotFound";
    case SparkleEvent::Error:
      return "Error";
    case SparkleEvent::Cancelled:
      return "Cancelled";
    case SparkleEvent::Skipped:
      return "Skipped";
    case SparkleEvent::Postponed:
      return "Postponed";
    case SparkleEvent::Dismissed:
      return "Dismissed";
    case SparkleEvent::InstallerRun:
      return "InstallerRun";
    case SparkleEvent::ShutdownAsked:
      break;
  }
  return "ShutdownAsked";
}

std::string_view toString(UpdatePhase value) {
  switch (value) {
    case UpdatePhase::UpToDate:
      return "UpToDate";
    case UpdatePhase::Available:
      return "Available";
    case UpdatePhase::Ready:
      return "Ready";
    case UpdatePhase::Inactive:
      break;
  }
  return "Inactive";
}

std::string_view toString(UpdateCheck value) {
  switch (value) {
    case UpdateCheck::Checking:
      return "Checking";
    case UpdateCheck::Downloading:
      return "Downloading";
    case UpdateCheck::UpToDate:
      return "UpToDate";
    case UpdateCheck::Failed:
      return "Failed";
    case UpdateCheck::Idle:
      break;
  }
  return "Idle";
}

UpdateState DirectUpdateStates::After(const UpdateState& state, SparkleEvent event,
                                      bool duringDailyCheck) {
  // In a daily check only a find, or something the user asked for meanwhile, may change the state.
  // "Not found" and errors leave it alone, so a background check does not show up as a result.
  if (duringDailyCheck && event != SparkleEvent::CheckAsked &&
      event != SparkleEvent::InstallAsked && event != SparkleEvent::Found) {
    return state;
  }
  const UpdateState resting = UpdateState::Resting();
  switch (event) {
    case SparkleEvent::CheckAsked:
      // An update already found stays on offer while a new check runs; otherwise the state shows
      // Checking.
      return state.Phase == UpdatePhase::Available ? state
                                                   : resting.WithCheck(UpdateCheck::Checking);
    case SparkleEvent::Found:
      // Found carries no version, so one from an earlier state is dropped as well.
      return UpdateState{UpdatePhase::Available, UpdateCheck::Idle, std::nullopt};
    case SparkleEvent::NotFound:
      return resting.WithCheck(UpdateCheck::UpToDate);
    case SparkleEvent::Error:
      return resting.WithCheck(UpdateCheck::Failed);
    case SparkleEvent::Cancelled:
    case SparkleEvent::Postponed:
    case SparkleEvent::Dismissed:
      // Only a check in progress is taken back to resting. A found update survives being postponed
      // or dismissed, and so does an earlier UpToDate or Failed result.
      return state.Phase == UpdatePhase::Available || state.Check != UpdateCheck::Checking
                 ? state
                 : resting;
    case SparkleEvent::Skipped:
      // Unlike Postponed, skipping withdraws the offer even when the phase is Available.
      return resting;
    case SparkleEvent::AutoCheckAsked:
    case SparkleEvent::InstallAsked:
    case SparkleEvent::InstallerRun:
    case SparkleEvent::ShutdownAsked:
      break;
  }
  return state;
}

std::string UpdateStateFile::PathIn(const std::string& stateRoot) {
  return stateRoot + "/Updates/state.json";
}

// The enum names are plain letters and go in unescaped; the version goes through the JSON writer.
// A found update reads {"phase":"Available","check":"Idle","version":null}.
std::string UpdateStateFile::ToJson(const UpdateState& state) {
  std::string text = "{\"phase\":\"";
  text += toString(state.Phase);
  text += "\",\"check\":\"";
  text += toString(state.Check);
  text += "\",\"version\":";
  text += state.Version ? CommonJson::WriteString(*state.Version) : "null";
  text += '}';
  return text;
}

base::Status UpdateStateFile::Write(const std::string& stateRoot, const UpdateState& state,
                                    FileAccess& files) {
  return SmallFile::WriteAtomic(PathIn(stateRoot), ToJson(state), files);
}

UpdateState UpdateStateFile::Read(const std::string& stateRoot, FileAccess& files,
                                  std::string* problem) {
  // Cleared first, so an empty problem afterwards means the file was read or is simply missing,
  // which is not reported as a problem. The pointer may be null.
  if (problem) problem->clear();
  std::string bytes;
  switch (SmallFile::TryRead(PathIn(stateRoot), bytes, files)) {
    case SmallRead::Read:
      return Parse(SmallFile::Text(bytes), problem);
    case SmallRead::TooLarge:
      if (problem) *problem = "it is larger than 1 MiB";
      break;
    case SmallRead::Blocked:
      if (problem) *problem = "it could not be read";
      break;
    case SmallRead::Missing:
      break;
  }
  return {};
}

UpdateState UpdateStateFile::Parse(std::string_view text, std::string* problem) {
  // Each failure returns a fresh default state, so a phase already read is not kept when the check
  // turns out to be bad.
  auto fail = [problem](std::string why) {
    if (problem) *problem = std::move(why);
    return UpdateState{};
  };
  base::Expected<base::Json> parsed =
      base::parseJson(text, {SmallFile::kLimit, 64, SmallFile::kKeptLimit});
  if (!parsed) return fail("it is not JSON (" + parsed.error().message + ")");
  if (!parsed->is_object()) return fail("its root is not an object");
  UpdateState state;
  if (!readMember<UpdatePhase, 4>(*parsed, "phase", UpdatePhase::Inactive, state.Phase))
    return fail("\"phase\" is missing or not a string");
  if (!readMember<UpdateCheck, 5>(*parsed, "check", UpdateCheck::Idle, state.Check))
    return fail("\"check\" is missing or not a string");
  auto version = parsed->find("version");
  // The version is optional: if it is absent, not a string or not parseable, the phase and check
  // still count.
  if (version != parsed->end() && version->is_string())
    state.Version = AppVersionInfo::Parse(version->get_ref<const std::string&>());
  return state;
}

std::string SparkleSettings::PathIn(const std::string& stateRoot) {
  return stateRoot + "/Updates/winsparkle.json";
}

// No lock is taken, as no other thread can have the object yet. A file that is missing, unreadable
// or not a string map leaves the settings empty without an error.
SparkleSettings::SparkleSettings(const std::string& stateRoot, FileAccess& files)
    : path_(PathIn(stateRoot)), files_(files) {
  std::string bytes;
  if (SmallFile::TryRead(path_, bytes, files_) != SmallRead::Read) return;
  if (auto map = CommonJson::ReadStringMap(SmallFile::Text(bytes))) values_ = std::move(*map);
}

std::optional<std::string> SparkleSettings::Read(const std::string& name) const {
  // Answered before the map is looked at, so a value in the file cannot override them.
  if (name == "CheckForUpdates") return "0";
  if (name == "DidRunOnce") return "1";
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void SparkleSettings::Write(const std::string& name, const std::string& value) {
  // Overlong entries are dropped silently. Length is counted in UTF-16 units, where a character
  // outside the basic plane takes two.
  if (isFixed(name) || base::utf16Length(name) > kMaxName || base::utf16Length(value) > kMaxValue)
    return;
  {
    // The block ends before Save, which takes the same mutex itself.
    std::lock_guard lock(mutex_);
    values_[name] = value;
  }
  Save();
}

void SparkleSettings::Delete(const std::string& name) {
  bool removed;
  {
    std::lock_guard lock(mutex_);
    removed = values_.erase(name) > 0;
  }
  // Deleting an unknown name does not touch the file.
  if (removed) Save();
}

void SparkleSettings::Save() {
  // Held through the write, so saves follow one another and each contains every change made so
  // far. The result is discarded: if the write fails, the value still holds in memory for this
  // run.
  std::lock_guard lock(mutex_);
  (void)SmallFile::WriteReadable(
      path_, CommonJson::WriteStringMap(values_),
      [](std::string_view bytes) -> base::Status {
        // The same reading step as in the constructor, so the check accepts just those bytes that
        // the next start could load.
        if (CommonJson::ReadStringMap(SmallFile::Text(bytes))) return base::okStatus();
        return base::Error{"not a string map, or one that keeps too much"};
      },
      files_);
}

}  // namespace oskel::common
