#include "engine/core/monitor/claude_config_location.h"

#include <filesystem>

#include "engine/core/access/state_location.h"

namespace oskel::engine {

namespace {

// Dot segments removed, symbolic links resolved where the folder exists,
// trailing "/" removed while more than one character remains.
std::string normalised(const std::string& folder) {
  std::string path = standardizedPath(folder);
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (!ec) path = resolved.generic_string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

const std::set<std::string>& ClaudeConfigLocation::environmentKeys() {
  static const std::set<std::string> keys = {"CLAUDE_CONFIG_DIR", homeKey()};
  return keys;
}

const std::string& ClaudeConfigLocation::userHome() {
  return WindowsStateLocation::home();
}

std::string ClaudeConfigLocation::directory(const std::string& home) const {
  return kind_ == Kind::custom ? folder_ : appendPathComponent(home, ".claude");
}

std::optional<ClaudeConfigLocation> ClaudeConfigLocation::resolve(
    const std::map<std::string, std::string>& environment, const std::optional<std::string>& cwd,
    const std::string& userHome) {
  std::string candidate;
  auto configured = environment.find("CLAUDE_CONFIG_DIR");
  if (configured != environment.end() && !configured->second.empty()) {
    const std::string& v = configured->second;
    if (WindowsPaths::isAbsolute(v)) {
      candidate = v;
    } else if (cwd && WindowsPaths::isAbsolute(*cwd)) {
      candidate = appendPathComponent(*cwd, v);
    } else {
      return std::nullopt;  // a relative setting with no folder to place it in
    }
  } else {
    auto profile = environment.find(homeKey());
    if (profile == environment.end() || !WindowsPaths::isAbsolute(profile->second))
      return standard();
    candidate = appendPathComponent(profile->second, ".claude");
  }
  if (normalised(candidate) == normalised(appendPathComponent(userHome, ".claude")))
    return standard();
  return custom(standardizedPath(candidate));
}

std::optional<ClaudeConfigLocation> ClaudeConfigLocation::probe(const ProcessIdentity& process) {
  return probe(process, ZadivoDuredovIzira::shared());
}

std::optional<ClaudeConfigLocation> ClaudeConfigLocation::probe(const ProcessIdentity& process,
                                                                ZadivoDuredovIzira& table) {
  std::optional<std::map<std::string, std::string>> environment =
      table.selectedEnvironment(process.pid, environmentKeys());
  if (!environment) return std::nullopt;
  std::optional<std::string> cwd = table.workingDirectory(process.pid);
  // Checked after the reads: a process id is not reused while its process
  // lives, so an unchanged start time means the reads were of this process.
  std::optional<ZadivoDuredovIzira::KernelEntry> entry = table.entryForPID(process.pid);
  if (!entry || entry->isZombie) return std::nullopt;
  if (entry->startTime() != process.startTime) return std::nullopt;
  return resolve(*environment, cwd, userHome());
}

}  // namespace oskel::engine
