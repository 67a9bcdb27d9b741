/*
 * Follows agent tasks from pass to pass and turns observations into running and needs-you rows,
 * history records and diagnostics. The map of tracked tasks is the shared state: prepare clears
 * dead tasks and moves others to new ids, track applies one observation through a transition
 * table, and sweepAbsent handles tasks that no placed observation covers. Prepare has to come
 * before track, which looks tasks up by the ids prepare may have changed. Ended tasks stay in the
 * map as markers against late reports, and expired ones go to a second map from which a returning
 * run can regain its history key.
 */
#include "engine/core/monitor/task_tracking.h"

#include <cmath>

namespace oskel::engine {

namespace {

// Whole milliseconds since 1970, cut toward zero.
std::string unixMillisText(Instant t) {
  const double ms = std::trunc(t.unixSeconds() * 1000.0);
  // Casting a double outside the int64 range is undefined, so NaN, infinities and magnitudes above
  // 9.0e18 become "0" before the cast.
  if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) return "0";
  return std::to_string(static_cast<std::int64_t>(ms));
}

// A copy of the keys lets a walk erase and insert entries without losing its place.
std::vector<std::string> keysOf(const std::map<std::string, TrackedTask>& tasks) {
  std::vector<std::string> keys;
  keys.reserve(tasks.size());
  for (const auto& entry : tasks) keys.push_back(entry.first);
  return keys;
}

}  // namespace

// The diagnostics pointer may be null and is tested before each use; the history pointer is used
// untested, so it must be set. Both graces are in seconds.
TaskTracking::TaskTracking(TaskRuleBook rules, std::shared_ptr<CompletedTaskHistory> history,
                           std::shared_ptr<LifecycleDiagnostics> diagnostics,
                           double evaluationGrace, double absenceGrace)
    : rules_(std::move(rules)),
      history_(std::move(history)),
      diagnostics_(std::move(diagnostics)),
      evaluationGrace_(evaluationGrace),
      absenceGrace_(absenceGrace) {}

void TaskTracking::refreshObservedAncestry(AgentRows& rows) {
  for (auto& [key, task] : tracked_) {
    if (task.phase == TaskPhase::ended) continue;
    // Without a new ancestry the task's row keeps the one it had.
    if (auto a = rows.observedAncestry(task.process)) task.row.observedAncestry = std::move(*a);
  }
}

// Two tasks on one process yield a single entry, and ended tasks no longer hold their process
// here.
std::set<ProcessIdentity> TaskTracking::followedProcesses() const {
  std::set<ProcessIdentity> followed;
  for (const auto& [key, t] : tracked_) {
    if (t.phase != TaskPhase::ended) followed.insert(t.process);
  }
  return followed;
}

