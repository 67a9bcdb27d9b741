#pragma once
// Token analytics as a source hands it over: buckets, each holding the counts
// of one session on one local day for one model.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"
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

// The buckets of one analytics answer, shared read-only between its copies:
// a source that answers again unchanged hands over the same list without
// copying it. A copy that is changed takes a list of its own first.
class TokenAnalyticsBucketList {
 public:
  using value_type = TokenAnalyticsBucket;
  using const_iterator = std::vector<TokenAnalyticsBucket>::const_iterator;
  using iterator = const_iterator;

  TokenAnalyticsBucketList() = default;
  // Implicit, so that code filling a list of buckets fills this one.
  TokenAnalyticsBucketList(std::vector<TokenAnalyticsBucket> buckets)
      : buckets_(buckets.empty()
                     ? nullptr
                     : std::make_shared<std::vector<TokenAnalyticsBucket>>(std::move(buckets))) {}
  TokenAnalyticsBucketList(std::initializer_list<TokenAnalyticsBucket> buckets)
      : TokenAnalyticsBucketList(std::vector<TokenAnalyticsBucket>(buckets)) {}

  const std::vector<TokenAnalyticsBucket>& list() const;
  operator const std::vector<TokenAnalyticsBucket>&() const { return list(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const TokenAnalyticsBucket& operator[](std::size_t i) const { return list()[i]; }

  // The list to change, no longer shared with any copy.
  std::vector<TokenAnalyticsBucket>& own();
  void push_back(TokenAnalyticsBucket bucket) { own().push_back(std::move(bucket)); }
  void clear() { buckets_.reset(); }
  // Whether both hold the very same list, not just equal buckets.
  bool sharesWith(const TokenAnalyticsBucketList& other) const {
    return buckets_ && buckets_ == other.buckets_;
  }

  bool operator==(const TokenAnalyticsBucketList& other) const { return list() == other.list(); }

 private:
  std::shared_ptr<std::vector<TokenAnalyticsBucket>> buckets_;
};
Json toJson(const TokenAnalyticsBucketList& v);
void fromJson(const Json& j, TokenAnalyticsBucketList& out);

// The analytics answer of one source. Deliberately without equality: callers
// compare buckets, not whole answers.
struct TokenAnalyticsSnapshot {
  AgentKind kind = AgentKind::unknown;
  TokenAnalyticsBucketList buckets;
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
