/*
 * Sorts usage evidence into a query interval and sums it. Each item is placed, left unplaced or
 * dropped by the times it carries; placed items fill the bins, and spans that fit no bin as a
 * whole move to the unplaced side before the overall sums are taken. One accumulator class does
 * the summing for the total, for each agent kind and for each model within a kind. A later reading
 * can reuse a result, with only the lane's time-dependent answers worked out again.
 */
#include "engine/core/tokens/token_interval_builder.h"

#include <map>
#include <set>

#include "engine/core/model/token_activity.h"
#include "engine/core/tokens/token_arithmetic.h"
#include "engine/core/tokens/token_field_totals.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

// The running sum of one measure.
class Accum {
 public:
  // Takes the bucket as one event, whatever its record count: a bucket without a figure raises the
  // absent counter by 1, and so makes the coverage partial once another bucket has it.
  void add(const UsageIntervalEvidence& e) {
    const RecordedTokens& t = e.bucket.tokens;
    ++fields_.eventCount;
    const std::optional<std::int64_t>* given[5] = {&t.input, &t.output, &t.cacheRead, &t.cacheWrite,
                                                   &t.total};
    std::optional<std::int64_t>* sums[5] = {&fields_.input, &fields_.output, &fields_.cacheRead,
                                            &fields_.cacheWrite, &fields_.total};
    for (std::size_t i = 0; i < 5; ++i) {
      if (*given[i]) {
        addWrapping(*sums[i], **given[i]);
        ++fields_.presentPerField[i];
      } else {
        ++fields_.absentPerField[i];
      }
    }
    if (t.cacheWriteKnownSplit && t.cacheWrite1h) {
      addWrapping(fields_.cacheWriteKnownSplit, *t.cacheWriteKnownSplit);
      addWrapping(fields_.cacheWrite1h, *t.cacheWrite1h);
    }
    if (e.reasoning) {
      addWrapping(reasoning_, *e.reasoning);
      ++reasoningReports_;
    } else {
      ++reasoningMissing_;
    }
    sessions_.insert(e.bucket.key.session);
    // One bucket without a record count makes the whole count absent for good, as a sum of the
    // rest would look exact.
    if (count_ && e.bucket.recordCount) {
      *count_ += *e.bucket.recordCount;
    } else {
      count_.reset();
    }
    // The first item sets the meaning; a later mismatch turns it to unknown, and it cannot turn
    // back.
    if (!semantics_) {
      semantics_ = e.bucket.inputSemantics;
    } else if (*semantics_ != e.bucket.inputSemantics) {
      semantics_ = TokenInputSemantics::unknown;
    }
    complete_ = complete_ && e.bucket.isComplete;
    // An item may raise this twice; measure() only asks whether it is 0.
    if (!e.reasoningComplete) ++reasoningMissing_;
  }

  TokenIntervalMeasure measure() const {
    TokenIntervalMeasure m;
    m.tokens = fields_.recorded();
    m.reasoning = reasoning_;
    // No report at all counts as complete; a report from one item and none from another does not.
    m.reasoningIsComplete = reasoningReports_ == 0 || reasoningMissing_ == 0;
    m.inputSemantics = semantics_.value_or(TokenInputSemantics::unknown);
    m.recordCount = count_;
    m.sessionCount = static_cast<std::int64_t>(sessions_.size());
    m.fieldsComplete = complete_ && !fields_.partialCoverage();
    m.fullyReportedFields =
        complete_ ? fields_.fullyReportedFields() : std::set<TokenIntervalField>{};
    return m;
  }

 private:
  TokenFieldTotals fields_;
  std::optional<std::int64_t> reasoning_;
  std::int64_t reasoningReports_ = 0;
  std::int64_t reasoningMissing_ = 0;
  std::set<TokenSessionKey> sessions_;
  // Starts at 0, not absent, so an empty bin reports 0 records.
  std::optional<std::int64_t> count_ = 0;
  std::optional<TokenInputSemantics> semantics_;
  bool complete_ = true;
};

