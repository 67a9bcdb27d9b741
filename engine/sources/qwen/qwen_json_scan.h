#pragma once
// The byte-level JSON scanner of the Qwen Code source: Kimi's scanner under
// Qwen's string rule (strings and names up to 4096 bytes, escapes decoded;
// an object, even an empty one, fills its range).

#include <optional>
#include <string>
#include <string_view>

#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine::QwenJSONScan {

using Range = KimiJSONScan::Range;
using Value = KimiJSONScan::Value;
using Names = KimiJSONScan::Names;
using Fields = KimiJSONScan::Fields;

using KimiJSONScan::skipString;
using KimiJSONScan::skipValue;
using KimiJSONScan::stringField;

inline std::optional<std::string> plainString(std::string_view bytes, Range range) {
  return KimiJSONScan::plainString(bytes, range, KimiJSONScan::kQwenDialect);
}
inline std::optional<Value> readValue(std::string_view bytes, std::size_t& i, std::size_t end) {
  return KimiJSONScan::readValue(bytes, i, end, KimiJSONScan::kQwenDialect);
}
inline std::optional<Fields> fields(std::string_view bytes, Range range, const Names& wanted,
                                    const Names* stopUnlessType = nullptr) {
  return KimiJSONScan::fields(bytes, range, wanted, stopUnlessType, KimiJSONScan::kQwenDialect);
}

}  // namespace oskel::engine::QwenJSONScan
