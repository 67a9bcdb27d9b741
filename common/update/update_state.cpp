#include "common/update/update_state.h"

#include "base/utf8.h"

namespace oskel::common {
namespace {

bool isFixed(const std::string& name) {
  return name == "CheckForUpdates" || name == "DidRunOnce";
}

}  // namespace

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
  if (duringDailyCheck && event != SparkleEvent::CheckAsked &&
      event != SparkleEvent::InstallAsked && event != SparkleEvent::Found) {
    return state;
  }
  const UpdateState resting = UpdateState::Resting();
  switch (event) {
    case SparkleEvent::CheckAsked:
      return state.Phase == UpdatePhase::Available ? state
                                                   : resting.WithCheck(UpdateCheck::Checking);
    case SparkleEvent::Found:
      return UpdateState{UpdatePhase::Available, UpdateCheck::Idle, std::nullopt};
    case SparkleEvent::NotFound:
      return resting.WithCheck(UpdateCheck::UpToDate);
    case SparkleEvent::Error:
      return resting.WithCheck(UpdateCheck::Failed);
    case SparkleEvent::Cancelled:
    case SparkleEvent::Postponed:
    case SparkleEvent::Dismissed:
      return state.Phase == UpdatePhase::Available || state.Check != UpdateCheck::Checking
                 ? state
                 : resting;
    case SparkleEvent::Skipped:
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

std::string SparkleSettings::PathIn(const std::string& stateRoot) {
  return stateRoot + "/Updates/winsparkle.json";
}

SparkleSettings::SparkleSettings(const std::string& stateRoot, FileAccess& files)
    : path_(PathIn(stateRoot)), files_(files) {
  std::string bytes;
  if (SmallFile::TryRead(path_, bytes, files_) != SmallRead::Read) return;
  if (auto map = CommonJson::ReadStringMap(SmallFile::Text(bytes))) values_ = std::move(*map);
}

std::optional<std::string> SparkleSettings::Read(const std::string& name) const {
  if (name == "CheckForUpdates") return "0";
  if (name == "DidRunOnce") return "1";
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void SparkleSettings::Write(const std::string& name, const std::string& value) {
  if (isFixed(name) || base::utf16Length(name) > kMaxName || base::utf16Length(value) > kMaxValue)
    return;
  {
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
  if (removed) Save();
}

void SparkleSettings::Save() {
  std::lock_guard lock(mutex_);
  (void)SmallFile::WriteAtomic(path_, CommonJson::WriteStringMap(values_), files_);
}

}  // namespace oskel::common
