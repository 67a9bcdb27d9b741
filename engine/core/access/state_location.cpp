/*
 * Builds the engine's paths as plain string work on top of the answers of KnownFolders, with one
 * piece of arithmetic for the run schedule. An override passes from the environment through root
 * and standardizedPath; stateRoot prefers it over the system's folders, and engineDirectory and
 * projectRegistry each append one component to what lies above them. The rules that need system
 * answers take them as arguments in stateRootFrom and temporaryRootsFrom, so they run on given
 * values too. home and overrideRoot keep their first answer for the whole process, so later
 * changes to the environment go unseen.
 */
#include "engine/core/access/state_location.h"

#include <cstdlib>

namespace oskel::engine {
namespace {

bool isSlash(char c) {
  return c == '/' || c == '\\';
}
bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string forwardSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string appendPathComponent(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // Only "/" counts as an ending here, so a folder with backslashes has to go through
  // forwardSlashes first. A root keeps its single slash: "C:/" and "x" give "C:/x".
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string standardizedPath(const std::string& input) {
  std::string p = forwardSlashes(input);
  std::string head;
  std::size_t start = 0;
  if (p.size() >= 3 && isAsciiLetter(p[0]) && p[1] == ':' && p[2] == '/') {
    head = p.substr(0, 3);
    start = 3;
  } else if (p.rfind("//", 0) == 0) {
    // Tested before the single slash, which a share path also begins with; otherwise "//srv/x"
    // would shrink to "/srv/x".
    head = "//";
    start = 2;
  } else if (!p.empty() && p[0] == '/') {
    head = "/";
    start = 1;
  }
  std::vector<std::string> parts;
  std::size_t i = start;
  // The bound includes p.size(), so a trailing slash yields one last empty segment, which is
  // skipped like those of repeated slashes.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg == "..") {
      // With a head, ".." at the top is dropped, so "/../a" gives "/a"; without one, "../../a"
      // stays whole because a kept ".." is not popped by the next.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (head.empty()) {
        parts.push_back(seg);  // a relative path keeps what it cannot resolve
      }
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    i = j + 1;
  }
  std::string out = head;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A path such as "a/.." cancels out completely, and an empty result would no longer name a
  // folder.
  if (out.empty()) out = ".";
  return out;
}

bool WindowsPaths::isAbsolute(std::string_view p) {
  if (!p.empty() && p[0] == '/') return true;
  if (p.size() >= 3 && isAsciiLetter(p[0]) && p[1] == ':' && isSlash(p[2])) return true;
  return p.size() >= 2 && p[0] == '\\' && p[1] == '\\';
}

std::string WindowsPaths::engineForm(std::string p) {
  const bool drive = p.size() >= 3 && isAsciiLetter(p[0]) && p[1] == ':' && isSlash(p[2]);
  const bool share = p.starts_with("\\\\");
  return drive || share ? forwardSlashes(std::move(p)) : p;
}

std::optional<std::string> WindowsStateLocation::root(
    const std::map<std::string, std::string>& environment) {
  auto it = environment.find(environmentKey);
  if (it == environment.end() || it->second.empty()) return std::nullopt;
  std::string value = it->second;
  // Joined before the segments are resolved, so a leading ".." can climb out of the current
  // folder: "../st" in "/a/b" becomes "/a/st".
  if (!WindowsPaths::isAbsolute(value))
    value = appendPathComponent(KnownFolders::currentDirectory(), value);
  return standardizedPath(value);
}

const std::optional<std::string>& WindowsStateLocation::overrideRoot() {
  static const std::optional<std::string> value = [] {
    std::map<std::string, std::string> env;
    if (const char* v = std::getenv(environmentKey)) env[environmentKey] = v;
    return root(env);
  }();
  return value;
}

const std::string& WindowsStateLocation::home() {
  static const std::string value = [] {
    if (auto profile = KnownFolders::profile()) return forwardSlashes(*profile);
    return KnownFolders::userHomeFallback();
  }();
  return value;
}

std::string WindowsStateLocation::stateRootFrom(const std::optional<std::string>& overrideRoot,
                                                const std::optional<std::string>& localAppData,
                                                const std::string& home) {
  if (overrideRoot) return *overrideRoot;
  if (localAppData) return appendPathComponent(forwardSlashes(*localAppData), "Oskel");
  return appendPathComponent(appendPathComponent(home, "AppData/Local"), "Oskel");
}

std::string WindowsStateLocation::stateRoot(const std::optional<std::string>& overrideRoot) {
  // Returning here avoids asking the system for its folders, or fixing the value of home, when an
  // override decides the answer.
  if (overrideRoot) return *overrideRoot;
  return stateRootFrom(std::nullopt, KnownFolders::localAppData(), home());
}

std::string WindowsStateLocation::engineDirectory(const std::optional<std::string>& overrideRoot) {
  return appendPathComponent(stateRoot(overrideRoot), "Engine");
}

std::string WindowsStateLocation::projectRegistry(const std::optional<std::string>& overrideRoot) {
  return appendPathComponent(engineDirectory(overrideRoot), "project-registry-v1.json");
}

std::vector<std::string> WindowsStateLocation::temporaryRootsFrom(
    const std::string& userTemp, const std::optional<std::string>& windowsFolder) {
  std::vector<std::string> roots{forwardSlashes(userTemp)};
  if (windowsFolder) roots.push_back(appendPathComponent(forwardSlashes(*windowsFolder), "Temp"));
  for (auto& r : roots) {
    // Three characters is the length of a drive root, so "C:/" keeps its slash while "C:/Temp/"
    // loses it.
    if (r.size() > 3 && r.back() == '/') r.pop_back();
  }
  return roots;
}

std::vector<std::string> WindowsStateLocation::temporaryRoots() {
  return temporaryRootsFrom(KnownFolders::userTemporary(), KnownFolders::windows());
}

double WindowsRunSchedule::advance(base::Instant now) {
  // Stepping from the old due time rather than from now keeps lateness from adding up: with
  // interval 2 and a run 0.5 late, the wait is 1.5. A run exactly one interval late gives a wait
  // of 0 and is not re-anchored.
  due = due + interval;
  if (due < now || due - now > interval) due = now + interval;
  return due - now;
}

}  // namespace oskel::engine
