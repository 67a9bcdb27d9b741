/*
 * Answers what totals a rollout continues from, either by following history bases from file to
 * file or by folding a parent session's token counts up to the fork time. Both ways first make
 * sure that the files needed are known, and answer unresolved while that may still change. What
 * was read is cached under a stamp taken from the file epochs, so a caller must raise a file's
 * epoch when it changes or the old totals are served again. Failed reads are cached the same way.
 */
#include "engine/sources/tokens/codex/codex_fork_baseline.h"

#include <algorithm>

#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

std::optional<Instant> parsedForkTime(std::string_view text) {
  if (auto t = TokenUsageTimestamp::parseNativeRFC3339(text)) return t;
  return TokenUsageTimestamp::parseHistoricalISO(text);
}

// For "a/rollout-1.jsonl" this gives "rollout-1". Without a slash, npos + 1 wraps to 0 and the
// whole name is kept; a dot in first place is not taken as an extension.
std::string stemOf(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// The view points into the caller's path and is valid only as long as that string.
std::string_view nameOf(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The pointer refers to a key of files, so it lasts as long as that entry does.
const std::string* CodexForkBaselines::rolloutNamed(const std::string& id, const Files& files) {
  if (id.empty()) return nullptr;
  const std::string tail = id + ".jsonl";
  for (const auto& [path, state] : files) {
    const std::string_view name = nameOf(path);
    // The name must be strictly longer than the tail, so that a character before it exists.
    // Checking that character keeps id "12" from matching "rollout-312.jsonl".
    if (name.size() > tail.size() && name.ends_with(tail)) {
      const char before = name[name.size() - tail.size() - 1];
      if (before == '-' || before == '_') return &path;
    }
  }
  return nullptr;
}

CodexForkBaseline CodexForkBaselines::answer(const CodexBaselineQuestion& question,
                                             const Files& files, const Epochs& fileEpochs,
                                             bool lastDiscoveryComplete,
                                             const TokenCalendar& calendar) {
  if (question.historyBase)
    return historyBaseline(*question.historyBase, files, fileEpochs, lastDiscoveryComplete,
                           calendar);
  return forkBaseline(question.parentSessionId, question.forkTimestamp, files, fileEpochs,
                      lastDiscoveryComplete, calendar);
}

CodexForkBaseline CodexForkBaselines::historyBaseline(const CodexHistoryBase& base,
                                                      const Files& files, const Epochs& fileEpochs,
                                                      bool lastDiscoveryComplete,
                                                      const TokenCalendar& calendar) {
  // A file can be called gone only once discovery is complete. Sooner, one not yet listed would
  // settle the fork for good without its totals.
  if (!lastDiscoveryComplete) return CodexForkBaseline::unresolved();
  std::optional<CodexHistoryBase> next = base;
  // The depth limit also ends a chain of bases that loops back on itself.
  for (int depth = 0; next && depth < kMaxHistoryDepth; ++depth) {
    const std::string* path = rolloutNamed(next->threadId, files);
    if (!path) return CodexForkBaseline::sourceGone();
    const auto epoch = fileEpochs.find(*path);
    // A file without an epoch gets stamp 0. The key holds both ends, with -1 for an absent one,
    // because different prefixes of one file have different totals.
    const std::uint64_t stamp = epoch == fileEpochs.end() ? 0 : epoch->second;
    const std::string key = *path + "\n" + std::to_string(next->endOrdinalExclusive.value_or(-1)) +
                            "\n" + std::to_string(next->endByteOffset.value_or(-1));
    auto cached = prefixCache_.find(key);
    if (cached == prefixCache_.end() || cached->second.stamp != stamp) {
      ++filesRead_;
      // A full cache is dropped whole. This invalidates the iterator found above, which is
      // assigned anew from insert_or_assign before it is used.
      if (prefixCache_.size() >= kMaxCacheEntries) prefixCache_.clear();
      cached = prefixCache_
                   .insert_or_assign(key, Prefix{stamp, CodexRolloutParser::prefixTotals(
                                                            *path, next->endOrdinalExclusive,
                                                            next->endByteOffset, calendar)})
                   .first;
    }
    const auto& totals = cached->second.totals;
    if (!totals) return CodexForkBaseline::unresolved();
    if (totals->lastTotal) return CodexForkBaseline::resolved(totals->lastTotal);
    next = totals->historyBase;
  }
  // Reached when the chain ends, or hits the depth limit, without a total.
  return CodexForkBaseline::resolved(std::nullopt);
}

CodexForkBaseline CodexForkBaselines::forkBaseline(const std::string& parentSessionId,
                                                   const std::string& forkTimestamp,
                                                   const Files& files, const Epochs& fileEpochs,
                                                   bool lastDiscoveryComplete,
                                                   const TokenCalendar& calendar) {
  std::vector<std::string> parentPaths;
  for (const auto& [path, state] : files)
    if (state.sessionId == parentSessionId)
      parentPaths.push_back(path);  // a map: already in path order
  if (parentPaths.empty() || !lastDiscoveryComplete) return CodexForkBaseline::unresolved();
  for (const auto& [path, state] : files) {
    if (!state.sessionId && !state.caughtUp &&
        stemOf(path).find(parentSessionId) != std::string::npos)
      return CodexForkBaseline::unresolved();  // perhaps another file of the parent, still being
                                               // read
  }
  std::uint64_t stamp = 0;
  for (const auto& path : parentPaths) {
    const auto& state = files.at(path);
    // One parent file still being read holds back the answer, since its later counts could fall
    // before the fork time.
    if (!state.caughtUp || state.resumeState) return CodexForkBaseline::unresolved();
    if (const auto e = fileEpochs.find(path); e != fileEpochs.end())
      stamp = std::max(stamp, e->second);
  }

  std::optional<std::vector<CodexTokenSnapshot>> snapshots;
  const auto cached = cache_.find(parentSessionId);
  // The stamp is the highest epoch among the parent's files and can stay the same when a file
  // joins or leaves, so the path list must match too.
  if (cached != cache_.end() && cached->second.stamp == stamp &&
      cached->second.parentPaths == parentPaths) {
    snapshots = cached->second.snapshots;
  } else {
    snapshots.emplace();
    for (const auto& path : parentPaths) {
      ++filesRead_;
      auto read = CodexRolloutParser::collectTokenSnapshots(path, kMaxSnapshots, calendar);
      // An unreadable file or too many snapshots voids the whole timeline, because a partial sum
      // would pass for the parent's total.
      if (!read || snapshots->size() + read->size() > kMaxSnapshots) {
        snapshots.reset();
        break;
      }
      snapshots->insert(snapshots->end(), std::make_move_iterator(read->begin()),
                        std::make_move_iterator(read->end()));
    }
    if (cache_.size() >= kMaxCacheEntries) cache_.clear();
    cache_[parentSessionId] = Timeline{stamp, parentPaths, snapshots};
  }
  if (!snapshots) return CodexForkBaseline::unresolved();

  const auto forkTime = parsedForkTime(forkTimestamp);
  std::vector<std::pair<Instant, const CodexTokenSnapshot*>> ordered;
  ordered.reserve(snapshots->size());
  for (const auto& s : *snapshots)
    ordered.emplace_back(parsedForkTime(s.timestamp).value_or(kDistantFuture), &s);
  // Merges the files by time. Snapshots without a readable time sort last, and the stable sort
  // keeps equal times in path and line order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  CodexTokenAccumulator accumulator;
  bool applied = false;
  for (const auto& [time, snapshot] : ordered) {
    // A snapshot exactly at the fork time still counts. If the fork time itself is unreadable
    // nothing is skipped, and the whole parent is folded.
    if (forkTime && (!parsedForkTime(snapshot->timestamp) || time > *forkTime)) continue;
    accumulator.apply(snapshot->last, snapshot->total);
    applied = true;
  }
  return CodexForkBaseline::resolved(applied ? accumulator.countedTotals : std::nullopt);
}

}  // namespace oskel::engine
