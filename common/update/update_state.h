#pragma once
// The update state the island publishes for the settings program
// (Updates/state.json), how it moves on each event of the update library,
// and the library's own settings store (Updates/winsparkle.json).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "common/state/file_access.h"
#include "common/state/small_file.h"

namespace oskel::common {

enum class SparkleEvent {
  CheckAsked = 0,
  AutoCheckAsked = 1,
  InstallAsked = 2,
  Found = 3,
  NotFound = 4,
  Error = 5,
  Cancelled = 6,
  Skipped = 7,
  Postponed = 8,
  Dismissed = 9,
  InstallerRun = 10,
  ShutdownAsked = 11,
};
enum class UpdatePhase { Inactive = 0, UpToDate = 1, Available = 2, Ready = 3 };
enum class UpdateCheck { Idle = 0, Checking = 1, Downloading = 2, UpToDate = 3, Failed = 4 };

std::string_view toString(SparkleEvent value);
std::string_view toString(UpdatePhase value);
std::string_view toString(UpdateCheck value);

struct UpdateState {
  UpdatePhase Phase = UpdatePhase::Inactive;
  UpdateCheck Check = UpdateCheck::Idle;
  std::optional<std::string> Version;
  bool operator==(const UpdateState&) const = default;

  UpdateState WithCheck(UpdateCheck check) const {
    UpdateState copy = *this;
    copy.Check = check;
    return copy;
  }
  // Written when this copy has no updater.
  static UpdateState Inactive() { return {UpdatePhase::Inactive, UpdateCheck::Idle, std::nullopt}; }
  // The first state of a running updater.
  static UpdateState Resting() { return {UpdatePhase::UpToDate, UpdateCheck::Idle, std::nullopt}; }
};

struct DirectUpdateStates {
  // During the island's own quiet daily check only CheckAsked, InstallAsked
  // and Found move the state.
  static UpdateState After(const UpdateState& state, SparkleEvent event, bool duringDailyCheck);
};

struct UpdateStateFile {
  static std::string PathIn(const std::string& stateRoot);
  // {"phase":"UpToDate","check":"Idle","version":null}
  static std::string ToJson(const UpdateState& state);
  [[nodiscard]] static base::Status Write(const std::string& stateRoot, const UpdateState& state,
                                          FileAccess& files = FileAccess::System());
  // The state the island published, read leniently: a missing, oversized or
  // unreadable file, text that is not a JSON object, a missing "phase" or
  // "check", or one of another JSON kind than a string give the default
  // state. A name (case-sensitive) or the decimal value of a member is
  // taken; other text and null read as Inactive and Idle. "version" is kept
  // only as a release number. Never fails; `problem`, when given, says why
  // a file that is there gave the default state.
  static UpdateState Read(const std::string& stateRoot, FileAccess& files = FileAccess::System(),
                          std::string* problem = nullptr);
  static UpdateState Parse(std::string_view text, std::string* problem = nullptr);
};

// The update library's settings. Safe to call from the library's threads.
class SparkleSettings {
 public:
  static constexpr std::size_t kMaxName = 64;
  static constexpr std::size_t kMaxValue = 2048;

  explicit SparkleSettings(const std::string& stateRoot, FileAccess& files = FileAccess::System());
  static std::string PathIn(const std::string& stateRoot);

  // "CheckForUpdates" is always "0" and "DidRunOnce" always "1": the island
  // schedules the checks and the library never asks its first-run question.
  std::optional<std::string> Read(const std::string& name) const;
  // Ignored for the fixed names, a name over 64 or a value over 2048
  // characters; otherwise stored and saved.
  void Write(const std::string& name, const std::string& value);
  // Removes the value, saving when it was there.
  void Delete(const std::string& name);
  // A failed save is ignored: the values stay in memory.
  void Save();

 private:
  std::string path_;
  FileAccess& files_;
  mutable std::mutex mutex_;
  CommonJson::StringMap values_;
};

}  // namespace oskel::common
