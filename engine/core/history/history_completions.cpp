// Finished runs: recorded in memory, queued, written in batches of 256 (one
// transaction each, projects admitted first), and read back merged with what
// is still only in memory.

#include <algorithm>

#include "engine/core/history/engine_history_store.h"

namespace oskel::engine {
namespace {

// SQLite's own result codes for a corrupt database and a failed constraint, reused for errors that
// this code detects itself.
constexpr int kCompletionsSqliteCorrupt = 11;
constexpr int kCompletionsSqliteConstraint = 19;

// Half-open: a run ending exactly at the window's end belongs to the next window, so adjacent
// windows never both count it.
bool inWindow(Instant t, const TimeInterval& window) {
  return t >= window.start && t < window.end();
}

void sortNewestFirst(std::vector<HistoryCompletion>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const HistoryCompletion& a, const HistoryCompletion& b) {
                     if (a.effectiveEnd() != b.effectiveEnd())
                       return a.effectiveEnd() > b.effectiveEnd();
                     // Equal ends fall back to the id, so the same records give the same order,
                     // and a limit cuts at the same place on each call.
                     return a.id < b.id;
                   });
}

// No limit keeps the whole list, and zero or a negative limit empties it. That case comes first
// because a negative number cast to unsigned would turn into a huge limit.
void applyLimit(std::vector<HistoryCompletion>& list, std::optional<std::int64_t> limit) {
  if (!limit) return;
  if (*limit <= 0) {
    list.clear();
  } else if (static_cast<std::uint64_t>(*limit) < list.size()) {
    // Reached only when the list is longer than the limit; resizing a shorter list would pad it
    // with default records.
    list.resize(static_cast<std::size_t>(*limit));
  }
}

// Agent kinds that have no client kind of their own are admitted as pipeline.
ClientKind clientFor(AgentKind kind) {
  return clientKindOf(kind).value_or(ClientKind::pipeline);
}

std::string finishReason(AgentCompletionReason reason) {
  return std::string(toString(reason));
}

}  // namespace

// Call with lock_ held. The key is the whole JSON text, so a rewritten row misses the cache and
// cannot return its old record. The reference points into the cache, which a later call may clear,
// so copy the record before decoding another.
const HistoryCompletion& EngineHistoryStore::decodedLocked(const std::string& text) {
  constexpr std::size_t kMaxCachedDecodes = 8192;
  auto hit = decodeCache_.find(text);
  if (hit != decodeCache_.end()) return hit->second;
  HistoryCompletion decoded = decodeCompletion(text);  // throws before anything is cached
  // The cache is emptied as a whole when full; the entries are then decoded again as they are
  // asked for.
  if (decodeCache_.size() >= kMaxCachedDecodes) decodeCache_.clear();
  return decodeCache_.emplace(text, std::move(decoded)).first->second;
}

// Merges each report into memory_ and queues only records that the merge changed. The database
// write is left to flushCompletions, which runs when a full batch waits or a second has passed.
void EngineHistoryStore::record(const std::vector<HistoryCompletion>& incoming,
                                ProjectRegistry& registry, Instant now, const std::string& origin) {
  if (!enabled_) return;
  bool flushNow = false;
  {
    std::lock_guard guard(lock_);
    // A failure here only marks the state as not persisted. The reports below are still merged and
    // queued, so they remain readable from memory.
    try {
      connection();
      maintainArchivePolicyLocked(now);
    } catch (const std::exception& e) {
      state_ = Persistence::notPersisted(failureReason(e));
    }
    // An old entry stays while it is queued, since memory_ may hold the only readable copy until
    // its row is written.
    std::erase_if(memory_, [&](const auto& entry) {
      return entry.second.effectiveEnd() < now - kMemorySeconds &&
             !pendingCompletions_.contains(entry.first);
    });
    std::optional<Instant> clearTime = clearTimeLocked();
    std::vector<HistoryCompletion> changed;
    for (const auto& c : incoming) {
      // The two bounds differ at the edge: a run ending exactly at the cutoff is kept, one ending
      // exactly at the clear time is dropped.
      if (historyCutoff_ && c.effectiveEnd() < *historyCutoff_) continue;
      if (clearTime && c.effectiveEnd() <= *clearTime) continue;
      auto held = memory_.find(c.id);
      HistoryCompletion merged = held != memory_.end() ? held->second.merging(c) : c;
      // A repeated report that adds nothing is neither queued nor allowed to invalidate summaries.
      if (held != memory_.end() && held->second == merged) continue;
      invalidateSummariesLocked(merged.span());
      memory_[c.id] = merged;
      changed.push_back(std::move(merged));
    }
    for (auto& m : changed) {
      // The first origin stands while the run is queued, so a live report does not relabel a
      // waiting import. The record itself is replaced by the latest merge.
      pendingOrigins_.try_emplace(m.id, origin);
      pendingCompletions_[m.id] = std::move(m);
    }
    if (pendingCompletions_.size() >= kCompletionBatch) {
      flushNow = true;
    } else if (!changed.empty()) {
      // With the last commit at 100.0, a change at 100.4 stays queued and one at 101.0 triggers a
      // flush that takes both.
      flushNow = now - lastCompletionCommit_ >= 1.0;
    }
  }
  // Called after the guard has been released, because flushCompletions takes lock_ itself and
  // reaches the registry without holding it.
  if (flushNow) flushCompletions(registry, now);
}

