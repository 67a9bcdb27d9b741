#pragma once
// Reads one line of the engine's standard output into a display frame.
//
// Lines are outside input. A quick pre-read looks only at the top-level "v"
// and "type" members and skips everything else without building values, so a
// line of another type or protocol costs one scan; only a frame line is read
// a second time into its shapes and checked. Every problem becomes an outcome.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/link/island_frame.h"

namespace oskel::common {

enum class LineKind { Frame, Blank, Ignored, Mismatch, Invalid };

std::string_view toString(LineKind value);

struct ParsedLine {
  std::optional<::oskel::common::Frame> Frame;  // present only for `LineKind::Frame`
  std::optional<std::string> Reason;            // present only for `LineKind::Invalid`
  LineKind Kind = LineKind::Blank;
  std::optional<std::int64_t> Protocol;  // the line's "v"; none for Blank and Invalid
};

class FrameParser {
 public:
  static constexpr std::int64_t kProtocol = 1;
  static constexpr std::size_t kMaxLineBytes = 1024 * 1024;
  static constexpr int kMaxDepth = 64;
  static constexpr std::size_t kMaxHelpers = 64;

  // `line` is one line without its line feed. Keeps no state: safe on any
  // thread. A line longer than `kMaxLineBytes` is refused unread.
  static ParsedLine Parse(std::string_view line);

  // "thinking", "reading", "editing", "command", "search", "fetch"; anything
  // else (other case, empty, none) gives none.
  static std::optional<MemberActivity> ActivityOf(std::optional<std::string_view> word);
};

}  // namespace oskel::common
