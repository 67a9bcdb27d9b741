#pragma once
// One line of a Kimi Code wire journal ("agents/main/wire.jsonl") as a typed
// record. Only the members the turn state needs are read; a line whose
// leading "type" names a kind of no interest is not scanned past it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {

struct KimiCodeRecord {
  // A token count: a value of at least 0, or present but unusable.
  struct Count {
    bool valid = true;
    std::int64_t value = 0;
    static Count of(std::int64_t value) { return Count{true, value}; }
    static Count invalid() { return Count{false, 0}; }
    bool operator==(const Count&) const = default;
  };

  enum class Kind {
    metadata,             // protocolVersion
    turnPrompt,           // turnId, timeMs
    turnEnded,            // turnId, timeMs (optional), reason
    interactionRequest,   // id, interactionKind, toolCallId (optional)
    interactionResolved,  // id
    usage,                // model, scope, input, output (all optional)
    backgroundQuestion,   // toolCallId
    toolResult,           // toolCallId
    unreadable,           // type (optional): a known kind missing what it needs, or no text type
    other,                // a well-formed line of a kind the engine ignores
  };

  // What a lost or unreadable line may have taken from the turn state.
  enum class Loss { boundary, interactions, counts };

  Kind kind = Kind::other;
  std::string protocolVersion;
  std::int64_t turnId = 0;
  std::optional<double> timeMs;
  std::string reason;
  std::string id;
  std::string interactionKind;
  std::optional<std::string> toolCallId;
  std::optional<std::string> model;
  std::optional<std::string> scope;
  std::optional<Count> input;
  std::optional<Count> output;
  std::optional<std::string> type;
  bool operator==(const KimiCodeRecord&) const = default;

  // Nothing when the line is not a well-formed object as far as it was scanned.
  static std::optional<KimiCodeRecord> parse(std::string_view bytes, KimiJSONScan::Range line);
  // The object's first "type" text, even from a line cut off after it.
  static std::optional<std::string> leadingType(std::string_view bytes, KimiJSONScan::Range line);
  static std::optional<Loss> loss(const std::optional<std::string>& forType);
};

}  // namespace oskel::engine
