/*
 * Answers interval, activity and run-span questions from the events and per-session sums extracted
 * from database roots. Reconciling files the event numbers of changed roots twice: by time in the
 * clock index, and by key in a sorted list used to find copies. Evidence selects events by time,
 * leaves each to its least root, and adds the sums of sessions that have no events in their root.
 * The snapshots reconcile, then compare the interval's edges and the index revision with a
 * one-slot memo before computing. Filed numbers are positions in an extraction's event list, so
 * they hold only for the inputs last reconciled.
 */
#include "engine/core/tokens/database_usage_clock_index.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/tokens/token_activity_builder.h"
#include "engine/core/tokens/token_analytics_fold.h"
#include "engine/core/tokens/token_run_span_builder.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

// Event keys order as the text session id, NUL, dedup key does.
int compareEventKey(const UsageEvent& e, const std::string& sessionID,
                    const std::string& dedupKey) {
  // The dedup key is read only when the sessions tie. Session "a" with key "z" comes before
  // session "ab" with key "a", as in the joined text, where NUL sorts below "b".
  if (int c = e.sessionID.compare(sessionID)) return c;
  return e.dedupKey.compare(dedupKey);
}

// Borrows the extractions, so the map is good only while the inputs' extractions live. Roots
// without an extraction are left out, and lookups treat them like unknown roots.
std::map<std::string, const RootExtraction*> rootMap(
    const DatabaseUsageClockIndex::Inputs& inputs) {
  std::map<std::string, const RootExtraction*> roots;
  for (const auto& input : inputs) {
    if (input.extraction) roots.emplace(input.root, input.extraction);
  }
  return roots;
}

// The returned function refers to `roots`, which must outlive it. An unknown root or a number past
// the end reads as an event without a time.
UsageClockIndex<std::uint32_t>::OwnerClock clockOf(
    const std::map<std::string, const RootExtraction*>& roots) {
  return [&roots](const std::string& owner, const std::uint32_t& number) -> std::optional<Instant> {
    const auto it = roots.find(owner);
    if (it == roots.end() || number >= it->second->events.size()) return std::nullopt;
    return it->second->events[number].eventAt;
  };
}

}  // namespace

// Forgets roots that are no longer listed, then files again those whose revision differs. A root
// listed without an extraction counts as present and keeps its earlier filing and stamp.
void DatabaseUsageClockIndex::reconcile(const Inputs& inputs, const TokenCalendar& calendar) {
  std::unordered_set<std::string> present;
  for (const auto& input : inputs) present.insert(input.root);
  for (auto it = stamps_.begin(); it != stamps_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    // The stamp is erased last, because its key names the root for the two removals before it.
    index_.removeOwner(it->first);
    identities_.erase(it->first);
    it = stamps_.erase(it);
  }
  for (const auto& input : inputs) {
    if (!input.extraction) continue;
    const auto stamp = stamps_.find(input.root);
    // Any difference files the root again, a lower revision as well as a higher one.
    if (stamp != stamps_.end() && stamp->second == input.revision) continue;
    const auto& events = input.extraction->events;
    // An event number is 32 bits; a root beyond that is filed up to the limit.
    const std::size_t count = std::min<std::size_t>(events.size(), UINT32_MAX);
    std::vector<std::uint32_t> references(count);
    std::iota(references.begin(), references.end(), 0u);
    index_.replace(
        input.root, references, [&](const std::uint32_t& n) { return events[n].eventAt; },
        [&](const std::uint32_t& n) {
          return events[n].eventAt ? TokenUsageTimestamp::dayKey(*events[n].eventAt, calendar)
                                   : std::string();
        },
        [&](const std::uint32_t& n) { return events[n].sessionID; });
    // This order is what the binary search in lowerBound relies on. Being stable, the sort keeps
    // events with equal keys in extraction order, so a search lands on the first one extracted.
    std::stable_sort(references.begin(), references.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compareEventKey(events[a], events[b].sessionID, events[b].dedupKey) < 0;
    });
    identities_[input.root] = std::move(references);
    // Stamped last: if filing throws, the old stamp still differs and the next call files the root
    // again.
    stamps_[input.root] = input.revision;
  }
}

