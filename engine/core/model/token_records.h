#pragma once
// What one scan of a token source answers: the counts of every session it
// found, the totals of the current day and, where kept, the hourly output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/amounts.h"
#include "engine/core/model/hourly_output.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/process.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {

struct ModelTokenRecord {
  TokenModelKey model;
  RecordedTokens tokens;
  bool isComplete = false;  // false when part of the model's usage could not be counted
  bool operator==(const ModelTokenRecord&) const = default;
};
Json toJson(const ModelTokenRecord& v);
void fromJson(const Json& j, ModelTokenRecord& out);

// When a session last produced output, as far as its records tell.
struct RecordedOutputActivity {
  Instant at;
  MeasureQuality quality = MeasureQuality::completeRecorded;
  std::optional<OutputTimestampBasis> basis;
  bool operator==(const RecordedOutputActivity&) const = default;
};
Json toJson(const RecordedOutputActivity& v);
void fromJson(const Json& j, RecordedOutputActivity& out);

struct SessionTokenRecord {
  // Not part of the JSON form: a record read back has it absent.
  std::optional<RecordedOutputActivity> outputActivity;
  TokenSessionKey key;
  RecordedTokens tokens;
  std::optional<Instant> lastEventAt;
  bool isComplete = false;
  std::optional<std::string> liveRowID;  // the live agent row the session was attached to
  std::optional<ProcessIdentity> process;
  std::optional<std::vector<ModelTokenRecord>> modelBreakdown;
  std::optional<TokenModelKey> currentModel;

  SessionTokenRecord() = default;
  SessionTokenRecord(TokenSessionKey key, RecordedTokens tokens, std::optional<Instant> lastEventAt,
                     bool isComplete, std::optional<std::string> liveRowID = std::nullopt,
                     std::optional<ProcessIdentity> process = std::nullopt,
                     std::optional<std::vector<ModelTokenRecord>> modelBreakdown = std::nullopt,
                     std::optional<TokenModelKey> currentModel = std::nullopt,
                     std::optional<RecordedOutputActivity> outputActivity = std::nullopt)
      : outputActivity(std::move(outputActivity)),
        key(std::move(key)),
        tokens(std::move(tokens)),
        lastEventAt(lastEventAt),
        isComplete(isComplete),
        liveRowID(std::move(liveRowID)),
        process(process),
        modelBreakdown(std::move(modelBreakdown)),
        currentModel(std::move(currentModel)) {}

  bool operator==(const SessionTokenRecord&) const = default;
};
Json toJson(const SessionTokenRecord& v);
void fromJson(const Json& j, SessionTokenRecord& out);

struct DailyTokenRecord {
  Instant dayStart;  // start of the local calendar day
  RecordedTokens tokens;
  bool isComplete = false;
  std::optional<std::vector<ModelTokenRecord>> modelBreakdown;
  bool operator==(const DailyTokenRecord&) const = default;
};
Json toJson(const DailyTokenRecord& v);
void fromJson(const Json& j, DailyTokenRecord& out);

struct TokenRecordSnapshot {
  // Not part of the JSON form: a snapshot read back has it absent.
  std::optional<TokenHourlyOutput> hourlyOutput;
  AgentKind kind = AgentKind::unknown;
  std::vector<SessionTokenRecord> sessions;
  std::optional<DailyTokenRecord> today;
  Instant capturedAt;
  // Why the source could not deliver its figures; absent when it delivered.
  std::optional<std::string> unavailableReason;

  TokenRecordSnapshot() = default;
  TokenRecordSnapshot(AgentKind kind, std::vector<SessionTokenRecord> sessions,
                      std::optional<DailyTokenRecord> today, Instant capturedAt,
                      std::optional<std::string> unavailableReason = std::nullopt,
                      std::optional<TokenHourlyOutput> hourlyOutput = std::nullopt)
      : hourlyOutput(std::move(hourlyOutput)),
        kind(kind),
        sessions(std::move(sessions)),
        today(std::move(today)),
        capturedAt(capturedAt),
        unavailableReason(std::move(unavailableReason)) {}

  bool operator==(const TokenRecordSnapshot&) const = default;
};
Json toJson(const TokenRecordSnapshot& v);
void fromJson(const Json& j, TokenRecordSnapshot& out);

// The input of one scan. Not coded and not compared.
struct TokenRecordScanContext {
  Instant now;
  std::string homeDirectory;  // where a source finds the agent's default folders
  // Rows live when the scan starts; sessions attach to them through
  // `liveRowID` and `process`.
  std::vector<AgentRow> liveRows;
};

}  // namespace oskel::engine
