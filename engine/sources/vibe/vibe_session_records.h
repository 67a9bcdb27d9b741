#pragma once
// The small record files of a Vibe session store: the lease that names the
// process holding a session, the pointer to the live snapshot generation,
// the generation's manifest, and the published session state (the envelope)
// that the projection-state file and the journal both carry. Every parse is
// a pure function of its bytes: a violated rule gives nothing, no message.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/process.h"
#include "engine/sources/vibe/vibe_json.h"

namespace oskel::engine {

enum class VibeSessionStatus { idle, running, blocked, failed, archived };
std::optional<VibeSessionStatus> parseVibeSessionStatus(std::string_view text);

enum class VibeTurnStatus { inProgress, completed, failed, interrupted };
// "in_progress", "completed", "failed", "interrupted".
std::optional<VibeTurnStatus> parseVibeTurnStatus(std::string_view text);

struct VibeLease {
  std::string sessionID;
  std::int32_t pid = 0;
  std::int64_t acquiredMs = 0;  // since 1970
  bool operator==(const VibeLease&) const = default;

  static const std::set<std::int64_t>& verifiedVersions();
  static constexpr std::size_t kMaxBytes = 4096;

  static std::optional<VibeLease> parse(std::string_view bytes, std::string_view sessionID);
  // "2025-01-31T12:34:56.789Z" as milliseconds since 1970.
  static std::optional<std::int64_t> timestampMs(std::string_view text);
  // Whether this lease can belong to the running process: same pid, taken
  // no earlier than the process started and at most 2 s after `now`.
  bool binds(const ProcessIdentity& process, base::Instant now) const;
  static bool isSessionID(std::string_view text);
};

struct VibeCurrentPointer {
  std::string generation;  // 16 ASCII digits
  std::int64_t snapshotSequence = 0;
  bool operator==(const VibeCurrentPointer&) const = default;

  static constexpr std::size_t kMaxBytes = 4096;
  static std::optional<VibeCurrentPointer> parse(std::string_view bytes,
                                                 std::string_view sessionID);
};

struct VibeManifest {
  std::string projectionPath;
  std::string runtimeStatePath;
  std::string journalPath;  // "journal/" + 16 digits + ".jsonl"
  std::int64_t firstSequence = 0;
  bool operator==(const VibeManifest&) const = default;

  static constexpr std::size_t kMaxBytes = 1024 * 1024;
  static std::optional<VibeManifest> parse(std::string_view bytes, std::string_view sessionID,
                                           const VibeCurrentPointer& pointer);
  // A plain file name: never a path, "." or "..".
  static bool isFileName(std::string_view text);
};

struct VibeTokens {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t total = 0;
  bool operator==(const VibeTokens&) const = default;
};

struct VibeEnvelope {
  struct Turn {
    std::string id;
    VibeTurnStatus status = VibeTurnStatus::inProgress;
    std::int64_t startedMs = 0;
    std::optional<std::int64_t> completedMs;  // exactly when not in progress
    bool operator==(const Turn&) const = default;
  };

  VibeSessionStatus status = VibeSessionStatus::idle;
  std::optional<std::string> activeTurnID;  // only while running or blocked
  std::optional<Turn> turn;
  std::optional<VibeTokens> tokens;
  bool operator==(const VibeEnvelope&) const = default;

  static constexpr std::size_t kMaxProjectionBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kMaxEnvelopeBytes = 1024 * 1024;

  static std::optional<VibeEnvelope> parseProjectionState(std::string_view bytes,
                                                          std::string_view sessionID);
  // The "harness.public-session-state/v1" object that fills `range`.
  static std::optional<VibeEnvelope> parse(std::string_view bytes, ByteRange range);
};

}  // namespace oskel::engine
