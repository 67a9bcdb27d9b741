// Output tokens of the Claude source per local day, model and hour, within
// the window of yesterday and today, with checkpoints naming the transcript
// states they were computed from.

#include <algorithm>
#include <tuple>
#include <utility>

#include "engine/core/tokens/token_symbols.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

// Gathers output along two routes into one HourlyOutputBuilder. Keyed claims are first reduced to
// one winning event per hash within a canonical root, while unkeyed buckets are added file by file
// with the hours held in mergeMeta. When the window moves, unkeyed hours of dropped days are
// erased and the builder is made anew from `files`; a projection asked for before a scan passes
// restored states through the same building code. Both routes skip days outside the retained set,
// and without such a set no day is skipped.
bool retains(const HourlyOutputBuilder& builder, const std::string& day) {
  return !builder.retainedDays() || builder.retainedDays()->contains(day);
}

}  // namespace

void ClaudeTokenRecordSource::configureHourlyWindow(Instant, Instant dayStart) {
  const auto move = moveHourlyWindow(calendar_, dayStart, files.empty());
  if (!move) return;
  if (const auto& days = move->retainedDays) {
    // Keyed claims are not pruned here, since hourlyBuilder passes over their dropped days as it
    // reads them.
    const auto prune = [&](auto& hours) {
      std::erase_if(hours, [&](const auto& entry) { return !days->contains(entry.first.dayKey); });
    };
    for (auto& [path, state] : files) prune(state.unkeyedHours);
    for (auto& [path, meta] : mergeMeta) prune(meta.mergedUnkeyedHours);
  }
  hourlyWindowRebuilt(files.empty() ? std::nullopt : std::optional(hourlyBuilder(files)));
}

HourlyOutputBuilder ClaudeTokenRecordSource::hourlyBuilder(
    const std::map<std::string, ClaudeTranscriptFileState>& states) {
  const HourlyOutputBuilder& known = hourlyKnown();
  HourlyOutputBuilder builder(calendar_.timeZoneID(), known.retainedDays());
  // Points into `states`, so that map must stay unchanged until the winners are added at the end.
  struct Winner {
    const std::string* path;
    const ClaudeCompactEvent* event;
  };
  std::map<std::string, std::map<TokenClaimHash, Winner>> winners;
  // The lower tuple wins, and false sorts before true: main-chain events beat sidechain ones, then
  // paths outside "/subagents/" beat those inside, then the smaller path decides. So (false,
  // false, "/r/b") beats (false, true, "/r/a/subagents/x") although its path sorts later.
  const auto outranks = [](const std::string& path, const ClaudeCompactEvent& e, const Winner& w) {
    const auto rank = [](const std::string& p, const ClaudeCompactEvent& ev) {
      return std::make_tuple(ev.has(ClaudeCompactEvent::kSidechain),
                             p.find("/subagents/") != std::string::npos, std::string_view(p));
    };
    return rank(path, e) < rank(*w.path, *w.event);
  };
  for (const auto& entry : states) {
    // Named, not bound: a lambda may not capture a structured binding (clang 14).
    const auto& path = entry.first;
    const auto& state = entry.second;
    const auto meta = mergeMeta.find(path);
    // Without merge data there is no canonical root to count under, so the file adds nothing.
    if (meta == mergeMeta.end()) continue;
    auto& table = winners[meta->second.canonicalRoot];
    state.keyedClaims.forEach([&](const TokenClaimHash& hash, const ClaudeCompactEvent& e) {
      if (!retains(builder, TokenSymbols::identifiers().text(e.dayKeySymbol))) return;
      const auto [it, inserted] = table.try_emplace(hash, Winner{&path, &e});
      if (!inserted && outranks(path, e, it->second)) it->second = Winner{&path, &e};
    });
    for (const auto& [key, bucket] : state.unkeyedBuckets) {
      if (!retains(builder, key.dayKey)) continue;
      // A bucket without recorded hours still passes on its output total, with an empty hour map.
      const auto hours = meta->second.mergedUnkeyedHours.find(key);
      builder.addCompact(
          TokenSessionKey{AgentKind::claude, meta->second.canonicalRoot, key.sessionID}, key.dayKey,
          TokenModelKey{std::nullopt, key.model}, bucket.totals.output,
          hours == meta->second.mergedUnkeyedHours.end() ? std::map<Instant, std::int64_t>{}
                                                         : hours->second);
    }
  }
  // Waits until every file was visited, because a later one may still displace a winner.
  for (const auto& [root, table] : winners)
    for (const auto& [hash, winner] : table) {
      const ClaudeCompactEvent& e = *winner.event;
      const std::string day = TokenSymbols::identifiers().text(e.dayKeySymbol);
      const TokenModelKey model{std::nullopt,
                                e.modelSymbol
                                    ? std::optional(TokenSymbols::identifiers().text(e.modelSymbol))
                                    : std::nullopt};
      // A missing count stays nullopt, so it is not confused with a reported zero.
      const std::optional<std::int64_t> output =
          e.has(ClaudeCompactEvent::kOutput) ? std::optional(e.outputValue) : std::nullopt;
      const std::optional<Instant> at = day.empty() ? std::nullopt : std::optional(e.timestamp);
      builder.add(TokenSessionKey{AgentKind::claude, root,
                                  TokenSymbols::identifiers().text(e.sessionIdSymbol)},
                  day, model, output, at, OutputTimestampBasis::assistantMessage);
    }
  return builder;
}

TokenHourlyOutput ClaudeTokenRecordSource::hourlyProjection() {
  // Any change to the counted data must come with a new analyticsVersion, or the old projection is
  // returned here.
  if (hourlyMemo && hourlyMemo->first == analyticsVersion) return hourlyMemo->second;
  if (!hasScanned)
    adoptRestart(hourlyRestored, [&](const auto& states) { return hourlyBuilder(states); });
  return projectHourly(analyticsVersion, mergeDayModels, mergeSessions, calendar_.timeZoneID());
}

}  // namespace oskel::engine
