// Fork and sub-agent accounting: a forked rollout continues its parent's
// totals, and a sub-agent rollout may begin with a copy of its parent's
// history. The parent's share is taken out (a fork's inherited totals) or
// cut off (a sub-agent's copied prefix), so no request counts twice.

#include "base/utf8.h"
#include "engine/core/tokens/codex_subagent_rollout_shape.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tokens/codex/codex_rollout_parser.h"

namespace oskel::engine {
namespace {

using Shape = CodexSubagentRolloutShape;

// Moves lastEventAt forward only: absent or unreadable text leaves it alone, and an earlier time
// cannot pull it back. The historical ISO reading is tried only when the RFC 3339 one fails.
void raiseLastEventFromText(CodexRolloutFileState& state, const std::optional<std::string>& text) {
  if (!text) return;
  auto time = TokenUsageTimestamp::parseNativeRFC3339(*text);
  if (!time) time = TokenUsageTimestamp::parseHistoricalISO(*text);
  if (time && (!state.lastEventAt || *time > *state.lastEventAt)) state.lastEventAt = time;
}

// An absent parent id or fork time is sent as an empty string. CodexForkBaselines::answer reads
// those two only when the question carries no history base.
CodexForkBaseline askBaseline(const CodexRolloutFileState& state,
                              const CodexBaselineResolver& resolveBaseline) {
  return resolveBaseline(CodexBaselineQuestion{state.forkedFromId.value_or(""),
                                               state.parserFields().forkTimestamp.value_or(""),
                                               state.historyBase});
}

// Settles the fork on its answer; false while it stays open. A history base
// that is gone settles it on the rollout's own last usages.
bool settle(CodexRolloutFileState& state, const CodexForkBaseline& baseline);

// Records the answer, which may be none, and closes the fork. In this file the open flag is
// cleared only here, so it changes together with the totals.
void inherit(CodexRolloutFileState& state, const std::optional<CodexTokenTotals>& totals) {
  auto& fields = state.mutableParserFields();
  fields.inheritedTotals = totals;
  // A rollout that points at its history copies none of it, so no last
  // usage of a copied line can match the inherited totals.
  fields.remainingInheritedTotals = state.historyBase ? std::nullopt : totals;
  state.hasUnresolvedForkBaseline = false;
}

bool settle(CodexRolloutFileState& state, const CodexForkBaseline& baseline) {
  if (baseline.isResolved()) {
    inherit(state, baseline.totals());
    return true;
  }
  // A missing source is final only for a rollout with a history base. Any other fork stays open
  // and is asked again when a later pass ends.
  if (!baseline.isSourceGone() || !state.historyBase) return false;
  inherit(state, std::nullopt);
  state.forkBaseGone = true;
  return true;
}

// The cumulative totals just before a sub-agent's own history begins, from
// its start ordinal; none when the rollout has no line at or past it.
std::optional<Shape::OwnedSuffix> localSuffix(const std::vector<CodexBufferedLine>& lines,
                                              std::int64_t start) {
  // The value lines.size() stands for "not found". Lines without an ordinal cannot be the
  // boundary: ordinals none, 3, 7, 9 with a start of 5 give index 2.
  std::size_t boundary = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].ordinal && *lines[i].ordinal >= start) {
      boundary = i;
      break;
    }
  }
  if (boundary == lines.size()) return std::nullopt;
  std::optional<CodexTokenTotals> baseline;
  // The last total ahead of the boundary wins, so copied totals of 100 and then 250 give 250.
  // Counts that carry only a last usage are passed over.
  for (std::size_t i = 0; i < boundary; ++i) {
    if (const auto* count = std::get_if<CodexTokenCountRecord>(&lines[i].line.value);
        count && count->total)
      baseline = count->total;
  }
  // With no total ahead of the boundary, the first own count has to yield it: its total less its
  // last usage is what stood before it. A total input of 900 with a last input of 200 gives 700.
  if (!baseline) {
    for (std::size_t i = boundary; i < lines.size() && !baseline; ++i) {
      const auto* count = std::get_if<CodexTokenCountRecord>(&lines[i].line.value);
      if (!count || !lines[i].ordinal || *lines[i].ordinal < start) continue;
      if (count->total && count->last) {
        const auto& t = *count->total;
        const auto& l = *count->last;
        // A last usage above its total would make the baseline negative, so the whole suffix is
        // given up. Reasoning is milder: it is clamped at zero below, and stays unset unless both
        // sides carry it.
        if (l.input > t.input || l.cached > t.cached || l.output > t.output) return std::nullopt;
        CodexTokenTotals b{t.input - l.input, t.cached - l.cached, t.output - l.output,
                           std::nullopt};
        if (t.reasoning && l.reasoning)
          b.reasoning = std::max<std::int64_t>(0, *t.reasoning - *l.reasoning);
        baseline = b;
      } else if (count->last && !count->total) {
        // Without a total there is nothing to subtract from, so the own part starts at zero.
        baseline = CodexTokenTotals{};
      }
      // Only the first own count is consulted. If it has a total but no last usage, or neither,
      // the baseline stays unset and the result is none even though a boundary was found.
      break;
    }
  }
  if (!baseline) return std::nullopt;
  // The start is the line's index in the rollout, not its position in this vector, because the
  // replay in finalizePassBody compares it with each line's lineIndex.
  return Shape::OwnedSuffix{lines[boundary].lineIndex, *baseline};
}

}  // namespace

