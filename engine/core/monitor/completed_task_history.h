#pragma once
// The tasks that finished during the last 24 hours, newest first, at most
// `limit` of them, one record per id, with an index of the observed runs they
// name so that no run is archived twice. Optionally mirrored to a JSON file,
// written at most every 30 s (every 60 s while writes fail) unless forced.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/model/panel_snapshot.h"

namespace oskel::engine {

class CompletedTaskHistory {
 public:
  static constexpr std::int64_t defaultLimit = 3000;
  static constexpr double window = 86400;
  static constexpr double persistInterval = 30;
  static constexpr double failureRetryInterval = 60;
  // The most bytes read back from the history file, and written to it.
  static constexpr std::size_t maxFileBytes = 64 * 1024 * 1024;

  // Without a callback the two persistence messages go to standard error.
  // Loads the file when one is named; never fails.
  CompletedTaskHistory(std::optional<std::string> fileURL, std::int64_t limit = defaultLimit,
                       bool readOnly = false,
                       std::function<void(const std::string&)> logPersistence = {});
  // Writes changes that were not yet due, so that none is lost at shutdown.
  ~CompletedTaskHistory();
  CompletedTaskHistory(const CompletedTaskHistory&) = delete;
  CompletedTaskHistory& operator=(const CompletedTaskHistory&) = delete;

  std::vector<CompletedAgentTask> entries(Instant now);
  void record(const CompletedAgentTask& task, Instant now);
  bool containsObservedRun(const std::string& runKey) const;
  std::vector<CompletedAgentTask> legacyEntries() const;
  // Writes pending changes now, with the current system time.
  void flush();
  // `flush()` with a given time: the monitor's `flushHistory()` uses this.
  void flushAt(Instant now);

  static Instant windowStart(Instant now) { return now - window; }
  static std::optional<std::string> runKey(const CompletedAgentTask& task);

  // The file's bytes for a list of records, in the order given.
  static base::Expected<std::string> encode(const std::vector<CompletedAgentTask>& records);

 private:
  void prune(Instant now);
  void sortAndCap();
  void persistIfDue(Instant now, bool force);
  bool persist();
  void rebuildIdentityIndex();

  const std::optional<std::string> fileURL_;
  const bool readOnly_;
  const std::int64_t limit_;
  mutable std::mutex lock_;
  std::vector<CompletedAgentTask> records_;
  bool sorted_ = false;  // `records_` is in history order
  std::set<std::string> observedKeys_;
  std::int64_t legacyCount_ = 0;
  std::optional<std::uint64_t> persistedDigest_;
  std::optional<Instant> lastPersistAt_;
  bool persistPending_ = false;
  bool persistenceFailing_ = false;
  std::function<void(const std::string&)> logPersistence_;
};

}  // namespace oskel::engine
