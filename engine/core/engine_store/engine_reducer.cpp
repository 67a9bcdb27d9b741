/*
 * This reducer turns service outputs into fleet snapshots and returns a null pointer when nothing
 * worth publishing has changed. Outputs enter through ingest, and advance replays the kept input
 * at a later time; both run reduce. That step compares the input with stored signatures, then
 * either leaves the snapshot alone or derives live and completed figures, rates and the fleet
 * model, which compose turns into the next snapshot. Rate samples, retained completion figures and
 * finished run ids live on between calls, so the order of steps inside reduce matters. A deadline
 * forces a new derivation when time alone would change the result.
 */
#include "engine/core/engine_store/engine_reducer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <unordered_map>

#include "base/clock_text.h"
#include "engine/core/monitor/completion_figure_boundary.h"
#include "engine/core/store/engine_panel_arbitration.h"
#include "engine/core/store/fleet_adapter.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

namespace {

// Seconds: rates look back five minutes, need samples that span at least thirty seconds, and a
// token snapshot counts as fresh for fifteen.
constexpr double kRateWindow = 300;
constexpr double kRateMinSpan = 30;
constexpr double kTokenFreshness = 15;
// The two prefixes keep live figures, keyed by binding key, apart from completed ones, keyed by
// task id, inside one map.
const std::string kLive = "live:";
const std::string kDone = "done:";

bool isRunning(const AgentRow& row) {
  return row.kind != AgentKind::unknown && row.execution &&
         row.execution->state == AgentExecutionState::running;
}

// A last-known row carries an old observation. Its validation time is therefore treated as
// content, and it adds no new reading to the rates.
bool isLastKnown(const AgentRow& row) {
  return row.execution &&
         row.execution->observationQuality == ExecutionObservationQuality::lastKnown;
}

// Times that move on every scan are blanked so that only content counts.
void blank(AgentRow& row) {
  // The time of a last-known row is kept, so a change to it counts as a changed panel.
  if (row.execution && !isLastKnown(row)) row.execution->validatedAt = kDistantPast;
  if (row.details) row.details->collectedAt = kDistantPast;
}

// Calls `visit` with each row of the panel, in one fixed order.
template <class Panel, class Visit>
void forEachRow(Panel& panel, Visit visit) {
  // Callers pair the rows of two panels by position in this order, so both panels must have the
  // same shape before they are walked together.
  for (auto& row : panel.rows) visit(row);
  if (panel.needsYou) {
    for (auto& row : *panel.needsYou) visit(row);
  }
  if (panel.finishedToday) {
    for (auto& task : *panel.finishedToday) visit(task.row);
  }
}

std::size_t rowCount(const PanelSnapshot& panel) {
  return panel.rows.size() + (panel.needsYou ? panel.needsYou->size() : 0) +
         (panel.finishedToday ? panel.finishedToday->size() : 0);
}

// Whether `panel` blanked would equal `signature` (a blanked panel), without
// the copy blanking takes: the signature lends itself the panel's moving
// times for one comparison and gets its blanks back after it.
bool matchesSignature(PanelSnapshot& signature, const PanelSnapshot& panel) {
  // These checks make pairing by position valid. Equal totals, equal main rows and equal needsYou
  // sizes also force equal finishedToday sizes: with 5 rows in all, 2 main and 1 waiting leave 2
  // finished on both sides.
  if (rowCount(signature) != rowCount(panel) || signature.rows.size() != panel.rows.size() ||
      signature.needsYou.has_value() != panel.needsYou.has_value() ||
      signature.finishedToday.has_value() != panel.finishedToday.has_value()) {
    return false;
  }
  if (signature.needsYou && signature.needsYou->size() != panel.needsYou->size()) return false;
  std::vector<const AgentRow*> rows;
  rows.reserve(rowCount(panel));
  forEachRow(panel, [&](const AgentRow& row) { rows.push_back(&row); });
  // First: every time that blanking would move is blank in the signature.
  std::size_t i = 0;
  // The walk below also proves that the signature has an execution or details wherever the panel
  // does, which lend relies on when it dereferences them. It further ensures that each time about
  // to be overwritten was blank, since restoring writes a blank and would destroy a real time.
  bool blanksHold = true;
  forEachRow(signature, [&](const AgentRow& kept) {
    const AgentRow& row = *rows[i++];
    if (row.execution && !isLastKnown(row) &&
        (!kept.execution || kept.execution->validatedAt != kDistantPast))
      blanksHold = false;
    if (row.details && (!kept.details || kept.details->collectedAt != kDistantPast))
      blanksHold = false;
  });
  if (!blanksHold || signature.capturedAt != kDistantPast) return false;
  // Both passes choose the fields by the panel's rows, which do not change, so restoring touches
  // exactly the fields that were lent.
  auto lend = [&](bool restore) {
    std::size_t at = 0;
    forEachRow(signature, [&](AgentRow& kept) {
      const AgentRow& row = *rows[at++];
      if (row.execution && !isLastKnown(row))
        kept.execution->validatedAt = restore ? kDistantPast : row.execution->validatedAt;
      if (row.details)
        kept.details->collectedAt = restore ? kDistantPast : row.details->collectedAt;
    });
    signature.capturedAt = restore ? kDistantPast : panel.capturedAt;
  };
  lend(false);
  const bool same = signature == panel;
  // The blanks must be back before returning, because the signature stays in use for later ticks.
  lend(true);
  return same;
}

// Gives `kept` the sequence and the times of `output` that move on every
// scan; the two must agree in everything else.
void takeMovingTimes(EngineServiceOutput& kept, const EngineServiceOutput& output) {
  // The stored input keeps its large content and takes over just these values, so it ends up equal
  // to the new output.
  kept.sequence = output.sequence;
  kept.panel.capturedAt = output.panel.capturedAt;
  std::vector<const AgentRow*> rows;
  rows.reserve(rowCount(output.panel));
  forEachRow(output.panel, [&](const AgentRow& row) { rows.push_back(&row); });
  std::size_t i = 0;
  forEachRow(kept.panel, [&](AgentRow& row) {
    const AgentRow& from = *rows[i++];
    if (row.execution && from.execution) row.execution->validatedAt = from.execution->validatedAt;
    if (row.details && from.details) row.details->collectedAt = from.details->collectedAt;
  });
  if (kept.tokens && output.tokens) {
    // Capture times may differ here even though the signatures match, because the token signature
    // records freshness and not the time itself.
    for (std::size_t t = 0; t < kept.tokens->size() && t < output.tokens->size(); ++t)
      (*kept.tokens)[t].capturedAt = (*output.tokens)[t].capturedAt;
  }
  assert(kept.panel == output.panel && kept.tokens == output.tokens);
}

// This has to blank the same times that matchesSignature lends. If the two drift apart, an
// unchanged panel looks changed on each tick, or a real change goes unseen.
PanelSnapshot panelSignature(const PanelSnapshot& panel) {
  PanelSnapshot s = panel;
  s.capturedAt = kDistantPast;
  for (auto& row : s.rows) blank(row);
  if (s.needsYou) {
    for (auto& row : *s.needsYou) blank(row);
  }
  if (s.finishedToday) {
    for (auto& task : *s.finishedToday) blank(task.row);
  }
  return s;
}

// Only a snapshot's freshness enters the signature, not its capture time.
std::optional<std::vector<TokenRecordSnapshot>> tokenSignature(const TokenSnapshots& tokens,
                                                               Instant now) {
  if (!tokens) return std::nullopt;
  std::vector<TokenRecordSnapshot> s = *tokens;
  for (auto& snapshot : s) {
    // Freshness is folded into two marker values. With now at 100, a capture at 85 is still fresh
    // and becomes the distant future, while one at 84 becomes the distant past. The signature thus
    // changes once, when a snapshot goes stale.
    snapshot.capturedAt =
        snapshot.capturedAt >= now - kTokenFreshness ? kDistantFuture : kDistantPast;
  }
  return s;
}

std::optional<Instant> taskEnd(const CompletedAgentTask& task) {
  // The task's own end wins over the end stored with its row's execution. Both may be missing.
  if (task.endedAt) return task.endedAt;
  if (task.row.execution) return task.row.execution->endedAt;
  return std::nullopt;
}

// Two completions of one run with one end share a key across derivations.
std::string completionKey(const CompletedAgentTask& task) {
  // A completion without any end gets "-" in place of the time, so such completions of one binding
  // share a key.
  auto end = taskEnd(task);
  return EnginePanelArbitration::bindingKey(task.row) + "|" +
         (end ? base::clockText(*end) : std::string("-"));
}

}  // namespace