// The order of the steps matters: tasks of dead processes are removed before the re-keying, so
// they neither move nor occupy an id that a living task could take.
void TaskTracking::prepare(TrackingPass& pass) {
  // Expired tasks are remembered only while their process lives.
  std::erase_if(expired_, [&](const auto& entry) { return !pass.stillLive(entry.second.process); });

  // Tasks of dead processes. Nothing here adds a task, so the map is walked
  // in place.
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    const TrackedTask& task = it->second;
    if (pass.stillLive(task.process)) {
      ++it;
      continue;
    }
    // An ended task already had its closing, so it is only erased. Any other is recorded first,
    // while the reference into the map is still valid.
    if (task.phase != TaskPhase::ended) {
      if (task.observedSeq) {  // an observed run outlives its process
        ++it;
        continue;
      }
      finishTracked(task, ClosingSituation::processGone, nullptr, pass.now);
    }
    it = tracked_.erase(it);
  }

  // Re-keying by precise claim or by process. A task moves only to an id
  // that is free at that moment, so every key listed before the walk still
  // holds its task unchanged when its turn comes, and a moved task is not
  // visited again.
  for (const std::string& key : keysOf(tracked_)) {
    auto found = tracked_.find(key);
    if (found == tracked_.end()) continue;
    const TrackedTask& original = found->second;
    // A task whose id was placed will be found by track as it is, and an observed run is not moved
    // to another id here.
    if (pass.fold.placedIDs.contains(key) || original.observedSeq) continue;
    const std::string processKey = original.process.key();
    // Candidates are tried from strongest to weakest: a precise claim, then an unobserved
    // observation of the same process with the same task id, then the only observation placed for
    // that process.
    std::optional<AgentObservation> candidate =
        pass.fold.preciseObservedClaim(original.taskID, original.kind, processKey);
    if (!candidate) {
      auto group = pass.fold.placedByProcess.find(processKey);
      if (group != pass.fold.placedByProcess.end()) {
        if (original.taskID) {
          for (std::size_t i : group->second) {
            const auto& o = pass.fold.placed[i];
            if (!o.observed && o.execution && o.execution->taskID == original.taskID) {
              candidate = o;
              break;
            }
          }
        }
        if (!candidate && group->second.size() == 1) {
          const auto& o = pass.fold.placed[group->second.front()];
          // A sole observation is weak evidence, so it counts only if the task's id itself ends
          // with the process key.
          if (!o.observed && key.ends_with(processKey)) candidate = o;
        }
      }
    }
    // An occupied id is never overwritten; the task then stays where it is.
    if (!candidate || candidate->id == key || tracked_.contains(candidate->id)) continue;
    // The old state is kept because the diagnostic below reports the id the task had before the
    // move.
    const TrackedTask before = std::move(found->second);
    tracked_.erase(found);
    TrackedTask task = before;
    task.id = candidate->id;
    adoptObserved(task, *candidate);
    tracked_[task.id] = std::move(task);
    transition(before, "migrated", candidate->observed ? "observed claim" : "same-process rekey");
  }

  // Re-keying by invocation start, for the kinds whose rules ask for it,
  // walked like the step above.
  for (const std::string& key : keysOf(tracked_)) {
    auto found = tracked_.find(key);
    if (found == tracked_.end()) continue;
    const TrackedTask& original = found->second;
    if (pass.fold.placedIDs.contains(key) || !rules_.of(original.kind).rekeysByInvocationStart() ||
        original.observedSeq || !original.executionStartedAt) {
      continue;
    }
    const AgentObservation* match = nullptr;
    for (const auto& o : pass.fold.placed) {
      // Skipping tracked ids keeps the move from replacing another task.
      if (o.kind != original.kind || tracked_.contains(o.id)) continue;
      // The start must be exactly equal, with no tolerance. The task's start is known to be set by
      // now, so two absent starts cannot count as a match.
      if (o.execution && o.execution->startedAt == original.executionStartedAt) {
        match = &o;
        break;
      }
    }
    if (!match) continue;
    const TrackedTask before = std::move(found->second);
    tracked_.erase(found);
    TrackedTask task = before;
    task.id = match->id;
    // The step above matched within one process; here the invocation may appear under another, so
    // the process is taken over as well.
    task.process = match->process;
    adoptObserved(task, *match);
    tracked_[task.id] = std::move(task);
    transition(before, "migrated", "invocation boundary");
  }
}

// An observation with no execution, or one validated too long ago or too far ahead of now, yields
// a default verdict. Otherwise the verdict carries its own copy of the execution, which may be
// adjusted without touching the observation.
TaskTracking::Verdict TaskTracking::freshVerdict(const AgentObservation& o, Instant now) {
  if (!o.execution) return {};
  const double age = now - o.execution->validatedAt;
  if (age > staleAfter || age < -futureTolerance) return {};
  AgentExecution e = *o.execution;
  // A start too far ahead of now or of its own validation is dropped while the state still counts;
  // the order of invocations must then be settled without a start.
  if (e.startedAt &&
      (*e.startedAt - now > futureTolerance || *e.startedAt - e.validatedAt > futureTolerance)) {
    e.startedAt.reset();
  }
  FreshVerdict v = FreshVerdict::none;
  switch (e.state) {
    case AgentExecutionState::running:
      v = FreshVerdict::running;
      break;
    case AgentExecutionState::waiting:
      v = FreshVerdict::waiting;
      break;
    case AgentExecutionState::idle:
      v = FreshVerdict::idle;
      break;
    case AgentExecutionState::finished:
      v = FreshVerdict::finished;
      break;
  }
  return Verdict{v, std::move(e)};
}