enum class Placement { placed, unplaced, dropped };

// The span has to lie in the range as a whole; ends may touch, so one equal to the range is
// inside.
bool recordedInside(const TimeInterval& interval, Instant start, Instant end) {
  return interval.start >= start && interval.end() <= end;
}

}  // namespace

std::optional<std::pair<Instant, Instant>> TokenIntervalBuilder::dayRange(
    const std::string& dayKey, const TokenCalendar& calendar) {
  const auto noon = TokenUsageTimestamp::parseDayKeyAsLocalNoon(dayKey, calendar);
  if (!noon) return std::nullopt;
  const auto start = calendar.startOfDay(*noon);
  if (!start) return std::nullopt;
  // Steps by calendar, not by a fixed number of seconds, so the calendar decides how long the day
  // is.
  const auto end = calendar.addingDays(*start, 1);
  if (!end) return std::nullopt;
  return std::make_pair(*start, *end);
}

TokenIntervalAmounts TokenIntervalBuilder::amounts(
    const std::vector<const UsageIntervalEvidence*>& evidence) {
  Accum total;
  std::map<AgentKind, Accum> clients;
  std::map<AgentKind, std::map<TokenModelKey, Accum>> models;
  for (const auto* e : evidence) {
    const AgentKind kind = e->bucket.key.session.kind;
    // Each level is fed from the items themselves, because the finer sums cannot simply be added
    // up: a session that used two models is one session in the total but appears under both.
    total.add(*e);
    clients[kind].add(*e);
    models[kind][e->bucket.key.model].add(*e);
  }
  TokenIntervalAmounts out;
  out.total = total.measure();
  for (const auto& [kind, accum] : clients) out.clients[kind] = accum.measure();
  for (const auto& [kind, perModel] : models) {
    auto& target = out.models[kind];
    for (const auto& [model, accum] : perModel) target[model] = accum.measure();
  }
  return out;
}

TokenIntervalAmounts TokenIntervalBuilder::amounts(
    const std::vector<UsageIntervalEvidence>& evidence) {
  std::vector<const UsageIntervalEvidence*> pointers;
  pointers.reserve(evidence.size());
  for (const auto& e : evidence) pointers.push_back(&e);
  return amounts(pointers);
}