RunEndReason EngineFinishedFact::displayEndReason() const {
  // Without evidence the stored end reason is ignored, and a process exit is the one thing still
  // reported. With evidence but no reason the answer is unknown.
  if (endEvidence) return endReason.value_or(RunEndReason::unknown);
  return reason == AgentCompletionReason::processExited ? RunEndReason::processExited
                                                        : RunEndReason::unknown;
}

// historyID is not written here, so it does not travel with the JSON form.
Json toJson(const EngineFinishedFact& v) {
  return JsonObjectWriter()
      .field("runID", v.runID)
      .field("projectID", v.projectID)
      .optional("sessionID", v.sessionID)
      .field("reason", v.reason)
      .optional("startedAt", v.startedAt)
      .optional("endedAt", v.endedAt)
      .field("observedAt", v.observedAt)
      .optional("durationSeconds", v.durationSeconds)
      .optional("endReason", v.endReason)
      .optional("endEvidence", v.endEvidence)
      .take();
}

void fromJson(const Json& j, EngineFinishedFact& out) {
  JsonObjectReader r(j, "a finished-run fact");
  // Resetting first means that an optional field absent from the JSON cannot keep a value from an
  // earlier use of the object.
  out = EngineFinishedFact{};
  r.required("runID", out.runID);
  r.required("projectID", out.projectID);
  r.optional("sessionID", out.sessionID);
  r.required("reason", out.reason);
  r.optional("startedAt", out.startedAt);
  r.optional("endedAt", out.endedAt);
  r.required("observedAt", out.observedAt);
  r.optional("durationSeconds", out.durationSeconds);
  r.optional("endReason", out.endReason);
  r.optional("endEvidence", out.endEvidence);
}