// The result is a position in extraction.events, not in the sorted list. It may belong to a larger
// key, so callers compare the event they get. The extraction must be the one last filed for this
// root, because the stored numbers index it unchecked.
std::size_t DatabaseUsageClockIndex::lowerBound(const std::string& root,
                                                const RootExtraction& extraction,
                                                const std::string& sessionID,
                                                const std::string& dedupKey) const {
  const auto it = identities_.find(root);
  if (it == identities_.end()) return SIZE_MAX;
  const auto& ids = it->second;
  const auto pos = std::partition_point(ids.begin(), ids.end(), [&](std::uint32_t n) {
    return compareEventKey(extraction.events[n], sessionID, dedupKey) < 0;
  });
  return pos == ids.end() ? SIZE_MAX : *pos;
}

std::vector<UsageIntervalEvidence> DatabaseUsageClockIndex::evidence(
    const TokenIntervalQuery& query, const Inputs& inputs, AgentKind client,
    const TokenCalendar& calendar) {
  // Cleared on each call, so the flag speaks for the latest query alone.
  selectedCopyConflict_ = false;
  const auto roots = rootMap(inputs);
  const auto selected = index_.select(query.start, query.end, clockOf(roots),
                                      dayOverlapRule(calendar, query.start, query.end));

  // The event of `root` with this key, if it holds one.
  const auto copyIn = [&](const Input& other, const UsageEvent& e) -> const UsageEvent* {
    if (!other.extraction) return nullptr;
    const std::size_t n = lowerBound(other.root, *other.extraction, e.sessionID, e.dedupKey);
    if (n == SIZE_MAX) return nullptr;
    const UsageEvent& found = other.extraction->events[n];
    // The search may stop at the next larger key: looking for ("s", "k") in a root that holds only
    // ("s", "l") finds "l", which is no copy.
    return compareEventKey(found, e.sessionID, e.dedupKey) == 0 ? &found : nullptr;
  };

  std::vector<UsageIntervalEvidence> out;
  for (const auto& chosen : selected) {
    // Named, not bound: a lambda may not capture a structured binding (clang 14).
    const auto& root = chosen.first;
    const auto& number = chosen.second;
    const auto it = roots.find(root);
    // The index may still hold numbers of a root that is listed without an extraction; there is
    // nothing to read for them.
    if (it == roots.end() || number >= it->second->events.size()) continue;
    const RootExtraction& extraction = *it->second;
    const UsageEvent& e = extraction.events[number];

    bool conflicting = false;
    for (const auto& other : inputs) {
      if (other.root == root) continue;
      const UsageEvent* copy = copyIn(other, e);
      if (copy && !(*copy == e)) {
        conflicting = true;
        break;
      }
    }
    // Noted before the event can be dropped below, so a conflict shows even when this copy does
    // not count.
    if (conflicting) selectedCopyConflict_ = true;

    // The copy in the least root key is the one that counts.
    const bool counted = std::none_of(inputs.begin(), inputs.end(), [&](const Input& other) {
      return other.root < root && copyIn(other, e) != nullptr;
    });
    // The lesser root's copy need not lie in the interval. With "/a" dating an event 4 May and
    // "/b" dating it 1 May, a query for 1 May drops the copy in "/b", and the event counts on 4
    // May only.
    if (!counted) continue;

    UsageIntervalEvidence item;
    item.bucket.key.session = TokenSessionKey{client, root, e.sessionID};
    if (e.eventAt) item.bucket.key.day = TokenUsageTimestamp::dayKey(*e.eventAt, calendar);
    item.bucket.key.model = e.model;
    item.bucket.tokens = RecordedTokens(e.input, e.output, e.cacheRead, e.cacheWrite, e.total);
    item.bucket.inputSemantics = TokenInputSemantics::excludesCache;
    item.bucket.recordCount = 1;
    item.bucket.isComplete = extraction.isComplete() && !conflicting;
    item.at = e.eventAt;
    item.basis = e.hourlyBasis;
    item.reasoning = e.reasoning;
    // One event has no sibling reports that could lack a value, so even absent reasoning is
    // complete here.
    item.reasoningComplete = true;
    out.push_back(std::move(item));
  }

  // Sessions known only by their sums, unless the same root has events of them.
  std::vector<TokenAnalyticsFold::Input> foldInputs;
  for (const auto& input : inputs) {
    if (!input.extraction || input.extraction->aggregateSessions.empty()) continue;
    TokenAnalyticsFold::Input fold{input.root, RootExtraction{}};
    // The fold's extraction starts from defaults, so these marks are carried over to keep what is
    // known about gaps in reading the root.
    fold.extraction.malformedRows = input.extraction->malformedRows;
    fold.extraction.truncated = input.extraction->truncated;
    fold.extraction.unverified = input.extraction->unverified;
    for (const auto& session : input.extraction->aggregateSessions) {
      // The empty dedup key sorts before any other, so the search reaches the session's first
      // event if there is one. The event's time plays no part: events on another day also displace
      // the sums.
      const std::size_t n =
          lowerBound(input.root, *input.extraction, session.sessionID, std::string());
      if (n != SIZE_MAX && input.extraction->events[n].sessionID == session.sessionID) continue;
      fold.extraction.aggregateSessions.push_back(session);
    }
    foldInputs.push_back(std::move(fold));
  }
  if (foldInputs.empty()) return out;

  // The sum stays absent until a value is reported, which keeps "none reported" apart from a
  // reported zero.
  struct Reasoning {
    std::optional<std::int64_t> sum;
    std::int64_t reports = 0;
    std::int64_t missing = 0;
  };
  std::map<TokenSessionKey, Reasoning> reasoning;
  std::unordered_set<std::string> counted;
  for (const auto& fold : foldInputs) {
    for (const auto& session : fold.extraction.aggregateSessions) {
      std::string text = fold.canonical;
      text.push_back('\0');
      text += TokenAnalyticsFold::aggregateSig(session);
      // Aggregates of one root with the same signature add their reasoning once. The root in front
      // keeps equal signatures of different roots apart.
      if (!counted.insert(std::move(text)).second) continue;
      Reasoning& entry = reasoning[TokenSessionKey{client, fold.canonical, session.sessionID}];
      if (session.reasoning) {
        entry.sum = entry.sum.value_or(0) + *session.reasoning;
        ++entry.reports;
      } else {
        ++entry.missing;
      }
    }
  }
  for (auto& bucket : TokenAnalyticsFold::buckets(client, foldInputs, calendar,
                                                  TokenInputSemantics::excludesCache)) {
    UsageIntervalEvidence item;
    const auto entry = reasoning.find(bucket.key.session);
    if (entry != reasoning.end()) {
      item.reasoning = entry->second.sum;
      // Incomplete only when the values are mixed: one aggregate reporting 40 and another
      // reporting none give 40, incomplete. If none reports, the sum is absent and counts as
      // complete.
      item.reasoningComplete = !(entry->second.reports > 0 && entry->second.missing > 0);
    }
    // Moved only now, since the lookup above reads the bucket's session key.
    item.bucket = std::move(bucket);
    out.push_back(std::move(item));
  }
  return out;
}

