/*
 * Decides, for a batch of runs, which recorded tokens fall inside each run and adds them up. Runs
 * the lane cannot answer yet are set aside; the rest are sorted by whole-day window and swept into
 * clusters, each fetching evidence once. Within a cluster the evidence is grouped by session ID,
 * and the placer either refuses a run with a reason or passes the counted buckets on to be summed.
 * Queries and evidence travel as pointers, so the lists that own them must outlive the placing.
 */
#include "engine/core/tokens/token_run_span_builder.h"

#include <algorithm>
#include <optional>

#include "base/text_hash.h"
#include "base/utf8.h"
#include "engine/core/model/token_activity.h"

namespace oskel::engine {
namespace {

struct Pending {
  const TokenRunSpanQuery* query;
  TimeInterval near;
};

// Whole local days from the run's first day through the day of its observed end.
TimeInterval nearWindow(const TokenRunSpanQuery& q, const TokenCalendar& calendar) {
  // A run from 10:00 to 11:00:30 on 2 May gives midnight to midnight, 2 to 3 May. If the calendar
  // has no day for an instant, the start itself or the observed end plus 86,400 seconds stands in,
  // and the max keeps the length from going negative.
  const Instant start = calendar.startOfDay(q.start).value_or(q.start);
  std::optional<Instant> end;
  if (auto lastDay = calendar.startOfDay(q.observedEnd)) end = calendar.addingDays(*lastDay, 1);
  const Instant until = std::max(end.value_or(q.observedEnd + 86'400), start);
  return TimeInterval{start, until - start};
}

// Sums one figure all-or-nothing.
class Figure {
 public:
  void add(std::optional<std::int64_t> value) {
    // Once absent, the sum stays absent, so a later good value cannot start a partial total. It
    // begins at 0, so no values at all give 0.
    if (!sum_) return;
    if (!value || *value < 0 || __builtin_add_overflow(*sum_, *value, &*sum_)) sum_.reset();
  }
  std::optional<std::int64_t> value() const { return sum_; }

 private:
  std::optional<std::int64_t> sum_ = 0;
};

// Brings input to one meaning, with cache tokens included, so buckets of different semantics can
// be summed. An excludesCache bucket with input 10, cache read 2 and cache write 1 gives 13; if
// one part is missing, so is the result.
std::optional<std::int64_t> inputIncludingCache(const TokenAnalyticsBucket& b) {
  const auto& t = b.tokens;
  switch (b.inputSemantics) {
    case TokenInputSemantics::includesCache:
      return t.input;
    case TokenInputSemantics::excludesCache: {
      if (!t.input || !t.cacheRead || !t.cacheWrite) return std::nullopt;
      // Checked before adding, because a negative part could hide in a plausible total: 10 with a
      // cache read of -3 would give 7.
      if (*t.input < 0 || *t.cacheRead < 0 || *t.cacheWrite < 0) return -1;  // refused by the sum
      std::int64_t sum = 0;
      if (__builtin_add_overflow(*t.input, *t.cacheRead, &sum) ||
          __builtin_add_overflow(sum, *t.cacheWrite, &sum))
        return std::nullopt;
      return sum;
    }
    case TokenInputSemantics::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

template <class Target>
void fill(Target& target, const std::vector<const TokenAnalyticsBucket*>& buckets) {
  Figure output, input, cacheRead, cacheWrite;
  for (const auto* b : buckets) {
    output.add(b->tokens.output);
    input.add(inputIncludingCache(*b));
    cacheRead.add(b->tokens.cacheRead);
    cacheWrite.add(b->tokens.cacheWrite);
  }
  target.output = output.value();
  target.input = input.value();
  target.cacheRead = cacheRead.value();
  target.cacheWrite = cacheWrite.value();
}

class Placer {
 public:
  explicit Placer(const TokenCalendar& calendar) : calendar_(calendar) {}

  TokenRunSpanOutcome place(const TokenRunSpanQuery& q, const TimeInterval& near,
                            const std::vector<const UsageIntervalEvidence*>& records) {
    // At least one second long, so a record that has only a day label can still overlap an empty
    // window.
    const Instant dayWindowEnd = std::max(near.start + 1.0, near.end());
    std::vector<const UsageIntervalEvidence*> candidates;
    for (const auto* r : records) {
      const auto& session = r->bucket.key.session;
      if (session.kind != q.kind || session.sessionID != q.sessionID) continue;
      if (q.rootKey && rootKey(session.storageRoot) != q.rootKey) continue;
      if (!mayConcern(*r, near, dayWindowEnd)) continue;
      candidates.push_back(r);
    }
    if (candidates.empty())
      return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::noSessionRecords);
    // The same session ID may turn up under two storage roots. Without a root key in the query
    // nothing says which is meant, so two different session keys refuse the run.
    const TokenSessionKey& key = candidates.front()->bucket.key.session;
    for (const auto* c : candidates) {
      if (!(c->bucket.key.session == key))
        return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::ambiguousSession);
    }

    const auto shared = [&](Instant from, Instant to) {
      return std::any_of(q.sharedInstants.begin(), q.sharedInstants.end(),
                         [&](Instant s) { return from <= s && s <= to; });
    };
    std::vector<const TokenAnalyticsBucket*> inSpan;
    for (const auto* c : candidates) {
      // A record with only an interval counts when it lies wholly between the start and the
      // certain end. One that straddles an edge cannot be split, so it refuses the run; one clear
      // of the run is passed over.
      if (!c->at) {
        if (!c->recordedInterval)
          return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::unplacedRecords);
        const Instant from = c->recordedInterval->start;
        const Instant to = c->recordedInterval->end();
        if (shared(from, to))
          return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::ambiguousBoundary);
        if (from >= q.start && to <= q.certainEnd) {
          inSpan.push_back(&c->bucket);
        } else if (from < q.observedEnd && to > q.start) {
          return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::unplacedRecords);
        }
        continue;
      }
      const Instant at = *c->at;
      // Tested before the time is used, since an approximate instant cannot even show that a
      // record lies outside the run. A fallback clock an hour before the start still refuses it.
      if ((c->basis && isFallbackClock(*c->basis)) || isUnknownClockBasis(c->basis))
        return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::approximateClock);
      if (q.start <= at && at <= q.observedEnd && shared(at, at))
        return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::ambiguousBoundary);
      // With the certain end at 11:00 and the observed end at 11:00:30, a record at 11:00 counts
      // if the end is proved and refuses the run if not. At 11:00:10 it is ignored in the first
      // case and refuses in the second.
      if (q.endProved) {
        if (q.start <= at && at <= q.certainEnd) inSpan.push_back(&c->bucket);
      } else if (q.certainEnd <= at && at <= q.observedEnd) {
        return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::uncertainEnd);
      } else if (q.start <= at && at < q.certainEnd) {
        inSpan.push_back(&c->bucket);
      }
    }
    if (inSpan.empty()) return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::nothingInSpan);
    // Only counted buckets have to be complete; an incomplete one outside the span does not refuse
    // the run.
    for (const auto* b : inSpan) {
      if (!b->isComplete)
        return TokenRunSpanOutcome::absent(TokenRunSpanAbsence::incompleteRecords);
    }
    return TokenRunSpanOutcome::placed(key, TokenRunSpanBuilder::figures(inSpan));
  }

 private:
  const std::optional<std::string>& rootKey(std::string_view storageRoot) {
    auto it = rootKeys_.find(storageRoot);
    if (it == rootKeys_.end()) {
      std::string root(storageRoot);
      std::optional<std::string> key = runRootKey(root);
      it = rootKeys_.emplace(std::move(root), std::move(key)).first;
    }
    return it->second;
  }

  // A coarse filter ahead of the strict checks. A record with no time and no usable day is let
  // through, so that place refuses the run rather than overlooking it.
  bool mayConcern(const UsageIntervalEvidence& r, const TimeInterval& near, Instant dayWindowEnd) {
    if (r.at) return near.start <= *r.at && *r.at < near.end();
    if (r.recordedInterval)
      return r.recordedInterval->start < near.end() && r.recordedInterval->end() >= near.start;
    if (!r.bucket.key.day || r.bucket.key.day->empty()) return true;
    auto day = TokenIntervalBuilder::dayRange(*r.bucket.key.day, calendar_);
    if (!day) return true;
    return day->first < dayWindowEnd && day->second > near.start;
  }

  const TokenCalendar& calendar_;
  base::TextMap<std::optional<std::string>> rootKeys_;
};

}  // namespace