InvocationOrder TaskTracking::invocationOrder(const AgentExecution& e, const TrackedTask& t) const {
  // An order the kind's rules read from the receipts overrides both times and ids.
  if (auto byReceipt = rules_.of(t.kind).receiptOrder(e, t)) return *byReceipt;
  // With a start absent on either side only the ids can decide: "a" and "a" give same, "a" and "b"
  // different, and one absent id gives unknown.
  if (!t.executionStartedAt || !e.startedAt) {
    if (t.taskID && e.taskID)
      return *t.taskID == *e.taskID ? InvocationOrder::same : InvocationOrder::different;
    return InvocationOrder::unknown;
  }
  // The difference is execution minus task, so a negative one means the report is about an earlier
  // invocation.
  const double d = *e.startedAt - *t.executionStartedAt;
  if (d < -invocationTolerance) return InvocationOrder::older;
  if (d > invocationTolerance) return InvocationOrder::newer;
  // Starts within the tolerance still do not make one invocation if both ids are known and differ.
  if (t.taskID && e.taskID && *t.taskID != *e.taskID) return InvocationOrder::different;
  return InvocationOrder::same;
}

void TaskTracking::attachStart(const AgentExecution& e, TrackedTask& t) const {
  if (!e.startedAt) return;
  // The first known start stands unless the kind's rules replace it. The start and its source are
  // always set together, so the source describes the start in use.
  if (rules_.of(t.kind).replacesStart(e, t)) {
    t.executionStartedAt = e.startedAt;
    t.executionStartSource = e.startSource;
    return;
  }
  if (!t.executionStartedAt) {
    t.executionStartedAt = e.startedAt;
    t.executionStartSource = e.startSource;
  }
}

bool TaskTracking::recordedInvocation(const AgentExecution& e, const AgentObservation& o,
                                      Instant now) {
  // Without a task id the history cannot identify the invocation, so it counts as not recorded and
  // track goes on to supersede the old task.
  if (!e.taskID) return false;
  const std::string processKey = o.process.key();
  for (const auto& c : history_->entries(now)) {
    if (c.row.id == o.id && c.row.process.key() == processKey && c.row.execution &&
        c.row.execution->taskID == e.taskID) {
      return true;
    }
  }
  return false;
}

std::optional<ProcessRecord> TaskTracking::syntheticRecord(const AgentObservation& o) {
  // Lets track handle an observation whose process the scan does not have, which is otherwise
  // ignored. The next line reads the observed run unchecked, so deadTerminal may hold only where
  // there is one.
  if (!deadTerminal(o)) return std::nullopt;
  return ProcessRecord(o.process, 0, o.observed->processName.value_or(""), "", {}, o.projectPath,
                       0);
}

// The state and time logged are those of the task's last execution. The update methods log before
// keep stores the new execution, so "resumed" and "needsYou" of a known task carry the earlier
// state.
void TaskTracking::transition(const TrackedTask& t, const std::string& event,
                              const std::string& reason) {
  if (!diagnostics_) return;
  diagnostics_->record(t.id, event, std::string(toString(t.lastExecution.state)), "current", reason,
                       t.lastExecution.validatedAt);
}

void TaskTracking::suppressStale(const TrackedTask& t, const std::string& verdict, Instant at) {
  if (!diagnostics_) return;
  diagnostics_->record(t.id, "stale-suppressed", verdict, "current", "after recorded end", at);
}

void TaskTracking::rememberExpired(const TrackedTask& t) {
  // Kinds whose rules give no continuation key are not remembered; a second expiry under one key
  // replaces the first.
  if (auto key = rules_.of(t.kind).continuationKey(t)) expired_.insert_or_assign(*key, t);
}

// Retains a task whose evidence is missing (a foreign verdict or an evaluation
// gap), and lets it expire after its grace.
void TaskTracking::gapForForeignVerdict(TrackingPass& pass, TrackedTask t,
                                        const std::string& reason) {
  // The clock starts at the first gap and later gaps only compare against it, so "retained" is
  // logged once until keep clears the mark.
  if (!t.unverifiedSince) {
    transition(t, "retained", reason);
    t.unverifiedSince = pass.now;
  }
  // With a grace of 45 seconds and a first gap at 100, the task is still published at 145 and
  // expires at 146.
  if (pass.now - *t.unverifiedSince > evaluationGrace_) {
    rememberExpired(t);
    tracked_.erase(t.id);
    transition(t, "expired", "evaluation gap");
    return;
  }
  // The task came in as a copy, so the gap's start has to be written back or the grace would begin
  // anew at every pass.
  tracked_[t.id] = t;
  publish(pass, t, true);
}

void TaskTracking::publish(TrackingPass& pass, const TrackedTask& t, bool retained) {
  if (t.phase == TaskPhase::ended) return;
  // The quality is lowered on a copy of the row, so the task itself keeps the quality last
  // reported.
  AgentRow row = t.row;
  if (retained && row.execution)
    row.execution->observationQuality = ExecutionObservationQuality::lastKnown;
  (t.phase == TaskPhase::executing ? pass.running : pass.needsYou).push_back(std::move(row));
}

