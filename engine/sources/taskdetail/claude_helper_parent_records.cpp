/*
 * Picks out of raw transcript lines which helpers the parent called and which of them completed,
 * and keeps both in maps keyed by tool-use id. A line passes a cheap byte check, a decode against
 * a small schema, and checks of session, sidechain and time before it may change a map. Assistant
 * records feed the calls and user records the completions, without reference to each other, so a
 * completion may be seen before its call.
 */
#include "engine/sources/taskdetail/claude_helper_parent_records.h"

#include "engine/core/limits/limit_json.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tail/transcript_line.h"

namespace oskel::engine {

namespace {

// Lists exactly the fields observe looks up, so a lookup added there belongs here too. Built once
// on first use and shared by later calls.
const LimitJSONSchema& lineSchema() {
  using S = LimitJSONSchema;
  static const S schema = S::object({
      {"type", S::scalar()},
      {"sessionId", S::scalar()},
      {"isSidechain", S::scalar()},
      {"timestamp", S::scalar()},
      {"message", S::object({{"content", S::array(S::object({{"type", S::scalar()},
                                                             {"id", S::scalar()},
                                                             {"name", S::scalar()},
                                                             {"tool_use_id", S::scalar()},
                                                             {"is_error", S::scalar()}}))}})},
      {"toolUseResult", S::object({{"agentId", S::scalar()}, {"status", S::scalar()}})},
  });
  return schema;
}

// An absent value is unequal to any text, so callers can compare straight away without first
// checking that the field exists.
std::optional<std::string_view> jsonString(const LimitJSONValue* v) {
  return v ? v->string() : std::nullopt;
}
// Only a JSON true counts; a missing field or the string "true" reads as false.
bool isTrueValue(const LimitJSONValue* v) {
  return v && v->kind == LimitJSONValue::Kind::boolean && v->boolean;
}

}  // namespace

// Dots and slashes are refused, so an accepted id can neither name a parent folder nor add a path
// level. Comparing ranges directly keeps the result independent of the locale.
bool ClaudeHelperParentRecords::validID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void ClaudeHelperParentRecords::observe(std::string_view line, const std::string& sessionID,
                                        base::Instant invocationStart, base::Instant now) {
  if (line.size() > kMaxLineBytes) return;
  // Only a "Task" or "Agent" call, or a result naming its "agentId", says
  // anything here, and most lines are neither. Without \u escapes those
  // texts stand in the line's bytes exactly as decoded, so a line lacking all
  // three is passed over without decoding it.
  if (!bytesContain(line, "\\u") && !bytesContain(line, "\"Task\"") &&
      !bytesContain(line, "\"Agent\"") && !bytesContain(line, "\"agentId\""))
    return;
  LimitJSON json{line};
  auto decoded = json.decode(lineSchema());
  if (!decoded.ok() || !decoded->has_value()) return;
  const LimitJSONValue& record = **decoded;
  // A record without a session id fails here as well. Leaving out sidechain records keeps a call
  // made inside a helper from counting as the parent's own.
  if (jsonString(record["sessionId"]) != sessionID || isTrueValue(record["isSidechain"])) return;
  auto stamp = jsonString(record["timestamp"]);
  if (!stamp) return;
  auto at = TokenUsageTimestamp::parseNativeRFC3339(*stamp);
  if (!at) at = TokenUsageTimestamp::parseHistoricalISO(*stamp);
  if (!at || *at < invocationStart || *at > now) return;

  // Stands in for content that is missing or not an array, so the loops below simply find no
  // blocks.
  static const LimitJSONValue kNoContent{LimitJSONValue::Kind::array};
  const LimitJSONValue* message = record["message"];
  const LimitJSONValue* content = message ? (*message)["content"] : nullptr;
  if (!content || content->kind != LimitJSONValue::Kind::array) content = &kNoContent;

  const auto type = jsonString(record["type"]);
  if (type == "assistant") {
    for (const auto& block : content->elements) {
      const auto name = jsonString(block["name"]);
      const auto id = jsonString(block["id"]);
      if (jsonString(block["type"]) != "tool_use" || (name != "Task" && name != "Agent") || !id ||
          !validID(*id))
        continue;
      auto it = calls.find(std::string(*id));
      if (it == calls.end()) {
        // A full map refuses the new id but the loop goes on, since a later block may still move
        // the start of an id already held.
        if (calls.size() >= kMaxEntries) continue;
        calls.emplace(std::string(*id), Call{*at});
      } else if (*at < it->second.startedAt) {
        it->second.startedAt = *at;  // the earliest start wins
      }
    }
  } else if (type == "user") {
    const LimitJSONValue* result = record["toolUseResult"];
    const auto status = result ? jsonString((*result)["status"]) : std::nullopt;
    const auto agent = result ? jsonString((*result)["agentId"]) : std::nullopt;
    // Status and agent id belong to the record, not to a block, so one check covers them all and
    // each accepted block gets this same agent.
    if (status != "completed" || !agent || !validID(*agent)) return;
    for (const auto& block : content->elements) {
      const auto id = jsonString(block["tool_use_id"]);
      if (jsonString(block["type"]) != "tool_result" || isTrueValue(block["is_error"]) || !id ||
          !validID(*id))
        continue;
      auto it = completions.find(std::string(*id));
      if (it == completions.end()) {
        if (completions.size() >= kMaxEntries) continue;
        completions.emplace(std::string(*id), Completion{std::string(*agent), *at});
      } else if (*at > it->second.endedAt) {
        // Agent and time are replaced together, so an entry describes one single completion. At
        // equal times the one held first stays.
        it->second = Completion{std::string(*agent), *at};  // the latest completion wins
      }
    }
  }
}

}  // namespace oskel::engine
