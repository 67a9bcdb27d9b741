#pragma once
// What the kept beginning of a rollout line that was too long to keep whole
// still tells. Such a prefix is no longer valid JSON, but a rollout line's
// "type", "timestamp" and first "payload" members usually come first, so the
// Codex token source can still learn a session id, a turn's model, or that
// the cut line may have carried token usage. An object opened in the prefix
// is usually not closed, so lookups run from its opening brace to the end of
// the enclosing range. A string cut off by the end of the prefix is never
// read. Pure reads of the caller's bytes and index.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_usage_fast_json.h"

namespace oskel::engine {

struct CodexTruncatedPrefix {
  CodexTruncatedPrefix() = delete;

  class LineProbe {
   public:
    // `bytes` and `index` (built over exactly those bytes) are borrowed for
    // the probe's lifetime.
    LineProbe(std::string_view bytes, const TokenUsageFastJSON::FieldIndex& index);

    // False only when the prefix shows a kind of line that never carries
    // token usage; true when in doubt.
    bool mayCarryUsage() const;

    struct SessionMetadata {
      bool isSessionMetadata = false;
      std::optional<std::string> sessionID;
      bool operator==(const SessionMetadata&) const = default;
    };
    // The id comes from the payload's members alone.
    SessionMetadata sessionMetadata() const;

    struct TurnContext {
      bool isValid = false;
      std::optional<std::string> model;
      bool operator==(const TurnContext&) const = default;
    };
    // Valid when the line's timestamp names a local day and its payload has begun.
    TurnContext turnContext(const TokenCalendar& calendar) const;

   private:
    std::optional<std::string> lineType() const;

    std::string_view bytes_;
    const TokenUsageFastJSON::FieldIndex& index_;
    TokenUsageFastJSON::Range lineRange_;
  };

 private:
  // From the opening brace of the first member `name` directly inside `range`
  // whose value is an object, to the end of `range`.
  static std::optional<TokenUsageFastJSON::Range> objectPrefixRange(
      std::string_view name, TokenUsageFastJSON::Range range, std::string_view bytes,
      const TokenUsageFastJSON::FieldIndex& index);
};

}  // namespace oskel::engine
