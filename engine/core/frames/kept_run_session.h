#pragma once
// The agent session behind a run, in a form that is safe to keep and
// compare: a cleaned session identifier and, for runs whose records live
// under a source root, a digest of that root rather than its path. Beside it
// the user's session history retention setting, read from "metadata.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/panel_snapshot.h"

namespace oskel::engine {

struct KeptRunSession {
  std::string sessionID;
  std::optional<std::string> rootKey;  // 32 lower-case hex digits

  // Unchanged when non-empty, at most 256 characters of letters, digits,
  // "-", "_" and "."; else none.
  static std::optional<std::string> clean(const std::optional<std::string>& text);
  // The first 16 bytes of the SHA-256 of the path, in hex.
  static std::optional<std::string> rootKeyOf(const std::optional<std::string>& sourceRoot);
  // True when either key is absent or both are equal.
  static bool rootsCompatible(const std::optional<std::string>& a,
                              const std::optional<std::string>& b);

  static std::optional<KeptRunSession> of(const AgentRow& row);
  static std::optional<KeptRunSession> ofRowID(std::string_view rowID, AgentKind kind);
  static std::optional<KeptRunSession> ofHistoryID(std::string_view historyID, AgentKind kind);

  bool operator==(const KeptRunSession&) const = default;
};
Json toJson(const KeptRunSession& v);
void fromJson(const Json& j, KeptRunSession& out);

struct SessionHistoryPolicy {
  static constexpr std::string_view filename = "metadata.json";

  std::int64_t retentionDays = 1;
  std::optional<Instant> clearedAt;

  SessionHistoryPolicy() = default;
  // Fewer than 1 retention day is raised to 1; decoding keeps what is stored.
  SessionHistoryPolicy(std::int64_t retentionDays, std::optional<Instant> clearedAt = std::nullopt)
      : retentionDays(retentionDays < 1 ? 1 : retentionDays), clearedAt(clearedAt) {}

  bool operator==(const SessionHistoryPolicy&) const = default;
};
Json toJson(const SessionHistoryPolicy& v);
void fromJson(const Json& j, SessionHistoryPolicy& out);

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::KeptRunSession> {
  std::size_t operator()(const oskel::engine::KeptRunSession& s) const noexcept {
    std::size_t h = std::hash<std::string>()(s.sessionID);
    // An absent root hashes as a marker no text gives.
    std::size_t r = s.rootKey ? std::hash<std::string>()(*s.rootKey) : 0x9E3779B97F4A7C15ULL;
    return h ^ (r + 0x9E3779B9u + (h << 6) + (h >> 2));
  }
};