EngineReducer::EngineReducer(ProjectIdentityEnvironment environment,
                             std::shared_ptr<const FleetCalendar> calendar, bool helpersEnabled)
    : environment_(std::move(environment)), calendar_(std::move(calendar)) {
  // An empty helperFacts_ means the feature is off, and the other methods test for that before
  // using it.
  if (helpersEnabled) helperFacts_.emplace();
}

std::vector<EngineHelpersStartedFact> EngineReducer::recentHelpersStarted() const {
  return helperFacts_ ? helperFacts_->recent() : std::vector<EngineHelpersStartedFact>{};
}

// Sequences must strictly increase: after 7, another 7 or a 6 is dropped before it touches any
// state. The returned pointer refers to the reducer's own snapshot, whose content the next
// derivation replaces.
const FleetSnapshot* EngineReducer::ingest(const EngineServiceOutput& output) {
  if (lastSequence_ && *lastSequence_ >= output.sequence) return nullptr;
  lastSequence_ = output.sequence;
  return reduce(output, true);
}

const FleetSnapshot* EngineReducer::advance(Instant to) {
  // Before the first ingest there is nothing to replay.
  if (!input_) return nullptr;
  // The copy keeps the argument separate from input_, which reduce overwrites while it is still
  // reading its argument. lastSequence_ stays untouched, so the next service output is judged
  // against the last real one.
  EngineServiceOutput copy = *input_;
  copy.panel.capturedAt = to;
  return reduce(copy, false);
}

void EngineReducer::setReportingTimeZone(std::shared_ptr<const FleetCalendar> calendar) {
  // Nothing is derived here. The next reduce sees a different time zone id, or a different day
  // start, and then skips its early exit. The calendar must not be null, because reduce
  // dereferences it.
  calendar_ = std::move(calendar);
}

