/*
 * Looks up a small vector drawing for an agent product. `For` turns a client word into a drawing's
 * key and hands it to `ByKey`, which searches one constant table built on first use. Both answer
 * with a copy, or with nothing for a word they don't know.
 */
#include "settings/logic/agents/agent_marks.h"

#include <map>

namespace oskel::settings {
namespace {

// Our own simplified drawings of the products' marks, each one path in a
// 24 by 24 box: a starburst of twelve rays, a ring of six blades round a
// hexagonal hole, a four-pointed spark. The OpenCode mark is its square
// frame with a faint lower block.
constexpr const char* kClaude =
    "M11.33 9.49 L11.51 0.81 L12.49 0.81 L12.67 9.49 L16.27 3.63 L17.12 4.11 L13.84 10.16 "
    "L21.45 5.98 L21.93 6.83 L14.51 11.33 L21.39 11.51 L21.39 12.49 L14.51 12.67 L21.93 17.17 "
    "L21.45 18.02 L13.84 13.84 L17.12 19.89 L16.27 20.37 L12.67 14.51 L12.49 23.19 L11.51 23.19 "
    "L11.33 14.51 L7.73 20.37 L6.88 19.89 L10.16 13.84 L2.55 18.02 L2.07 17.17 L9.49 12.67 "
    "L2.61 12.49 L2.61 11.51 L9.49 11.33 L2.07 6.83 L2.55 5.98 L10.16 10.16 L6.88 4.11 "
    "L7.73 3.63Z";
constexpr const char* kOpenAi =
    "M6.4 13.2 L6.4 4.6 A2.6 2.6 0 0 1 11.6 4.6 L11.6 13.2 A2.6 2.6 0 0 1 6.4 13.2Z"
    "M8.16 7.75 L15.61 3.45 A2.6 2.6 0 0 1 18.21 7.95 L10.76 12.25 A2.6 2.6 0 0 1 8.16 7.75Z"
    "M13.76 6.55 L21.21 10.85 A2.6 2.6 0 0 1 18.61 15.35 L11.16 11.05 A2.6 2.6 0 0 1 13.76 6.55Z"
    "M17.6 10.8 L17.6 19.4 A2.6 2.6 0 0 1 12.4 19.4 L12.4 10.8 A2.6 2.6 0 0 1 17.6 10.8Z"
    "M15.84 16.25 L8.39 20.55 A2.6 2.6 0 0 1 5.79 16.05 L13.24 11.75 A2.6 2.6 0 0 1 15.84 16.25Z"
    "M10.24 17.45 L2.79 13.15 A2.6 2.6 0 0 1 5.39 8.65 L12.84 12.95 A2.6 2.6 0 0 1 10.24 17.45Z"
    "M14.77 13.6 L14.77 10.4 L12 8.8 L9.23 10.4 L9.23 13.6 L12 15.2Z";
constexpr const char* kGemini =
    "M12 0 C12 6.6 17.4 12 24 12 C17.4 12 12 17.4 12 24 C12 17.4 6.6 12 0 12 C6.6 12 12 6.6 12 0Z";

// `std::less<>` lets `find` take a `string_view` as it is; with the default comparison `ByKey`
// would have to build a `std::string` first.
const std::map<std::string, AgentMarks::Mark, std::less<>>& marks() {
  // Built once, at the first call, and not changed afterwards, so later lookups only read it.
  static const std::map<std::string, AgentMarks::Mark, std::less<>> all{
      {"claude", {0, 0, 24, 24, kClaude, std::nullopt}},
      {"openai", {0, 0, 24, 24, kOpenAi, std::nullopt}},
      {"gemini", {0, 0, 24, 24, kGemini, std::nullopt}},
      {"opencode",
       {96, 96, 320, 320, "M384 416H128V96H384V416ZM320 160H192V352H320V160Z",
        "M320 224V352H192V224H320Z"}},
  };
  return all;
}

}  // namespace

// The caller gets its own `Mark`, strings included, and may change it without touching the table.
std::optional<AgentMarks::Mark> AgentMarks::ByKey(std::string_view key) {
  auto it = marks().find(key);
  if (it == marks().end()) return std::nullopt;
  return it->second;
}

// Client words and drawing keys are separate names: "codex" leads to the key "openai", while
// "openai" itself is no client word and gives nothing.
std::optional<AgentMarks::Mark> AgentMarks::For(std::string_view client) {
  if (client == "claude") return ByKey("claude");
  if (client == "codex") return ByKey("openai");
  if (client == "gemini") return ByKey("gemini");
  if (client == "opencode") return ByKey("opencode");
  return std::nullopt;
}

}  // namespace oskel::settings
