/*
 * Turns one scan of the record store into agent observations. The store refreshes its table of
 * runs first, borrowing the owner test for its clean-up; the source then forgets remembered owners
 * whose runs have left that table and walks the rest in key order. Owner identities and names
 * noted while a process is alive serve later scans, where a finished run may have outlived its
 * owner. The store's scan must therefore come before the pruning, and the pruning before the walk.
 */
#include "engine/sources/observed/observed_run_source.h"

#include <algorithm>
#include <cstdlib>

#include "engine/core/access/observed_runs_location.h"

namespace oskel::engine {
namespace {

using Record = ObservedRunRecord;

bool startAgrees(base::Instant processStart, base::Instant ownerStartedAt) {
  const double d = processStart - ownerStartedAt;
  return d >= -0.001 && d < 1.001;
}

}  // namespace

ObservedRunSource::ObservedRunSource(ObservedRunStore& store, std::optional<std::string> directory,
                                     bool cleanupEnabled)
    : store_(store), directoryOverride_(std::move(directory)), cleanupEnabled_(cleanupEnabled) {}

std::string ObservedRunSource::defaultDirectory(const std::string& homeDirectory) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return ObservedRunsLocation::directoryIn(xdg);
  return ObservedRunsLocation::directoryIn(homeDirectory + "/.cache");
}

// The first start time the record offers decides alone. A mismatch there, as when the PID now
// belongs to a later process, is not rescued by the weaker tests below it.
bool ObservedRunSource::ownerIsAlive(const Record& r, const ScanContext& context) const {
  const ProcessRecord* p = context.processForPID(r.ownerPID);
  if (p == nullptr) return false;
  const base::Instant start = p->identity().startTime;
  if (r.ownerStartedAt) return startAgrees(start, *r.ownerStartedAt);
  // Only a lower bound: for a process started at 100, a producer start of 98.1 passes and 97.9
  // fails.
  if (r.producerStartedAt) return *r.producerStartedAt >= start - 2;
  const double age = context.now - r.observedAt;
  // Without any start time the record must be younger than the process and at most 30 s old, or
  // less if evidenceFreshness is smaller. A record dated in the future has a negative age and
  // proves nothing.
  return r.observedAt > start && age >= 0 && age <= std::min(evidenceFreshness, 30.0);
}

// The remembered identity counts only if PID and recorded start still fit, since a newer record
// under the same key may name another owner. Otherwise the record's own times are used, with Unix
// time 0 standing for an unknown start.
ProcessIdentity ObservedRunSource::deadIdentity(const std::string& key, const Record& r) const {
  const auto known = liveIdentityByRun_.find(key);
  if (known != liveIdentityByRun_.end() && known->second.pid == r.ownerPID &&
      (!r.ownerStartedAt || startAgrees(known->second.startTime, *r.ownerStartedAt))) {
    return known->second;
  }
  return ProcessIdentity{
      r.ownerPID,
      r.ownerStartedAt.value_or(r.producerStartedAt.value_or(base::Instant::fromUnixSeconds(0)))};
}

SourceSnapshot ObservedRunSource::scan(const ScanContext& context) {
  const std::string directory =
      directoryOverride_.value_or(defaultDirectory(context.homeDirectory));
  const ObservedRunStore::Scan scanned =
      store_.scan(directory, context.now, cleanupEnabled_,
                  [&](const Record& r) { return !ownerIsAlive(r, context); });
  std::erase_if(liveIdentityByRun_,
                [&](const auto& item) { return !scanned.records.contains(item.first); });
  std::erase_if(liveNameByRun_,
                [&](const auto& item) { return !scanned.records.contains(item.first); });

  SourceSnapshot out;
  out.kind = AgentKind::pipeline;
  out.observedCoverage = true;
  for (const auto& [key, entry] : scanned.records) {  // in run-key order
    const Record& r = entry.record;
    if (r.source == Record::Source::devin) continue;
    const ProcessRecord* owner = context.processForPID(r.ownerPID);
    const bool alive = ownerIsAlive(r, context);
    // Done for finished runs too, so the owner is noted before it exits. A true result also means
    // owner is not null, as the test looked up the same PID in the same context.
    if (alive) {
      liveIdentityByRun_.insert_or_assign(key, owner->identity());
      if (!owner->name().empty()) liveNameByRun_.insert_or_assign(key, owner->name());
    }

    ObservedRunFacts facts;
    facts.runKey = key;
    facts.runID = r.runID;
    facts.sourceRoot = r.sourceRoot;
    facts.sessionID = r.sessionID;
    facts.parentRunID = r.parentRunID;
    facts.sequence = r.sequence;
    facts.observedAt = r.observedAt;
    facts.model = r.model;
    facts.usage = r.usage;
    facts.usageComplete = r.usageComplete;
    facts.lastEventAt = r.lastEventAt;
    facts.operation = r.activity;
    facts.activityAt = r.activityAt;
    if (const auto name = liveNameByRun_.find(key); name != liveNameByRun_.end())
      facts.processName = name->second;

    const bool finished = r.phase == Record::Phase::finished;
    // An unfinished run without a proven owner is not shown at all.
    if (!finished && !alive) continue;
    const ProcessIdentity identity = alive ? owner->identity() : deadIdentity(key, r);

    AgentObservation o;
    o.kind = Record::kind(r.source);
    o.id = ObservedRunKey::rowID(o.kind, r.sourceRoot, r.runID);
    o.process = identity;
    o.projectPath = r.projectPath;
    o.title = r.title;
    o.startedAt = r.startedAt.value_or(identity.startTime);
    // A finished run whose start is unknown and whose owner left no start
    // time would otherwise begin in 1970; its observation time is the
    // earliest moment the record itself vouches for.
    if (!r.startedAt && identity.startTime == base::Instant::fromUnixSeconds(0))
      o.startedAt = r.observedAt;
    o.lastActivityAt = r.lastEventAt;
    o.waitingForInput = !finished && r.phase == Record::Phase::waiting &&
                        (r.waitingReason == Record::WaitingReason::approval ||
                         r.waitingReason == Record::WaitingReason::input);
    if (r.usage) o.usage = TokenUsage{r.usage->total, r.usage->output, std::nullopt};
    o.observed = facts;

    AgentExecution e;
    e.taskID = r.runID;
    e.startedAt = r.startedAt;
    e.title = r.title;
    e.validatedAt = context.now;
    if (finished) {
      e.state = AgentExecutionState::finished;
      e.endedAt = r.endedAt.value_or(r.observedAt);
      if (!alive) e.observationQuality = ExecutionObservationQuality::lastKnown;
      if (r.outcome) {
        const std::string outcome(toString(*r.outcome));
        e.waitingReason = outcome;
        e.endReason = parseRunEndReason(outcome);
        e.endEvidence = RunEndEvidence{"observed.outcome", outcome};
      }
      // A live run with evidence older than evidenceFreshness, or whose file has gone, is still
      // listed but carries no execution.
      o.execution = e;
    } else if (context.now - r.observedAt <= evidenceFreshness && entry.filePresent) {
      e.state = r.phase == Record::Phase::waiting ? AgentExecutionState::waiting
                                                  : AgentExecutionState::running;
      if (r.activity) e.activity = activityOf(*r.activity);
      if (r.waitingReason) e.waitingReason = std::string(toString(*r.waitingReason));
      o.execution = e;
    }
    out.observations.push_back(std::move(o));
  }

  out.unavailableReason = scanned.reasons();
  return out;
}

}  // namespace oskel::engine
