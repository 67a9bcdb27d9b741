#pragma once
// Reads a JSON-lines file that another program is still appending to. One
// call reads from a start offset for at most a byte budget, hands every
// complete line to a callback and says how far it got: the committed offset
// (every line before it was handed out), the read offset, and, when the file
// ends inside a line, a resume state holding that partial line so the next
// call finishes it without reading it again. A final line without a line
// feed is handed out only when it already is one complete JSON value.
//
// The reader keeps nothing between calls. A call that fails returns no
// progress, although lines before the failure were handed out: a caller
// folds the lines of a call into scratch state and keeps it only together
// with the call's progress, so a failed read never counts a line twice.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct TokenUsageJsonl {
  TokenUsageJsonl() = delete;

  static constexpr std::int64_t kChunkBytes = 1'048'576;

  enum class NumberState {
    sign,
    zero,
    integer,
    decimalPoint,
    fraction,
    exponentMarker,
    exponentSign,
    exponentDigits,
    finished,
    invalid,
  };
  static NumberState appending(NumberState state, std::uint8_t byte);

  // Progress of a top-level scalar: none, a literal matched so far, a
  // number, or a line that cannot be JSON.
  struct ScalarState {
    enum class Kind { notScalar, trueLiteral, falseLiteral, nullLiteral, number, invalid };
    Kind kind = Kind::notScalar;
    std::int64_t matched = 0;                // literals only
    NumberState number = NumberState::sign;  // numbers only
    bool operator==(const ScalarState& other) const;
  };

  // Tracks whether the bytes of a line so far could end a JSON value.
  struct JSONTailState {
    std::int64_t containerDepth = 0;
    bool insideString = false;
    bool escaping = false;
    bool sawNonWhitespace = false;
    ScalarState scalarState;

    void append(std::uint8_t byte);
    void append(std::string_view bytes);
    // Whether a top-level scalar in progress took the byte.
    bool appendScalar(std::uint8_t byte);
    void appendContainer(std::uint8_t byte);
    static std::optional<std::int64_t> advanceLiteral(std::uint8_t byte, std::string_view expected,
                                                      std::int64_t matched);
    bool operator==(const JSONTailState&) const = default;
  };

  struct ResumeState {
    std::int64_t offset = 0;           // where the next call reads on
    std::int64_t lineStartOffset = 0;  // the pending line's first byte
    std::string prefix;                // its kept leading bytes
    std::int64_t lineBytes = 0;        // its bytes seen, kept or not (at least 1)
    bool truncated = false;
    JSONTailState jsonTailState;
    bool operator==(const ResumeState&) const = default;
  };

  struct ScanProgress {
    std::int64_t committedOffset = 0;
    std::int64_t readOffset = 0;
    std::optional<ResumeState> resumeState;
    bool operator==(const ScanProgress&) const = default;
  };

  // One line as handed to the callback; `bytes` lives only during the call.
  struct Line {
    std::string_view bytes;  // kept leading bytes, without the line feed
    bool truncated = false;  // longer than the line limit
    std::int64_t startOffset = 0;
    std::int64_t endOffset = 0;  // past the line feed, or the end of the file
  };

  struct ReadError {
    int errnoValue = 0;  // the file layer's number
    std::string message;
  };

  struct Options {
    std::int64_t offset = 0;  // without a resume state; negative counts as 0
    std::int64_t maxLineBytes = 0;
    std::int64_t prefixBytes = 0;
    std::optional<std::int64_t> maxBytesToRead;
    std::optional<ResumeState> resumeState;
    // Asked before every read but the first with the bytes read so far.
    std::function<bool(std::int64_t)> shouldStop;
  };

  // The file is opened read-only without following a final symbolic link.
  static base::Expected<ScanProgress, ReadError> scanBounded(
      const std::string& path, const Options& options,
      const std::function<void(const Line&)>& onLine);
};

Json toJson(const TokenUsageJsonl::ResumeState& v);
// Every key is required; enumerations are objects with exactly one key. A
// state that could not have been written (negative offsets, a line shorter
// than its kept bytes, a negative depth) is refused.
void fromJson(const Json& j, TokenUsageJsonl::ResumeState& out);
Json toJson(const TokenUsageJsonl::JSONTailState& v);
void fromJson(const Json& j, TokenUsageJsonl::JSONTailState& out);

}  // namespace oskel::engine
