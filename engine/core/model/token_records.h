#pragma once
// What a token source answers for one scan: the counts of every session it
// found, the current day's totals and, optionally, the output by hour.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_coding.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/amounts.h"
#include "engine/core/model/hourly_output.h"
#include "engine/core/model/process.h"
#include "engine/core/model/token_keys.h"

namespace oskel::engine {


struct ModelTokenRecord {
  TokenModelKey model;
  RecordedTokens tokens;
  bool isComplete = false;
  bool operator==(const ModelTokenRecord&) const = default;
};
Json toJson(const ModelTokenRecord& v);
void fromJson(const Json& j, ModelTokenRecord& out);

// When a session last produced output, as far as its records tell.
struct RecordedOutputActivity {
  Instant at;
  MeasureQuality quality = MeasureQuality::lowerBound;
  std::optional<OutputTimestampBasis> basis;
  bool operator==(const RecordedOutputActivity&) const = default;
};
Json toJson(const RecordedOutputActivity& v);
void fromJson(const Json& j, RecordedOutputActivity& out);

struct SessionTokenRecord {
  std::optional<RecordedOutputActivity> outputActivity;  // not written to JSON
  TokenSessionKey key;
  RecordedTokens tokens;
  std::optional<Instant> lastEventAt;
  bool isComplete = false;
  std::optional<std::string> liveRowID;  // the live row the source attached the session to
  std::optional<ProcessIdentity> process;
  std::optional<std::vector<ModelTokenRecord>> modelBreakdown;
  std::optional<TokenModelKey> currentModel;
  bool operator==(const SessionTokenRecord&) const = default;
};
Json toJson(const SessionTokenRecord& v);
void fromJson(const Json& j, SessionTokenRecord& out);

struct DailyTokenRecord {
  Instant dayStart;  // start of the local day the counts cover
  RecordedTokens tokens;
  bool isComplete = false;
  std::optional<std::vector<ModelTokenRecord>> modelBreakdown;
  bool operator==(const DailyTokenRecord&) const = default;
};
Json toJson(const DailyTokenRecord& v);
void fromJson(const Json& j, DailyTokenRecord& out);

struct TokenRecordSnapshot {
  std::optional<TokenHourlyOutput> hourlyOutput;  // not written to JSON
  AgentKind kind = AgentKind::unknown;
  std::vector<SessionTokenRecord> sessions;
  std::optional<DailyTokenRecord> today;
  Instant capturedAt;
  std::optional<std::string> unavailableReason;
  bool operator==(const TokenRecordSnapshot&) const = default;
};
Json toJson(const TokenRecordSnapshot& v);
void fromJson(const Json& j, TokenRecordSnapshot& out);

}  // namespace oskel::engine
