/*
 * Turns the engine options into what a launch needs, and statuses and results into one-line texts.
 * FindEngine chooses the file from the options, the process environment and the base folder;
 * EnvironmentChanges lists the variables to set or remove. Both work from the options as they are
 * at the call, so a change to them counts from the next call on.
 */
#include "common/supervision/engine_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/install/install_platform.h"
#include "common/supervision/engine_process.h"

namespace oskel::common {

namespace fs = std::filesystem;

std::string_view toString(EngineState value) {
  switch (value) {
    case EngineState::Stopped:
      return "Stopped";
    case EngineState::Starting:
      return "Starting";
    case EngineState::Running:
      return "Running";
    case EngineState::Restarting:
      return "Restarting";
    case EngineState::Unavailable:
      return "Unavailable";
    case EngineState::TooNew:
      return "TooNew";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "?";
}

std::string_view toString(StopOutcome value) {
  switch (value) {
    case StopOutcome::NotRunning:
      return "NotRunning";
    case StopOutcome::Clean:
      return "Clean";
    case StopOutcome::Terminated:
      return "Terminated";
  }
  return "?";
}

const EngineStatus& EngineStatus::Initial() {
  // Built once, at the first call, so the reference stays good for later callers.
  static const EngineStatus initial;
  return initial;
}

namespace {

std::string hexCode(std::uint32_t code) {
  // A 32-bit code needs at most eight hex digits and the ending null.
  char text[16];
  std::snprintf(text, sizeof text, "%X", code);
  return text;
}

}  // namespace

std::string toString(const EngineStatus& status) {
  std::string text = "engine ";
  text += toString(status.State);
  if (status.Detail) text += " (" + *status.Detail + ")";
  text += "; run " + std::to_string(status.RunNumber);
  if (status.Pid) text += " pid " + std::to_string(*status.Pid);
  text += "; restarts " + std::to_string(status.Restarts);
  text += "; frames " + std::to_string(status.Frames);
  text += "; invalid lines " + std::to_string(status.InvalidLines);
  text += "; ignored lines " + std::to_string(status.IgnoredLines);
  if (status.LastExitCode) text += "; last exit 0x" + hexCode(*status.LastExitCode);
  if (status.EngineProtocol) text += "; engine protocol v" + std::to_string(*status.EngineProtocol);
  return text;
}

std::string toString(const StopResult& result) {
  std::string text = "StopResult { Outcome = ";
  text += toString(result.Outcome);
  text += ", Elapsed = " + std::to_string(result.Elapsed.count()) + " ms, ExitCode = ";
  // Without an exit code nothing follows the equals sign. The code is decimal here, but
  // hexadecimal in the status text.
  if (result.ExitCode) text += std::to_string(*result.ExitCode);
  return text + " }";
}

std::string secondsText(Millis duration) {
  // Tenths, rounded half away from zero, then printed without a ".0".
  long long tenths = std::llround(static_cast<double>(duration.count()) / 100.0);
  // 1250 ms is 12.5 tenths, rounded to 13 and printed "1.3"; 120000 ms prints "120".
  std::string text = std::to_string(tenths / 10);
  // Division drops the sign of a value between -1 and 0: -500 ms is -5 tenths, and -5 / 10 is 0.
  // The minus is put back here to give "-0.5".
  if (tenths < 0 && tenths > -10) text = "-0";
  if (tenths % 10 != 0) text += "." + std::to_string(std::llabs(tenths % 10));
  return text;
}

EngineOptions::EngineOptions() : BaseDirectory(InstallPlatform::ProgramFolder()) {}

Millis EngineOptions::Silence(bool sawOutput) const {
  // Before the first line the longer limit holds, so a SilenceLimit raised above StartSilenceLimit
  // is not undercut at the start. The defaults give 120 s, then 30 s.
  return sawOutput ? SilenceLimit : std::max(StartSilenceLimit, SilenceLimit);
}

namespace {

// A candidate made a full path, or none when it cannot name a file.
std::optional<fs::path> fullPath(const std::string& text) {
  // A null inside the text would end the name early wherever the system takes a C string, and so
  // name another file.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  fs::path full = fs::absolute(fs::path(text), error);
  if (error) return std::nullopt;
  return full.lexically_normal();
}

bool isFile(const fs::path& path) {
  // With the error code, a path that cannot be examined counts as no file instead of throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::optional<std::string> EngineOptions::FindEngine(std::vector<std::string>& tried) const {
  tried.clear();
  std::vector<fs::path> candidates;
  if (EnginePath && !EnginePath->empty()) {
    if (auto full = fullPath(*EnginePath)) candidates.push_back(*full);
  } else {
    const char* named = std::getenv(kEngineVariable);
    if (named && *named) {
      fs::path path(named);
      // Only a full path: a relative one would depend on our working folder.
      if (path.is_absolute()) {
        if (auto full = fullPath(named)) candidates.push_back(*full);
      }
    }
    // These places are added even when the variable gave a candidate, so a missing file there
    // falls through to them, the engine folder first.
    if (auto base = fullPath(BaseDirectory.empty() ? "." : BaseDirectory)) {
      const std::string file = std::string(kEngineFile) + EngineProcess::kProgramExtension;
      candidates.push_back(*base / kEngineFolder / file);
      candidates.push_back(*base / file);
    }
  }
  for (const auto& candidate : candidates) {
    // Noted before the check: after a success the last entry is the file chosen, after a failure
    // the list holds all that were looked at.
    tried.push_back(candidate.generic_string());
    if (isFile(candidate)) return candidate.generic_string();
  }
  return std::nullopt;
}

std::vector<EnvironmentChange> EngineOptions::EnvironmentChanges() const {
  std::vector<EnvironmentChange> changes;
  auto put = [&](const std::string& name, const std::optional<std::string>& value) {
    // Dropping the older entry keeps one change for each name, and the new one goes to the end
    // with its own spelling.
    std::erase_if(changes, [&](const EnvironmentChange& c) {
      return EngineProcess::SameName(c.first, name, true);
    });
    changes.emplace_back(name, value);
  };
  // Goes in first so that Environment can still replace it. None is kept as an entry, since it
  // tells the launch to remove a value the engine would otherwise inherit.
  put(kStateRootVariable, PassStateFolder ? StateFolder : std::nullopt);
  for (const auto& [name, value] : Environment) put(name, value);
  return changes;
}

}  // namespace oskel::common
