#pragma once
// One Codex rollout line into recent steps. A rollout can tell the same work
// twice: as raw model items (tool calls and their outputs) and as events
// (messages, aborted turns, completed items with rich detail). Steps come
// from the raw items and message events until the first completed item
// arrives; from then on the completed items tell the story, and the entries
// they would repeat leave the list. The caller keeps that switch (`sawItems`)
// with its builder.

#include <functional>
#include <optional>
#include <string>

#include "base/time.h"
#include "engine/core/model/json_coding.h"
#include "engine/sources/tail/transcript_entries.h"

namespace oskel::engine {

struct CodexTimelineParser {
  static constexpr std::size_t kTextLimit = 8000;
  static constexpr std::size_t kDetailLimit = 2000;

  // Id prefixes: raw tool calls, raw tool calls that completed items also
  // describe, and entries made from message events.
  static constexpr std::string_view rawToolPrefix = "raw:";
  static constexpr std::string_view rawDupPrefix = "rawdup:";
  static constexpr std::string_view chatPrefix = "chat:";

  // Raw tool names whose calls completed items describe again.
  static bool isItemDuplicatedCall(std::string_view tool);

  // `id` is the decimal byte offset at which the line starts; `sawItems`
  // starts false with every fresh builder.
  static void consume(const Json& line, const std::string& id, TranscriptBuilder& into,
                      bool& sawItems);

  // One completed item; the actions come from `consume`.
  static void consumeItem(const Json& item, std::optional<base::Instant> at,
                          const std::function<std::string()>& nextID,
                          const std::function<void(const std::string&)>& userText,
                          const std::function<void(const std::string&)>& agentText,
                          const std::function<void(TranscriptEntry)>& append);

  // The `text` members of an array of objects joined by line feeds; empty
  // for anything else.
  static std::string texts(const Json* value);
  // A duration: {secs, nanos} or a number of milliseconds.
  static std::optional<double> seconds(const Json* value);
  // A tool's output: a text, the texts of an array of objects, or an
  // object's `output` or `content` text.
  static std::optional<std::string> outputText(const Json* value);
};

}  // namespace oskel::engine