// The steps are: check the clock, compare signatures, try the early exit, derive figures, sample
// rates, compose, and set the next deadline. serviceTick tells real scans from replays, which
// matters for the clock check alone.
const FleetSnapshot* EngineReducer::reduce(const EngineServiceOutput& output, bool serviceTick) {
  const PanelSnapshot& panel = output.panel;
  const Instant now = panel.capturedAt;

  // Clock: when it went back, samples taken on the old time line are void.
  const auto& reference = serviceTick ? lastServiceTime_ : lastTime_;
  const bool clockWentBack = reference && now < *reference;
  if (clockWentBack) {
    compatibilityRates_ = {};
    outputRates_ = {};
    outputFigures_.clear();
    // Set on a replay as well, so that the next scan is measured on the new time line.
    lastServiceTime_ = now;
  } else if (serviceTick) {
    lastServiceTime_ = now;
  }
  lastTime_ = now;

  // The cheap change check.
  const bool samePanel = signature_ && matchesSignature(*signature_, panel);
  auto tokens = tokenSignature(output.tokens, now);
  const bool sameInput = samePanel && tokenSignature_ == tokens &&
                         pathSignature_ == output.pathFacts &&
                         registrySignature_ == output.registry;
  // The kept input matches every signature, so an input that matches them
  // too differs from it only in its moving times: those are taken over
  // instead of copying the whole output.
  if (sameInput && input_) {
    takeMovingTimes(*input_, output);
  } else {
    input_ = output;
  }
  const Instant newDay = calendar_->dayInterval(now).start;
  // Once the deadline has passed, even an identical input is derived again, because ageing alone
  // may have changed the result.
  const bool deadlineReached = nextDeadline_ && now >= *nextDeadline_;
  bool ratesOnly = false;
  if (sameInput && day_ == newDay && timeZoneID_ && calendar_->timeZoneID() == *timeZoneID_ &&
      !deadlineReached && !clockWentBack && snapshot_) {
    // The rates are compared in place: refreshing them on a copy of the
    // snapshot's figures would cost a copy of every figure on every tick.
    static const FigureMap kNoFigures;
    const FigureMap& previous = snapshot_->legacyPanel && snapshot_->legacyPanel->figures
                                    ? *snapshot_->legacyPanel->figures
                                    : kNoFigures;
    // Sampling comes before the comparison because the rates depend on the newest samples. The
    // figures of the previous snapshot are still valid here, since the input they came from has
    // not changed.
    recordCompatibilitySamples(previous, panel, now, true);
    if (compatibilityRatesHold(previous, now)) {
      // The deadline is renewed although nothing is published: the capture times have moved on,
      // and with them the moment at which tokens go stale.
      scheduleDeadline(output, now);
      return nullptr;
    }
    // A rate moved, so a full derivation follows. The flag stops it from sampling the same tick
    // twice.
    ratesOnly = true;
  }

  // Full derivation.
  if (!samePanel) signature_ = panelSignature(panel);
  tokenSignature_ = std::move(tokens);
  pathSignature_ = output.pathFacts;
  registrySignature_ = output.registry;
  day_ = newDay;
  timeZoneID_ = calendar_->timeZoneID();
  ++derivationCount_;

  std::optional<EnginePanelArbitration::TokenIndex> index;
  if (output.tokens) index.emplace(*output.tokens, now);
  // With no token data the pointer is null, and the figures come from the row alone.
  const EnginePanelArbitration::TokenIndex* indexPtr = index ? &*index : nullptr;

  // Live figures.
  FigureMap figures;
  for (const auto& row : panel.rows) {
    if (!isRunning(row)) continue;
    figures[kLive + EnginePanelArbitration::bindingKey(row)] =
        EnginePanelArbitration::figures(row, indexPtr, std::nullopt);
  }

  // Completion figures, bounded by the newest completed tasks.
  {
    // The boundary sees the rows of all three sections, before unknown kinds are removed and the
    // window is cut.
    std::vector<AgentRow> boundaryRows = panel.rows;
    if (panel.needsYou)
      boundaryRows.insert(boundaryRows.end(), panel.needsYou->begin(), panel.needsYou->end());
    if (panel.finishedToday) {
      for (const auto& task : *panel.finishedToday) boundaryRows.push_back(task.row);
    }
    CompletionFigureBoundary boundary(boundaryRows, false);

    std::vector<const CompletedAgentTask*> completed;
    if (panel.finishedToday) {
      for (const auto& task : *panel.finishedToday) {
        if (task.row.kind != AgentKind::unknown) completed.push_back(&task);
      }
    }
    std::stable_sort(completed.begin(), completed.end(),
                     [](const CompletedAgentTask* a, const CompletedAgentTask* b) {
                       // Newest first, with the observation time standing in for a missing end.
                       // Equal times fall back to the id, so which tasks survive the cut does not
                       // depend on input order.
                       Instant ea = a->endedAt.value_or(a->observedAt);
                       Instant eb = b->endedAt.value_or(b->observedAt);
                       if (ea != eb) return ea > eb;
                       return a->id < b->id;
                     });
    if (completed.size() > completionWindow) completed.resize(completionWindow);

    std::set<std::string> rowsMet;
    std::set<std::string> keysMet;
    for (const CompletedAgentTask* task : completed) {
      // Several completions can carry the same row id. Since the list runs newest first, just the
      // newest one may use that row's current figures.
      const bool firstOfRow = rowsMet.insert(task->row.id).second;
      std::string key = completionKey(*task);
      // Freezing is sticky: once a key is frozen it stays so until its completion leaves the
      // window, even if the boundary no longer says so.
      const bool frozen = boundary.isFrozen(*task) || frozenCompletions_.contains(key);
      if (frozen) frozenCompletions_.insert(key);

      EngineRowFigures fresh;
      if (firstOfRow && !frozen) {
        fresh = EnginePanelArbitration::figures(task->row, indexPtr, std::nullopt);
      } else {
        // Tokens and model are removed, and no index is passed, so figures that belong to a later
        // run of the same row cannot be credited to this completion.
        AgentRow stripped = task->row;
        if (stripped.details) {
          stripped.details->tokens.reset();
          stripped.details->modelID.reset();
        }
        // An older completion loses the usage too. A frozen one that is the newest of its row
        // keeps it.
        if (!firstOfRow) stripped.usage.reset();
        fresh = EnginePanelArbitration::figures(stripped, nullptr, std::nullopt);
      }
      keysMet.insert(key);

      EngineRowFigures result;
      auto kept = retained_.find(key);
      // A fresh value that can be shown replaces the retained one. Otherwise the retained totals
      // are laid over the fresh figures, so a completion that once showed a number does not lose
      // it when its source disappears.
      if (!frozen && fresh.displayValue(task->row.kind)) {
        retained_[key] = fresh;
        result = std::move(fresh);
      } else if (kept != retained_.end()) {
        const EngineRowFigures& r = kept->second;
        result = std::move(fresh);
        result.tokens = r.tokens;
        result.output = r.output;
        result.total = r.total;
        result.qualified = r.qualified;
        // An unfrozen completion may still gain a newer model name; a frozen one keeps the
        // retained name.
        if (frozen || !result.modelText) {
          result.modelRaw = r.modelRaw;
          result.modelText = r.modelText;
        }
        if (frozen || result.modelBreakdown.empty()) result.modelBreakdown = r.modelBreakdown;
      } else {
        // Nothing was retained yet. Storing a frozen result fixes it from here on, and a model
        // name alone is worth keeping for later ticks.
        if (frozen || fresh.modelText) retained_[key] = fresh;
        result = std::move(fresh);
      }
      figures[kDone + task->id] = std::move(result);
    }
    // Both tables shrink to the keys of this tick's window, which bounds their size by
    // completionWindow. A completion that returns later starts without retained figures.
    std::erase_if(retained_, [&](const auto& entry) { return !keysMet.contains(entry.first); });
    std::erase_if(frozenCompletions_,
                  [&](const std::string& key) { return !keysMet.contains(key); });
  }

  // Compatibility rates: already sampled this tick on the rates-only path.
  if (!ratesOnly) recordCompatibilitySamples(figures, panel, now, samePanel);
  // Rates are applied after sampling so that they include this tick.
  applyCompatibilityRates(figures, now);

  // Output samples, each at the time its output was produced.
  {
    std::set<std::string> alive;
    std::set<std::string> suspended;
    // Readings are grouped by time in an ordered map, so they reach the store oldest first even
    // when rows report different event times.
    std::map<Instant, std::vector<EngineRateSampleStore::Reading>> pending;
    for (const auto& row : panel.rows) {
      if (!isRunning(row)) continue;
      std::string key = EnginePanelArbitration::bindingKey(row);
      alive.insert(key);
      // The key was already added to alive, so the row counts as present while giving no new
      // reading.
      if (isLastKnown(row)) continue;
      auto live = figures.find(kLive + key);
      if (live == figures.end() || !live->second.output || *live->second.output < 0) continue;
      const std::int64_t output = *live->second.output;
      auto last = outputFigures_.find(key);
      // An unchanged count is not sampled again. Counts of 500, 500 and 620 give two samples, each
      // placed at the time of its own event.
      if (last != outputFigures_.end() && last->second == output) continue;
      outputFigures_[key] = output;
      // The row's last event, never later than now.
      const Instant sampleAt = [&] {
        // The first source that has a time wins: the observed event, then the details, then the
        // claimed token record, then now. Capping at now keeps a source clock that runs ahead from
        // placing a sample in the future.
        if (row.observed && row.observed->lastEventAt)
          return std::min(*row.observed->lastEventAt, now);
        if (row.details && row.details->sourceUpdatedAt)
          return std::min(*row.details->sourceUpdatedAt, now);
        if (indexPtr)
          if (auto record = EnginePanelArbitration::claimedModelRecord(row, *indexPtr);
              record && record->lastEventAt)
            return std::min(*record->lastEventAt, now);
        return now;
      }();
      const auto* stored = outputRates_.samples(key);
      // A reading older than the newest stored sample is dropped, so the times of one key do not
      // run backwards. An equal time is let through.
      if (stored && !stored->empty() && stored->back().at > sampleAt) continue;
      pending[sampleAt].emplace_back(key, output);
    }
    if (panel.needsYou) {
      for (const auto& row : *panel.needsYou) {
        std::string key = EnginePanelArbitration::bindingKey(row);
        alive.insert(key);
        suspended.insert(key);
        // Forgetting the last count means that the first reading after the wait is sampled even if
        // the number has not changed.
        outputFigures_.erase(key);
      }
    }
    std::erase_if(outputFigures_, [&](const auto& entry) { return !alive.contains(entry.first); });
    for (const auto& [at, readings] : pending) outputRates_.ingest(readings, alive, {}, at);
    // The closing call runs even when no reading is pending. It is the one that hands over the
    // suspended keys and the current time.
    outputRates_.ingest({}, alive, suspended, now);
  }

  // The fleet model and its composition.
  FleetSnapshot fleet = FleetAdapter::snapshot(panel, output.tokens, *calendar_, environment_,
                                               output.pathFacts, output.registry);
  // compose must come before scheduleDeadline, which reads the output rates from the new snapshot.
  // The figures are moved away here and must not be read afterwards.
  compose(output, now, std::move(fleet), std::move(figures));
  scheduleDeadline(output, now);
  return &*snapshot_;
}