void TaskTracking::adoptObserved(TrackedTask& t, const AgentObservation& o) {
  // Unobserved observations change nothing here, so both re-keying steps can call this for
  // whichever match they found.
  if (!o.observed) return;
  t.observedSeq = o.observed->sequence;
  t.taskID = o.observed->runID;
  // A run that reports no start leaves the known one in place.
  if (o.execution && o.execution->startedAt) t.executionStartedAt = o.execution->startedAt;
  t.historyKey = "observed|" + o.observed->runKey;
}

// ---------------------------------------------------------------------------
// Closing and reconciling

void TaskTracking::finishTracked(const TrackedTask& t, ClosingSituation situation,
                                 const AgentExecution* execution, Instant now) {
  // The closing table supplies the reason and end time; the other overload does the recording.
  const Closing closing = closingFor(situation, execution);
  finishTracked(t, closing.reason, closing.endedAt, now);
}

// Writes the history record and the diagnostic but leaves the tracked map alone: the caller erases
// the task or stores it as ended afterwards.
void TaskTracking::finishTracked(const TrackedTask& t, AgentCompletionReason d,
                                 std::optional<Instant> x, Instant now) {
  AgentRow row = t.row;
  row.state = AgentState::inactive;
  AgentExecution e = t.lastExecution;
  // Id and start come from the task, which may have learned them from an earlier report than its
  // last execution.
  e.taskID = t.taskID;
  e.startedAt = t.executionStartedAt;
  e.startSource = t.executionStartSource;
  e.observationQuality = ExecutionObservationQuality::lastKnown;
  if (x) e.endedAt = x;
  // A process exit replaces whatever end reason the execution had. The other reasons only fill an
  // empty one, so an end reason already reported by the source is kept.
  if (d == AgentCompletionReason::processExited) {
    e.endReason = RunEndReason::processExited;
    e.endEvidence = RunEndEvidence{"os.process_identity", "absent"};
  } else if (!e.endReason) {
    switch (d) {
      case AgentCompletionReason::cancelled:
        e.endReason = RunEndReason::cancelled;
        e.endEvidence = RunEndEvidence{"source.terminal", "cancelled"};
        break;
      case AgentCompletionReason::failed:
        e.endReason = RunEndReason::failed;
        e.endEvidence = RunEndEvidence{"source.terminal", "failed"};
        break;
      default:
        e.endReason = rules_.of(t.kind).departureEndReason();
        e.endEvidence = RunEndEvidence{"monitor.departure", "without_normal_finish"};
        break;
    }
  }
  row.execution = e;
  CompletedAgentTask record;
  // The history key serves as the record's id, which is how correctEndEvidence finds the record
  // later.
  record.id = t.historyKey;
  record.row = std::move(row);
  record.endedAt = x;
  record.observedAt = now;
  record.reason = d;
  record.firstObservedAt = t.firstSeen;
  record.knownThrough = t.knownThrough;
  record.endReason = e.endReason;
  record.endEvidence = e.endEvidence;
  history_->record(record, now);
  if (diagnostics_) {
    diagnostics_->record(t.id, "finished", std::string(toString(t.lastExecution.state)), "current",
                         std::string(toString(d)), now);
  }
}