// Text that stands for an interval in the memo tests: at the same index revision, equal text lets
// an earlier answer serve again.
std::string DatabaseUsageClockIndex::edges(
    Instant start, Instant end, const std::map<std::string, const RootExtraction*>& roots,
    const TokenCalendar& calendar) const {
  return index_.edgeKey(start, end, clockOf(roots), dayOverlapRule(calendar, start, end));
}

TokenIntervalResult DatabaseUsageClockIndex::snapshot(const TokenIntervalQuery& query,
                                                      const Inputs& inputs, AgentKind client,
                                                      const TokenCalendar& calendar,
                                                      std::optional<Instant> at, bool settled,
                                                      bool complete,
                                                      const std::optional<std::string>& reason) {
  // Has to come first, because both the edges and the revision compared below are read from the
  // refreshed index.
  reconcile(inputs, calendar);
  const Instant capturedAt = at.value_or(kDistantPast);
  const auto roots = rootMap(inputs);
  std::string key = edges(query.start, query.end, roots, calendar);
  // Bins are part of the key, so a bin whose edges text changes forces a new answer even when the
  // outer interval's text stays the same.
  for (const auto& bin : query.bins) {
    key.push_back('#');
    key += edges(bin.start, bin.end(), roots, calendar);
  }
  // There is one slot, so alternating between two queries with different edges computes every
  // time. A hit is recut to the new query and capture instant.
  if (memo_ && memo_->edges == key && memo_->revision == index_.revision() &&
      memo_->complete == complete) {
    return retarget(memo_->result, query, capturedAt);
  }
  ++computedAnswers_;
  // A statement of its own, because it sets selectedCopyConflict_, which the build call below
  // reads.
  const auto items = evidence(query, inputs, client, calendar);
  TokenIntervalBuilder::LaneState lane{at.has_value(), settled, complete, reason};
  TokenIntervalResult result = TokenIntervalBuilder::build(
      query, items, client, calendar, capturedAt, lane, !selectedCopyConflict_);
  memo_ = IntervalMemo{std::move(key), index_.revision(), complete, result};
  return result;
}