// Writes a snapshot of the queue, so new reports can be recorded meanwhile. Entries leave the
// queue only after their batch has been written.
void EngineHistoryStore::flushCompletions(ProjectRegistry& registry, Instant now) {
  std::vector<HistoryCompletion> pending;
  std::map<std::string, std::string> origins;
  {
    std::lock_guard guard(lock_);
    if (!enabled_ || pendingCompletions_.empty()) return;
    for (const auto& [id, c] : pendingCompletions_)
      pending.push_back(c);  // the map keeps ids in order
    origins = pendingOrigins_;
  }
  (void)registry.retryPersistence();
  // 600 queued records go out as 256, 256 and 88.
  for (std::size_t at = 0; at < pending.size(); at += kCompletionBatch) {
    auto first = pending.begin() + static_cast<std::ptrdiff_t>(at);
    auto last = pending.begin() +
                static_cast<std::ptrdiff_t>(std::min(pending.size(), at + kCompletionBatch));
    std::vector<HistoryCompletion> imported, live;
    for (auto it = first; it != last; ++it) {
      auto origin = origins.find(it->id);
      (origin != origins.end() && origin->second == "import" ? imported : live).push_back(*it);
    }
    // A batch with both origins takes two transactions. If the second fails, the whole batch stays
    // queued, and the next flush merges the already written half into its rows again.
    try {
      if (!imported.empty()) importCompletions(imported, registry, "import");
      if (!live.empty()) importCompletions(live, registry, "live");
    } catch (const std::exception& e) {
      std::lock_guard guard(lock_);
      state_ = Persistence::notPersisted(failureReason(e));
      // This batch and the later ones stay queued, and the commit time does not move, so the
      // failed flush does not delay the next attempt.
      return;
    }
    std::lock_guard guard(lock_);
    for (auto it = first; it != last; ++it) {
      auto held = pendingCompletions_.find(it->id);
      // A report may have replaced the entry during the write. It then differs from the snapshot
      // and must stay queued, or the newer state would never reach the database.
      if (held != pendingCompletions_.end() && held->second == *it) {
        pendingCompletions_.erase(held);
        pendingOrigins_.erase(it->id);
      }
    }
  }
  std::lock_guard guard(lock_);
  lastCompletionCommit_ = now;
}

std::vector<HistoryCompletion> EngineHistoryStore::completions(const TimeInterval& interval,
                                                               std::optional<std::int64_t> limit) {
  std::lock_guard guard(lock_);
  if (!enabled_) return {};
  std::map<std::string, HistoryCompletion> found = completionsByIDLocked(interval);
  std::vector<HistoryCompletion> list;
  list.reserve(found.size());
  for (auto& [id, c] : found) list.push_back(std::move(c));
  sortNewestFirst(list);
  // The limit comes after merging and sorting, because records held only in memory can displace
  // stored ones from the top.
  applyLimit(list, limit);
  return list;
}

