#pragma once
// A reply line longer than the reader keeps (a Write of a large file) reaches
// the transcript state cut short, and its usage stands after the content,
// beyond the kept prefix. The line's last bytes are read again, a bounded
// window of them, and joined with the prefix into a short line that holds
// what counts: the leading keys of the line and of its message, the message's
// usage and the keys after it. The content itself is left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/tokens/token_usage_jsonl.h"

namespace oskel::engine {

struct ClaudeLongReply {
  ClaudeLongReply() = delete;

  // At most this many of a long line's last bytes are read again.
  static constexpr std::int64_t kTailBytes = 65'536;

  // Whether a kept prefix may begin a reply worth the second read.
  static bool mayBeReply(std::string_view prefix);
  // The short line of a reply from its kept prefix and its last bytes; none
  // when the two do not fit the shape of a reply with a usage block.
  static std::optional<std::string> rebuild(std::string_view prefix, std::string_view tail);
  // Reads the last bytes of the cut line at `path` and rebuilds it; none
  // when they cannot be read or do not fit.
  static std::optional<std::string> read(const std::string& path,
                                         const TokenUsageJsonl::Line& line);
};

}  // namespace oskel::engine