TokenActivityResult DatabaseUsageClockIndex::activitySnapshot(
    const TokenActivityQuery& query, const Inputs& inputs, AgentKind client,
    const TokenCalendar& calendar, std::optional<Instant> at, bool complete) {
  reconcile(inputs, calendar);
  const Instant capturedAt = at.value_or(kDistantPast);
  const auto roots = rootMap(inputs);
  std::string key = edges(query.interval.start, query.interval.end, roots, calendar);
  // The gaps are compared too, since the same events under other gaps are a different question.
  // This memo is separate from the interval one, so neither kind of answer displaces the other.
  if (activityMemo_ && activityMemo_->edges == key && activityMemo_->gaps == query.gaps &&
      activityMemo_->revision == index_.revision() && activityMemo_->complete == complete) {
    return TokenActivityBuilder::retarget(activityMemo_->result, query, capturedAt, calendar);
  }
  ++computedAnswers_;
  const auto items = evidence(query.interval, inputs, client, calendar);
  const std::optional<std::string> reason =
      complete ? std::nullopt : std::optional<std::string>("local usage sources incomplete");
  TokenActivityResult result = TokenActivityBuilder::build(
      query, items, calendar, capturedAt, at.has_value(), complete, client, reason);
  activityMemo_ = ActivityMemo{std::move(key), query.gaps, index_.revision(), complete, result};
  return result;
}

std::map<std::string, TokenRunSpanOutcome> DatabaseUsageClockIndex::runSpans(
    const std::vector<TokenRunSpanQuery>& queries, const Inputs& inputs, AgentKind client,
    const TokenCalendar& calendar, std::optional<Instant> at, bool complete) {
  // Once is enough: the inputs stay the same while the builder calls back for evidence, however
  // many intervals it asks about. No answer is remembered here.
  reconcile(inputs, calendar);
  TokenRunSpanBuilder::Lane lane;
  lane.firstRead = at.has_value();
  lane.settled = complete;
  lane.complete = complete;
  lane.capturedAt = at.value_or(kDistantPast);
  lane.enabled = true;
  return TokenRunSpanBuilder::build(queries, lane, calendar, [&](const TokenIntervalQuery& query) {
    return evidence(query, inputs, client, calendar);
  });
}

}  // namespace oskel::engine
