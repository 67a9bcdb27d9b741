/*
 * Ties an agent row to the one session token record that can be shown to be its own, and works out
 * the row's model and token figures from the pair. A TokenIndex first files fresh records by live
 * row id and by session id. The lookups filter one or more of these buckets and collapse what is
 * left by session key. The figures try the strict lookup before the looser ones and put the row's
 * own facts ahead of the record's amounts. The binding key needs no index, just the row.
 */
#include "engine/core/store/engine_panel_arbitration.h"

#include <map>
#include <set>

#include "base/json_writer.h"
#include "base/utf8.h"

namespace oskel::engine {
namespace {

// Later records of one session replace earlier ones; more than one session
// left means no answer.
std::optional<SessionTokenRecord> single(
    const std::map<TokenSessionKey, const SessionTokenRecord*>& kept) {
  if (kept.size() != 1) return std::nullopt;
  // The pointers lead into the index, so the answer is copied out and can outlive it.
  return *kept.begin()->second;
}

// With requireComplete an incomplete record is dropped before it can replace an earlier complete
// one of the same session.
std::optional<SessionTokenRecord> claimed(const AgentRow& row,
                                          const EnginePanelArbitration::TokenIndex& index,
                                          bool requireComplete) {
  auto it = index.byLiveRow.find(row.id);
  if (it == index.byLiveRow.end()) return std::nullopt;
  std::map<TokenSessionKey, const SessionTokenRecord*> kept;
  for (const auto& r : it->second) {
    if (!r.process || (requireComplete && !r.isComplete)) continue;
    // The system can reuse a pid, so the start time must match too, and exactly.
    if (r.process->pid != row.process.pid || r.process->startTime != row.process.startTime)
      continue;
    if (r.key.kind != row.kind) continue;
    // Records arrive in index order, so for two records of s1 the second one stays.
    kept.insert_or_assign(r.key, &r);
  }
  return single(kept);
}

}  // namespace

// Records are copied in snapshot order, then session order; the lookups rely on that order to let
// the latest one win.
EnginePanelArbitration::TokenIndex::TokenIndex(const std::vector<TokenRecordSnapshot>& snapshots,
                                               Instant panelTime) {
  Instant cutoff = panelTime - 15.0;
  for (const auto& snapshot : snapshots) {
    // The bound is inclusive: for a panel at 100 s, a capture at 85 s stays and one at 84.9 s
    // goes.
    if (snapshot.capturedAt < cutoff) continue;
    for (const auto& record : snapshot.sessions) {
      if (record.liveRowID) byLiveRow[*record.liveRowID].push_back(record);
      bySession[record.key.sessionID.str()].push_back(record);
    }
  }
}

std::optional<SessionTokenRecord> EnginePanelArbitration::claimedRecord(const AgentRow& row,
                                                                        const TokenIndex& in) {
  return claimed(row, in, true);
}

std::optional<SessionTokenRecord> EnginePanelArbitration::claimedModelRecord(const AgentRow& row,
                                                                             const TokenIndex& in) {
  return claimed(row, in, false);
}

// Matches by session id and kind without looking at the process, so it also works for a row whose
// process no longer owns a record.
std::optional<SessionTokenRecord> EnginePanelArbitration::sessionRecord(const AgentRow& row,
                                                                        const TokenIndex& in,
                                                                        bool requireComplete) {
  std::set<std::string> ids;
  if (row.details && row.details->sessionID) ids.insert(*row.details->sessionID);
  if (row.observed && row.observed->sessionID) ids.insert(*row.observed->sessionID);
  if (row.execution && row.execution->taskID) {
    const std::string& task = *row.execution->taskID;
    // For devin "abc|def" gives "abc", and a text without a bar stays whole because find returns
    // npos.
    ids.insert(row.kind == AgentKind::devin ? task.substr(0, task.find('|')) : task);
  }
  // A devin task id that starts with a bar yields an empty id, which must not count as a session.
  ids.erase(std::string());
  if (ids.empty()) return std::nullopt;
  std::map<TokenSessionKey, const SessionTokenRecord*> kept;
  for (const auto& id : ids) {
    auto it = in.bySession.find(id);
    if (it == in.bySession.end()) continue;
    for (const auto& r : it->second) {
      if (r.key.kind != row.kind || (requireComplete && !r.isComplete)) continue;
      kept.insert_or_assign(r.key, &r);
    }
  }
  return single(kept);
}

EngineRowFigures EnginePanelArbitration::figures(const AgentRow& row, const TokenIndex* index,
                                                 const std::optional<SessionTokenRecord>& claim) {
  bool inactive = row.state == AgentState::inactive;
  std::optional<SessionTokenRecord> bound = claim;
  if (!bound && index) bound = claimedRecord(row, *index);
  // Session ids bind inactive rows only; a running row needs a record claimed through its process.
  if (!bound && !claim && index && inactive) bound = sessionRecord(row, *index, true);

  std::optional<SessionTokenRecord> model = bound;
  // An incomplete record may still supply the model and fallback amounts, but it leaves bound
  // empty.
  if (!model && index) model = claimedModelRecord(row, *index);
  if (!model && index && inactive) model = sessionRecord(row, *index, false);

  std::optional<std::string> detailsModel;
  if (row.details && row.details->modelID) {
    std::string t(base::trimWhitespaceAndNewlines(*row.details->modelID));
    if (!t.empty() && t != "unknown model") detailsModel = std::move(t);
  }
  std::optional<TokenModelKey> key;
  if (model && model->currentModel) {
    key = model->currentModel;
  } else if (row.observed && row.observed->model) {
    key = row.observed->model;
  }
  std::optional<std::string> keyModel;
  if (key && key->modelID) keyModel = std::string(base::trimWhitespaceAndNewlines(*key->modelID));

  EngineRowFigures f;
  if (detailsModel) {
    f.modelText = detailsModel;
  } else if (keyModel && !keyModel->empty()) {
    std::string provider = key->providerID
                               ? std::string(base::trimWhitespaceAndNewlines(*key->providerID))
                               : std::string();
    // Provider "anthropic" and model "opus" give "anthropic/opus"; a blank provider adds no slash.
    f.modelText = provider.empty() ? *keyModel : provider + "/" + *keyModel;
  }
  f.modelRaw = detailsModel ? detailsModel : keyModel;

  std::optional<RecordedTokens> observedUsage;
  // Usage with cache counts alone does not qualify, so the details' tokens get their turn.
  if (row.observed && row.observed->usage &&
      (row.observed->usage->input || row.observed->usage->output || row.observed->usage->total)) {
    observedUsage = row.observed->usage;
  }
  std::optional<RecordedTokens> source = observedUsage;
  bool fromDetails = false;
  if (!source && row.details && row.details->tokens) {
    source = row.details->tokens;
    fromDetails = true;
  }
  const std::optional<SessionTokenRecord>& record = bound ? bound : model;

  f.tokens = source ? source : record ? std::optional(record->tokens) : std::nullopt;
  // Falls back field by field, so output and total may come from different sources.
  auto chain = [&](auto field,
                   std::optional<std::int64_t> fromUsage) -> std::optional<std::int64_t> {
    if (source && (*source).*field) return (*source).*field;
    if (record && record->tokens.*field) return record->tokens.*field;
    return fromUsage;
  };
  f.output = chain(&RecordedTokens::output, row.usage ? row.usage->outputTokens : std::nullopt);
  f.total = chain(&RecordedTokens::total, row.usage ? row.usage->totalTokens : std::nullopt);
  // The mark describes the source chosen for the tokens, even when one field fell through to
  // another.
  if (observedUsage) {
    f.qualified = !row.observed->usageComplete;
  } else if (fromDetails) {
    f.qualified = false;
  } else if (record) {
    f.qualified = !record->isComplete;
  }
  // Taken from bound alone, so a record found just for its model gives no breakdown.
  if (bound && bound->modelBreakdown) f.modelBreakdown = *bound->modelBreakdown;
  return f;
}

std::string EnginePanelArbitration::bindingKey(const AgentRow& row) {
  if (row.observed) return "obs:" + row.observed->runKey;
  std::string start = "-1.0";
  if (row.execution && row.execution->startedAt) {
    // 1767225600 becomes "1767225600.0". Texts with an exponent, "inf" and "nan" get no suffix.
    double seconds = row.execution->startedAt->unixSeconds();
    start = base::formatShortestDouble(seconds);
    // Whole numbers keep a fractional part, as "12.0".
    if (start.find_first_of(".eEn") == std::string::npos) start += ".0";
  }
  return row.process.key() + "|" + start + "|" +
         (row.execution && row.execution->taskID ? *row.execution->taskID : std::string("-"));
}

}  // namespace oskel::engine
