/*
 * Builds JSON Lines text for tests; each result ends in a line feed, so results can be appended to
 * a transcript file one after another. Tool calls and tool results share the fixed id t1, which is
 * what pairs them. Arguments are spliced in without escaping, so a quote, backslash or line break
 * in one would spoil the JSON.
 */
#pragma once
// Claude Code transcript lines in the shapes the agent writes, for tests.

#include <string>

namespace oskel::engine::testing {

// The content is a plain string, not an array, so a reader looking for tool_result items finds
// none here.
inline std::string claudeUser(const std::string& ts, const std::string& text,
                              const std::string& session = "s1") {
  return R"({"type":"user","sessionId":")" + session + R"(","timestamp":")" + ts +
         R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

inline std::string claudeToolResult(const std::string& ts) {
  return R"({"type":"user","sessionId":"s1","timestamp":")" + ts +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})"
         "\n";
}

// `tool` and `stop` are independent: a turn that ends without a call needs an empty `tool` and a
// `stop` such as end_turn.
inline std::string claudeAssistant(const std::string& ts, const std::string& tool = "",
                                   const std::string& stop = "tool_use") {
  std::string content = R"([{"type":"text","text":"working"})";
  if (!tool.empty())
    content += R"(,{"type":"tool_use","id":"t1","name":")" + tool + R"(","input":{}})";
  content += "]";
  return R"({"type":"assistant","sessionId":"s1","timestamp":")" + ts +
         R"(","message":{"role":"assistant","stop_reason":")" + stop + R"(","content":)" + content +
         "}}\n";
}

// The marker stands in `origin`, and the content holds no id tags, so IncrementalTranscript
// collects no ids from this line.
inline std::string claudeNotification(const std::string& ts) {
  return R"({"type":"user","sessionId":"s1","timestamp":")" + ts +
         R"(","origin":{"kind":"task-notification"},"message":{"role":"user","content":"done"}})"
         "\n";
}

// The transcript's start: the prompt, then the assistant running `make test`.
inline std::string claudeCommandTurnStarts(const std::string& session, const std::string& stamp) {
  // The call to t1 stays unanswered until claudeCommandTurnEnds() is appended with the same
  // session.
  return R"({"type":"user","sessionId":")" + session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"user","content":"run the tests"}})"
         "\n"
         R"({"type":"assistant","sessionId":")" +
         session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"assistant","stop_reason":"tool_use","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make test"}}]}})"
         "\n";
}

// What the transcript gains when the command's result is in and the turn ends.
inline std::string claudeCommandTurnEnds(const std::string& session, const std::string& stamp) {
  return R"({"type":"user","sessionId":")" + session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})"
         "\n"
         R"({"type":"assistant","sessionId":")" +
         session + R"(","timestamp":")" + stamp +
         R"(","message":{"role":"assistant","stop_reason":"end_turn","content":[{"type":"text","text":"All tests pass."}]}})"
         "\n";
}

}  // namespace oskel::engine::testing
