#pragma once
// The state of one Vibe session after its snapshot and the journal records
// that follow it: the latest published state, whether it may be stale, the
// token counters when the current turn started, and the open callbacks
// (requests waiting for the user). A plain value without input or output.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "engine/sources/vibe/vibe_journal_line.h"
#include "engine/sources/vibe/vibe_session_records.h"

namespace oskel::engine {

struct VibeSessionFold {
  struct Baseline {
    std::string turnID;
    VibeTokens tokens;
    bool operator==(const Baseline&) const = default;
  };
  struct Callback {
    std::string kind;  // "approval", "user_input", ...
    std::optional<std::string> turnID;
    bool operator==(const Callback&) const = default;
  };
  using Callbacks = std::map<std::string, Callback>;

  // What `waiting` can tell about a turn.
  struct Waiting {
    enum class Kind { unknown, notWaiting, waiting };
    Kind kind = Kind::unknown;
    std::string reason;  // "approval" or "question" when waiting
    bool operator==(const Waiting&) const = default;
  };

  static constexpr std::size_t kMaxPending = 64;

  std::optional<VibeEnvelope> envelope;
  bool unreadable = false;
  std::optional<Baseline> baseline;
  Callbacks pending;
  bool callbacksUnknown = false;  // never cleared once set
  bool operator==(const VibeSessionFold&) const = default;

  VibeSessionFold(std::optional<VibeEnvelope> seed = std::nullopt,
                  const std::optional<Callbacks>& callbacks = Callbacks{});

  void apply(const VibeJournalLine::Kind& kind);
  Waiting waiting(const std::string& turnID) const;
  // Tokens the turn has used since it was first seen starting.
  std::optional<VibeTokens> turnUsage(const std::string& turnID) const;
};

}  // namespace oskel::engine
