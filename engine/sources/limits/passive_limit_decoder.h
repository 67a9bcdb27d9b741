#pragma once
// Turns what the agents leave on disk about their own rate limits into limit
// readings, passively: it never asks a server, it only interprets bytes that
// were read from the agents' files. Pure functions of the bytes, the source
// root and the time; all parsing goes through the schema-bound limit JSON
// reader.

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "engine/core/limits/limit_json.h"
#include "engine/core/limits/limit_policy.h"

namespace oskel::engine {

struct PassiveLimitDecoder {
  PassiveLimitDecoder() = delete;

  static constexpr std::size_t kMaxInputBytes = 2'097'152;
  static constexpr double kMaxWindowSeconds = 315'360'000;       // ten years
  static constexpr double kLatestUnixSeconds = 253'402'300'800;  // the year 10000

  using Result = base::Expected<std::optional<PassiveLimitObservation>, LimitJSON::Failure>;

  // One rollout line with "rate_limits" in a token count event; none for
  // every other line.
  static Result codexLine(std::string_view line, const std::string& root, Instant now);
  // Claude Code's state file: the signed-in account and the usage figures it
  // last fetched. Figures that cannot be trusted to be the signed-in
  // account's give a reading that the root's account is no longer valid.
  static Result claudeState(std::string_view bytes, const std::string& root, Instant now);
  // The upper-case 8-4-4-4-12 text of a UUID in either letter case.
  static std::optional<std::string> canonicalUUID(std::string_view text);

  // Shared rules of the decoders.
  // 1 to 128 bytes of ASCII letters, digits and "-._/".
  static std::optional<std::string> identifier(const LimitJSONValue* value);
  // Seconds (or milliseconds) since 1970, or an internet date-time text.
  static std::optional<Instant> date(const LimitJSONValue* value, bool milliseconds);
  // "YYYY-MM-DDThh:mm:ssZ" or "YYYY-MM-DDThh:mm:ss.mmmZ", checked field by field.
  static std::optional<Instant> fastDate(std::string_view text);
  // {"amount_minor", "exponent", "currency"}.
  static std::optional<Money> moneyValue(const LimitJSONValue* value);
  // A signed decimal text, perhaps with an exponent, at most 128 bytes.
  static bool isDecimalText(std::string_view text);

  struct WindowReading {
    LimitKind kind = LimitKind::other;
    std::string bucket;
    std::string slot;
    std::string label;
    std::optional<double> percent;
    std::optional<Instant> reset;
    std::optional<double> duration;
    std::optional<std::string> model;
    std::optional<std::string> surface;
    std::optional<bool> active;
    std::optional<Money> used;
    std::optional<Money> cap;
  };
  static LimitWindow window(const AccountID& account, const Evidence& evidence,
                            const WindowReading& reading);
  static Evidence evidence(EvidenceKind kind, const std::string& root, Instant at);
};

}  // namespace oskel::engine
