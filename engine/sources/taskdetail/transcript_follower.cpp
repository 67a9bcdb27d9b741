#include "engine/sources/taskdetail/transcript_follower.h"

#include <algorithm>
#include <vector>

namespace oskel::engine {

void OpenToolCalls::put(OpenToolCall call) {
  erase(call.id);
  byTime_.emplace(call.at, call.id);
  std::string id = call.id;
  byID_.emplace(std::move(id), std::move(call));
}

void OpenToolCalls::erase(const std::string& id) {
  const auto it = byID_.find(id);
  if (it == byID_.end()) return;
  byTime_.erase({it->second.at, id});
  byID_.erase(it);
}

void OpenToolCalls::clear() {
  byID_.clear();
  byTime_.clear();
}

const OpenToolCall* OpenToolCalls::newest() const {
  if (byTime_.empty()) return nullptr;
  const auto it = byID_.find(byTime_.begin()->second);
  return it == byID_.end() ? nullptr : &it->second;
}

TranscriptFollower::Continuity TranscriptFollower::continuity(const FollowedFile& file,
                                                              const std::string& url,
                                                              const LogTail::Stamp& stamp,
                                                              ExecutionBudget& budget) {
  if (file.url != url || file.stamp.dev != stamp.dev || file.stamp.ino != stamp.ino ||
      stamp.size < file.processedTo)
    return Continuity::changed;
  if (file.stamp.mtimeNanos == stamp.mtimeNanos) return Continuity::same;
  if (file.headSample.empty()) return Continuity::changed;
  auto head = LogTail::readRegion(url, 0, file.headSample.size(), budget);
  if (!head) return Continuity::unknown;
  const std::size_t m = std::min<std::size_t>(file.headSample.size(), stamp.size);
  if (head->size() < m || head->compare(0, m, file.headSample, 0, m) != 0)
    return Continuity::changed;
  return Continuity::same;
}

bool TranscriptFollower::cold(FollowedFile& into, const std::string& url,
                              const LogTail::Stamp& stamp, base::Instant now,
                              ExecutionBudget& budget, const LineHandler& handle) {
  const auto window =
      LogTail::read(url, kColdChunk, kColdMaxBytes, budget, [](std::string_view) { return false; });
  if (!window) return false;
  into.url = url;
  into.stamp = stamp;
  if (window->reachedStart) {
    into.headSample = window->data.substr(0, kHeadSampleBytes);
  } else if (auto head = LogTail::readRegion(url, 0, kHeadSampleBytes, budget)) {
    into.headSample = std::move(*head);
  }

  const std::uint64_t windowStart = window->endOffset - window->data.size();
  const std::uint64_t usableEnd = LogTail::completeEnd(*window);
  std::vector<std::string_view> usable;
  for (auto line : LogTail::lines(*window))
    if (windowStart + LogTail::offsetIn(window->data, line) < usableEnd) usable.push_back(line);

  std::optional<base::Instant> oldest;
  std::optional<base::Instant> newest;
  std::size_t read = 0;
  for (auto line : usable) {
    if (read == kMaxLinesPerRead || !budget.chargeParse()) break;
    const auto at = handle(line, true);
    if (at && (!oldest || *at < *oldest)) oldest = at;
    if (at && (!newest || *at > *newest)) newest = at;
    ++read;
    into.processedTo = windowStart + LogTail::offsetIn(window->data, line) + line.size() + 1;
  }
  into.strip.markCoverage(oldest, false);
  if (window->reachedStart && read == usable.size()) {
    into.seenFrom = 0;
    into.strip.markCoverage(std::nullopt, true);
  } else {
    into.seenFrom = into.processedTo;
  }
  if (into.processedTo >= stamp.size)
    into.strip.evaluatedNewest = now;
  else if (newest)
    into.strip.evaluatedNewest = newest;
  return true;
}

void TranscriptFollower::append(FollowedFile& file, const LogTail::Stamp& stamp, base::Instant now,
                                ExecutionBudget& budget, const LineHandler& handle) {
  const std::uint64_t count = std::min(stamp.size - file.processedTo, kAppendMaxBytes);
  const auto bytes = LogTail::readRegion(file.url, file.processedTo, count, budget);
  if (!bytes) return;
  std::optional<base::Instant> newest;
  std::uint64_t advanced = 0;
  std::size_t read = 0;
  for (auto line : LogTail::splitLines(*bytes, false)) {
    const std::size_t end = LogTail::offsetIn(*bytes, line) + line.size();
    if (end >= bytes->size()) break;  // not ended by a newline: left for later
    if (read == kMaxLinesPerRead || !budget.chargeParse()) break;
    const auto at = handle(line, true);
    if (at && (!newest || *at > *newest)) newest = at;
    ++read;
    advanced = end + 1;
  }
  file.processedTo += advanced;
  file.stamp = stamp;
  if (file.processedTo >= stamp.size)
    file.strip.evaluatedNewest = now;
  else if (newest)
    file.strip.evaluatedNewest = newest;
}

void TranscriptFollower::catchup(FollowedFile& file, ExecutionBudget& budget,
                                 const LineHandler& handle) {
  const std::uint64_t end = file.seenFrom;
  const std::uint64_t start = end > kCatchupBytes ? end - kCatchupBytes : 0;
  if (start >= end) return;
  const auto bytes = LogTail::readRegion(file.url, start, end - start, budget);
  if (!bytes) return;
  std::string_view chunk = *bytes;
  std::uint64_t chunkStart = start;
  if (start > 0) {
    const std::size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) return;
    chunk.remove_prefix(nl + 1);
    chunkStart += nl + 1;
  }
  const auto capped = LogTail::cappedNewestLines(chunk, kMaxLinesPerRead);
  std::optional<base::Instant> oldest;
  std::optional<std::uint64_t> oldestLineStart;
  for (auto it = capped.lines.rbegin(); it != capped.lines.rend(); ++it) {
    if (!budget.chargeParse()) break;
    const auto at = handle(*it, false);
    if (at && (!oldest || *at < *oldest)) oldest = at;
    oldestLineStart = chunkStart + LogTail::offsetIn(chunk, *it);
  }
  file.strip.markCoverage(oldest, false);
  if (oldestLineStart) {
    file.seenFrom = *oldestLineStart;
    if (file.seenFrom == 0) file.strip.markCoverage(std::nullopt, true);
  }
}

bool TranscriptFollower::wantsCatchup(const FollowedFile& file, base::Instant now,
                                      const ExecutionBudget& budget) {
  const bool room = base::now() < budget.deadline && budget.bytesLeft >= 1 &&
                    budget.filesLeft >= 1 && budget.entriesLeft >= 1 && budget.parsesLeft >= 1;
  return file.seenFrom > 0 && room && !file.strip.reachedStart &&
         (!file.strip.evaluatedOldest || *file.strip.evaluatedOldest > now - kStripHistory);
}

}  // namespace oskel::engine