// Takes in an observed run that is first met when already finished: it is archived unless it is
// too old or already recorded, and then kept as an ended task. The observed facts are read
// unchecked, so callers test for them first.
void TaskTracking::reconcileTerminal(TrackingPass& pass, const AgentObservation& o,
                                     const AgentExecution& e, const ProcessRecord& r) {
  const ObservedRunFacts& f = *o.observed;
  const std::string k = "observed|" + f.runKey;
  if (history_->containsObservedRun(f.runKey)) return;
  AgentRow row = pass.rows.row(o, r, e, AgentState::inactive);
  // A run that ended before the history window gets no record, yet still becomes an ended task
  // below. A run with no end time is not treated as old.
  const bool stale = e.endedAt && *e.endedAt < CompletedTaskHistory::windowStart(pass.now);
  if (!stale) {
    // The older entries are fetched on first need and reused for further runs.
    if (!terminalLegacyEntries_) terminalLegacyEntries_ = history_->legacyEntries();
    const std::string processKey = o.process.key();
    const CompletedAgentTask* match = nullptr;
    for (const auto& c : *terminalLegacyEntries_) {
      if (c.row.process.key() != processKey) continue;
      // Starts are compared only if both are known, so an entry without one can still match.
      if (c.row.execution && c.row.execution->startedAt && e.startedAt &&
          std::fabs(*c.row.execution->startedAt - *e.startedAt) > legacyMatchTolerance) {
        continue;
      }
      // Either both have an end or neither has; an open entry never matches a run with an end
      // time.
      if (c.endedAt.has_value() != e.endedAt.has_value()) continue;
      if (c.endedAt && std::fabs(*c.endedAt - *e.endedAt) > legacyMatchTolerance) continue;
      match = &c;
      break;
    }
    if (row.execution) row.execution->observationQuality = ExecutionObservationQuality::lastKnown;
    if (match) {
      if (diagnostics_)
        diagnostics_->record(o.id, "stale-suppressed", "finished", "current", "already archived",
                             pass.now);
    } else {
      CompletedAgentTask record;
      record.id = k;
      record.row = row;
      record.endedAt = e.endedAt;
      record.observedAt = pass.now;
      record.reason = completionReasonNamedBy(e.waitingReason);
      record.endReason = e.endReason;
      record.endEvidence = e.endEvidence;
      history_->record(record, pass.now);
      if (diagnostics_) {
        diagnostics_->record(o.id, "finished", "finished", "current", "terminal record reconciled",
                             pass.now);
      }
    }
  }
  // Made for old and already archived runs too, so the next report of the run finds an ended task
  // instead of coming through here again.
  TrackedTask t;
  t.id = o.id;
  t.kind = o.kind;
  t.process = o.process;
  t.taskID = e.taskID;
  t.executionStartedAt = e.startedAt;
  t.phase = TaskPhase::ended;
  t.row = std::move(row);
  t.lastExecution = e;
  t.historyKey = k;
  t.firstSeen = pass.now;
  t.observedSeq = f.sequence;
  tracked_[t.id] = std::move(t);
}

void TaskTracking::correctEndEvidence(const TrackedTask& t, const AgentExecution& e, Instant now) {
  // Reason and evidence are replaced as a pair, so half a correction is ignored.
  if (!e.endReason || !e.endEvidence) return;
  const InvocationOrder order = invocationOrder(e, t);
  // An unknown order is accepted, as a finish report may lack both start and id; a report known to
  // be of another invocation must not touch this record.
  if (order != InvocationOrder::same && order != InvocationOrder::unknown) return;
  // Each entry is copied, changed and handed back to the history under the same id. The loop
  // returns right after, so it does not go on over a list that recording may have altered.
  for (auto record : history_->entries(now)) {
    if (record.id != t.historyKey) continue;
    record.endReason = e.endReason;
    record.endEvidence = e.endEvidence;
    if (record.row.execution) {
      record.row.execution->endReason = e.endReason;
      record.row.execution->endEvidence = e.endEvidence;
    }
    history_->record(record, now);
    return;
  }
}

// ---------------------------------------------------------------------------
// Tracking pass

AgentExecution TaskTracking::asTracked(const AgentExecution& e, const TrackedTask& t) {
  // State and evidence come from the report, identity and start from the task, so a report that
  // lacks them does not blank them in the row.
  AgentExecution out = e;
  out.taskID = t.taskID;
  out.startedAt = t.executionStartedAt;
  out.startSource = t.executionStartSource;
  return out;
}

