#pragma once
// Recorded token counts and the keys that token accounting groups them by.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/shared_text.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

// Counts of one unit of work; absent means the agent did not report the
// figure, which is not the same as zero.
struct RecordedTokens {
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> output;
  std::optional<std::int64_t> cacheRead;
  std::optional<std::int64_t> cacheWrite;
  std::optional<std::int64_t> cacheWriteKnownSplit;
  std::optional<std::int64_t> cacheWrite1h;
  std::optional<std::int64_t> total;

  RecordedTokens() = default;
  // `total` comes before the two split figures here, unlike the field order.
  RecordedTokens(std::optional<std::int64_t> input, std::optional<std::int64_t> output,
                 std::optional<std::int64_t> cacheRead, std::optional<std::int64_t> cacheWrite,
                 std::optional<std::int64_t> total = std::nullopt,
                 std::optional<std::int64_t> cacheWriteKnownSplit = std::nullopt,
                 std::optional<std::int64_t> cacheWrite1h = std::nullopt)
      : input(input),
        output(output),
        cacheRead(cacheRead),
        cacheWrite(cacheWrite),
        cacheWriteKnownSplit(cacheWriteKnownSplit),
        cacheWrite1h(cacheWrite1h),
        total(total) {}

  struct CacheWriteDurations {
    std::optional<std::int64_t> fiveMinutes;
    std::optional<std::int64_t> oneHour;
    std::optional<std::int64_t> unsplit;
    bool operator==(const CacheWriteDurations&) const = default;
  };

  // The cache writes split by lifetime where the split is known and
  // consistent; otherwise the whole figure as unsplit.
  CacheWriteDurations cacheWriteDurations() const;

  bool operator==(const RecordedTokens&) const = default;
};

Json toJson(const RecordedTokens& v);
void fromJson(const Json& j, RecordedTokens& out);

using base::SharedText;

// The texts of keys are shared: the buckets of one session, or of one model,
// hold one copy of its texts between them.
struct TokenSessionKey {
  AgentKind kind = AgentKind::unknown;
  SharedText storageRoot;
  SharedText sessionID;
  bool operator==(const TokenSessionKey&) const = default;
  auto operator<=>(const TokenSessionKey&) const = default;
};

Json toJson(const TokenSessionKey& v);
void fromJson(const Json& j, TokenSessionKey& out);

struct TokenModelKey {
  std::optional<SharedText> providerID;
  std::optional<SharedText> modelID;
  bool operator==(const TokenModelKey&) const = default;
  auto operator<=>(const TokenModelKey&) const = default;
};

Json toJson(const TokenModelKey& v);
void fromJson(const Json& j, TokenModelKey& out);

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::TokenSessionKey> {
  std::size_t operator()(const oskel::engine::TokenSessionKey& v) const noexcept {
    std::size_t h = std::hash<int>{}(static_cast<int>(v.kind));
    h = h * 31 + std::hash<oskel::base::SharedText>{}(v.storageRoot);
    return h * 31 + std::hash<oskel::base::SharedText>{}(v.sessionID);
  }
};

template <>
struct std::hash<oskel::engine::TokenModelKey> {
  std::size_t operator()(const oskel::engine::TokenModelKey& v) const noexcept {
    std::size_t h = std::hash<std::optional<oskel::base::SharedText>>{}(v.providerID);
    return h * 31 + std::hash<std::optional<oskel::base::SharedText>>{}(v.modelID);
  }
};
