#pragma once
// A seeded synthetic Claude Code transcript with real-shaped lines: prompts,
// bulky tool results, assistant replies with text, a tool call and usage
// (cache creation split into 5 minutes and 1 hour), two lines of one
// streamed reply sharing an id. It ends at whichever comes first of `bytes`
// and `lines`.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace oskel::bench {

inline std::string claudeTranscript(std::size_t bytes, std::size_t lines, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out;
  for (std::size_t i = 0; i < lines && out.size() < bytes; ++i) {
    const std::string stamp = "2024-05-02T10:" + std::to_string(10 + i % 50) + ":00.000Z";
    const std::string common =
        R"("sessionId":"s-1","cwd":"/home/dev/project","timestamp":")" + stamp + R"(",)";
    switch (random() % 4) {
      case 0:
        out += R"({"type":"user",)" + common +
               R"("message":{"role":"user","content":"please look at the tests"}})";
        break;
      case 1:
        out +=
            R"({"type":"user",)" + common +
            R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" +
            std::to_string(i) + R"(","content":")" + std::string(4000 + random() % 8000, 'x') +
            R"("}]}})";
        break;
      default: {
        const std::string id = "msg_" + std::to_string(i / 2);  // streaming repeats share an id
        out +=
            R"({"type":"assistant",)" + common + R"("requestId":"req_)" + std::to_string(i / 2) +
            R"(","message":{"id":")" + id +
            R"(","model":"claude-sonnet-4","content":[{"type":"text","text":")" +
            std::string(300, 'y') + R"("},{"type":"tool_use","id":"toolu_)" + std::to_string(i) +
            R"(","name":"Read","input":{"file_path":"/home/dev/project/src/main.cpp"}}],"usage":{"input_tokens":)" +
            std::to_string(random() % 5000) +
            R"(,"cache_creation_input_tokens":100,"cache_read_input_tokens":)" +
            std::to_string(random() % 90000) +
            R"(,"cache_creation":{"ephemeral_5m_input_tokens":40,"ephemeral_1h_input_tokens":60},"output_tokens":)" +
            std::to_string(1 + random() % 2000) + "}}}";
      }
    }
    out.push_back('\n');
  }
  return out;
}

inline constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

}  // namespace oskel::bench
