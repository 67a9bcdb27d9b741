#include "engine/core/monitor/completed_task_history.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/json_stream.h"
#include "base/json_writer.h"
#include "base/stale_temporaries.h"

namespace oskel::engine {
namespace {

constexpr std::string_view observedPrefix = "observed|";

Instant referenceTime(const CompletedAgentTask& t) {
  return t.endedAt.value_or(t.observedAt);
}

bool historyOrder(const CompletedAgentTask& a, const CompletedAgentTask& b) {
  const Instant ra = referenceTime(a);
  const Instant rb = referenceTime(b);
  if (ra != rb) return ra > rb;
  return a.id < b.id;  // byte order of UTF-8 is code point order
}

// Reads a history file record by record: each element of its array is
// built, decoded and let go before the next, so reading keeps the records
// and one element's document at a time, not the whole file's.
class HistoryFileReader final : public base::JsonStreamReader {
 public:
  Take begin(const base::JsonPath& path, Json::value_t kind) override {
    if (path.empty() && kind == Json::value_t::array) return Take::members;
    return Take::whole;
  }
  void value(const base::JsonPath& path, Json&& element) override {
    if (path.empty()) base::throwWrongType("an array", element);
    CompletedAgentTask task;
    fromJson(element, task);
    records.push_back(std::move(task));
  }
  std::vector<CompletedAgentTask> records;
};

void logToStandardError(const std::string& message) {
  const std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

CompletedTaskHistory::CompletedTaskHistory(std::optional<std::string> fileURL, std::int64_t limit,
                                           bool readOnly,
                                           std::function<void(const std::string&)> logPersistence)
    : fileURL_(std::move(fileURL)),
      readOnly_(readOnly),
      limit_(std::max<std::int64_t>(limit, 0)),
      logPersistence_(logPersistence ? std::move(logPersistence) : logToStandardError) {
  if (fileURL_) {
    auto read = base::readFileLimited(*fileURL_, maxFileBytes);
    if (read.ok()) {
      // One record's document may keep as much as the file may hold.
      HistoryFileReader reader;
      if (base::readJsonStream(*read, {maxFileBytes, 64, maxFileBytes}, reader))
        records_ = std::move(reader.records);
    }
  }
  rebuildIdentityIndex();
}

CompletedTaskHistory::~CompletedTaskHistory() {
  std::lock_guard guard(lock_);
  if (!persistPending_ || readOnly_ || !fileURL_) return;
  // The retry pause protects a failing disk from a write every scan; at
  // shutdown there is no later write, so one last attempt is made anyway.
  (void)persist();
}

std::optional<std::string> CompletedTaskHistory::runKey(const CompletedAgentTask& task) {
  if (task.row.observed) return task.row.observed->runKey;
  if (task.id.starts_with(observedPrefix)) return task.id.substr(observedPrefix.size());
  return std::nullopt;
}

void CompletedTaskHistory::rebuildIdentityIndex() {
  observedKeys_.clear();
  legacyCount_ = 0;
  for (const auto& r : records_) {
    if (auto key = runKey(r)) {
      observedKeys_.insert(std::move(*key));
    } else {
      ++legacyCount_;
    }
  }
}

void CompletedTaskHistory::prune(Instant now) {
  const Instant start = windowStart(now);
  const auto removed = std::erase_if(
      records_, [&](const CompletedAgentTask& t) { return referenceTime(t) < start; });
  if (removed > 0) {
    persistPending_ = true;
    rebuildIdentityIndex();
  }
}

void CompletedTaskHistory::sortAndCap() {
  if (!sorted_) {
    std::stable_sort(records_.begin(), records_.end(), historyOrder);
    sorted_ = true;
  }
  if (static_cast<std::int64_t>(records_.size()) > limit_) {
    records_.resize(static_cast<std::size_t>(limit_));
    rebuildIdentityIndex();
  }
}

std::vector<CompletedAgentTask> CompletedTaskHistory::entries(Instant now) {
  std::lock_guard guard(lock_);
  prune(now);
  sortAndCap();
  persistIfDue(now, false);
  return records_;
}

void CompletedTaskHistory::record(const CompletedAgentTask& task, Instant now) {
  std::lock_guard guard(lock_);
  prune(now);
  auto existing = std::find_if(records_.begin(), records_.end(),
                               [&](const auto& r) { return r.id == task.id; });
  if (existing != records_.end()) {
    const bool keyChanged = runKey(*existing) != runKey(task);
    *existing = task;
    sorted_ = false;
    if (keyChanged) rebuildIdentityIndex();
  } else {
    // Kept in order as it goes in, so a record costs no full sort.
    if (sorted_) {
      records_.insert(std::upper_bound(records_.begin(), records_.end(), task, historyOrder), task);
    } else {
      records_.push_back(task);
    }
    if (auto key = runKey(task)) {
      observedKeys_.insert(std::move(*key));
    } else {
      ++legacyCount_;
    }
  }
  sortAndCap();
  persistPending_ = true;
  persistIfDue(now, false);
}

bool CompletedTaskHistory::containsObservedRun(const std::string& key) const {
  std::lock_guard guard(lock_);
  return observedKeys_.contains(key);
}

std::vector<CompletedAgentTask> CompletedTaskHistory::legacyEntries() const {
  std::lock_guard guard(lock_);
  std::vector<CompletedAgentTask> out;
  if (legacyCount_ <= 0) return out;
  for (const auto& r : records_) {
    if (!runKey(r)) out.push_back(r);
  }
  return out;
}

void CompletedTaskHistory::flush() {
  flushAt(base::now());
}

void CompletedTaskHistory::flushAt(Instant now) {
  std::lock_guard guard(lock_);
  persistIfDue(now, true);
}

void CompletedTaskHistory::persistIfDue(Instant now, bool force) {
  if (!persistPending_) return;
  if (lastPersistAt_) {
    const double interval = persistenceFailing_ ? failureRetryInterval : persistInterval;
    if (now - *lastPersistAt_ < interval && !(force && !persistenceFailing_)) return;
  }
  persistPending_ = !persist();
  lastPersistAt_ = now;
}

base::Expected<std::string> CompletedTaskHistory::encode(
    const std::vector<CompletedAgentTask>& records) {
  Json array = Json::array();
  for (const auto& r : records) array.push_back(toJson(r));
  base::JsonWriteOptions options = base::JsonWriteOptions::compactSorted();
  options.escapeSlashes = true;
  return base::writeJson(array, options);
}

bool CompletedTaskHistory::persist() {
  if (readOnly_ || !fileURL_) return true;
  auto fail = [&] {
    if (!persistenceFailing_) {
      logPersistence_("Completed history persistence failed; retrying after 60 seconds");
      persistenceFailing_ = true;
    }
    return false;
  };
  auto recovered = [&] {
    if (persistenceFailing_) logPersistence_("Completed history persistence recovered");
    persistenceFailing_ = false;
    return true;
  };
  auto bytes = encode(records_);
  // A file its next start would not read back is never written.
  if (!bytes || bytes->size() > maxFileBytes) return fail();
  const std::uint64_t digest = base::fnv1a64(*bytes);
  if (persistedDigest_ == digest) return recovered();
  const std::filesystem::path path(*fileURL_);
  if (path.has_parent_path()) {
    if (!base::createDirectories(path.parent_path().string())) return fail();
  }
  // Written to a temporary file beside the target, flushed to disk and renamed
  // over it; a failure removes the temporary file and keeps the old history.
  if (!base::replaceOwnFile(*fileURL_, *bytes)) return fail();
  persistedDigest_ = digest;
  return recovered();
}

}  // namespace oskel::engine