// Builds the task without storing it; startTask stores a running one, and keep stores a waiting
// one.
TrackedTask TaskTracking::newTracked(TrackingPass& pass, const AgentObservation& o,
                                     const ProcessRecord& r, const AgentExecution& e,
                                     TaskPhase phase) {
  TrackedTask t;
  if (o.observed) {
    t.historyKey = "observed|" + o.observed->runKey;
  } else {
    // For id "a", process key "7:invalid", no task id and a pass at 1.2345 seconds this gives
    // "a|7:invalid|-", the rules' suffix and "|1234". The time keeps a later start with the same
    // ids apart in the history.
    t.historyKey = o.id + "|" + o.process.key() + "|" + e.taskID.value_or("-");
    t.historyKey += rules_.of(o.kind).historyKeySuffix(e);
    t.historyKey += "|" + unixMillisText(pass.now);
  }
  t.firstSeen = pass.now;
  t.id = o.id;
  t.kind = o.kind;
  t.process = o.process;
  t.taskID = e.taskID;
  t.executionStartedAt = e.startedAt;
  t.phase = phase;
  t.lastExecution = e;
  t.executionStartSource = e.startSource;
  const AgentTaskRules& rules = rules_.of(o.kind);
  // A run that comes back after its task expired can continue the old history entry.
  if (auto key = rules.continuationKey(o, e)) {
    auto it = expired_.find(*key);
    if (it != expired_.end()) {
      const TrackedTask expired = std::move(it->second);
      // The remembered task is used up even if the checks below reject it.
      expired_.erase(it);
      // Process, receipt and invocation must all agree; an unknown order is not enough to inherit
      // another task's history key.
      if (expired.process == o.process && rules.sameReceipt(expired, e) &&
          invocationOrder(e, expired) == InvocationOrder::same) {
        t.historyKey = expired.historyKey;
        t.firstSeen = expired.firstSeen;
      }
    }
  }
  t.row = pass.rows.row(
      o, r, e, phase == TaskPhase::userBlocked ? AgentState::waiting : AgentState::running);
  if (phase == TaskPhase::userBlocked) t.blockedAt = pass.now;
  if (phase == TaskPhase::executing) t.knownThrough = e.validatedAt;
  if (o.observed) t.observedSeq = o.observed->sequence;
  return t;
}

void TaskTracking::startTask(TrackingPass& pass, const AgentObservation& o, const ProcessRecord& r,
                             const AgentExecution& e, FreshVerdict v) {
  // Any verdict but running is handled as waiting, so callers pass only those two.
  if (v == FreshVerdict::running) {
    TrackedTask t = newTracked(pass, o, r, e, TaskPhase::executing);
    tracked_[t.id] = t;
    transition(t, "appeared", "running");
    pass.running.push_back(t.row);
  } else {
    // The new task already has the blocked phase, so the last argument is what makes the wait get
    // logged.
    waitingUpdate(pass, newTracked(pass, o, r, e, TaskPhase::userBlocked), o, r, e, true);
  }
}

void TaskTracking::runningUpdate(TrackingPass& pass, TrackedTask t, const AgentObservation& o,
                                 const ProcessRecord& r, const AgentExecution& e) {
  if (t.phase == TaskPhase::userBlocked) {
    t.phase = TaskPhase::executing;
    t.blockedAt.reset();
    transition(t, "resumed", "running verdict");
  }
  // The start and id are filled in before keep, which copies them from the task into the row.
  attachStart(e, t);
  if (!t.taskID) t.taskID = e.taskID;
  t.knownThrough = e.validatedAt;
  keep(pass, std::move(t), o, r, e, AgentState::running);
}

void TaskTracking::waitingUpdate(TrackingPass& pass, TrackedTask t, const AgentObservation& o,
                                 const ProcessRecord& r, const AgentExecution& e,
                                 bool justStarted) {
  if (justStarted || t.phase != TaskPhase::userBlocked) {
    transition(t, "needsYou", e.waitingReason.value_or("waiting"));
  }
  t.phase = TaskPhase::userBlocked;
  // A wait that goes on keeps its first time, while a resumed task had it cleared and starts a new
  // one.
  if (!t.blockedAt) t.blockedAt = pass.now;
  if (!t.taskID) t.taskID = e.taskID;
  attachStart(e, t);
  keep(pass, std::move(t), o, r, e, AgentState::waiting);
}

void TaskTracking::keep(TrackingPass& pass, TrackedTask t, const AgentObservation& o,
                        const ProcessRecord& r, const AgentExecution& e, AgentState state) {
  t.lastExecution = e;
  if (o.observed) t.observedSeq = o.observed->sequence;
  // Fresh evidence ends any gap, so a later gap gets its full grace again.
  t.unverifiedSince.reset();
  t.row = pass.rows.row(o, r, asTracked(e, t), state);
  (state == AgentState::waiting ? pass.needsYou : pass.running).push_back(t.row);
  // The slot is looked up by id before the move empties the task.
  TrackedTask& slot = tracked_[t.id];
  slot = std::move(t);
}

