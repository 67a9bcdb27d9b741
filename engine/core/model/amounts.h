/*
 * Declares the token counts and the output rate of the fleet model, with the text and JSON
 * conversions for each. Amount pairs a count with a MeasureQuality. TokenAmounts groups optional
 * Amounts and says through InputSemantics how its input relates to cache, and TokenRate ties a
 * rate to an interval and an expiry.
 */
#pragma once
// Figures of the fleet model: every count travels with how far it can be
// trusted.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/core/model/json_coding.h"
#include "engine/core/model/time_interval.h"

namespace oskel::engine {

enum class MeasureQuality { completeRecorded, lowerBound, estimate };
std::string_view toString(MeasureQuality v);
std::optional<MeasureQuality> parseMeasureQuality(std::string_view text);
Json toJson(MeasureQuality v);
void fromJson(const Json& j, MeasureQuality& out);

// Decides whether cache counts may be added to input: with input 100 and cacheRead 80,
// includesCache means 100 in all and excludesCache means 180.
enum class InputSemantics { includesCache, excludesCache, unknown };
std::string_view toString(InputSemantics v);
std::optional<InputSemantics> parseInputSemantics(std::string_view text);
Json toJson(InputSemantics v);
void fromJson(const Json& j, InputSemantics& out);

struct Amount {
  std::int64_t value = 0;
  // A default Amount claims a fully recorded 0, so set this whenever the figure is weaker.
  MeasureQuality quality = MeasureQuality::completeRecorded;
  bool operator==(const Amount&) const = default;
};
Json toJson(const Amount& v);
void fromJson(const Json& j, Amount& out);

// Absent means "not known", which is not an amount of 0.
struct TokenAmounts {
  std::optional<Amount> input;
  std::optional<Amount> output;
  std::optional<Amount> cacheRead;
  std::optional<Amount> cacheWrite5m;
  std::optional<Amount> cacheWrite1h;
  std::optional<Amount> cacheWriteUnsplit;
  std::optional<Amount> reasoningOutput;
  std::optional<Amount> reportedTotal;
  InputSemantics inputSemantics = InputSemantics::unknown;
  bool operator==(const TokenAmounts&) const = default;
};
Json toJson(const TokenAmounts& v);
void fromJson(const Json& j, TokenAmounts& out);

struct TokenRate {
  double outputPerMinute = 0;
  TimeInterval interval;
  MeasureQuality quality = MeasureQuality::estimate;
  Instant expiresAt;
  bool operator==(const TokenRate&) const = default;
};
Json toJson(const TokenRate& v);
void fromJson(const Json& j, TokenRate& out);

}  // namespace oskel::engine