void EngineReducer::recordCompatibilitySamples(const FigureMap& figures, const PanelSnapshot& panel,
                                               Instant now, bool samePanel) {
  // The keys come from the panel's rows alone, so an unchanged panel reuses
  // the last ones instead of building every binding key again.
  if (!samePanel || !compatibilityKeys_) {
    CompatibilityKeys keys;
    for (const auto& row : panel.rows) {
      if (!isRunning(row)) continue;
      std::string key = EnginePanelArbitration::bindingKey(row);
      keys.alive.insert(key);
      // The flag stored with the key is false for a last-known row. That row still gets an entry
      // in the samples, but one without a value.
      keys.running.emplace_back(std::move(key), !isLastKnown(row), row.kind);
    }
    if (panel.needsYou) {
      for (const auto& row : *panel.needsYou) {
        std::string key = EnginePanelArbitration::bindingKey(row);
        keys.alive.insert(key);
        keys.suspended.insert(std::move(key));
      }
    }
    compatibilityKeys_ = std::move(keys);
  }
  std::vector<EngineRateSampleStore::Reading> samples;
  samples.reserve(compatibilityKeys_->running.size());
  for (const auto& [key, sampled, kind] : compatibilityKeys_->running) {
    // The value stays empty when the row is not sampled or has no live figure, so a gap is passed
    // on as a gap and not as zero.
    std::optional<std::int64_t> value;
    if (sampled) {
      auto live = figures.find(kLive + key);
      if (live != figures.end()) value = live->second.displayValue(kind);
    }
    samples.emplace_back(key, value);
  }
  compatibilityRates_.ingest(samples, compatibilityKeys_->alive, compatibilityKeys_->suspended,
                             now);
}

