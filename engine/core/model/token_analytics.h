#pragma once
// Token analytics as a source hands it over: buckets, each holding the counts
// of one session on one local day for one model.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

// What a source's input count holds of the prompt cache.
enum class TokenInputSemantics { includesCache, excludesCache, unknown };
std::string_view toString(TokenInputSemantics v);
std::optional<TokenInputSemantics> parseTokenInputSemantics(std::string_view text);
Json toJson(TokenInputSemantics v);
// Any text other than the three fails.
void fromJson(const Json& j, TokenInputSemantics& out);

struct TokenAnalyticsBucketKey {
  TokenSessionKey session;
  // "yyyy-MM-dd" in the snapshot's time zone; absent when the records carry no usable time.
  std::optional<std::string> day;
  TokenModelKey model;
  bool operator==(const TokenAnalyticsBucketKey&) const = default;
  auto operator<=>(const TokenAnalyticsBucketKey&) const = default;
};
Json toJson(const TokenAnalyticsBucketKey& v);
void fromJson(const Json& j, TokenAnalyticsBucketKey& out);

struct TokenAnalyticsBucket {
  TokenAnalyticsBucketKey key;
  RecordedTokens tokens;
  TokenInputSemantics inputSemantics = TokenInputSemantics::unknown;
  std::optional<std::int64_t> recordCount;
  bool isComplete = false;
  bool operator==(const TokenAnalyticsBucket&) const = default;
};
Json toJson(const TokenAnalyticsBucket& v);
void fromJson(const Json& j, TokenAnalyticsBucket& out);

// The analytics answer of one source. Deliberately without equality: callers
// compare buckets, not whole answers.
struct TokenAnalyticsSnapshot {
  AgentKind kind = AgentKind::unknown;
  std::vector<TokenAnalyticsBucket> buckets;
  Instant capturedAt;
  std::string timeZoneIdentifier;
  bool isComplete = false;
  std::optional<std::string> unavailableReason;
};
Json toJson(const TokenAnalyticsSnapshot& v);
void fromJson(const Json& j, TokenAnalyticsSnapshot& out);

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::TokenAnalyticsBucketKey> {
  std::size_t operator()(const oskel::engine::TokenAnalyticsBucketKey& v) const noexcept {
    std::size_t h = std::hash<oskel::engine::TokenSessionKey>{}(v.session);
    h = h * 31 + std::hash<std::optional<std::string>>{}(v.day);
    return h * 31 + std::hash<oskel::engine::TokenModelKey>{}(v.model);
  }
};
