/*
 * Decides from an executable's path, and for the desktop application also from its Info.plist,
 * whether a process is such a host. Both isCandidate() functions look at text alone. admits()
 * begins with that cheap test, cuts the bundle folder out of the path and compares a fresh stat
 * with the cached verdict. It reads the plist when there is no matching verdict, charging the
 * budget before the read.
 */
#include "engine/sources/kimi/kimi_desktop_host.h"

#include <optional>

#include "engine/core/access/info_plist.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/state_location.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/kimi/steady_file_read.h"

namespace oskel::engine {
namespace {

char foldASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Needs at <= text.size(), or the subtraction wraps, and a marker already in lower case, since the
// text alone is folded.
bool matchesFolded(std::string_view text, std::size_t at, std::string_view lowerMarker) {
  if (text.size() - at < lowerMarker.size()) return false;
  for (std::size_t k = 0; k < lowerMarker.size(); ++k) {
    if (foldASCII(text[at + k]) != lowerMarker[k]) return false;
  }
  return true;
}

// The first position where the marker stands, ASCII capitals folded.
std::optional<std::size_t> findFolded(std::string_view text, std::string_view lowerMarker) {
  if (text.size() < lowerMarker.size()) return std::nullopt;
  for (std::size_t at = 0; at + lowerMarker.size() <= text.size(); ++at) {
    if (text[at] == '/' && matchesFolded(text, at, lowerMarker)) return at;
  }
  return std::nullopt;
}

std::optional<RuntimeFileStamp> statNoFollow(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0) return std::nullopt;
  return RuntimeFileStamp::of(st);
}

}  // namespace

bool KimiDesktopInstall::isCandidate(std::string_view executable) {
  // Strictly less, so at least one character has to follow the marker.
  for (std::size_t at = 0; at + markerText.size() < executable.size(); ++at) {
    if (executable[at] == '/' && matchesFolded(executable, at, markerText)) return true;
  }
  return false;
}

bool KimiDesktopInstall::admits(const std::string& executable, std::uint64_t& budget) {
  if (!isCandidate(executable)) return false;
  const auto at = findFolded(executable, markerText);
  if (!at) return false;
  // The marker has 30 characters, of which 14 are kept: "/Apps/Kimi Code.app/Contents/MacOS/k"
  // gives "/Apps/Kimi Code.app", spelt as in the path.
  const std::string folder = executable.substr(0, *at + markerText.size() - vuzOSSuffix);
  const std::string plist = folder + "/Contents/Info.plist";

  const auto stamp = statNoFollow(plist);
  if (!stamp || (stamp->mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    cache_.erase(folder);
    return false;
  }
  if (const auto hit = cache_.find(folder); hit != cache_.end() && hit->second.stamp == *stamp) {
    return hit->second.admitted;
  }
  if (stamp->size <= 0 || stamp->size > kMaxPlistBytes) return false;
  if (budget < static_cast<std::uint64_t>(stamp->size)) return false;
  budget -= static_cast<std::uint64_t>(stamp->size);

  const auto read = readSteadyFile(plist, kMaxPlistBytes, stamp);
  const auto parsed = read ? InfoPlist::parse(read->bytes) : std::nullopt;
  const auto again = parsed ? statNoFollow(plist) : std::nullopt;
  // The second stat shows whether the plist changed during the read, so a cached verdict belongs
  // to one stamp. An unreadable or unparsable plist leaves no verdict and is tried again next
  // time.
  if (!again || *again != *stamp) {
    cache_.erase(folder);
    return false;
  }
  const bool admitted = parsed->text("CFBundleIdentifier") == bundleIdentifier;
  if (cache_.size() >= kMaxVerdicts) cache_.clear();
  cache_.insert_or_assign(folder, Verdict{*stamp, admitted});
  return admitted;
}

bool KimiEditorHost::isCandidate(std::string_view path) {
  if (!WindowsPaths::isAbsolute(path)) return false;
  for (auto at = path.find(framework); at != std::string_view::npos;
       at = path.find(framework, at + 1)) {
    const std::size_t start = at + framework.size();
    if (start >= path.size()) continue;
    bool sawHelper = false;
    // Stays within the path component after the framework part: " Helper" has to follow at least
    // one character, then comes the executable part, then a file name without a further slash.
    for (std::size_t j = start; j < path.size() && path[j] != '/'; ++j) {
      if (j > start && path.compare(j, helper.size(), helper) == 0) sawHelper = true;
      if (sawHelper && path.compare(j, executable.size(), executable) == 0) {
        const std::size_t rest = j + executable.size();
        if (rest < path.size() && path.find('/', rest) == std::string_view::npos) return true;
      }
    }
  }
  return false;
}

}  // namespace oskel::engine
