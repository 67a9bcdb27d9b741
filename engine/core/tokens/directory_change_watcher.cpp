/*
 * Watches a growing set of roots and tells callers what changed below them, as a count or as a set
 * of paths. Asking about an unknown root registers it, restarts the stream and invalidates what
 * was known. Notices pass through the serial queue into a bounded journal and per-root counts,
 * both guarded by lock_. The poller at the end combines those paths with file stamps and a timed
 * sweep to choose between a path set and a full reread. An absent count or path set means that
 * anything may have changed.
 */
#include "engine/core/tokens/directory_change_watcher.h"

#include <algorithm>

#include "base/file_io.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

// A lone "/" stays as it is; "/a//" becomes "/a".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path is the key, lies below it, or holds it.
bool related(const std::string& path, const std::string& key) {
  // For the key "/a/b", both "/a/b/c" and "/a" are related and "/a/x" is not. A notice about a
  // folder above a root can concern the whole root.
  return path == key || liesInFolder(path, key) || liesInFolder(key, path);
}

std::vector<std::string> keysOf(const std::vector<std::string>& roots) {
  std::vector<std::string> keys;
  keys.reserve(roots.size());
  for (const auto& root : roots) keys.push_back(DirectoryChangeWatcher::key(root));
  return keys;
}

}  // namespace

std::shared_ptr<DirectoryChangeWatcher> DirectoryChangeWatcher::make(StreamFactory factory) {
  if (!factory) {
    factory = [](std::vector<std::string> roots, DirectoryTreeWatch::Queue queue,
                 DirectoryTreeWatch::Deliver deliver) {
      return DirectoryTreeWatch::create(std::move(roots), std::move(queue), std::move(deliver));
    };
  }
  // The watcher has to be owned by a shared_ptr, because restartLocked takes a weak pointer to it.
  return std::shared_ptr<DirectoryChangeWatcher>(new DirectoryChangeWatcher(std::move(factory)));
}

DirectoryChangeWatcher::DirectoryChangeWatcher(StreamFactory factory)
    : factory_(std::move(factory)),
      queue_(base::WorkQueue::serial("ormlet.tokenrecords.fsevents")) {}

DirectoryChangeWatcher::~DirectoryChangeWatcher() {
  std::unique_ptr<DirectoryTreeWatch> stream;
  {
    std::lock_guard guard(lock_);
    stream = std::move(stream_);
  }
  // The stream goes before the queue, since its deliveries post through a plain pointer to that
  // queue.
  if (stream) stream->stop();
  stream.reset();
  queue_.reset();  // drops notices not yet handled; running ones finish first
}

// Roots are compared as text, so they must all pass through this form. A path that cannot be
// resolved is kept as given.
std::string DirectoryChangeWatcher::key(const std::string& path) {
  std::string resolved = base::realPath(path).value_or(path);
  if (WindowsPaths::isAbsolute(resolved)) resolved = standardizedPath(resolved);
  return withoutTrailingSlashes(std::move(resolved));
}

// Resolves only the parent and remembers it, so many files in one folder cost one lookup. If
// "/tmp" resolves to "/private/tmp", "/tmp/f" becomes "/private/tmp/f"; the last part is kept even
// if it is a link.
std::string DirectoryChangeWatcher::FileKeys::keyForFile(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || path.back() == '/') return key(path);
  const std::string parent = path.substr(0, slash);
  auto it = parents_.find(parent);
  if (it == parents_.end()) it = parents_.emplace(parent, key(parent)).first;
  // Joining onto "/" would give a double slash.
  if (it->second == "/") return path.substr(slash);
  return it->second + path.substr(slash);
}

// Needs lock_ held. The epoch changes every count, and invalidatedThrough_ refuses older path
// requests: going from revision 7 to 8, a caller that stands at 7 gets no path set, one at 8 does.
void DirectoryChangeWatcher::invalidateLocked() {
  ++epoch_;
  ++revision_;
  invalidatedThrough_ = revision_;
  journal_.clear();
}

void DirectoryChangeWatcher::restartLocked() {
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
  // Changes between the old stream and the new one go unseen, so earlier answers must not be built
  // on.
  invalidateLocked();
  std::vector<std::string> roots;
  roots.reserve(counts_.size());
  for (const auto& [root, count] : counts_) roots.push_back(root);
  // The watcher owns the stream, so a strong pointer in the callback would keep both alive
  // forever.
  std::weak_ptr<DirectoryChangeWatcher> weak = weak_from_this();
  base::WorkQueue* queue = queue_.get();
  stream_ = factory_(
      std::move(roots), [queue](std::function<void()> work) { queue->post(std::move(work)); },
      [weak](std::vector<std::string> paths, std::vector<std::uint32_t> flags) {
        if (auto self = weak.lock()) self->record(paths, flags, false);
      });
}

std::optional<std::uint64_t> DirectoryChangeWatcher::changeCount(
    const std::vector<std::string>& roots) {
  const auto keys = keysOf(roots);
  std::lock_guard guard(lock_);
  bool added = false;
  // try_emplace stands left of the ||, so every new key is registered, not just the first.
  for (const auto& k : keys) added = counts_.try_emplace(k, 0).second || added;
  if (added) {
    restartLocked();
    return std::nullopt;
  }
  // The factory may have given no stream; the count then stays absent until a new root brings a
  // restart.
  if (!stream_) return std::nullopt;
  // Only a difference between two sums has meaning. A change below one root moves the sums that
  // include it, while an invalidation moves them all.
  std::uint64_t sum = epoch_;
  for (const auto& k : keys) sum += counts_[k];
  return sum;
}