// The first metadata line is taken as the rollout's own and fixes its identity. Later ones count
// only when they name the same session, and apart from the usage workspace and the event time they
// fill gaps rather than replace values.
void CodexRolloutParser::handleSessionMetadata(const CodexSessionMetadata& meta,
                                               CodexRolloutFileState& state,
                                               const CodexBaselineResolver& resolveBaseline) {
  if (!state.didCaptureLeafMetadata) {
    state.didCaptureLeafMetadata = true;
    state.sessionId = meta.sessionId;
    state.forkedFromId = meta.forkedFromId;
    state.historyBase = meta.historyBase;
    state.mutableParserFields().forkTimestamp = meta.forkTimestamp;
    state.projectPath = meta.projectPath;
    state.setUsageWorkspace(meta.projectPath);
    state.subagentHistoryStartOrdinal = meta.subagentHistoryStartOrdinal;
    raiseLastEventFromText(state, meta.forkTimestamp);
    state.isSubagentThread = meta.isSubagentThread;
    // An empty list opens the hold for a sub-agent's lines, which finalizePassBody later
    // classifies and replays. An existing list is kept, since emplacing again would empty it.
    if (state.isSubagentThread && !state.pendingSubagentLines) state.pendingSubagentLines.emplace();
    // Comes after the assignments above because the baseline question is built from the parent id,
    // fork time and history base stored there.
    configureForkAccountingIfReady(state, resolveBaseline);
    return;
  }
  // A parent's metadata copied into the rollout is not the rollout's own.
  if (!Shape::sameConcreteSessionID(meta.sessionId, state.sessionId)) return;
  // The usage workspace follows the newest metadata, while projectPath below keeps the first value
  // it got.
  if (meta.projectPath) state.setUsageWorkspace(meta.projectPath);
  // A rollout may turn out to be a fork late, but one that already continues a history keeps its
  // first parent. Parent id and history base are replaced together so that they describe the same
  // origin.
  if (!state.continuesHistory() && (meta.forkedFromId || meta.historyBase)) {
    state.forkedFromId = meta.forkedFromId;
    state.historyBase = meta.historyBase;
    if (meta.forkTimestamp) state.mutableParserFields().forkTimestamp = meta.forkTimestamp;
    configureForkAccountingIfReady(state, resolveBaseline);
  }
  if (!state.projectPath) state.projectPath = meta.projectPath;
  if (!state.subagentHistoryStartOrdinal)
    state.subagentHistoryStartOrdinal = meta.subagentHistoryStartOrdinal;
  raiseLastEventFromText(state, meta.forkTimestamp);
}

// Ends in one of three ways: it waits while a sub-agent is unclassified, settles on no inherited
// totals when the parent's do not apply, or asks for the baseline once. Further asking is left to
// finalizePassBody.
void CodexRolloutParser::configureForkAccountingIfReady(
    CodexRolloutFileState& state, const CodexBaselineResolver& resolveBaseline) {
  if (!state.continuesHistory()) return;
  if (state.isSubagentThread && !state.subagentCounterSemantics)
    return;  // classified at the end of the pass
  // With a local boundary the running totals restart from the owned suffix's own baseline, so
  // taking out the parent's totals as well would remove its share twice.
  const bool inheritsParent =
      state.subagentCounterSemantics != CodexSubagentCounterSemantics::independent &&
      !state.usesLocalSubagentBoundary;
  if (!inheritsParent) {
    state.forkBaselineResolved = true;
    inherit(state, std::nullopt);
    return;
  }
  if (state.forkBaselineResolved) return;  // retried only at the end of a pass
  // Set before the answer is known, so it means "asked" rather than "answered";
  // hasUnresolvedForkBaseline tells whether the question is still open.
  state.forkBaselineResolved = true;
  if (!settle(state, askBaseline(state, resolveBaseline))) state.hasUnresolvedForkBaseline = true;
}