// Call with lock_ held. Collects the stored runs whose effective end falls in the interval, then
// lays the in-memory records over them.
std::map<std::string, HistoryCompletion> EngineHistoryStore::completionsByIDLocked(
    const TimeInterval& interval) {
  std::map<std::string, HistoryCompletion> found;
  try {
    // The columns hold whole microseconds while the interval may be finer, so the query reaches
    // one microsecond further on both sides. The exact test on the decoded record then removes the
    // extra rows.
    auto rows = connection().query(
        "SELECT structural_json FROM invocations WHERE COALESCE(ended_us,terminal_observed_us)>=? "
        "AND "
        "COALESCE(ended_us,terminal_observed_us)<? ORDER BY "
        "COALESCE(ended_us,terminal_observed_us) DESC,run_id ASC",
        {HistorySQLValue::instant(interval.start - 0.000001),
         HistorySQLValue::instant(interval.end() + 0.000001)});
    for (const auto& row : rows) {
      const auto* text = row.empty() ? nullptr : row[0].asText();
      // Unlike undecodable JSON, a row without text ends the whole read, and the outer handler
      // falls back to memory.
      if (!text) throw HistoryDatabaseError(kCompletionsSqliteCorrupt, "completion row");
      HistoryCompletion c;
      try {
        c = decodedLocked(*text);
      } catch (const base::JsonDecodeError&) {
        // One damaged row must not hide every other run; the next write of
        // its run replaces it.
        continue;
      }
      if (inWindow(c.effectiveEnd(), interval)) found.emplace(c.id, std::move(c));
    }
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    // Rows read before the failure are dropped, so the answer comes from memory alone rather than
    // from an arbitrary part of the table.
    found.clear();
  }
  for (const auto& [id, m] : memory_) {
    if (!inWindow(m.effectiveEnd(), interval)) continue;
    auto stored = found.find(id);
    if (stored != found.end()) {
      // The in-memory record is passed as the newer report, so changes not yet flushed show over
      // the stored row.
      stored->second = stored->second.merging(m);
    } else {
      found.emplace(id, m);
    }
  }
  return found;
}

std::vector<HistoryCompletion> EngineHistoryStore::rollingCompletions(
    Instant now, std::optional<std::int64_t> limit) {
  Instant from = now - kMemorySeconds;
  // The window runs to the distant future rather than to now, so a run dated slightly ahead of
  // this clock is still listed.
  TimeInterval window{from, kDistantFuture - from};
  return completions(window, limit);
}

// Writes one batch in one transaction. Projects are admitted before lock_ is taken, and requests
// keeps the order of batch, so index i names the same run in both. Errors from the database work
// are noted in the state and thrown on, which is how flushCompletions knows to keep its queue.
void EngineHistoryStore::importCompletions(const std::vector<HistoryCompletion>& batch,
                                           ProjectRegistry& registry, const std::string& origin,
                                           const std::function<void()>& beforeCommit) {
  if (!enabled_) return;
  std::vector<ProjectAdmissionRequest> requests;
  requests.reserve(batch.size());
  for (const auto& c : batch) requests.emplace_back(c.projectPath, clientFor(c.kind), c.sourceRoot);
  Instant at = batch.empty() ? base::now() : batch.front().observedAt;
  ProjectRegistryProjection projection = registry.admit(requests, at);

  std::lock_guard guard(lock_);
  HistoryDatabase& db = connection();
  if (!archivePolicyDay_) maintainArchivePolicyLocked(base::now());
  bool changed = false;
  try {
    db.transaction([&] {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        auto workspace = projection.workspace(requests[i]);
        auto allocation =
            workspace ? projection.allocations.find(workspace->key) : projection.allocations.end();
        // A row must not refer to a project that is not itself stored, so a single such project
        // fails the call instead of being skipped.
        if (allocation == projection.allocations.end() || !allocation->second.persisted)
          throw HistoryDatabaseError(kCompletionsSqliteConstraint, "unpersisted project");
        if (writeCompletion(batch[i], allocation->second.id.rawValue, origin, db)) changed = true;
      }
      // Runs inside the transaction after the last record, also when no record was written.
      if (beforeCommit) beforeCommit();
    });
    // Raised at most once per batch, and only after the transaction has returned normally.
    if (changed) ++runRevision_;
    db.secureFiles();
    savedState();
  } catch (const std::exception& e) {
    state_ = Persistence::notPersisted(failureReason(e));
    throw;
  }
}

