// Token-count accounting: which of a token count's two figures counts, the
// skipping of repeated and stale totals, the running totals the next count
// is measured against, and the stamping of each row.

#include <algorithm>
#include <limits>

#include "base/crypto.h"
#include "base/utf8.h"
#include "engine/core/tokens/token_symbols.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/core/tokens/usage_clock_index.h"
#include "engine/sources/tokens/codex/codex_rollout_parser.h"

namespace oskel::engine {
namespace {

using Totals = CodexTokenTotals;

// Sums of token counts saturate instead of wrapping into negative values.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // An addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// A negative result becomes 0, so 990 less 1000 gives 0. If the subtraction itself overflows, a >
// b means the true difference lies above the maximum; otherwise it lies far below zero and clamps
// to 0 as well.
std::int64_t clampedDifference(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return a > b ? std::numeric_limits<std::int64_t>::max() : 0;
  return std::max<std::int64_t>(0, out);
}

// max(0, a - b) field by field; reasoning only when both have one.
Totals minus(const Totals& a, const Totals& b) {
  Totals out{clampedDifference(a.input, b.input), clampedDifference(a.cached, b.cached),
             clampedDifference(a.output, b.output), std::nullopt};
  if (a.reasoning && b.reasoning) out.reasoning = clampedDifference(*a.reasoning, *b.reasoning);
  return out;
}

// Each field is taken on its own, so the result can mix both inputs: (100, 0, 20) and (40, 4, 30)
// give (40, 0, 20). Reasoning is dropped unless both sides carry it.
Totals fieldMinimum(const Totals& a, const Totals& b) {
  Totals out{std::min(a.input, b.input), std::min(a.cached, b.cached), std::min(a.output, b.output),
             std::nullopt};
  if (a.reasoning && b.reasoning) out.reasoning = std::min(*a.reasoning, *b.reasoning);
  return out;
}

// C + D: an absent C counts as zeros and takes D's reasoning; a present C
// keeps a reasoning figure only when both have one.
Totals plus(const std::optional<Totals>& c, const Totals& d) {
  if (!c) return d;
  Totals out{saturatingAdd(c->input, d.input), saturatingAdd(c->cached, d.cached),
             saturatingAdd(c->output, d.output), std::nullopt};
  if (c->reasoning && d.reasoning) out.reasoning = saturatingAdd(*c->reasoning, *d.reasoning);
  return out;
}

// One lower field is enough, even when the others grew: (120, 5, 9) is below (100, 5, 10) through
// its output alone. Reasoning takes no part.
bool belowIn3(const Totals& a, const Totals& b) {
  return a.input < b.input || a.cached < b.cached || a.output < b.output;
}

std::optional<Instant> parsedTime(std::string_view text) {
  if (auto t = TokenUsageTimestamp::parseNativeRFC3339(text)) return t;
  return TokenUsageTimestamp::parseHistoricalISO(text);
}

// The text itself is asked for its day first; the parsed instant is the fallback, and only when
// the calendar can split it into fields. With no day from either, callers still pass the row to
// storeRow and count it in droppedUsageLines.
std::optional<std::string> dayKeyOf(const std::string& text, std::optional<Instant> time,
                                    const TokenCalendar& calendar) {
  if (auto key = TokenUsageTimestamp::dayKeyFromTimestamp(text, calendar)) return key;
  if (time && calendar.fields(*time)) return TokenUsageTimestamp::dayKey(*time, calendar);
  return std::nullopt;
}

// The value moves forward only, so records that arrive out of order, or without a readable time,
// leave it as it is.
void raiseLastEventAt(CodexRolloutFileState& state, std::optional<Instant> time) {
  if (time && (!state.lastEventAt || *time > *state.lastEventAt)) state.lastEventAt = time;
}

// The last usage less what of a fork's inherited totals it still matches.
Totals adjustedLastDelta(const Totals& last, CodexRolloutFileState& state) {
  // The call has a side effect: it uses up the remainder, so it must run at most once per count.
  // With (100, 0, 10) remaining, a last usage of (60, 0, 10) yields zeros and leaves (40, 0, 0);
  // the next one of (60, 0, 5) yields (20, 0, 5) and clears the remainder.
  const auto remaining = state.parserFields().remainingInheritedTotals;
  if (!remaining) return last;
  const Totals r = *remaining;
  const Totals result = minus(last, r);
  const Totals rest = minus(r, last);
  auto& fields = state.mutableParserFields();
  // Reasoning is not looked at here: once the three main fields are used up, the remainder goes,
  // whatever reasoning it still holds.
  if (rest.input > 0 || rest.cached > 0 || rest.output > 0) {
    fields.remainingInheritedTotals = rest;
  } else {
    fields.remainingInheritedTotals.reset();
  }
  return result;
}

}  // namespace

// A blank string comes back as absent, which lets callers fall through to the model in force
// instead of recording an empty name.
std::optional<std::string> CodexRolloutParser::sanitizedString(
    const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const auto trimmed = base::trimWhitespaceAndNewlines(*s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void CodexRolloutParser::storeRow(CodexRolloutFileState& state,
                                  const std::optional<std::string>& dayKey,
                                  const std::optional<std::string>& turnID,
                                  const std::optional<std::string>& model, const Totals& delta,
                                  std::uint8_t inputCachePresence, std::optional<Instant> clock,
                                  OutputTimestampBasis basis, const HourlyDays& hourlyDays) {
  // When a replay count is set, it stands in for the number of rows held, so the cap does not
  // depend on how many rows deltas contains at that moment.
  const std::int64_t retained = state.parserFields().clockReplayRetainedCount.value_or(
      static_cast<std::int64_t>(state.deltas.size()));
  // At the cap the row is refused and the state marked for good, but the caller has already raised
  // usageRowIndex, so that index stays used.
  if (retained >= kMaxUsageRows) {
    state.permanentlyIncomplete = true;
    return;
  }
  CodexUsageDelta d;
  d.dayKeySymbol = TokenSymbols::identifiers().intern(dayKey.value_or(""));
  d.turnIDSymbol = turnID ? TokenSymbols::identifiers().intern(*turnID) : 0;
  d.modelSymbol = model ? TokenSymbols::identifiers().intern(*model) : 0;
  // Both callers raise usageRowIndex before calling, so the first row of a fresh state gets index
  // 0.
  d.eventIndex = state.usageRowIndex - 1;
  d.input = delta.input;
  d.cached = delta.cached;
  d.output = delta.output;
  // The presence flag keeps a reported reasoning figure of 0 apart from a count that had none;
  // both store the value 0.
  d.reasoningPresence = delta.reasoning ? 1 : 0;
  d.reasoningValue = delta.reasoning.value_or(0);
  d.inputCachePresence = inputCachePresence;
  d.packedClock = UsageRecordClock::pack(clock, basis);
  d.workspaceTag = state.currentUsageWorkspaceTag.value_or(0);
  state.deltas.mutableRows().push_back(d);
  if (const auto count = state.parserFields().clockReplayRetainedCount)
    state.mutableParserFields().clockReplayRetainedCount = *count + 1;
  // With no day set every row gets an hourly clock, and so does a row without a day. The key is
  // the row's position in deltas, hence the size less one after the push above.
  if (state.hourlyEnabled && (!hourlyDays || !dayKey || hourlyDays->count(*dayKey))) {
    if (!state.hourlyClocks) state.hourlyClocks.emplace();
    (*state.hourlyClocks)[static_cast<std::int64_t>(state.deltas.size()) - 1] =
        CodexOutputClock{base::randomUuidString(), clock, basis};
  }
}

void CodexRolloutParser::handleTokenCount(const CodexTokenCountRecord& record,
                                          CodexRolloutFileState& state,
                                          const TokenCalendar& calendar,
                                          const HourlyDays& hourlyDays) {
  const auto time = parsedTime(record.timestamp);
  raiseLastEventAt(state, time);
  // The event time was raised before this return, so counts that yield no row here still move
  // lastEventAt.
  if (state.suppressUnownedCopiedPrefix || state.hasUnresolvedForkBaseline) return;

  // Reads go through `state.parserFields()` afresh: a write may move the
  // fields into a box of this state's own.
  std::optional<Totals> total = record.total;
  if (state.forkBaseGone) total.reset();  // totals that continue an unknown base
  // From here on the total is net of what a fork inherited: (1200, 0, 130) over an inherited
  // (1000, 0, 100) becomes (200, 0, 30). The seen check, the watermark and the baseline all work
  // on this net figure.
  if (total && state.parserFields().inheritedTotals)
    total = minus(*total, *state.parserFields().inheritedTotals);
  const std::optional<Totals>& last = record.last;
  // Both are copies taken before any write below, so the deltas are measured against the state as
  // it was before this count.
  const auto watermark = state.parserFields().tracker.watermark;
  const auto base = watermark ? watermark : state.parserFields().rawTotalsBaseline;

  if (total) {
    if (state.parserFields().tracker.isSeen(*total)) return;
    // A stale total leaves the baseline alone. After (1000, 0, 100), a total of (990, 0, 100) with
    // last (1, 0, 1) is dropped, and the next total of (1100, 0, 120) yields (100, 0, 20).
    if (base && CodexTokenMath::looksLikeStaleRegression(*total, *base, last.value_or(Totals{})))
      return;
    // A drop below the watermark that was not judged stale sets a flag which nothing in this
    // function clears, so later counts of the same state also take the interleaved paths.
    if (watermark && belowIn3(*total, *watermark))
      state.mutableParserFields().tracker.sawInterleavedTotals = true;
  }
  const bool interleaved = state.parserFields().tracker.sawInterleavedTotals;
  const std::optional<Totals> counted = state.parserFields().previousTotals;

  Totals delta;
  bool fromTotals = false;
  // Needs a total, which both call sites ensure. previousTotals grows by what was counted, while
  // the raw baseline jumps to what was reported. From (100, 0, 10), counting (40, 0, 5) against a
  // total of (150, 0, 20) leaves (140, 0, 15), and that gap marks the totals as divergent.
  const auto advance = [&](const Totals& d) {
    auto& f = state.mutableParserFields();
    f.previousTotals = plus(counted, d);
    f.rawTotalsBaseline = *total;
    if (!CodexTokenMath::totalsEqual(*total, f.previousTotals)) state.sawDivergentTotals = true;
  };
  // Totals decide here when there is no last figure or the state continues a history; in the
  // branch after it the last figure leads, and a total can still overrule or limit it.
  if (total && (state.continuesHistory() || !last)) {
    if (interleaved) {
      const Totals contained = CodexTokenMath::containedTotalDelta(base, counted, *total);
      delta = state.continuesHistory() && last
                  ? fieldMinimum(contained, adjustedLastDelta(*last, state))
                  : contained;
    } else if (state.sawDivergentTotals) {
      delta = CodexTokenMath::divergentTotalDelta(base, counted, *total);
    } else {
      delta = CodexTokenMath::totalDelta(base, *total);
    }
    advance(delta);
    // The total has already been reduced by the inherited part; a remainder left here would be
    // subtracted from a later last figure.
    state.mutableParserFields().remainingInheritedTotals.reset();
    // A difference of totals equal to the last request's usage is that one
    // request, made under the model in force: only a difference that spans
    // more than one (a count was missed) may reach back across a switch.
    fromTotals = !(last && CodexTokenMath::totalsEqual(delta, *last));
  } else if (last) {
    // Must be read before adjustedLastDelta, which may clear the remainder.
    const bool hadRemaining = state.parserFields().remainingInheritedTotals.has_value();
    const Totals adjusted = adjustedLastDelta(*last, state);
    if (total) {
      if (interleaved) {
        delta = fieldMinimum(CodexTokenMath::containedTotalDelta(base, counted, *total), adjusted);
        state.mutableParserFields().remainingInheritedTotals.reset();
        fromTotals = true;
      } else {
        const Totals totalDelta = CodexTokenMath::totalDelta(base, *total);
        // While a fork's remainder was pending, the total difference is not considered and the
        // adjusted last figure stands.
        if (!hadRemaining && CodexTokenMath::shouldPreferTotalDelta(base, *total, totalDelta, *last,
                                                                    state.sawDivergentTotals)) {
          delta = totalDelta;
          state.mutableParserFields().remainingInheritedTotals.reset();
          fromTotals = !CodexTokenMath::totalsEqual(totalDelta, *last);
        } else {
          delta = adjusted;
        }
      }
      advance(delta);
    } else {
      delta = adjusted;
      auto& f = state.mutableParserFields();
      // Without a total, the running sum takes its place as baseline and watermark, so a later
      // total is measured against usage already counted. Two such counts of (40, 4, 2) bring the
      // sum to (80, 8, 4).
      f.previousTotals = plus(counted, adjusted);
      f.rawTotalsBaseline = f.previousTotals;
      f.tracker.raiseWatermark(*f.previousTotals);
    }
  } else {
    return;
  }

  std::optional<std::string> model;
  // A difference of totals that may span a model switch gets no model at all, not even the one
  // named in the record.
  if (!(fromTotals && state.modelSpanUncertain)) {
    model = sanitizedString(record.model);
    if (!model) model = state.parserFields().currentModel;
  }
  // Any accepted total ends the uncertainty, even with a zero delta, because the next difference
  // starts from that total.
  if (total || delta.input != 0 || delta.cached != 0 || delta.output != 0)
    state.modelSpanUncertain = false;
  if (model && time) state.recordModelObservation(*time, model);

  // A zero delta makes no row, but the baselines above have moved and the total is still committed
  // below. Reasoning alone does not make a row either.
  if (delta.input != 0 || delta.cached != 0 || delta.output != 0) {
    ++state.usageRowIndex;
    const auto dayKey = dayKeyOf(record.timestamp, time, calendar);
    const auto turnID = record.turnID ? record.turnID : state.parserFields().currentTurnID;
    storeRow(state, dayKey, turnID, model, delta, 2, time, OutputTimestampBasis::tokenCountEvent,
             hourlyDays);
    if (!dayKey) ++state.droppedUsageLines;
    // Kept as raw text, for a later bare usage line that has no timestamp of its own.
    if (!record.timestamp.empty())
      state.mutableParserFields().lastAcceptedTokenTimestamp = record.timestamp;
  }
  // Comes last so that the checks above compare with earlier totals only. Counts that returned
  // early are not committed.
  if (total) state.mutableParserFields().tracker.commitObserved(*total);
}

// Takes the figures as the row's delta and leaves the running totals, baseline and watermark
// untouched, so nothing here is compared with earlier usage.
void CodexRolloutParser::handleBareUsage(const Totals& totals,
                                         const std::optional<std::string>& modelEvidence,
                                         const std::optional<std::string>& timestamp,
                                         CodexRolloutFileState& state,
                                         const TokenCalendar& calendar,
                                         const HourlyDays& hourlyDays) {
  std::optional<std::string> text = timestamp;
  OutputTimestampBasis basis = OutputTimestampBasis::bareUsageEvent;
  if (!text) {
    text = state.parserFields().lastAcceptedTokenTimestamp;
    basis = OutputTimestampBasis::lastAcceptedTokenEventFallback;
  }
  std::optional<Instant> time;
  std::optional<std::string> dayKey;
  // With neither an own nor a borrowed timestamp, the row goes to storeRow without day or clock
  // and counts as dropped.
  if (text) {
    time = parsedTime(*text);
    dayKey = dayKeyOf(*text, time, calendar);
    raiseLastEventAt(state, time);
  }
  // Unlike a token count, usage of all zeros also takes an index and is passed on as a row.
  ++state.usageRowIndex;
  std::optional<std::string> model = sanitizedString(modelEvidence);
  if (!model) model = state.parserFields().currentModel;
  if (model && time) state.recordModelObservation(*time, model);
  storeRow(state, dayKey, state.parserFields().currentTurnID, model, totals, 1, time, basis,
           hourlyDays);
  if (!dayKey) ++state.droppedUsageLines;
  if (text) state.mutableParserFields().lastAcceptedTokenTimestamp = *text;
}

}  // namespace oskel::engine