std::optional<std::int64_t> EngineReducer::compatibilityRate(const std::string& figureKey,
                                                             Instant now) const {
  // The key must start with the live prefix, as both callers check. "live:abc" asks the store for
  // "abc".
  return compatibilityRates_.rate(figureKey.substr(kLive.size()), kRateWindow, kRateMinSpan, now);
}

void EngineReducer::applyCompatibilityRates(FigureMap& figures, Instant now) const {
  for (auto& [key, figure] : figures) {
    if (key.starts_with(kLive)) figure.legacyTotalRate = compatibilityRate(key, now);
  }
}

// The stored rates were computed at an earlier time, so they can differ now even without a new
// sample, simply because old ones left the window.
bool EngineReducer::compatibilityRatesHold(const FigureMap& figures, Instant now) const {
  for (const auto& [key, figure] : figures) {
    if (key.starts_with(kLive) && figure.legacyTotalRate != compatibilityRate(key, now))
      return false;
  }
  return true;
}

void EngineReducer::scheduleDeadline(const EngineServiceOutput& output, Instant now) {
  // The end of the day is the upper limit, so a deadline is set in every case.
  Instant deadline = calendar_->dayInterval(now).end();
  auto consider = [&](Instant candidate) {
    // Moments that are already past are skipped. Taking one would make each following tick count
    // as overdue and defeat the early exit.
    if (candidate > now) deadline = std::min(deadline, candidate);
  };
  if (output.tokens) {
    // The added millisecond steps past the inclusive freshness test. A capture at 90 is still
    // fresh at 105 exactly and stale at 105.001.
    for (const auto& snapshot : *output.tokens)
      consider(snapshot.capturedAt + kTokenFreshness + 0.001);
  }
  if (snapshot_) {
    for (const auto& agent : snapshot_->agents) {
      if (!agent.outputRate) continue;
      // From this moment the first sample of the interval is outside the window, so the rate has
      // to be worked out again.
      consider(agent.outputRate->interval.start + kRateWindow + 0.001);
      consider(agent.outputRate->expiresAt);
    }
  }
  const PanelSnapshot& panel = output.panel;
  if (!panel.rows.empty() || (panel.finishedToday && !panel.finishedToday->empty())) {
    // The next full minute: at 125 seconds the quotient floors to 2, which gives 180, and at
    // exactly 120 it also gives 180. Without main or finished rows this wake-up is left out.
    consider(Instant::fromUnixSeconds((std::floor(now.unixSeconds() / 60.0) + 1) * 60.0));
    for (const auto& row : panel.rows) {
      const bool hasActivity =
          (row.details && row.details->activityAt) || (row.observed && row.observed->activityAt);
      // Rows with an activity time need no extra wake-up. The others get one just over a minute
      // after their last known update.
      if (hasActivity) continue;
      std::optional<Instant> updated = row.details ? row.details->sourceUpdatedAt : std::nullopt;
      if (!updated && row.observed) updated = row.observed->lastEventAt;
      if (updated) consider(*updated + 60.001);
    }
  }
  nextDeadline_ = deadline;
}

