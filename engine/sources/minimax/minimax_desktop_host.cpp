/*
 * Decides whether a process belongs to the MiniMax desktop application, first by its path and then
 * by its bundle's property list. The path search costs no file access, so it can be run on every
 * process, while the proof spends scan budget. A verdict is stored with the stamp of the property
 * list it was read from and holds only while that stamp stays the same.
 */
#include "engine/sources/minimax/minimax_desktop_host.h"

#include "engine/core/access/info_plist.h"
#include "engine/core/access/small_file.h"

namespace oskel::engine {
namespace {

// Folds only A to Z and leaves other bytes alone, so multi-byte characters pass through unchanged.
char foldASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::size_t> findMarker(std::string_view text) {
  constexpr auto marker = MiniMaxDesktopHost::markerText;
  // Adding on the left avoids an unsigned underflow when the text is shorter than the marker.
  for (std::size_t at = 0; at + marker.size() <= text.size(); ++at) {
    if (text[at] != '/') continue;
    std::size_t k = 0;
    while (k < marker.size() && foldASCII(text[at + k]) == marker[k]) ++k;
    if (k == marker.size()) return at;
  }
  return std::nullopt;
}

}  // namespace

bool MiniMaxDesktopHost::isCandidate(std::string_view executable) {
  return findMarker(executable).has_value();
}

std::optional<std::string> MiniMaxDesktopHost::readPlist(const std::string& path) {
  auto bytes = SmallFile::whole(path, kMaxPlistBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

bool MiniMaxDesktopHost::admits(const ProcessRecord& process, MiniMaxScanBudget& budget) {
  const std::string& executable = process.executable();
  const auto at = findMarker(executable);
  if (!at) return false;
  // Keeps the path up to and including ".app". For "/Applications/MiniMax Code.app/Contents/x" the
  // marker starts at 13 and is 27 long, and 13 + 27 - 10 = 30 characters remain.
  const std::string bundle = executable.substr(0, *at + markerText.size() - contentsSuffix);
  const std::string plist = bundle + "/Contents/Info.plist";

  const auto stamp = budget.measure([&] { return RuntimeFileStamp::read(plist); });
  if (!stamp) return false;
  // A hit is answered before the read budget is asked, so a known bundle costs one stamp. Negative
  // verdicts are served this way too.
  if (const auto hit = cache_.find(bundle); hit != cache_.end() && hit->second.first == *stamp) {
    return hit->second.second;
  }
  if (!budget.allowsDesktopRead()) return false;
  ++budget.leaseReads;
  const auto bytes = budget.measure([&] { return read_(plist); });
  if (!bytes) return false;
  const auto parsed = InfoPlist::parse(*bytes);
  const auto identifier = parsed ? parsed->text("CFBundleIdentifier") : std::nullopt;
  if (!identifier) return false;
  const bool verdict = *identifier == "com.minimax.agent" || *identifier == "com.minimax.agent.cn";
  const auto again = budget.measure([&] { return RuntimeFileStamp::read(plist); });
  // A stamp that differs from the first means the file changed around the read, so the bytes may
  // not belong to either stamp. Nothing is cached and a later call tries again.
  if (!again || *again != *stamp) return false;
  // The whole cache is emptied when full, which bounds it at kMaxVerdicts at the price of reading
  // live bundles again.
  if (cache_.size() >= kMaxVerdicts) cache_.clear();
  cache_.insert_or_assign(bundle, std::pair{*stamp, verdict});
  return verdict;
}

}  // namespace oskel::engine
