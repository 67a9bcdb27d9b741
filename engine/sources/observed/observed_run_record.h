#pragma once
// One run as an outside producer (an OpenCode observer plug-in, an
// evaluation pipeline, Devin's hooks) records it in the observed-runs
// folder: the record, its run key and row identifiers, the reasons a file is
// refused, and the codec that turns one file's bytes into a validated record
// or exactly one refusal. Any local program can write there, so the codec
// trusts nothing: strict JSON types, a small depth, bounded texts, and no
// field ever becomes a path to open, a command or a query.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/time.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/task_details.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

enum class ObservedRunRejection {
  undecodable,
  wrongSchema,
  unknownSource,
  missingField,
  badPhase,
  badSequence,
  badOwner,
  futureObservedAt
};
std::string_view toString(ObservedRunRejection v);
std::optional<ObservedRunRejection> parseObservedRunRejection(std::string_view text);

struct ObservedRunRecord {
  enum class Source { opencode, pipeline, devin };
  enum class Phase { running, waiting, finished };
  enum class Outcome { finished, failed, cancelled, processExited };
  enum class WaitingReason { approval, input, retry, rateLimit, other };

  std::int64_t schemaVersion = 1;
  Source source = Source::opencode;
  std::string sourceRoot;
  std::string runID;
  std::optional<std::string> sessionID;
  std::string producerInstanceID;
  std::int32_t ownerPID = 0;  // 0 only for a Devin record that names no owner
  std::optional<base::Instant> ownerStartedAt;
  std::optional<base::Instant> producerStartedAt;
  std::int64_t sequence = 0;
  base::Instant observedAt;
  Phase phase = Phase::running;
  std::optional<base::Instant> startedAt;
  std::optional<base::Instant> endedAt;  // exactly when finished
  std::optional<Outcome> outcome;
  std::optional<WaitingReason> waitingReason;
  std::optional<std::string> parentRunID;
  std::optional<std::string> projectPath;
  std::optional<std::string> title;
  std::optional<TokenModelKey> model;
  std::optional<RecordedTokens> usage;
  bool usageComplete = false;
  std::optional<AgentOperationKind> activity;
  std::optional<base::Instant> activityAt;
  std::optional<base::Instant> lastEventAt;
  bool operator==(const ObservedRunRecord&) const = default;

  static AgentKind kind(Source source);
  // kind text + "|" + root hash + "|" + run id: one run across files and scans.
  std::string runKey() const;
  std::string rowID() const;
};

std::string_view toString(ObservedRunRecord::Source v);
std::optional<ObservedRunRecord::Source> parseObservedRunSource(std::string_view text);
std::string_view toString(ObservedRunRecord::Phase v);
std::optional<ObservedRunRecord::Phase> parseObservedRunPhase(std::string_view text);
std::string_view toString(ObservedRunRecord::Outcome v);
std::optional<ObservedRunRecord::Outcome> parseObservedRunOutcome(std::string_view text);
std::string_view toString(ObservedRunRecord::WaitingReason v);
std::optional<ObservedRunRecord::WaitingReason> parseObservedRunWaitingReason(
    std::string_view text);

namespace ObservedRunKey {
// 64-bit FNV-1a of the UTF-8 bytes in lower-case hexadecimal, no leading zeros.
std::string rootHash(std::string_view root);
// "observed:" + kind + ":" + root hash + ":" + run id.
std::string rowID(AgentKind kind, std::string_view sourceRoot, std::string_view runID);
// "observed|" + run key.
std::string historyID(std::string_view runKey);
}  // namespace ObservedRunKey

namespace ObservedRunCodec {
// How far ahead of `now` a time may lie.
inline constexpr double futureSkew = 60;
// The wire has two levels; anything nested deeper is not a record.
inline constexpr int kMaxDepth = 16;
// A longer identifier or text makes the file undecodable.
inline constexpr std::size_t kMaxTextBytes = 4096;

using Result = std::variant<ObservedRunRecord, ObservedRunRejection>;
Result decode(std::string_view bytes, base::Instant now);
}  // namespace ObservedRunCodec

}  // namespace oskel::engine
