#pragma once
// How the island runs its engine program, and what it reports about it:
// `EngineOptions` (where the engine's file is, its arguments and environment,
// the silence limits and the restart policy), the immutable `EngineStatus`
// that every change of the supervisor produces, and what `Stop` gives back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskel::common {

using Millis = std::chrono::milliseconds;

enum class EngineState { Stopped, Starting, Running, Restarting, Unavailable, TooNew };
enum class StopOutcome { NotRunning, Clean, Terminated };

std::string_view toString(EngineState value);
std::string_view toString(StopOutcome value);

struct EngineStatus {
  std::int64_t Version = 0;  // one higher for every status the supervisor makes
  EngineState State = EngineState::Stopped;
  std::optional<std::string> Detail;
  std::int32_t RunNumber = 0;
  std::optional<std::int32_t> Pid;
  std::int32_t Restarts = 0;
  std::optional<std::uint32_t> LastExitCode;
  std::int64_t Frames = 0;
  std::int64_t InvalidLines = 0;
  std::int64_t IgnoredLines = 0;
  std::optional<std::int64_t> EngineProtocol;
  std::optional<std::string> EnginePath;  // not in the text form

  bool operator==(const EngineStatus&) const = default;
  static const EngineStatus& Initial();
};

// "engine Running (detail); run 3 pid 42; restarts 2; frames 10; invalid
// lines 0; ignored lines 0; last exit 0xC0000005; engine protocol v2".
std::string toString(const EngineStatus& status);

struct StopResult {
  StopOutcome Outcome = StopOutcome::NotRunning;
  Millis Elapsed{0};
  std::optional<std::uint32_t> ExitCode;
  bool operator==(const StopResult&) const = default;
};

std::string toString(const StopResult& result);

// A change of the engine's environment: a value sets the variable, none
// removes it.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

// Read by the supervisor at every use; set before `Start`.
struct EngineOptions {
  static constexpr const char* kEngineFile = "oskel-engine";
  static constexpr const char* kEngineFolder = "engine";
  static constexpr const char* kEngineVariable = "OSKEL_ENGINE";
  static constexpr const char* kStateRootVariable = "OSKEL_STATE_ROOT";

  EngineOptions();

  std::optional<std::string> EnginePath;  // when set and not empty, the only candidate
  std::string BaseDirectory;              // the island program's own folder
  std::vector<std::string> Arguments{"--frames"};
  std::optional<std::string> StateFolder;
  bool PassStateFolder = false;
  std::vector<EnvironmentChange> Environment;
  std::function<void(const std::string&)> LogLine;
  std::function<void(const std::string&)> ErrorLine;
  Millis SilenceLimit{30000};
  Millis StartSilenceLimit{120000};
  std::vector<Millis> Backoff{Millis{1000}, Millis{2000}, Millis{5000}, Millis{15000},
                              Millis{30000}};
  std::int32_t MaxFailures = 6;
  Millis HealthyRun{60000};
  bool RetryUnavailable = true;
  Millis RetryAfter{300000};
  bool OnePass = false;
  Millis StopWait{1500};
  std::int32_t MaxLineBytes = 1048576;

  // The silence limit in force for a run that has or has not written a line.
  Millis Silence(bool sawOutput) const;

  // The engine file to run, or none; `tried` gets every candidate looked at,
  // as a full path. `OSKEL_ENGINE` names a program to run, so it counts only
  // as a full path: a bare name is never searched for, nor given to a shell.
  std::optional<std::string> FindEngine(std::vector<std::string>& tried) const;

  // The changes to the engine's environment: `OSKEL_STATE_ROOT` first (the
  // state folder when passed, else removed), then `Environment`, a later
  // change replacing an earlier one of the same name in any case.
  std::vector<EnvironmentChange> EnvironmentChanges() const;
};

// Seconds with at most one decimal and invariant digits: "1", "1.5", "120".
std::string secondsText(Millis duration);

}  // namespace oskel::common
