#pragma once
// One line of a DeepSeek harness ("dsh") session log as a typed record, and
// the turn state folded from a session's records in sequence order: the turn
// open now (start, waiting approvals, tokens and model so far) and the turn
// that ended last. Only a fixed set of keys is read; long texts are skipped
// by the byte-level scanner, never decoded.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/sources/kimi/kimi_shared.h"

namespace oskel::engine {

struct DeepSeekRecord {
  struct Usage {
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
    std::optional<std::int64_t> total;
    bool operator==(const Usage&) const = default;
  };

  enum class Kind {
    header,
    turnStart,
    turnEnd,
    approvalAsked,
    approvalDecided,
    assistantMessage,
    other,
    unknownRequired
  };

  Kind kind = Kind::other;
  double version = 0;                    // header
  std::optional<std::string> sessionID;  // header
  bool subagent = false;                 // header
  std::int64_t seq = 0;                  // all but header
  double timeMs = 0;                     // turnStart, turnEnd
  std::int64_t turn = 0;                 // turnStart, turnEnd, assistantMessage
  std::string reason;                    // turnEnd
  std::string id;                        // approvals
  std::optional<std::string> model;      // assistantMessage
  std::optional<Usage> usage;            // assistantMessage
  bool operator==(const DeepSeekRecord&) const = default;

  // Nothing when the line is not a usable record.
  static std::optional<DeepSeekRecord> parse(std::string_view bytes, KimiJSONScan::Range line);
  static bool isKnownType(std::string_view type);
};

struct DeepSeekTurnState {
  static constexpr std::size_t kMaxPending = 64;

  struct OpenTurn {
    std::int64_t turn = 0;
    std::int64_t startSeq = 0;
    double startMs = 0;
    std::set<std::string> pending;
    bool pendingOverflow = false;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> output;
    std::optional<std::string> model;
    bool operator==(const OpenTurn&) const = default;
  };
  struct EndedTurn {
    std::optional<std::int64_t> startSeq;
    std::optional<double> startMs;
    double endMs = 0;
    std::string reason;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> output;
    std::optional<std::string> model;
    bool operator==(const EndedTurn&) const = default;
  };

  std::optional<OpenTurn> open;
  std::optional<EndedTurn> lastEnded;
  bool operator==(const DeepSeekTurnState&) const = default;

  void apply(const DeepSeekRecord& record);
};

}  // namespace oskel::engine
