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

}  // namespace oskel::engine::testing
