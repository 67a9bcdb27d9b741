#pragma once
// A measured figure always travels with how far it can be trusted.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/core/json_coding.h"

namespace oskel::engine {

enum class MeasureQuality { completeRecorded, lowerBound, estimate };

std::string_view toString(MeasureQuality quality);
std::optional<MeasureQuality> parseMeasureQuality(std::string_view text);
Json toJson(MeasureQuality quality);
void fromJson(const Json& j, MeasureQuality& out);

struct Amount {
  std::int64_t value = 0;
  MeasureQuality quality = MeasureQuality::completeRecorded;

  bool operator==(const Amount&) const = default;
};

Json toJson(const Amount& v);
void fromJson(const Json& j, Amount& out);

}  // namespace oskel::engine