// Call with lock_ held and inside a transaction. The result tells whether the run is new or its
// timing, kind or process identity changed, not whether a row was written: if only the figure
// differs, the row is updated and the result is false.
bool EngineHistoryStore::writeCompletion(const HistoryCompletion& completion,
                                         const std::string& projectID, const std::string& origin,
                                         HistoryDatabase& db) {
  Instant end = completion.effectiveEnd();
  // Checked again here because the cutoff or clear time may have moved while the record was
  // queued, and imports can arrive without passing through record.
  if ((historyCutoff_ && end < *historyCutoff_) || (historyClearedAt_ && end <= *historyClearedAt_))
    return false;
  std::optional<HistoryCompletion> stored;
  std::string rowProject = projectID;
  auto rows = db.query("SELECT structural_json,project_id FROM invocations WHERE run_id=?",
                       {HistorySQLValue::text(completion.id)});
  if (!rows.empty() && rows[0].size() >= 2) {
    if (const auto* text = rows[0][0].asText()) {
      try {
        stored = decodeCompletion(*text);
      } catch (const base::JsonDecodeError&) {
        // A damaged row is overwritten with the new record rather than
        // blocking its batch, and every later one, for ever.
      }
    }
    // An existing row keeps its project, since the update below does not touch that column. The
    // card revision must therefore count against the stored project.
    if (const auto* project = rows[0][1].asText()) rowProject = *project;
  }
  HistoryCompletion written = stored ? stored->merging(completion) : completion;
  if (origin == "import" && stored) {
    // An import observed no later than the stored record is the older report, so the roles swap
    // and the stored record is merged over it.
    if (completion.observedAt <= stored->observedAt) written = completion.merging(*stored);
    std::optional<Instant> latestEnd = stored->endedAt;
    if (completion.endedAt && (!latestEnd || *completion.endedAt > *latestEnd))
      latestEnd = completion.endedAt;
    // The later end wins whichever way the merge went. With a stored end of 100 and an imported
    // end of 110, the result is 110 even if the import was observed earlier.
    written.endedAt = latestEnd;
  }
  std::string json = completionJSON(written);
  // An identical record stops here, so repeating an import raises no revision and writes no event.
  if (stored && completionJSON(*stored) == json) return false;

  ++cardRevision_;
  ++cardProjectRevisions_[rowProject];
  // Both the old and the new span are invalidated: if a run moves, summaries of its former time
  // would otherwise go on counting it.
  if (stored) invalidateSummariesLocked(stored->span());
  bool timingMoved = !stored || stored->startedAt != written.startedAt ||
                     stored->endedAt != written.endedAt || stored->observedAt != written.observedAt;
  if (timingMoved) ++projectRevisions_[projectID];
  invalidateSummariesLocked(written.span());

  using V = HistorySQLValue;
  // On conflict, a null pid or process start keeps the stored value. The project, the kind and the
  // first observation time are not in the update list and stay as first inserted.
  db.execute(
      "INSERT INTO invocations VALUES (?,?,?,?,?,?,?,?,?,?,?,?)\n"
      "ON CONFLICT(run_id) DO UPDATE SET\n"
      "    pid=COALESCE(excluded.pid,invocations.pid), "
      "process_start_us=COALESCE(excluded.process_start_us,invocations.process_start_us),\n"
      "    started_us=excluded.started_us, ended_us=excluded.ended_us,\n"
      "    terminal_observed_us=excluded.terminal_observed_us, "
      "finish_reason=excluded.finish_reason,\n"
      "    compat_display_json=excluded.compat_display_json, "
      "structural_json=excluded.structural_json",
      {V::text(written.id), V::text(projectID), V::text(std::string(toString(written.kind))),
       written.pid ? V::integer(*written.pid) : V::null(), V::instant(written.processStartedAt),
       V::instant(written.startedAt), V::instant(written.endedAt),
       V::instant(stored ? stored->observedAt : written.observedAt), V::instant(written.observedAt),
       V::text(finishReason(written.reason)),
       written.figure ? V::text(historyJSON(toJson(*written.figure))) : V::null(), V::text(json)});

  auto revisionRows = db.query("SELECT value FROM metadata WHERE key='history_revision'");
  std::optional<std::int64_t> revision;
  if (!revisionRows.empty() && !revisionRows[0].empty()) {
    if (const auto* text = revisionRows[0][0].asText()) {
      // The counter is kept as decimal text. It must be below the largest signed 64-bit value so
      // that adding one cannot overflow: "41" gives 42.
      if (auto value = parseUnsignedDecimal(*text);
          value && *value < static_cast<std::uint64_t>(INT64_MAX) &&
          text->find_first_not_of("0123456789") == std::string::npos)
        revision = static_cast<std::int64_t>(*value) + 1;
    }
  }
  // A missing or unreadable counter is an error. Starting again from one would give new events
  // revisions that older events already carry.
  if (!revision) throw HistoryDatabaseError(kCompletionsSqliteCorrupt, "history revision");
  metadata(db, "history_revision", std::to_string(*revision));
  // The key holds only the run id, so a run has one finished event. Later updates raise the
  // revision but leave that first event as it was.
  db.execute(
      "INSERT INTO "
      "event_log(event_key,kind,run_id,project_id,fact_time_us,received_us,origin,payload_json,"
      "history_revision)\nVALUES (?,?,?,?,?,?,?,?,?) ON CONFLICT(event_key) DO NOTHING",
      {V::text("finished:" + written.id), V::text("finished"), V::text(written.id),
       V::text(projectID), V::instant(written.endedAt), V::instant(written.observedAt),
       V::text(origin), V::text("{}"), V::integer(*revision)});
  if (!stored) return true;
  return stored->startedAt != written.startedAt || stored->endedAt != written.endedAt ||
         stored->observedAt != written.observedAt || stored->kind != written.kind ||
         stored->rowID != written.rowID || stored->pid != written.pid ||
         stored->processStartedAt != written.processStartedAt;
}

