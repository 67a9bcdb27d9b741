#pragma once
// Codex rollout lines in the shapes Codex writes, for tests.

#include <string>

namespace oskel::engine::testing {

inline std::string codexEvent(const std::string& type, const std::string& extra = "",
                              const std::string& ts = "2025-01-02T03:04:05.000Z") {
  return R"({"timestamp":")" + ts + R"(","type":"event_msg","payload":{"type":")" + type + "\"" +
         (extra.empty() ? "" : "," + extra) + "}}\n";
}

inline std::string codexStarted(const std::string& turn, double startedAt) {
  return codexEvent("task_started",
                    R"("turn_id":")" + turn + R"(","started_at":)" + std::to_string(startedAt));
}

inline std::string codexCall(const std::string& name) {
  return R"({"timestamp":"2025-01-02T03:04:06.000Z","type":"response_item","payload":{"type":"function_call","name":")" +
         name +
         R"(","arguments":"{}"}})"
         "\n";
}

inline std::string codexTokenCount() {
  return R"({"timestamp":"2025-01-02T03:04:07.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total":12}}})"
         "\n";
}

// The two lines Codex leaves newest while a shell command runs: the call,
// written "completed" as the response item it is (its arguments a JSON text
// inside the line), and the usage record written after the response, a
// top-level type with no payload type.
inline std::string codexExecCall(const std::string& turn,
                                 const std::string& ts = "2025-01-02T03:04:06.000Z") {
  return R"({"timestamp":")" + ts +
         R"(","ordinal":7,"type":"response_item","payload":{"type":"function_call","status":"completed","id":"fc_7","name":"exec_command","arguments":"{\"cmd\": \"sleep 30; echo done\", \"yield_time_ms\": 30000}","call_id":"call_7","internal_chat_message_metadata_passthrough":{"turn_id":")" +
         turn +
         R"("}},"metadata":{"history_sequence":8,"sampled_through_sequence":7,"client_authored":false,"user_input_order":4}})"
         "\n" +
         R"({"timestamp":")" + ts +
         R"(","ordinal":8,"type":"token_usage_record","payload":{"thread_id":"th","turn_id":")" +
         turn +
         R"(","model":"gpt-5-codex","usage":{"input_tokens":1200,"cached_input_tokens":0,"output_tokens":40,"reasoning_output_tokens":12,"total_tokens":1240}}})"
         "\n";
}

}  // namespace oskel::engine::testing
