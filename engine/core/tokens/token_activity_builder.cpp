/*
 * Filters evidence to the query's range, groups it by session and turns each group into spans plus
 * what is known of its untimed records. One lane then states how far the answer can be relied on.
 * Re-issuing a result keeps its sessions and works out again only what depends on the query and
 * the reading time, through the same two helpers. The groups hold pointers into the caller's
 * evidence, so that vector must stay unchanged while a build runs.
 */
#include "engine/core/tokens/token_activity_builder.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/utf8.h"

namespace oskel::engine {
namespace {

// An absent basis is no fallback; it is left to isUnknownClockBasis, which is given the optional
// itself.
bool fallbackClock(const UsageIntervalEvidence& e) {
  return e.basis && isFallbackClock(*e.basis);
}

TokenSessionActivity sessionActivity(const TokenSessionKey& key,
                                     const std::vector<const UsageIntervalEvidence*>& group,
                                     double gap) {
  TokenSessionActivity out;
  out.session = key;

  std::vector<const UsageIntervalEvidence*> timed;
  for (const auto* e : group) {
    if (e->at) timed.push_back(e);
  }
  // Records of one instant are ordered by workspace so that equal workspaces stand together: /b,
  // /a, /b at one time gives two spans, not three.
  std::stable_sort(timed.begin(), timed.end(), [](const auto* a, const auto* b) {
    if (*a->at != *b->at) return *a->at < *b->at;
    return base::compareNfcCodePoints(a->workspace.value_or(""), b->workspace.value_or("")) < 0;
  });
  for (const auto* e : timed) {
    const bool fallback = fallbackClock(*e);
    const bool unknown = isUnknownClockBasis(e->basis);
    if (!out.spans.empty()) {
      auto& span = out.spans.back();
      // Only the latest span can grow, so /a, /b, /a gives three spans even without a pause.
      // Silence is measured from the span's last record, not its start: with a gap of 600, records
      // at 0, 599 and 1198 seconds share one span.
      if (span.workspace == e->workspace && *e->at - span.end < gap) {
        span.end = *e->at;
        ++span.recordCount;
        span.hasFallbackClock = span.hasFallbackClock || fallback;
        span.hasUnknownClockBasis = span.hasUnknownClockBasis || unknown;
        continue;
      }
    }
    out.spans.push_back(TokenActivitySpan{*e->at, *e->at, 1, e->workspace, fallback, unknown});
  }

  // The session gets a workspace only if every record, timed or not, names the same one.
  bool sameWorkspace = !group.empty();
  for (const auto* e : group) {
    if (!e->workspace || (group.front()->workspace != e->workspace)) sameWorkspace = false;
    out.hasFallbackClock = out.hasFallbackClock || fallbackClock(*e);
    out.hasUnknownClockBasis = out.hasUnknownClockBasis || isUnknownClockBasis(e->basis);
  }
  if (sameWorkspace) out.workspace = group.front()->workspace;
  if (!timed.empty()) {
    out.firstRecordAt = timed.front()->at;
    out.lastRecordAt = timed.back()->at;
  }

  std::set<std::string> days;
  // Once an untimed record has no count the sum stays empty, as a partial sum would pass for the
  // full number. With no untimed records it is 0.
  std::optional<std::int64_t> undatedCount = 0;
  for (const auto* e : group) {
    if (e->at) continue;
    if (e->bucket.key.day) {
      days.insert(*e->bucket.key.day);
    } else {
      out.hasUndatedRecords = true;
    }
    if (undatedCount && e->bucket.recordCount) {
      *undatedCount += *e->bucket.recordCount;
    } else {
      undatedCount.reset();
    }
  }
  // The set has removed repeated days; its byte order then gives way to the NFC code point order
  // used for workspaces above.
  out.daysWithUnknownTime.assign(days.begin(), days.end());
  std::stable_sort(out.daysWithUnknownTime.begin(), out.daysWithUnknownTime.end(),
                   [](const std::string& a, const std::string& b) {
                     return base::compareNfcCodePoints(a, b) < 0;
                   });
  out.unknownTimeRecordCount = undatedCount;
  return out;
}

TokenIntervalLaneCoverage laneOf(AgentKind client, bool firstRead, bool settled, bool contributed,
                                 Instant capturedAt, Instant end,
                                 std::optional<std::string> reason) {
  TokenIntervalLaneCoverage lane;
  lane.client = client;
  lane.firstReadComplete = firstRead;
  lane.settled = settled;
  // A reading taken before the range ends can't speak for the rest of it, so finding nothing then
  // proves nothing.
  lane.sourcesCurrentThroughEnd = firstRead && settled && capturedAt >= end;
  lane.contributed = contributed;
  lane.provenEmpty = lane.sourcesCurrentThroughEnd && !contributed;
  lane.capturedAt = capturedAt;
  lane.reason = std::move(reason);
  return lane;
}

}  // namespace

bool TokenActivityBuilder::within90LocalDays(Instant start, Instant end, Instant capturedAt,
                                             const TokenCalendar& calendar) {
  // If the calendar can't answer, this stays at the capture, so an earlier start is refused.
  Instant earliest = capturedAt;
  if (auto today = calendar.startOfDay(capturedAt)) {
    // Today counts as one of the 90 days, hence 89 back.
    if (auto back = calendar.addingDays(*today, -89)) earliest = *back;
  }
  return start >= earliest && end <= capturedAt;
}

TokenActivityResult TokenActivityBuilder::build(const TokenActivityQuery& query,
                                                const std::vector<UsageIntervalEvidence>& evidence,
                                                const TokenCalendar& calendar, Instant capturedAt,
                                                bool firstRead, bool settled, AgentKind client,
                                                const std::optional<std::string>& reason) {
  const Instant start = query.interval.start;
  const Instant end = query.interval.end;
  std::map<TokenSessionKey, std::vector<const UsageIntervalEvidence*>> groups;
  // Remembers the order in which sessions were first met, which the stable sort below keeps for
  // sessions that compare equal.
  std::vector<TokenSessionKey> order;
  bool anyKept = false;
  for (const auto& e : evidence) {
    bool kept;
    if (e.at) {
      // The end is excluded, so adjoining ranges don't both count a record on their border.
      kept = start <= *e.at && *e.at < end;
    } else if (!e.bucket.key.day || e.bucket.key.day->empty()) {
      kept = true;
    } else if (auto day = TokenIntervalBuilder::dayRange(*e.bucket.key.day, calendar)) {
      // Any overlap keeps the whole day, but touching is not overlap: a day ending exactly at
      // start is dropped.
      kept = day->first < end && day->second > start;
    } else {
      // A day the calendar can't place can't be shown to lie outside the range, so it is kept.
      kept = true;
    }
    if (!kept) continue;
    anyKept = true;
    auto [it, inserted] = groups.try_emplace(e.bucket.key.session);
    if (inserted) order.push_back(e.bucket.key.session);
    it->second.push_back(&e);
  }

  TokenActivityResult result;
  result.query = query;
  for (const auto& key : order)
    result.sessions.push_back(sessionActivity(key, groups[key], query.gap(key.kind)));
  std::stable_sort(result.sessions.begin(), result.sessions.end(), activitySessionOrder);
  result.lanes.push_back(laneOf(client, firstRead, settled, anyKept, capturedAt, end, reason));
  result.within90LocalDays = within90LocalDays(start, end, capturedAt, calendar);
  return result;
}

// Sessions are copied without being filtered or cut again, so the new query must be one they still
// fit. Lanes are rebuilt from their stored flags, and an empty one can become proven once the
// capture reaches the end.
TokenActivityResult TokenActivityBuilder::retarget(const TokenActivityResult& result,
                                                   const TokenActivityQuery& query,
                                                   Instant capturedAt,
                                                   const TokenCalendar& calendar) {
  TokenActivityResult out;
  out.query = query;
  out.sessions = result.sessions;
  for (const auto& lane : result.lanes) {
    out.lanes.push_back(laneOf(lane.client, lane.firstReadComplete, lane.settled, lane.contributed,
                               capturedAt, query.interval.end, lane.reason));
  }
  out.within90LocalDays =
      within90LocalDays(query.interval.start, query.interval.end, capturedAt, calendar);
  return out;
}

}  // namespace oskel::engine