// Returns, in their given order, the tasks that the history confirms. The tasks are recorded
// first, so a new one can be confirmed in the same call.
std::vector<CompletedAgentTask> EngineHistoryStore::compatibilityTasks(
    const std::vector<CompletedAgentTask>& tasks, ProjectRegistry& registry, Instant now,
    const std::string& origin) {
  if (!enabled_) {
    // With no history to confirm against, the monitor's own list stands.
    return {tasks.begin(), tasks.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(tasks.size(), kMaxConfirmedTasks))};
  }
  std::vector<HistoryCompletion> converted;
  converted.reserve(tasks.size());
  for (const auto& t : tasks) converted.emplace_back(t, std::nullopt);
  record(converted, registry, now, origin);
  // Only the ids of the rolling window count here: they are taken before
  // the window's records would be listed and sorted.
  std::map<std::string, HistoryCompletion> held;
  std::optional<Instant> clearedAt;
  {
    std::lock_guard guard(lock_);
    const Instant from = now - kMemorySeconds;
    held = completionsByIDLocked(TimeInterval{from, kDistantFuture - from});
    // Read under the same lock as the held records, so a clear cannot fall between the two.
    clearedAt = historyClearedAt_;
  }
  std::vector<CompletedAgentTask> kept;
  for (const auto& t : tasks) {
    Instant end = t.endedAt.value_or(t.observedAt);
    // record drops runs that ended by the clear time, so they are missing from held although the
    // history knows of them. With a clear at 500, a task that ended at 480 within the memory
    // window still counts as confirmed.
    bool clearedAway = clearedAt && end <= *clearedAt && end >= now - kMemorySeconds;
    if (held.contains(t.id) || clearedAway) kept.push_back(t);
    if (kept.size() == kMaxConfirmedTasks) break;
  }
  return kept;
}

}  // namespace oskel::engine
