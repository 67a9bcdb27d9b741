#pragma once
// The helper agents (sub-agents) a Claude Code session started and saw
// finish in its current invocation, read from the raw lines of its
// transcript: an assistant "Task"/"Agent" tool call starts one, a user
// record whose tool result reports a completed agent ends it. The helper
// collector accepts only helpers the parent really started.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/time.h"

namespace oskel::engine {

struct ClaudeHelperParentRecords {
  struct Call {
    base::Instant startedAt;
    bool operator==(const Call&) const = default;
  };
  struct Completion {
    std::string agentID;
    base::Instant endedAt;
    bool operator==(const Completion&) const = default;
  };

  static constexpr std::size_t kMaxEntries = 128;
  static constexpr std::size_t kMaxLineBytes = 2 * 1024 * 1024;

  std::unordered_map<std::string, Call> calls;              // by tool-use id
  std::unordered_map<std::string, Completion> completions;  // by tool-use id
  bool operator==(const ClaudeHelperParentRecords&) const = default;

  // Takes what one raw line says about helpers of `sessionID` between the
  // invocation's start and now, both included.
  void observe(std::string_view line, const std::string& sessionID, base::Instant invocationStart,
               base::Instant now);

  // 1 to 128 bytes of ASCII letters, digits, "_" and "-": safe as a part of
  // a file name.
  static bool validID(std::string_view id);
};

}  // namespace oskel::engine