// Applies one observation: finds the process, settles whether the task changed owner, then lets
// the transition table choose the action from the verdict, the task's phase and the invocation
// order.
void TaskTracking::track(TrackingPass& pass, const AgentObservation& o) {
  std::optional<ProcessRecord> synthetic;
  const ProcessRecord* r = pass.snapshot.recordByKey(ProcessKeyText(o.process));
  if (!r) {
    synthetic = syntheticRecord(o);
    if (!synthetic) return;
    r = &*synthetic;
  }
  std::optional<TrackedTask> t;
  // This is a copy, so a branch that changes the task must store it again.
  if (auto it = tracked_.find(o.id); it != tracked_.end()) t = it->second;

  // A task reported from another process.
  if (t && ProcessKeyText(t->process).view() != ProcessKeyText(o.process).view()) {
    const bool executionFinished =
        o.execution && o.execution->state == AgentExecutionState::finished;
    // An observed run changes owner only on a newer sequence, from a living process or with its
    // finish. A task without a sequence counts as -1, so 0 is enough; a task at 4 accepts 5 but
    // not another 4.
    if (o.observed && o.observed->sequence > t->observedSeq.value_or(-1) &&
        (pass.stillLive(o.process) || executionFinished)) {
      t->process = o.process;
      t->observedSeq = o.observed->sequence;
      tracked_[t->id] = *t;
      transition(*t, "migrated", "owner handoff");
    } else if (t->observedSeq) {
      // An observed task is not given up over one conflicting report; it is retained until the
      // evaluation grace runs out.
      gapForForeignVerdict(pass, *t, "foreign invocation");
      return;
    } else {
      // An unobserved task belongs to its process, so it is closed and forgotten, and the
      // observation continues as if nothing had been tracked.
      if (t->phase != TaskPhase::ended) {
        finishTracked(*t,
                      pass.stillLive(t->process) ? ClosingSituation::movedProcessLive
                                                 : ClosingSituation::movedProcessGone,
                      nullptr, pass.now);
      }
      tracked_.erase(t->id);
      t.reset();
    }
  }

  const Verdict verdict = freshVerdict(o, pass.now);
  const FreshVerdict v = verdict.verdict;
  const TaskColumn column = columnOf(t ? std::optional<TaskPhase>(t->phase) : std::nullopt);
  const InvocationOrder order =
      (t && verdict.execution) ? invocationOrder(*verdict.execution, *t) : InvocationOrder::unknown;
  // The branches read the task and the execution unchecked, so the table must choose an action
  // that needs them only when they exist.
  const TransitionAction action = transitionFor(v, column, order);
  const AgentExecution* e = verdict.execution ? &*verdict.execution : nullptr;
  const std::string verdictText(toString(v));
  const std::string supersedeReason =
      v == FreshVerdict::waiting ? "new wait after end" : "new invocation after end";

  switch (action) {
    case TransitionAction::nothing:
      return;
    case TransitionAction::start:
      startTask(pass, o, *r, *e, v);
      return;
    case TransitionAction::update:
      if (v == FreshVerdict::running) {
        runningUpdate(pass, std::move(*t), o, *r, *e);
      } else {
        waitingUpdate(pass, std::move(*t), o, *r, *e, false);
      }
      return;
    case TransitionAction::finishThenStart:
      // The old task is recorded and erased before the new one starts, because both use the same
      // id.
      finishTracked(*t, ClosingSituation::newerInvocation, e, pass.now);
      tracked_.erase(t->id);
      startTask(pass, o, *r, *e, v);
      return;
    case TransitionAction::finishAndKeepEnded:
      finishTracked(*t, ClosingSituation::newerInvocation, e, pass.now);
      // The newer invocation is not started; the old task stays as the ended marker.
      t->phase = TaskPhase::ended;
      tracked_[o.id] = *t;
      return;
    case TransitionAction::foreignGap:
      gapForForeignVerdict(pass, *t, "foreign invocation");
      return;
    case TransitionAction::suppress:
      suppressStale(*t, verdictText, e->validatedAt);
      return;
    case TransitionAction::suppressOrSupersede:
      // Only an invocation found in the history is held back as a late report; otherwise the case
      // below replaces the ended task.
      if (recordedInvocation(*e, o, pass.now)) {
        suppressStale(*t, verdictText, e->validatedAt);
        return;
      }
      [[fallthrough]];
    case TransitionAction::supersedeThenStart:
      // Superseding is logged but writes no history record.
      transition(*t, "superseded", supersedeReason);
      tracked_.erase(t->id);
      startTask(pass, o, *r, *e, v);
      return;
    case TransitionAction::idleEnd: {
      TrackedTask task = *t;
      const AgentTaskRules& rules = rules_.of(o.kind);
      // The rules decide whether the idle report is stored as it came, also filling gaps in the
      // task, or only its state is taken under the task's own id and start.
      const bool fill = rules.idleEndTakesExecution(*e);
      if (fill) {
        if (!task.taskID) task.taskID = e->taskID;
        if (!task.executionStartedAt) task.executionStartedAt = e->startedAt;
        task.lastExecution = *e;
      } else {
        task.lastExecution = asTracked(*e, task);
      }
      finishTracked(task, rules.idleClosing(*e), e, pass.now);
      task.phase = TaskPhase::ended;
      tracked_[task.id] = task;
      return;
    }
    case TransitionAction::finishedEnd: {
      TrackedTask task = *t;
      // Gaps are filled before asTracked, which overwrites the report's id and start with the
      // task's; the other way round the new values would be lost from the execution.
      if (!task.taskID) task.taskID = e->taskID;
      if (!task.executionStartedAt) task.executionStartedAt = e->startedAt;
      task.lastExecution = asTracked(*e, task);
      if (o.observed) task.observedSeq = o.observed->sequence;
      // Final usage, title and project go into the row before finishTracked copies it into the
      // history.
      if (o.observed) {
        task.row.observed = o.observed;
        if (o.usage) task.row.usage = o.usage;
        if (o.title) task.row.title = o.title;
      }
      if (o.projectPath && o.projectPath != task.row.projectPath) {
        task.row.projectPath = o.projectPath;
        task.row.projectName = AgentRows::projectName(o.projectPath, task.row.projectName);
      }
      finishTracked(task, ClosingSituation::finishedSameInvocation, e, pass.now);
      task.phase = TaskPhase::ended;
      tracked_[task.id] = task;
      return;
    }
    case TransitionAction::correctThenSuppress:
      // A finish repeated after the end may bring better evidence for the archived record, but it
      // does not reopen the task.
      correctEndEvidence(*t, *e, pass.now);
      suppressStale(*t, verdictText, e->validatedAt);
      return;
    case TransitionAction::reconcileOrIgnore:
      // An unobserved finish of an untracked task leaves no record, only a diagnostic.
      if (o.observed) {
        reconcileTerminal(pass, o, *e, *r);
      } else if (diagnostics_) {
        diagnostics_->record(o.id, "ignored-finish", "finished", "-", "untracked task", pass.now);
      }
      return;
    case TransitionAction::evaluationGap: {
      gapForForeignVerdict(pass, *t, "evaluation gap");
      return;
    }
  }
}