std::optional<TokenRate> EngineReducer::outputRate(const Agent& agent, const AgentRow* row,
                                                   const FigureMap& figures, Instant now) const {
  if (!row) return std::nullopt;
  // A rate is published just for a running agent with current verification, and further down it
  // also needs a live output count that is not negative.
  if (agent.state != RunState::running || agent.verification != Verification::current)
    return std::nullopt;
  std::string key = EnginePanelArbitration::bindingKey(*row);
  const auto* samples = outputRates_.samples(key);
  if (!samples) return std::nullopt;
  auto value = EngineRateMath::tokenRate(*samples, kRateWindow, kRateMinSpan, now);
  if (!value) return std::nullopt;
  auto live = figures.find(kLive + key);
  if (live == figures.end() || !live->second.output || *live->second.output < 0)
    return std::nullopt;
  const EngineRateSample* first = nullptr;
  const EngineRateSample* last = nullptr;
  for (const auto& sample : *samples) {
    // The same window that was given to tokenRate is applied here, so the interval describes the
    // samples within it. With now at 420, the cutoff is 120: samples at 100, 160 and 400 give a
    // first of 160 and a last of 400.
    if (sample.at < now - kRateWindow || sample.at > now) continue;
    if (!first) first = &sample;
    last = &sample;
  }
  if (!first) return std::nullopt;
  TokenRate rate;
  rate.outputPerMinute = static_cast<double>(*value);
  // The interval is a start and a length, 160 and 240 in that example. Taking the larger of the
  // two times keeps the length from going negative.
  rate.interval = TimeInterval{first->at, std::max(last->at, first->at) - first->at};
  rate.quality = MeasureQuality::lowerBound;
  // The rate expires when its newest sample leaves the window, at 700 for a last sample at 400.
  rate.expiresAt = last->at + kRateWindow;
  return rate;
}

void EngineReducer::recordFinished(const EngineServiceOutput& output, Instant now,
                                   bool firstDerivation) {
  const PanelSnapshot& panel = output.panel;
  std::set<RunID> listed;
  if (panel.finishedToday) {
    for (const auto& task : *panel.finishedToday) {
      RunID runID = FleetAdapter::runID(task.row);
      listed.insert(runID);
      // The table maps a run id to the time it left the list, empty while it is listed. An id that
      // is already present yields no second fact, even if two listed tasks share one run.
      auto [entry, isNew] = finishedIDs_.try_emplace(runID, std::nullopt);
      if (!isNew) continue;
      if (firstDerivation) continue;

      const AgentRow& row = task.row;
      std::optional<WorkspaceIdentity> workspace;
      if (output.registry) {
        workspace =
            output.registry->workspace(FleetAdapter::projectRequest(row, output.tokens, now));
      }
      // This covers both a missing registry and a registry that returned no workspace; the project
      // is then resolved from the row's own path. Kinds without a client kind are resolved as
      // pipeline.
      if (!workspace) {
        auto client = clientKindOf(row.kind).value_or(ClientKind::pipeline);
        std::optional<std::string> sourceRoot =
            row.observed ? std::optional(row.observed->sourceRoot) : std::nullopt;
        workspace = ProjectIdentity::resolve(row.projectPath, client, sourceRoot, environment_,
                                             output.pathFacts);
      }
      EngineFinishedFact fact;
      fact.runID = runID;
      fact.projectID =
          output.registry ? output.registry->projectID(*workspace) : ProjectID(workspace->key);
      if (row.details && row.details->sessionID) {
        fact.sessionID = row.details->sessionID;
      } else if (row.observed) {
        fact.sessionID = row.observed->sessionID;
      }
      fact.reason = task.reason;
      if (row.execution) fact.startedAt = row.execution->startedAt;
      fact.endedAt =
          task.endedAt ? task.endedAt : (row.execution ? row.execution->endedAt : std::nullopt);
      fact.observedAt = task.observedAt;
      // No duration is given when either end is missing or the end lies before the start, so it is
      // not negative. Equal times give zero.
      if (fact.startedAt && fact.endedAt && !(*fact.endedAt < *fact.startedAt)) {
        fact.durationSeconds = *fact.endedAt - *fact.startedAt;
      }
      fact.endReason = task.endReason;
      fact.endEvidence = task.endEvidence;
      fact.historyID = task.id;
      recentFinished_.push_back(std::move(fact));
    }
  }
  // A run id stays while its task is listed and for a day after it left, so
  // the table cannot grow without bound while one fact per run still holds.
  for (auto it = finishedIDs_.begin(); it != finishedIDs_.end();) {
    if (listed.contains(it->first)) {
      // A run that comes back to the list loses its departure time, so its retention starts over
      // when it leaves again.
      it->second.reset();
    } else if (!it->second) {
      it->second = now;
    } else if (now - *it->second >= finishedIDRetention) {
      // erase returns the next entry, so the continue must skip the increment below or that entry
      // would be passed over.
      it = finishedIDs_.erase(it);
      continue;
    }
    ++it;
  }
  if (recentFinished_.size() > keptFinishedFacts) {
    // New facts are appended at the end, so cutting from the front drops the oldest ones.
    recentFinished_.erase(
        recentFinished_.begin(),
        recentFinished_.begin() +
            static_cast<std::ptrdiff_t>(recentFinished_.size() - keptFinishedFacts));
  }
}

