/*
 * Reads the type, session id and model from the front of a JSON line whose end may be cut off.
 * Nested objects are taken to run to the end of the available bytes, so fields inside them can be
 * found without a closing brace. The probe's readers check the line type first and return an empty
 * result for other types, while the usage check answers yes whenever it cannot tell.
 */
#include "engine/core/tokens/codex_truncated_prefix.h"

#include <algorithm>
#include <cstdint>

#include "engine/core/tokens/codex_fast_line_parser.h"

namespace oskel::engine {
namespace {

using Fast = TokenUsageFastJSON;
using Range = Fast::Range;

}  // namespace

std::optional<Range> CodexTruncatedPrefix::objectPrefixRange(std::string_view name, Range range,
                                                             std::string_view bytes,
                                                             const Fast::FieldIndex& index) {
  const auto reader = [&](std::int32_t start) -> std::optional<Range> {
    // The bound is tested first, so a name with nothing after it does not read past the range. A
    // value that is not an object, such as null, gives no range.
    if (start >= range.upper || bytes[static_cast<std::size_t>(start)] != '{') return std::nullopt;
    return Range{start, range.upper};
  };
  return Fast::extractField<Range>(name, bytes, range, 1, index, reader);
}

// Offsets are 32-bit, so bytes beyond INT32_MAX - 1 are left out of the range.
CodexTruncatedPrefix::LineProbe::LineProbe(std::string_view bytes, const Fast::FieldIndex& index)
    : bytes_(bytes),
      index_(index),
      lineRange_{0, static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX - 1))} {
}

std::optional<std::string> CodexTruncatedPrefix::LineProbe::lineType() const {
  return Fast::extractString("type", bytes_, lineRange_, 1, index_);
}

// False only for types known to carry no usage. An unreadable type or payload gives true, because
// dropping such a line could lose its counts.
bool CodexTruncatedPrefix::LineProbe::mayCarryUsage() const {
  const auto type = lineType();
  if (!type) return true;
  if (*type == "turn_context" || *type == "session_meta" || *type == "response_item" ||
      *type == "compacted")
    return false;
  if (*type != "event_msg") return true;
  const auto payload = objectPrefixRange("payload", lineRange_, bytes_, index_);
  if (!payload) return true;
  const auto payloadType = Fast::extractString("type", bytes_, *payload, 1, index_);
  if (!payloadType) return true;
  return *payloadType == "token_count" || *payloadType == "task_started";
}

CodexTruncatedPrefix::LineProbe::SessionMetadata CodexTruncatedPrefix::LineProbe::sessionMetadata()
    const {
  if (lineType() != "session_meta") return {};
  const auto payload = objectPrefixRange("payload", lineRange_, bytes_, index_);
  if (!payload) return {true, std::nullopt};
  // The first name that yields a string wins. A line without a readable id is still reported as
  // session metadata.
  for (std::string_view name : {"id", "session_id", "sessionId"}) {
    if (auto id = Fast::extractString(name, bytes_, *payload, 1, index_))
      return {true, std::move(id)};
  }
  return {true, std::nullopt};
}

CodexTruncatedPrefix::LineProbe::TurnContext CodexTruncatedPrefix::LineProbe::turnContext(
    const TokenCalendar& calendar) const {
  if (lineType() != "turn_context") return {};
  // Anything but true, not just false, leaves the context empty.
  if (CodexFastLineParser::timestampValidity(bytes_, index_, calendar) != true) return {};
  const auto payload = objectPrefixRange("payload", lineRange_, bytes_, index_);
  if (!payload) return {};
  const auto info = objectPrefixRange("info", *payload, bytes_, index_);
  // Empty strings are passed on as found, which leaves the choice among the four names to
  // `turnContextModel`.
  const auto read = [&](std::string_view name, Range in) {
    return Fast::extractStringAllowingEmpty(name, bytes_, in, 1, index_);
  };
  return {true, CodexFastLineParser::turnContextModel(
                    read("model", *payload), read("model_name", *payload),
                    info ? read("model", *info) : std::nullopt,
                    info ? read("model_name", *info) : std::nullopt)};
}

}  // namespace oskel::engine
