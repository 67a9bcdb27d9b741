#pragma once
// Turns one Codex rollout line into a `CodexFastLine` without decoding the
// whole line: the few fields token accounting needs are read straight from
// the bytes through the fast field index. Five kinds of line are recognised
// (session metadata, turn context, inter-agent message, task start, token
// count); everything else gives nothing. Stateless.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "engine/core/tokens/codex_rollout_lines.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_usage_fast_json.h"

namespace oskel::engine {

struct CodexFastLineParser {
  CodexFastLineParser() = delete;

  static std::optional<CodexFastLine> parse(std::string_view line,
                                            const TokenUsageFastJSON::FieldIndex& index);
  // The same readings over a line already decoded as JSON, for lines the
  // byte-level path could not settle. Here the first string id wins, even
  // an empty one.
  static std::optional<CodexSessionMetadata> sessionMetadata(const base::Json& line);
  struct BareUsage {
    CodexTokenTotals totals;  // input without the cached part
    std::optional<std::string> model;
    bool operator==(const BareUsage&) const = default;
  };
  // The plain "usage" object of a line that is no Codex event (at the top,
  // or inside "data", "result" or "response").
  static std::optional<BareUsage> bareUsage(const base::Json& line);
  // A JSON number as a whole count (fractions cut, clamped to 64 bits).
  static std::optional<std::int64_t> jsonInteger(const base::Json& value);
  // A member of a decoded object; null when `object` is no object or lacks it.
  static const base::Json* member(const base::Json& object, std::string_view name);
  // The member when it is a string, or an object.
  static std::optional<std::string> stringMember(const base::Json& object, std::string_view name);
  static const base::Json* objectMember(const base::Json& object, std::string_view name);
  // Absent without a top-level "timestamp" string; else whether it names a day.
  static std::optional<bool> timestampValidity(std::string_view line,
                                               const TokenUsageFastJSON::FieldIndex& index,
                                               const TokenCalendar& calendar);
  // The answer for a top-level "timestamp" text already read.
  static bool timestampNamesADay(std::string_view stamp, const TokenCalendar& calendar);
  // The first of the four that is not blank, trimmed.
  static std::optional<std::string> turnContextModel(
      const std::optional<std::string>& payloadModel,
      const std::optional<std::string>& payloadModelName,
      const std::optional<std::string>& infoModel, const std::optional<std::string>& infoModelName);
  // An absolute folder ("~" expanded with `home`), "." and ".." resolved.
  static std::optional<std::string> normalizedProjectPath(const std::optional<std::string>& path,
                                                          const std::string& home);
  // `notACount`, when given, is set when a count is there only as a value
  // no request has: below zero, more digits than 64 bits hold, a fraction or
  // an exponent (1.5, 1000.0, 2e19), or no number at all (a string, a
  // Boolean, null, an array, an object). The caller refuses the record
  // rather than take that count as 0 or by its leading digits. An absent
  // count is 0.
  static std::optional<CodexTokenTotals> totals(
      std::string_view line, const std::optional<TokenUsageFastJSON::Range>& usage,
      const TokenUsageFastJSON::FieldIndex& index, bool* notACount = nullptr);
  // A decimal integer prefix of the first member `name` directly inside `range` that has one.
  // With `notACount` given, a number below zero or with a fraction or an exponent has none;
  // `notACount` is set when no member has one but a member holds a value: a number that
  // overflows or is such a number, or another kind of value.
  static std::optional<std::int64_t> integerField(std::string_view name, std::string_view line,
                                                  TokenUsageFastJSON::Range range,
                                                  const TokenUsageFastJSON::FieldIndex& index,
                                                  bool* notACount = nullptr);
  // Whether a decoded JSON number is a count: written as an integer (no
  // fraction, no exponent) that fits a signed 64-bit integer.
  static bool isCount(const base::Json& value);
  // A decoded token count as `totals` reads one: an integer from 0 to
  // 2^63 - 1; none for any other value.
  static std::optional<std::int64_t> tokenCount(const base::Json& value);
};

}  // namespace oskel::engine
