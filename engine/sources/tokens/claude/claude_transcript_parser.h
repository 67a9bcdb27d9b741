#pragma once
// Turns one line of a Claude Code transcript into at most one usage event:
// an assistant reply with a usage block. Decides the key under which the
// reply is counted once across lines and files, and packs events into the
// compact form that per-file states keep (symbols instead of strings).
// Pure functions apart from the process-wide symbol table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_records.h"
#include "engine/core/tokens/claude_token_views.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_claim_hash.h"

namespace oskel::engine {

struct ClaudeUsageEvent {
  std::string dayKey;                // empty without a usable timestamp
  Instant timestamp = kDistantPast;  // the sentinel without a usable timestamp
  std::optional<std::string> sessionId;
  std::optional<std::string> messageId;
  std::optional<std::string> requestId;
  std::optional<std::string> model;
  bool isSidechain = false;
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> cacheRead;
  std::optional<std::int64_t> cacheCreate;
  std::optional<std::int64_t> cacheCreate1h;  // only when the split is complete and adds up
  std::optional<std::int64_t> output;
  bool operator==(const ClaudeUsageEvent&) const = default;
};
Json toJson(const ClaudeUsageEvent& v);
void fromJson(const Json& j, ClaudeUsageEvent& out);

// The identity of one assistant reply.
struct ClaudeRowKey {
  struct Request {
    std::string messageId;
    std::string requestId;
    bool operator==(const Request&) const = default;
  };
  struct Session {
    std::string sessionId;
    std::string messageId;
    bool operator==(const Session&) const = default;
  };
  std::variant<Request, Session> value;

  TokenClaimHash claimHash() const;
  bool operator==(const ClaudeRowKey&) const = default;
};
Json toJson(const ClaudeRowKey& v);
// Exactly one of "request" and "session".
void fromJson(const Json& j, ClaudeRowKey& out);

// An event as a file state keeps it: five counts, presence bits and symbols.
struct ClaudeCompactEvent {
  static constexpr std::uint8_t kInput = 1 << 0;
  static constexpr std::uint8_t kCacheRead = 1 << 1;
  static constexpr std::uint8_t kCacheCreate = 1 << 2;
  static constexpr std::uint8_t kCacheCreate1h = 1 << 3;
  static constexpr std::uint8_t kOutput = 1 << 4;
  static constexpr std::uint8_t kSidechain = 1 << 5;

  Instant timestamp = kDistantPast;
  std::int64_t inputValue = 0;
  std::int64_t cacheReadValue = 0;
  std::int64_t cacheCreateValue = 0;
  std::int64_t cacheCreate1hValue = 0;
  std::int64_t outputValue = 0;
  std::uint16_t workspaceTag = 0;  // 1-based index into the file's workspace table; 0 = none
  std::uint8_t presence = 0;
  std::uint32_t dayKeySymbol = 0;
  std::uint32_t sessionIdSymbol = 0;
  std::uint32_t modelSymbol = 0;  // 0 = no model

  ClaudeCompactEvent() = default;
  ClaudeCompactEvent(const ClaudeUsageEvent& event, const std::string& fallbackSessionID);

  bool has(std::uint8_t bit) const { return (presence & bit) != 0; }
  // Total: the four counts summed (absent as 0) when any of them is present;
  // sums wrap around on 64-bit overflow.
  RecordedTokens recordedTokens() const;

  // Symbols compare by the text they name; the workspace tag takes no part.
  bool operator==(const ClaudeCompactEvent& other) const;
};
Json toJson(const ClaudeCompactEvent& v);
void fromJson(const Json& j, ClaudeCompactEvent& out);

// A fixed byte sequence looked for in transcript lines. Most bytes of a
// transcript sit in lines that cannot count (tool results, prompts), so the
// search must pass over them at memory speed: it tests two of the needle's
// bytes, the two least common in transcript text, at 16 positions at a
// time and compares the whole needle only where both match.
class ClaudeLineNeedle {
 public:
  explicit ClaudeLineNeedle(std::string_view needle);
  bool in(std::string_view line) const { return find(line) != std::string_view::npos; }
  // Where the needle first stands at or after `from`; npos when nowhere.
  std::size_t find(std::string_view line, std::size_t from = 0) const;

 private:
  std::string_view needle_;
  std::size_t first_ = 0;   // the rarer anchor's index in the needle
  std::size_t second_ = 0;  // the other anchor's index
};

// Where the last of the bytes `a` and `b` stands in `bytes`; npos when
// neither does. Looks back 16 or 32 bytes at a time, as the needle looks
// forward, so that walking a line backwards costs what reading it costs.
std::size_t claudeLastOfEither(std::string_view bytes, char a, char b);

// What a line's outer object holds under a member name, read from its
// structure without decoding it, as the decoded line would answer for the
// first member of that name: one pass from the line's start, 64 bytes at a
// time, that tells texts from structure by their quotes and escapes and
// counts the brackets outside texts, stopping at the member. The answer
// speaks for a line that decodes; of one that does not, it may say anything.
struct ClaudeTopLevelText {
  enum class Found {
    none,   // no such member at the outer level
    text,   // the first is a text whose bytes, with no escape in them, are `text`
    unsure  // ask the decoder: a member name spelled with an escape before it
            // (it might spell this one), a value that is not a plain text, or a
            // line that does not open an object
  };
  Found found = Found::unsure;
  std::string_view text;

  // `name` is plain: no quote, backslash or byte below 0x20.
  static ClaudeTopLevelText of(std::string_view line, std::string_view name);
};

struct ClaudeTranscriptParser {
  ClaudeTranscriptParser() = delete;

  static std::optional<ClaudeUsageEvent> event(std::string_view line,
                                               const std::string& fallbackSessionID,
                                               const TokenCalendar& calendar);
  // The same for a line that passed `mayCarryUsage` and is already decoded,
  // so that a caller reading other fields of the line decodes it once.
  static std::optional<ClaudeUsageEvent> event(const ClaudeJSONObject& top,
                                               const std::string& fallbackSessionID,
                                               const TokenCalendar& calendar);
  static std::optional<ClaudeRowKey> canonicalRowKey(const ClaudeUsageEvent& event);

  // Whether the raw bytes can hold a usage line at all.
  static bool mayCarryUsage(std::string_view line);
  // Decodes one line with this thread's parser: nothing when it is not
  // JSON, an empty view when it is not an object. The view is valid until
  // the thread's next decode.
  static std::optional<ClaudeJSONObject> decode(std::string_view line);
};

}  // namespace oskel::engine