TokenIntervalResult TokenIntervalBuilder::build(const TokenIntervalQuery& query,
                                                const std::vector<UsageIntervalEvidence>& evidence,
                                                AgentKind client, const TokenCalendar& calendar,
                                                Instant capturedAt, const LaneState& lane,
                                                bool deduplicationComplete) {
  std::vector<const UsageIntervalEvidence*> placed;
  std::vector<const UsageIntervalEvidence*> unplaced;
  for (const auto& e : evidence) {
    Placement where;
    // An instant settles the matter alone, with the end excluded. Otherwise a span inside the
    // query is placed; a span that sticks out falls through to the day, which can only tell
    // unplaced from dropped. For a query from 10:00 to 12:00, that same day overlaps and gives
    // unplaced, while the next day starts too late and gives dropped.
    if (e.at) {
      where = (query.start <= *e.at && *e.at < query.end) ? Placement::placed : Placement::dropped;
    } else if (e.recordedInterval && recordedInside(*e.recordedInterval, query.start, query.end)) {
      where = Placement::placed;
    } else if (!e.bucket.key.day || e.bucket.key.day->empty()) {
      where = Placement::unplaced;
    } else if (auto day = dayRange(*e.bucket.key.day, calendar); !day) {
      where = Placement::unplaced;
    } else {
      where = (day->first < query.end && day->second > query.start) ? Placement::unplaced
                                                                    : Placement::dropped;
    }
    if (where == Placement::placed) placed.push_back(&e);
    if (where == Placement::unplaced) unplaced.push_back(&e);
  }

  TokenIntervalResult result;
  result.query = query;
  for (const auto& bin : query.bins) {
    const Instant binEnd = bin.end();
    std::vector<const UsageIntervalEvidence*> members;
    // A placed item without an instant got here through its span, so the span can be read without
    // a test.
    for (const auto* e : placed) {
      const bool fits = e->at ? (bin.start <= *e->at && *e->at < binEnd)
                              : recordedInside(*e->recordedInterval, bin.start, binEnd);
      if (fits) members.push_back(e);
    }
    result.bins.push_back(TokenIntervalBin{bin, amounts(members)});
  }

  // A recorded span that no single bin holds cannot be cut, so it counts as
  // unplaced rather than being split by a guess.
  if (!query.bins.empty()) {
    std::vector<const UsageIntervalEvidence*> kept;
    for (const auto* e : placed) {
      bool straddles = false;
      // Only spans can straddle; an item with an instant stays placed even when no bin holds it.
      if (!e->at) {
        straddles = true;
        for (const auto& bin : query.bins) {
          if (recordedInside(*e->recordedInterval, bin.start, bin.end())) {
            straddles = false;
            break;
          }
        }
      }
      (straddles ? unplaced : kept).push_back(e);
    }
    placed = std::move(kept);
  }

  for (const auto* e : placed) {
    if (!e->at) continue;
    if (e->basis && isFallbackClock(*e->basis)) ++result.fallbackClockCount;
    if (isUnknownClockBasis(e->basis)) ++result.unknownBasisClockCount;
  }

  TokenIntervalLaneCoverage coverage;
  coverage.client = client;
  coverage.firstReadComplete = lane.firstRead;
  coverage.settled = lane.settled && lane.complete;
  coverage.sourcesCurrentThroughEnd =
      lane.firstRead && lane.settled && lane.complete && capturedAt >= query.end;
  // Unplaced items count as a contribution; dropped ones do not, so a lane with only dropped items
  // can still be proven empty.
  coverage.contributed = !placed.empty() || !unplaced.empty();
  coverage.provenEmpty = coverage.sourcesCurrentThroughEnd && placed.empty() && unplaced.empty();
  coverage.capturedAt = capturedAt;
  coverage.reason = lane.reason;

  result.amounts = amounts(placed);
  result.unplaced = amounts(unplaced);
  result.everyRecordPlaced = unplaced.empty();
  result.deduplicationComplete = deduplicationComplete;
  result.lanes.push_back(std::move(coverage));
  return result;
}

TokenIntervalResult retarget(const TokenIntervalResult& result, const TokenIntervalQuery& query,
                             Instant capturedAt) {
  TokenIntervalResult out;
  out.query = query;
  out.amounts = result.amounts;
  out.unplaced = result.unplaced;
  out.everyRecordPlaced = result.everyRecordPlaced;
  out.deduplicationComplete = result.deduplicationComplete;
  out.fallbackClockCount = result.fallbackClockCount;
  out.unknownBasisClockCount = result.unknownBasisClockCount;
  // Sums are paired with the new bins by position alone, so the edges must match; surplus bins on
  // either side are left out.
  const std::size_t bins = std::min(query.bins.size(), result.bins.size());
  for (std::size_t i = 0; i < bins; ++i)
    out.bins.push_back(TokenIntervalBin{query.bins[i], result.bins[i].amounts});
  for (auto lane : result.lanes) {
    lane.capturedAt = capturedAt;
    // In a result from build(), settled already includes the lane's completeness, so that is not
    // asked for separately.
    const bool current = lane.firstReadComplete && lane.settled && capturedAt >= query.end;
    lane.sourcesCurrentThroughEnd = current;
    // The evidence is not at hand here, so the remembered contributed flag stands in for it.
    lane.provenEmpty = current && !lane.contributed;
    out.lanes.push_back(std::move(lane));
  }
  return out;
}

}  // namespace oskel::engine