TokenRunFigures TokenRunSpanBuilder::figures(
    const std::vector<const TokenAnalyticsBucket*>& buckets) {
  TokenRunFigures out;
  fill(out, buckets);
  std::vector<std::pair<std::optional<std::string>, std::vector<const TokenAnalyticsBucket*>>>
      groups;
  for (const auto* b : buckets) {
    // A missing ID and one of only whitespace share the empty label, and IDs that differ only in
    // surrounding whitespace fall into one group.
    std::optional<std::string> label;
    if (b->key.model.modelID) {
      auto trimmed = base::trimWhitespaceAndNewlines(*b->key.model.modelID);
      if (!trimmed.empty()) label = std::string(trimmed);
    }
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == label; });
    if (it == groups.end()) {
      groups.emplace_back(label, std::vector<const TokenAnalyticsBucket*>{});
      it = std::prev(groups.end());
    }
    it->second.push_back(b);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    // Named models come first and the unlabelled group last.
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    return a.first && base::compareNfcCodePoints(*a.first, *b.first) < 0;
  });
  out.models.emplace();
  for (const auto& [label, members] : groups) {
    TokenRunModelFigures m;
    m.model = label;
    fill(m, members);
    out.models->push_back(std::move(m));
  }
  return out;
}

std::map<std::string, TokenRunSpanOutcome> TokenRunSpanBuilder::build(
    const std::vector<TokenRunSpanQuery>& queries, const Lane& lane, const TokenCalendar& calendar,
    const EvidenceProvider& evidence) {
  std::map<std::string, TokenRunSpanOutcome> outcomes;
  const bool ready = lane.firstRead && lane.settled && lane.complete && lane.enabled;
  std::vector<Pending> pending;
  for (const auto& q : queries) {
    // Readiness belongs to the lane, settleAt to each run, so one batch can mix early and answered
    // runs.
    if (ready && lane.capturedAt >= q.settleAt) {
      pending.push_back(Pending{&q, nearWindow(q, calendar)});
    } else {
      outcomes[q.runID] = TokenRunSpanOutcome::notYet();
    }
  }
  // The sweep below compares each window only with the cluster so far, so it needs them in order
  // of start.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending& a, const Pending& b) { return a.near.start < b.near.start; });

  Placer placer(calendar);
  std::size_t i = 0;
  while (i < pending.size()) {
    const Instant clusterStart = pending[i].near.start;
    Instant clusterEnd = pending[i].near.end();
    std::size_t j = i + 1;
    // Touching counts as overlap: runs on 2 and 3 May meet at midnight and share a request, while
    // 2 and 5 May need two.
    while (j < pending.size() && pending[j].near.start <= clusterEnd) {
      clusterEnd = std::max(clusterEnd, pending[j].near.end());
      ++j;
    }
    TokenIntervalQuery window;
    window.start = clusterStart;
    window.end = clusterEnd;
    // Must live until the cluster is placed, as bySession points into it. Without a provider the
    // list is empty and each run ends as noSessionRecords.
    const std::vector<UsageIntervalEvidence> items =
        evidence ? evidence(window) : std::vector<UsageIntervalEvidence>{};
    base::TextMap<std::vector<const UsageIntervalEvidence*>> bySession;
    for (const auto& item : items) {
      const SharedText& id = item.bucket.key.session.sessionID;
      auto it = bySession.find(id.view());
      if (it == bySession.end()) it = bySession.try_emplace(id.str()).first;
      it->second.push_back(&item);
    }
    static const std::vector<const UsageIntervalEvidence*> kNone;
    for (std::size_t k = i; k < j; ++k) {
      const auto& q = *pending[k].query;
      auto it = bySession.find(q.sessionID);
      outcomes[q.runID] =
          placer.place(q, pending[k].near, it == bySession.end() ? kNone : it->second);
    }
    i = j;
  }
  return outcomes;
}

}  // namespace oskel::engine
