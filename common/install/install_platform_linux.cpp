/*
 * Answers the platform's questions on Linux: those about packages, the installer and the taskbar
 * with a fixed none or false, the program's folder from /proc, and kept variables from
 * environment.d files. For a variable it picks the user's or the machine's folder, reads the
 * assignments there into one map, expanding each value against the map so far, and looks the name
 * up at the end. Nothing is cached, so each lookup reads the folder again.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "common/install/install_platform.h"

namespace oskel::common::InstallPlatform {
namespace {

namespace fs = std::filesystem;

// Bounds on what a session's environment folder may make us read.
constexpr std::size_t kMaxFiles = 256;
constexpr std::uintmax_t kMaxFileBytes = 65536;

using Assigned = std::map<std::string, std::string>;

// An assignment hides the process's own variable even when its value is empty.
std::optional<std::string> lookup(const Assigned& assigned, const std::string& name) {
  if (auto it = assigned.find(name); it != assigned.end()) return it->second;
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

bool nameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// $NAME, ${NAME}, ${NAME:-default} and ${NAME:+alternative}, from what the
// folder assigned before and then from the environment, as systemd expands
// them; anything else is kept as written.
std::string expanded(std::string_view text, const Assigned& assigned) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A "$" as the very last character has no name to follow and is copied like any other.
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    if (text[i + 1] == '{') {
      auto close = text.find('}', i + 2);
      // Without a closing brace the rest of the text is kept as it stands, and the expansion ends.
      if (close == std::string_view::npos) {
        out += text.substr(i);
        break;
      }
      std::string_view inner = text.substr(i + 2, close - i - 2);
      std::size_t n = 0;
      while (n < inner.size() && nameCharacter(inner[n])) ++n;
      auto value = lookup(assigned, std::string(inner.substr(0, n)));
      std::string_view rest = inner.substr(n);
      // With DIR unset or empty, ${DIR:-/opt} gives "/opt" and ${DIR:+x} gives nothing; with DIR
      // set to "/a" they give "/a" and "x".
      if (rest.starts_with(":-"))
        out += value && !value->empty() ? *value : std::string(rest.substr(2));
      else if (rest.starts_with(":+"))
        out += value && !value->empty() ? std::string(rest.substr(2)) : std::string();
      else
        out += value.value_or("");
      i = close + 1;
      continue;
    }
    std::size_t n = i + 1;
    while (n < text.size() && nameCharacter(text[n])) ++n;
    // No name follows, so only this "$" is copied: "$$A" keeps the first one and expands "$A".
    if (n == i + 1) {
      out += text[i++];
      continue;
    }
    out += lookup(assigned, std::string(text.substr(i + 1, n - i - 1))).value_or("");
    // In "$HOME/bin" n stops at 5, and copying goes on from the slash.
    i = n;
  }
  return out;
}

// Every "*.conf" file of the folder in the order of their names, a later
// assignment winning over an earlier one, as systemd reads them.
Assigned assignmentsIn(const fs::path& folder) {
  Assigned assigned;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".conf" || !fs::is_regular_file(it->path(), ec)) continue;
    files.push_back(it->path());
    if (files.size() >= kMaxFiles) break;
  }
  // A directory is listed in no fixed order, and the order decides which assignment wins. Names
  // compare as text, so "10-a.conf" comes before "9-b.conf".
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  for (const auto& file : files) {
    // A size that can't be read skips the file, just as one over the limit does.
    if (fs::file_size(file, ec) > kMaxFileBytes || ec) continue;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      std::string_view text = base::trimWhitespaceAndNewlines(line);
      if (text.empty() || text.front() == '#' || text.front() == ';') continue;
      auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      std::string name(base::trimWhitespace(text.substr(0, equals)));
      // This also drops shell lines such as "export A=1", whose name would contain a space.
      if (name.empty() || !std::all_of(name.begin(), name.end(), nameCharacter)) continue;
      std::string_view value = base::trimWhitespace(text.substr(equals + 1));
      // The length test keeps a lone quote from being taken as its own partner.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      // The right side is evaluated first, so $PATH within PATH's own value finds the earlier
      // assignment or the process's value, not a new empty entry.
      assigned[name] = expanded(value, assigned);
    }
  }
  return assigned;
}

fs::path keptFolder(KeptEnvironment where) {
  if (where == KeptEnvironment::Machine) return "/etc/environment.d";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty setting is passed over in favour of the home folder.
  if (config && *config == '/') return fs::path(config) / "environment.d";
  const char* home = std::getenv("HOME");
  // The empty path tells KeptVariable that there is no folder to read.
  if (!home || *home != '/') return {};
  return fs::path(home) / ".config" / "environment.d";
}

}  // namespace

std::optional<std::string> PackageFullName() {
  return std::nullopt;
}
std::optional<std::string> PackageFamilyName() {
  return std::nullopt;
}
std::optional<std::string> InstallLocationOf(const std::string&) {
  return std::nullopt;
}

std::optional<std::string> KeptVariable(const std::string& name, KeptEnvironment where) {
  fs::path folder = keptFolder(where);
  if (folder.empty()) return std::nullopt;
  auto assigned = assignmentsIn(folder);
  auto it = assigned.find(name);
  if (it == assigned.end()) return std::nullopt;
  return it->second;
}

std::string ProgramFolder() {
  std::error_code ec;
  // The link names the program's real file, even when it was started through a symbolic link.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

const char* IslandProgramFile() {
  return "Oskel";
}

const char* SettingsProgramFile() {
  return "OskelSettings";
}

// With this answer TaskbarIdentity::Apply reports none on Linux.
bool SetTaskbarIdentity(const std::string&) {
  return false;
}

}  // namespace oskel::common::InstallPlatform
