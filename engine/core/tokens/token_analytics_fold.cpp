#include "engine/core/tokens/token_analytics_fold.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "engine/core/tokens/token_usage_timestamp.h"

namespace oskel::engine {
namespace {

std::string joined(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out += a;
  out.push_back('\0');
  out += b;
  return out;
}

int compareText(const std::string& a, const std::string& b) {
  return base::compareNfcCodePoints(a, b);
}

// An absent day sorts after every date.
int compareDay(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a ? -1 : (b ? 1 : 0);
  return compareText(*a, *b);
}

bool bucketLess(const TokenAnalyticsBucket& a, const TokenAnalyticsBucket& b) {
  if (int c = compareText(a.key.session.storageRoot, b.key.session.storageRoot)) return c < 0;
  if (int c = compareText(a.key.session.sessionID, b.key.session.sessionID)) return c < 0;
  if (int c = compareDay(a.key.day, b.key.day)) return c < 0;
  static const std::string kEmpty;
  const auto text = [](const std::optional<std::string>& t) -> const std::string& {
    return t ? *t : kEmpty;
  };
  if (int c = compareText(text(a.key.model.providerID), text(b.key.model.providerID))) return c < 0;
  return compareText(text(a.key.model.modelID), text(b.key.model.modelID)) < 0;
}

}  // namespace

std::string TokenAnalyticsFold::aggregateSig(const RootExtraction::AggregateSession& session) {
  const RecordedTokens& t = session.totals;
  std::string out = session.sessionID;
  for (const auto& count : {t.input, t.output, t.cacheRead, t.cacheWrite, t.total}) {
    out.push_back('\0');
    out += std::to_string(count.value_or(-1));
  }
  return out;
}

std::optional<std::string> TokenAnalyticsFold::day(Instant date, const TokenCalendar& calendar) {
  const auto fields = calendar.fields(date);
  if (!fields) return std::nullopt;
  return TokenUsageTimestamp::dayKeyString(fields->year, fields->month, fields->day);
}

std::vector<TokenAnalyticsBucket> TokenAnalyticsFold::buckets(AgentKind kind,
                                                              const std::vector<Input>& roots,
                                                              const TokenCalendar& calendar,
                                                              TokenInputSemantics inputSemantics) {
  std::vector<InputRef> pointers;
  pointers.reserve(roots.size());
  for (const Input& r : roots) pointers.push_back({&r.canonical, &r.extraction});
  return buckets(kind, pointers, calendar, inputSemantics);
}

std::vector<TokenAnalyticsBucket> TokenAnalyticsFold::buckets(AgentKind kind,
                                                              const std::vector<InputRef>& input,
                                                              const TokenCalendar& calendar,
                                                              TokenInputSemantics inputSemantics) {
  struct Root {
    const std::string& canonical;
    const RootExtraction& extraction;
  };
  std::vector<InputRef> sorted = input;
  std::stable_sort(sorted.begin(), sorted.end(), [](const InputRef& a, const InputRef& b) {
    return compareText(*a.canonical, *b.canonical) < 0;
  });
  std::vector<Root> rootStorage;
  rootStorage.reserve(sorted.size());
  for (const InputRef& r : sorted) rootStorage.push_back(Root{*r.canonical, *r.extraction});
  std::vector<const Root*> roots;
  roots.reserve(rootStorage.size());
  for (const Root& r : rootStorage) roots.push_back(&r);

  std::unordered_set<std::string> eventSessions;
  for (const Root* root : roots) {
    for (const UsageEvent& e : root->extraction.events)
      eventSessions.insert(joined(root->canonical, e.sessionID));
  }

  // Aggregate signatures seen under more than one root.
  std::unordered_map<std::string, const std::string*> sigOwner;
  std::unordered_set<std::string> duplicateSigs;
  for (const Root* root : roots) {
    for (const auto& session : root->extraction.aggregateSessions) {
      if (eventSessions.contains(joined(root->canonical, session.sessionID))) continue;
      std::string sig = aggregateSig(session);
      auto [it, inserted] = sigOwner.try_emplace(sig, &root->canonical);
      if (!inserted && *it->second != root->canonical) duplicateSigs.insert(std::move(sig));
    }
  }

  const auto eventKey = [&](const UsageEvent& e, const Root& root) {
    return TokenAnalyticsBucketKey{TokenSessionKey{kind, root.canonical, e.sessionID},
                                   e.eventAt ? day(*e.eventAt, calendar) : std::nullopt, e.model};
  };

  struct HeldEvent {
    const UsageEvent* event;
    const Root* root;
  };
  std::unordered_map<std::string, HeldEvent> firstSeen;
  std::unordered_map<TokenAnalyticsBucketKey, std::pair<UsageTotals, bool>> eventBuckets;
  std::vector<const TokenAnalyticsBucketKey*> eventOrder;
  std::unordered_set<TokenAnalyticsBucketKey> conflicted;
  std::unordered_set<std::string> seenAggregates;
  std::unordered_map<TokenAnalyticsBucketKey, std::pair<RecordedTokens, bool>> aggregateBuckets;
  std::vector<const TokenAnalyticsBucketKey*> aggregateOrder;

  for (const Root* root : roots) {
    const bool rootComplete = root->extraction.isComplete();
    for (const UsageEvent& e : root->extraction.events) {
      auto [held, inserted] =
          firstSeen.try_emplace(joined(e.sessionID, e.dedupKey), HeldEvent{&e, root});
      if (!inserted) {
        if (!(*held->second.event == e))
          conflicted.insert(eventKey(*held->second.event, *held->second.root));
        continue;
      }
      auto [bucket, fresh] = eventBuckets.try_emplace(eventKey(e, *root), UsageTotals{}, true);
      if (fresh) eventOrder.push_back(&bucket->first);
      bucket->second.first.add(e);
      bucket->second.second = bucket->second.second && rootComplete;
    }
    for (const auto& session : root->extraction.aggregateSessions) {
      if (eventSessions.contains(joined(root->canonical, session.sessionID))) continue;
      std::string sig = aggregateSig(session);
      if (!seenAggregates.insert(joined(root->canonical, sig)).second) continue;
      const bool complete = rootComplete && !duplicateSigs.contains(sig);
      TokenAnalyticsBucketKey key{
          TokenSessionKey{kind, root->canonical, session.sessionID}, std::nullopt, {}};
      auto [bucket, fresh] = aggregateBuckets.try_emplace(std::move(key), session.totals, complete);
      if (fresh) {
        aggregateOrder.push_back(&bucket->first);
      } else {
        bucket->second.second = bucket->second.second && complete;
      }
    }
  }

  std::vector<TokenAnalyticsBucket> out;
  out.reserve(eventBuckets.size() + aggregateBuckets.size());
  for (const TokenAnalyticsBucketKey* key : eventOrder) {
    const auto& [totals, flag] = eventBuckets.at(*key);
    out.push_back(
        TokenAnalyticsBucket{*key, totals.recorded(), inputSemantics, totals.eventCount,
                             flag && !totals.partialCoverage() && !conflicted.contains(*key)});
  }
  for (const TokenAnalyticsBucketKey* key : aggregateOrder) {
    const auto& [counts, flag] = aggregateBuckets.at(*key);
    out.push_back(TokenAnalyticsBucket{*key, counts, inputSemantics, std::nullopt, flag});
  }
  std::stable_sort(out.begin(), out.end(), bucketLess);
  return out;
}

}  // namespace oskel::engine