// Returns whether any fingerprinted field differs once the body has run, for example because a
// replay added rows. Rows and buffered lines are compared by number, not by content.
bool CodexRolloutParser::finalizePass(CodexRolloutFileState& state, const TokenCalendar& calendar,
                                      const HourlyDays& hourlyDays,
                                      const CodexBaselineResolver& resolveBaseline) {
  const auto fingerprint = [](const CodexRolloutFileState& s) {
    return std::make_tuple(s.deltas.size(),
                           s.bufferedUnresolvedForkLines
                               ? std::optional<std::size_t>(s.bufferedUnresolvedForkLines->size())
                               : std::nullopt,
                           s.lastEventAt, s.hasUnresolvedForkBaseline,
                           s.pendingSubagentLines.has_value(), s.droppedUsageLines,
                           s.permanentlyIncomplete, s.sessionId, s.projectPath, s.forkedFromId,
                           s.parserFields().latestModelObservation);
  };
  const auto before = fingerprint(state);
  finalizePassBody(state, calendar, hourlyDays, resolveBaseline);
  return fingerprint(state) != before;
}

// The order matters: classifying a sub-agent decides whether the parent's totals apply at all,
// then an open fork is asked again, and only a settled fork lets the buffered lines through.
void CodexRolloutParser::finalizePassBody(CodexRolloutFileState& state,
                                          const TokenCalendar& calendar,
                                          const HourlyDays& hourlyDays,
                                          const CodexBaselineResolver& resolveBaseline) {
  if (state.pendingSubagentLines) {
    // A copy, because the pending list is reset before these lines are replayed.
    const std::vector<CodexBufferedLine> lines = *state.pendingSubagentLines;
    // The rollout's own metadata among the held lines.
    for (const auto& line : lines) {
      const auto* meta = std::get_if<CodexSessionMetadata>(&line.line.value);
      if (!meta || !Shape::sameConcreteSessionID(meta->sessionId, state.sessionId)) continue;
      // Done ahead of the classification, which is given the session id and whether a parent is
      // already known.
      if (!state.continuesHistory() && (meta->forkedFromId || meta->historyBase)) {
        state.forkedFromId = meta->forkedFromId;
        state.historyBase = meta->historyBase;
        if (meta->forkTimestamp) state.mutableParserFields().forkTimestamp = meta->forkTimestamp;
      }
      if (!state.projectPath) state.projectPath = meta->projectPath;
      if (!state.subagentHistoryStartOrdinal)
        state.subagentHistoryStartOrdinal = meta->subagentHistoryStartOrdinal;
      raiseLastEventFromText(state, meta->forkTimestamp);
    }
    // Classification.
    std::vector<Shape::Observation> observations;
    observations.reserve(lines.size());
    for (const auto& line : lines) {
      const auto& v = line.line.value;
      // Task starts are no evidence for the classifier, but they stay in lines and are replayed
      // with the rest. Each observation carries its lineIndex, so skipping some does not shift the
      // boundary.
      if (std::holds_alternative<CodexFastLine::TaskStarted>(v)) continue;
      Shape::Observation& o = observations.emplace_back();
      o.lineIndex = line.lineIndex;
      if (const auto* meta = std::get_if<CodexSessionMetadata>(&v)) {
        o.kind.emplace<Shape::Observation::SessionMetadata>().id = meta->sessionId;
      } else if (std::holds_alternative<CodexTurnContextMetadata>(v)) {
        o.kind.emplace<Shape::Observation::TurnContext>();
      } else if (const auto* agent = std::get_if<CodexFastLine::InterAgentCommunication>(&v)) {
        o.kind.emplace<Shape::Observation::InterAgentCommunication>().triggerTurn =
            agent->triggerTurn;
      } else if (const auto* count = std::get_if<CodexTokenCountRecord>(&v)) {
        auto& c = o.kind.emplace<Shape::Observation::TokenCount>();
        c.total = count->total;
        c.last = count->last;
      }
    }
    const Shape shape =
        Shape::classify(state.sessionId, observations, state.forkedFromId.has_value());
    state.subagentCounterSemantics = shape.counterSemantics;
    // An inferred parent only fills a gap; an id stated in the metadata wins.
    if (!state.forkedFromId) state.forkedFromId = shape.inferredParentSessionID;

    // The rollout's own part.
    std::optional<Shape::OwnedSuffix> owned;
    // A stated start ordinal outranks whatever the classifier found; a negative one is ignored. If
    // no suffix can be derived from it, the copied prefix is marked for suppression instead.
    if (state.subagentHistoryStartOrdinal && *state.subagentHistoryStartOrdinal >= 0) {
      owned = localSuffix(lines, *state.subagentHistoryStartOrdinal);
      state.subagentCounterSemantics = CodexSubagentCounterSemantics::copiedPrefix;
      state.usesLocalSubagentBoundary = true;
      state.suppressUnownedCopiedPrefix = !owned;
    } else {
      bool fromCandidate = false;
      if (shape.ownedSuffixCandidate) {
        const auto& candidate = *shape.ownedSuffixCandidate;
        // A locally confirmed candidate needs no answer from the parent. Any other is checked
        // against the parent's totals, and the flag below records that dependence.
        if (candidate.isLocallyConfirmed) {
          fromCandidate = true;
        } else if (state.continuesHistory()) {
          state.candidateBoundaryDependsOnParentTotals = true;
          const CodexForkBaseline baseline = askBaseline(state, resolveBaseline);
          // An unresolved or missing parent rejects the candidate just as a mismatch does. With
          // 500 at the boundary, a parent baseline of 500 accepts it and one of 480 falls back to
          // the shape's own suffix.
          fromCandidate =
              baseline.isResolved() &&
              CodexTokenMath::totalsEqual(baseline.totals(), candidate.parentTotalsAtBoundary);
        }
        if (fromCandidate) {
          owned = candidate.ownedSuffix;
          state.subagentCounterSemantics = CodexSubagentCounterSemantics::copiedPrefix;
          state.usesLocalSubagentBoundary = true;
          state.suppressUnownedCopiedPrefix = false;
        }
      }
      if (!fromCandidate) {
        owned = shape.ownedSuffix;
        state.usesLocalSubagentBoundary = owned.has_value();
        // Suppression is for a copied prefix with neither a boundary nor a parent id. When the
        // parent id is known, its totals can still be asked for and taken out.
        state.suppressUnownedCopiedPrefix =
            !owned &&
            state.subagentCounterSemantics == CodexSubagentCounterSemantics::copiedPrefix &&
            !state.forkedFromId;
      }
    }
    // Restart the running totals at the boundary.
    if (owned) {
      // Everything learnt from the copied lines is forgotten, the model and turn included, so that
      // they do not carry over to own usage. Baseline and watermark both start at the boundary:
      // after 700, a first own total of 900 stands for 200 spent here.
      auto& fields = state.mutableParserFields();
      fields.previousTotals.reset();
      fields.rawTotalsBaseline = owned->rawTotalsBaseline;
      fields.tracker = CodexTotalsTracker{};
      fields.tracker.watermark = owned->rawTotalsBaseline;
      fields.currentModel.reset();
      fields.latestModelObservation.reset();
      fields.currentTurnID.reset();
      state.sawDivergentTotals = false;
      state.modelSpanUncertain = false;
    }
    // Replay the owned lines; the copied parent history is dropped.
    state.pendingSubagentLines.reset();
    // The classification is now set, so the check that made a sub-agent wait passes. This runs
    // before the replay so that the inherited totals are in place when the first line is
    // dispatched.
    configureForkAccountingIfReady(state, resolveBaseline);
    for (const auto& line : lines) {
      // Without an owned suffix all held lines are replayed.
      if (!owned || line.lineIndex >= owned->startLineIndex)
        dispatch(line, state, calendar, hourlyDays, resolveBaseline);
    }
  }

  // Asks again for a fork left open earlier. While there is no final answer the buffered lines
  // stay where they are for a later pass.
  if (state.hasUnresolvedForkBaseline) {
    if (!state.continuesHistory()) return;
    state.forkBaselineResolved = true;
    if (!settle(state, askBaseline(state, resolveBaseline))) return;
  }
  if (state.bufferedUnresolvedForkLines) {
    // Moved out and reset first, so the loop walks a local list and not one inside the state that
    // dispatch is given to change.
    const std::vector<CodexBufferedLine> held = std::move(*state.bufferedUnresolvedForkLines);
    state.bufferedUnresolvedForkLines.reset();
    for (const auto& line : held) dispatch(line, state, calendar, hourlyDays, resolveBaseline);
  }
}

}  // namespace oskel::engine
