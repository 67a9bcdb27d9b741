#pragma once
// Short display forms of values: token counts, elapsed times, task titles and
// one-line task texts. Lengths count user-perceived characters (grapheme
// clusters), never bytes; shortened text ends with "…".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace oskel::engine::DisplayFormat {

inline constexpr std::size_t taskTitleLimit = 512;
inline constexpr std::size_t taskLineLimit = 160;

// A count in short form: 999, 1.5K, 12.3K, 1M, 1234.6B.
std::string tokens(std::int64_t count);
// 59s, 1m, 1h 1m, 1d 1h; a negative or unmeasurable distance gives "0s".
std::string duration(base::Instant since, base::Instant now);
// The text whole up to 512 characters, trimmed; absent when blank.
std::optional<std::string> taskTitle(const std::optional<std::string>& text);
// The first line that holds a word, with its blanks collapsed, at most 160
// characters plus "…"; absent when no line holds a word.
std::optional<std::string> taskLine(const std::optional<std::string>& text);

}  // namespace oskel::engine::DisplayFormat
