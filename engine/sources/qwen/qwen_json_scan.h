#pragma once
// The byte-level JSON scanner of the Qwen Code source: picks the wanted
// members out of one object without building a tree, as Kimi's scanner does
// (whose skips it shares), but with Qwen's string rule: up to 4096 bytes,
// escapes decoded.

#include <map>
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

// The text between a string literal's quotes: at most 4096 bytes; without a
// backslash no byte below 0x20 (ill-formed UTF-8 replaced); with one,
// decoded as a JSON string.
std::optional<std::string> plainString(std::string_view bytes, Range range);
std::optional<Value> readValue(std::string_view bytes, std::size_t& i, std::size_t end);
std::optional<Fields> fields(std::string_view bytes, Range range, const Names& wanted,
                             const Names* stopUnlessType = nullptr);

const std::string* stringField(const Fields& fields, std::string_view name);

}  // namespace oskel::engine::QwenJSONScan