DirectoryChangeWatcher::Changes DirectoryChangeWatcher::changes(
    const std::vector<std::string>& roots, std::optional<std::uint64_t> since, bool synchronous) {
  const auto count = changeCount(roots);
  // Waits before taking lock_, which record needs in order to finish. On the queue itself the wait
  // would be for its own end.
  if (synchronous && count && !queue_->isCurrent()) queue_->waitUntilIdle();
  const auto keys = keysOf(roots);
  std::lock_guard guard(lock_);
  Changes out;
  // Filled in even when the paths are absent, so the caller has a starting point for its next
  // question.
  out.revision = revision_;
  if (!count || !since || *since < invalidatedThrough_) return out;
  std::set<std::string> paths;
  for (const auto& entry : journal_) {
    // Named, not bound: a lambda may not capture a structured binding (clang 14).
    const auto& revision = entry.first;
    const auto& path = entry.second;
    if (revision <= *since) continue;
    if (std::any_of(keys.begin(), keys.end(),
                    [&](const std::string& k) { return related(path, k); }))
      paths.insert(path);
  }
  out.paths = std::move(paths);
  return out;
}

void DirectoryChangeWatcher::record(const std::vector<std::string>& paths,
                                    const std::vector<std::uint32_t>& flags,
                                    bool ignoringSuppression) {
  std::lock_guard guard(lock_);
  if (!ignoringSuppression && suppressEventsForTesting_) return;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A path without a matching flag is treated as an ordinary change.
    if (i < flags.size() && (flags[i] & kInvalidatingFlags) != 0) {
      invalidateLocked();
      continue;
    }
    std::string path = withoutTrailingSlashes(paths[i]);
    static constexpr std::string_view kDataVolume = "/System/Volumes/Data/";
    // The erase stops one short to keep the leading slash: "/System/Volumes/Data/Users/x" becomes
    // "/Users/x".
    if (path.compare(0, kDataVolume.size(), kDataVolume) == 0)
      path.erase(0, kDataVolume.size() - 1);
    ++revision_;
    if (journal_.size() >= kJournalLimit) {
      // Dropping the entry of revision 5 still serves a caller that has seen 5; one at 4 would
      // miss that change and gets no path set.
      invalidatedThrough_ = journal_.front().first;
      journal_.pop_front();
    }
    journal_.emplace_back(revision_, path);
    bool attributed = false;
    // Does not stop at the first match, because roots can be nested and each one counts the
    // change.
    for (auto& [root, count] : counts_) {
      if (!related(path, root)) continue;
      ++count;
      attributed = true;
    }
    // A change no root can claim counts as a change everywhere.
    if (!attributed) invalidateLocked();
  }
}

void DirectoryChangeWatcher::setSuppressEventsForTesting(bool suppress) {
  std::lock_guard guard(lock_);
  suppressEventsForTesting_ = suppress;
}

std::uint64_t DirectoryChangeWatcher::revision() {
  std::lock_guard guard(lock_);
  return revision_;
}

TokenTreeChanges::TokenTreeChanges(bool synchronousEvents,
                                   std::shared_ptr<DirectoryChangeWatcher> watcher,
                                   std::function<bool(const std::string&)> isLocal)
    : watcher_(std::move(watcher)),
      synchronousEvents_(synchronousEvents),
      isLocal_(std::move(isLocal)) {}

TokenTreeChanges::Change TokenTreeChanges::poll(const std::vector<std::string>& roots,
                                                base::Instant now) {
  std::vector<std::string> sorted = roots;
  // Sorted so that the same roots in another order do not look like a change.
  std::sort(sorted.begin(), sorted.end());
  std::map<std::string, std::optional<RuntimeFileStamp>> stamps;
  bool allLocal = true;
  for (const auto& root : sorted) {
    stamps[root] = RuntimeFileStamp::read(root);
    if (allLocal && !isLocal_(root)) allLocal = false;
  }
  const bool rootsChanged = sorted != rootPaths_ || stamps != rootStamps_;
  // If the clock runs backwards, the time since the last sweep tells nothing, so a sweep is made
  // at once.
  const bool clockWentBack = lastPoll_ && now < *lastPoll_;
  const bool sweepDue = !lastSweep_ || now - *lastSweep_ >= safetyInterval;
  // Asked even when a sweep is already certain: it registers new roots and moves revision_
  // forward, so the next poll starts from here.
  auto answer = watcher_->changes(sorted, revision_, synchronousEvents_);
  revision_ = answer.revision;
  rootPaths_ = std::move(sorted);
  rootStamps_ = std::move(stamps);
  lastPoll_ = now;
  if (rootsChanged || sweepDue || clockWentBack || !allLocal || !answer.paths) {
    // Any full answer restarts the safety interval, whatever caused it.
    lastSweep_ = now;
    return Everything{};
  }
  return std::move(*answer.paths);
}

}  // namespace oskel::engine
