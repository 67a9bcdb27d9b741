#pragma once
// The folded state of one Kimi Code wire journal: its protocol version, the
// turn in progress (pending interactions, background questions, token
// counts) and the last turn that ended. Records that may have been missed
// are recorded as losses, so a consumer sees an open turn dropped,
// interactions marked inexact, or counts marked lost rather than wrong ones.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/sources/kimi/kimi_code_record.h"

namespace oskel::engine {

struct KimiCodeTurnState {
  using Loss = KimiCodeRecord::Loss;

  static constexpr std::size_t kMaxPending = 64;
  static constexpr std::size_t kMaxBackgroundQuestions = 64;

  struct Interaction {
    std::string kind;
    std::optional<std::string> toolCallId;
    bool operator==(const Interaction&) const = default;
  };

  struct OpenTurn {
    std::int64_t turnId = 0;
    double startMs = 0;
    std::map<std::string, Interaction> pending;  // by interaction id
    bool pendingOverflow = false;                // the pending set is no longer exact
    std::set<std::string> backgroundQuestions;   // tool call ids
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
    bool inputLost = false;
    bool outputLost = false;
    std::optional<std::string> model;
    bool operator==(const OpenTurn&) const = default;
  };

  struct EndedTurn {
    std::int64_t turnId = 0;
    std::optional<double> startMs;
    std::optional<double> endMs;
    std::string reason;
    std::optional<std::int64_t> input;
    std::optional<std::int64_t> output;
    std::optional<std::string> model;
    bool operator==(const EndedTurn&) const = default;
  };

  std::optional<std::string> protocolVersion;
  std::optional<OpenTurn> open;
  std::optional<EndedTurn> lastEnded;
  bool operator==(const KimiCodeTurnState&) const = default;

  void apply(const KimiCodeRecord& record);
  void lose(Loss loss);
  // "approval", "question" or nothing.
  std::optional<std::string> waitingReason() const;
};

}  // namespace oskel::engine