// The old snapshot is read until the last statement: it tells whether this is the first derivation
// and supplies the previous projects, groups, revision and change time. Replacing it earlier would
// lose all of that.
void EngineReducer::compose(const EngineServiceOutput& output, Instant now, FleetSnapshot fleet,
                            FigureMap figures) {
  const PanelSnapshot& panel = output.panel;

  // Runs first seen, and each agent's output rate.
  std::map<RunID, Instant> firstObserved;
  // The pointers lead into the panel's rows and hold just for this call. Main rows are indexed
  // first and try_emplace keeps the first entry, so a main row wins over a waiting row of the same
  // run.
  std::unordered_map<std::string, const AgentRow*> rowsByRun;
  auto indexRows = [&](const std::vector<AgentRow>& rows) {
    for (const auto& row : rows) rowsByRun.try_emplace(FleetAdapter::runID(row).rawValue, &row);
  };
  indexRows(panel.rows);
  if (panel.needsYou) indexRows(*panel.needsYou);
  for (auto& agent : fleet.agents) {
    auto seen = firstObserved_.find(agent.id);
    Instant first = seen != firstObserved_.end() ? seen->second : now;
    firstObserved[agent.id] = first;
    auto row = rowsByRun.find(agent.id.rawValue);
    agent.firstObservedAt = first;
    agent.outputRate =
        outputRate(agent, row != rowsByRun.end() ? row->second : nullptr, figures, now);
  }
  // The table is rebuilt from the current agents. One that disappears is forgotten, and if it
  // returns it counts as first seen at that later time.
  firstObserved_ = std::move(firstObserved);

  // Helper facts.
  if (helperFacts_) helperFacts_->ingest(fleet.agents, now);

  // Finished facts; the first derivation only records what it found.
  recordFinished(output, now, !snapshot_);

  // Projects and groups whose only change is evidence stay as they were.
  if (snapshot_) {
    std::unordered_map<std::string, const Project*> previousProjects;
    for (const auto& p : snapshot_->projects) previousProjects.try_emplace(p.id.rawValue, &p);
    for (auto& project : fleet.projects) {
      auto prev = previousProjects.find(project.id.rawValue);
      if (prev == previousProjects.end()) continue;
      Project probe = project;
      // The probe takes over the old evidence and drops its history activity. If it then equals
      // the previous project, nothing else changed, and the previous object is put back whole.
      probe.historyActivity.reset();
      probe.evidence = prev->second->evidence;
      if (probe == *prev->second) project = *prev->second;
    }
    std::unordered_map<std::string, const ProjectGroup*> previousGroups;
    for (const auto& g : snapshot_->groups) previousGroups.try_emplace(g.id.rawValue, &g);
    for (auto& group : fleet.groups) {
      auto prev = previousGroups.find(group.id.rawValue);
      if (prev == previousGroups.end()) continue;
      ProjectGroup probe = group;
      probe.evidence = prev->second->evidence;
      if (probe == *prev->second) group = *prev->second;
    }
  }

  // The snapshot itself.
  const std::optional<std::uint64_t> previousRevision =
      snapshot_ ? snapshot_->revision : std::nullopt;
  const Instant previousChange = snapshot_ && snapshot_->changedAt ? *snapshot_->changedAt : now;
  // Each derivation raises the revision by one. The count starts at 1, also when the previous
  // snapshot had none.
  fleet.revision = previousRevision ? *previousRevision + 1 : 1;
  // The change time does not go back with the clock: after a change at 200, a derivation at 150
  // still reports 200.
  fleet.changedAt = std::max(previousChange, now);
  fleet.historyRevision.reset();
  // The panel and tokens are copied, while the figures are moved in. On the next tick the early
  // exit reads its rates from these stored figures.
  fleet.legacyPanel = LegacyPanelInput{panel, output.tokens, std::move(figures)};
  fleet.reportingFrame.reset();
  snapshot_ = std::move(fleet);
}

}  // namespace oskel::engine
