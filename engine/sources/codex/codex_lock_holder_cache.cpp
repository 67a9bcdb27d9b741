/*
 * Keeps one remembered answer per lock path and decides at each scan which few paths are worth
 * probing again. A call to `answers` first drops and sorts entries under the lock, then probes its
 * queue with the lock released, storing each answer as it arrives, and finally builds the result
 * from the table. Another thread may therefore read or change the table between two probes, so no
 * iterator is kept across one.
 */
#include "engine/sources/codex/codex_lock_holder_cache.h"

#include <algorithm>
#include <set>

#include "base/never_destroyed.h"

namespace oskel::engine {
namespace {

// Earlier than any file time: 1 January of year 1.
constexpr base::Instant kEarliest = base::Instant::fromReferenceSeconds(-63113904000.0);

}  // namespace

CodexLockHolderCache& CodexLockHolderCache::shared() {
  static base::NeverDestroyed<CodexLockHolderCache> instance;
  return *instance;
}

CodexLockHolderCache::CodexLockHolderCache(double heldRecheck, double releasedRecheck,
                                           int maxQueriesPerScan, Probe probe)
    : heldRecheck(heldRecheck),
      releasedRecheck(releasedRecheck),
      maxQueriesPerScan(maxQueriesPerScan),
      probe_(std::move(probe)) {}

double CodexLockHolderCache::recheckInterval(const Answer& answer) const {
  switch (answer.kind) {
    case Answer::Case::open:
      // An open answer without pids means that nobody holds the file, so it waits as long as a
      // missing one.
      return answer.pids.empty() ? releasedRecheck : heldRecheck;
    case Answer::Case::missing:
      return releasedRecheck;
    case Answer::Case::unknown:
      // With an interval of zero, any age from zero up counts as stale, so an unknown answer is
      // retried at the next call.
      return 0;
  }
  return 0;
}

std::map<std::string, CodexLockHolderCache::Answer> CodexLockHolderCache::answers(
    const std::vector<std::string>& paths, const std::string& root, base::Instant now,
    bool refresh) {
  struct Stale {
    std::string path;
    base::Instant asked;
    base::Instant born;
  };
  std::vector<std::string> neverAsked;
  std::vector<Stale> stale;
  {
    std::lock_guard guard(lock_);
    const std::set<std::string> given(paths.begin(), paths.end());
    const bool separated = !root.empty() && (root.back() == '/' || root.back() == '\\');
    // The closing separator keeps a sibling folder out: with root `/a/locks`, entries under
    // `/a/locks2` do not match and survive.
    const std::string prefix = separated ? root : root + "/";
    std::erase_if(entries_, [&](const auto& e) {
      return e.first.starts_with(prefix) && !given.contains(e.first);
    });
    std::set<std::string> sorted;
    for (const auto& path : paths) {
      if (!sorted.insert(path).second) continue;
      auto it = entries_.find(path);
      if (it == entries_.end()) {
        neverAsked.push_back(path);
        continue;
      }
      const Entry& entry = it->second;
      const double age = now - entry.at;
      // A negative age means the clock went back since the entry was stored; without this test the
      // entry would count as fresh until the clock caught up. With a recheck of 30 s, an answer
      // stored at 100 is reused at 129 and asked again at 130.
      if (refresh || age < 0 || age >= recheckInterval(entry.answer)) {
        stale.push_back({path, entry.at, entry.modified.value_or(kEarliest)});
      }
    }
  }
  // Longest unasked first; among equals, the newest lock first.
  std::stable_sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) {
    if (a.asked != b.asked) return a.asked < b.asked;
    return a.born > b.born;
  });
  std::vector<std::string> queue = std::move(neverAsked);
  for (auto& s : stale) queue.push_back(std::move(s.path));
  // New paths stand ahead of stale ones, so the cut falls on stale ones first: with a limit of 4,
  // three new and five stale paths leave room for one stale path. Those cut keep their old time
  // and so move forward in later calls.
  if (queue.size() > static_cast<std::size_t>(std::max(maxQueriesPerScan, 0))) {
    queue.resize(static_cast<std::size_t>(std::max(maxQueriesPerScan, 0)));
  }
  for (const auto& path : queue) {
    Answer answer = probe_(path);
    std::lock_guard guard(lock_);
    ++queries_;
    std::optional<base::Instant> modified;
    if (answer.kind == Answer::Case::open) {
      modified = std::max(answer.created.value_or(kEarliest), answer.modified.value_or(kEarliest));
    } else if (auto it = entries_.find(path); it != entries_.end()) {
      // An answer that is not open brings no usable file time, so the earlier one is carried over
      // to keep the path's rank among equals.
      modified = it->second.modified;
    }
    entries_.insert_or_assign(path, Entry{std::move(answer), now, modified});
  }
  std::map<std::string, Answer> result;
  std::lock_guard guard(lock_);
  for (const auto& path : paths) {
    auto it = entries_.find(path);
    result.insert_or_assign(path, it == entries_.end() ? Answer::unknown() : it->second.answer);
  }
  return result;
}

std::optional<CodexLockHolderCache::Answer> CodexLockHolderCache::cached(
    const std::string& path) const {
  std::lock_guard guard(lock_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second.answer;
}

std::int64_t CodexLockHolderCache::queries() const {
  std::lock_guard guard(lock_);
  return queries_;
}

}  // namespace oskel::engine
