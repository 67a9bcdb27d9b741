#include "engine/core/access/watched_file_status.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every stat this makes is charged to the scan counters.
int countedStat(const std::string& path, bool follow, WinStat& out) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  return WinPosix::stat(path, follow, out);
}

std::uint16_t typeOf(const WinStat& st) {
  return static_cast<std::uint16_t>(st.st_mode & WinPosix::kSIfmt);
}

// Plain names separated by single slashes, as the port reports them.
bool plainRelative(std::string_view below) {
  if (below.empty() || base::sanitizeUtf8(below) != below) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = below.find('/', start);
    const std::string_view name = below.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::unique_ptr<DirectoryWatchPort> WatchedFileStatus::platformPort() {
  if (!directoryWatchReportsChangesAtOnce()) return nullptr;
  return makeDirectoryWatchPort();
}

WatchedFileStatus::WatchedFileStatus(std::unique_ptr<DirectoryWatchPort> port, Clock clock)
    : port_(std::move(port)), clock_(std::move(clock)) {}

double WatchedFileStatus::now() const {
  return clock_ ? clock_() : steadySeconds();
}

std::size_t WatchedFileStatus::openRoots() const {
  std::size_t n = 0;
  for (const auto& root : roots_) n += root.open;
  return n;
}

void WatchedFileStatus::watch(const std::string& root) {
  if (!port_ || root.empty() || root.back() == '/') return;
  std::optional<std::size_t> free;
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    if (roots_[i].path == root) {
      roots_[i].asked = true;
      return;
    }
    if (roots_[i].path.empty() && !free) free = i;
  }
  if (!free) {
    if (roots_.size() >= kMaxRoots) return;
    free = roots_.size();
    roots_.emplace_back();
  }
  Root& added = roots_[*free] = Root{};
  added.path = root;
  added.retryAt = added.lastAsked = now();
}

void WatchedFileStatus::catchUp() {
  if (!port_) return;
  const double t = now();
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    Root& root = roots_[i];
    if (root.path.empty()) continue;
    if (std::exchange(root.asked, false)) root.lastAsked = t;
    if (t - root.lastAsked > kIdleSeconds) {
      close(i, t);
      root = Root{};
      continue;
    }
    WinStat st;
    const bool present = countedStat(root.path, true, st) == 0 && typeOf(st) == WinPosix::kSIfdir;
    const auto dev = static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_dev));
    // A path that now names another folder (a folder above it was renamed,
    // or a link on the way changed) leaves the watch on the old one.
    if (root.open && !(present && dev == root.dev && st.st_ino == root.ino)) close(i, t);
    if (root.open) {
      root.retryDelay = kRetrySeconds;  // it held since it was opened
      continue;
    }
    if (!present || t < root.retryAt) continue;
    root.dev = dev;
    root.ino = st.st_ino;
    open(i);
  }
  // Every notice of a change made before now is in the port's queue by now:
  // read them all. Conditions found while opening (a tree cut short) come
  // first.
  for (int round = 0;; ++round) {
    if (round == kMaxRounds) {
      // Changes arrive faster than they are read: nothing is trusted, and
      // the roots start again from a fresh watch.
      for (std::size_t i = 0; i < roots_.size(); ++i) close(i, t);
      entries_.clear();
      return;
    }
    const auto events = port_->wait(0);
    if (events.empty()) break;
    for (const auto& event : events) apply(event);
  }
}

void WatchedFileStatus::open(std::size_t index) {
  Root& root = roots_[index];
  forgetRoot(index);
  if (!port_->openRoot(index, root.path)) {
    retryLater(root);
    return;
  }
  WinStat st;
  const bool same = countedStat(root.path, true, st) == 0 &&
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_dev)) == root.dev &&
                    st.st_ino == root.ino;
  root.open = same;
  if (!same) port_->closeRoot(index);  // it changed while opening: again next time
}

void WatchedFileStatus::retryLater(Root& root) {
  root.retryAt = now() + root.retryDelay;
  root.retryDelay = std::min(root.retryDelay * 2, kMaxRetrySeconds);
}

void WatchedFileStatus::close(std::size_t index, double retryAt) {
  Root& root = roots_[index];
  if (root.open) port_->closeRoot(index);
  root.open = false;
  root.retryAt = retryAt;
  forgetRoot(index);
}

void WatchedFileStatus::forgetRoot(std::size_t index) {
  std::erase_if(entries_, [&](const auto& e) { return e.second.root == index; });
}

void WatchedFileStatus::forget(const std::string& path) {
  entries_.erase(path);
  const std::string under = path + "/";
  for (auto it = entries_.lower_bound(under);
       it != entries_.end() && it->first.compare(0, under.size(), under) == 0;)
    it = entries_.erase(it);
  // A folder's own status changes with its entries.
  if (const std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0)
    entries_.erase(path.substr(0, slash));
}

void WatchedFileStatus::apply(const DirectoryWatchEvent& event) {
  if (event.root >= roots_.size()) return;
  Root& root = roots_[event.root];
  switch (event.kind) {
    case DirectoryWatchEvent::Kind::changes:
      for (const auto& rel : event.relativePaths)
        forget(rel.empty() ? root.path : root.path + "/" + rel);
      break;
    case DirectoryWatchEvent::Kind::overflow:
      // Lost notices, or a part of the tree left unwatched by a bound: the
      // tree is read by plain stats until a fresh watch is tried.
      close(event.root, root.retryAt);
      retryLater(root);
      break;
    case DirectoryWatchEvent::Kind::rootLost:
      root.open = false;  // the port closed it
      root.retryAt = now();
      forgetRoot(event.root);
      break;
    case DirectoryWatchEvent::Kind::stopRequest:
      break;
  }
}

std::optional<std::size_t> WatchedFileStatus::rootOf(const std::string& path, std::string& below) {
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    const Root& root = roots_[i];
    if (!root.open || path.size() <= root.path.size() + 1 || !path.starts_with(root.path) ||
        path[root.path.size()] != '/')
      continue;
    below = path.substr(root.path.size() + 1);
    if (plainRelative(below)) return i;
  }
  return std::nullopt;
}

bool WatchedFileStatus::plainFoldersBetween(const std::string& rootPath,
                                            const std::string& below) const {
  for (std::size_t slash = below.find('/'); slash != std::string::npos;
       slash = below.find('/', slash + 1)) {
    WinStat st;
    if (countedStat(rootPath + "/" + below.substr(0, slash), false, st) != 0 ||
        typeOf(st) != WinPosix::kSIfdir)
      return false;
  }
  return true;
}

std::optional<WinStat> WatchedFileStatus::stat(const std::string& path, bool follow) {
  // What is remembered was checked when it was taken, and goes when its
  // root closes.
  if (auto hit = entries_.find(path); hit != entries_.end()) return hit->second.status;
  std::string below;
  const auto root = rootOf(path, below);
  WinStat st;
  if (!root) {
    if (countedStat(path, follow, st) != 0) return std::nullopt;
    return st;
  }
  // The path itself first: only what is no link can be remembered, and for
  // it both questions have the same answer.
  if (countedStat(path, false, st) != 0) return std::nullopt;
  const std::uint16_t type = typeOf(st);
  if (type == WinPosix::kSIflnk) {
    if (!follow) return st;
    if (countedStat(path, true, st) != 0) return std::nullopt;
    return st;
  }
  const bool rememberable =
      type == WinPosix::kSIfdir || (type == WinPosix::kSIfreg && st.st_nlink == 1);
  if (rememberable && plainFoldersBetween(roots_[*root].path, below)) {
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(path, Entry{*root, st});
  }
  return st;
}

}  // namespace oskel::engine