// Deals with tasks whose id was not placed in this pass. Those with an unverifiable association
// are dropped, ended ones stay, and the rest are shown with their last known state until a grace
// runs out.
void TaskTracking::sweepAbsent(TrackingPass& pass) {
  // Each step changes or removes only the task it visits, so the map is
  // walked in place.
  for (auto it = tracked_.begin(); it != tracked_.end();) {
    const std::string& key = it->first;
    TrackedTask& t = it->second;
    if (pass.fold.placedIDs.contains(key)) {
      ++it;
      continue;
    }
    if (pass.fold.unplacedIDs.contains(key)) {
      // The task is moved out first because erasing invalidates both references, and the
      // diagnostic still needs it.
      const TrackedTask original = std::move(t);
      it = tracked_.erase(it);
      transition(original, "dropped", "association unverifiable");
      continue;
    }
    if (t.phase == TaskPhase::ended) {
      ++it;
      continue;
    }
    // An observed run depends on the observed coverage, any other task on whether its kind's
    // source was available.
    const bool degraded = t.observedSeq ? pass.fold.observedCoverageDegraded
                                        : pass.fold.unavailableKinds.contains(t.kind);
    const std::string reason = degraded ? "source degraded" : "observation lost";
    // With graces of 45 and 15 seconds, a task lost at 100 is kept through 115, or through 145
    // while its source is degraded.
    const double grace = degraded ? evaluationGrace_ : absenceGrace_;
    if (!t.unverifiedSince) {
      transition(t, "retained", reason);
      t.unverifiedSince = pass.now;
    }
    // The gap keeps its first time when the cause changes: after 30 degraded seconds, a source
    // that returns without the task makes it expire at once, as 30 exceeds 15.
    if (pass.now - *t.unverifiedSince > grace) {
      // Remembered before the move empties the task. Expiry writes no history record, so a
      // returning run can still take up the old key.
      rememberExpired(t);
      const TrackedTask expired = std::move(t);
      it = tracked_.erase(it);
      transition(expired, "expired", reason);
      continue;
    }
    publish(pass, t, true);
    ++it;
  }
}

}  // namespace oskel::engine
