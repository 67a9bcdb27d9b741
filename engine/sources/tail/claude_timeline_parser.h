#pragma once
// One Claude Code transcript line into recent steps: the user's messages
// (the first becomes the task), the assistant's answers, each tool call
// with a label, a symbol and its full argument, tool results matched back
// to their calls, and a notice when the conversation was compacted.

#include <optional>
#include <string>

#include "engine/core/model/json_coding.h"
#include "engine/sources/tail/transcript_entries.h"

namespace oskel::engine {

struct ClaudeTimelineParser {
  static constexpr std::size_t kTextLimit = 8000;
  static constexpr std::size_t kDetailLimit = 2000;

  struct Described {
    std::string label;
    std::optional<TranscriptEntry::Icon> icon;
    std::optional<std::string> detail;
    bool operator==(const Described&) const = default;
  };

  // `id` is the decimal byte offset at which the line starts.
  static void consume(const Json& line, const std::string& id, TranscriptBuilder& into);
  static Described describe(const std::string& tool, const Json& input);
  static std::optional<std::string> resultText(const Json* content);
};

}  // namespace oskel::engine
