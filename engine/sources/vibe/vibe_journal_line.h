#pragma once
// One line of a Vibe journal segment: a sequence number and what the record
// means to the engine. Lines can be very long (a delta may carry large
// history entries), so the parse needs only the line's first bytes (head)
// and last bytes (tail): every field is found by fixed byte patterns and
// searches from the end, and the payload is read in full only when the
// whole line is at hand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/sources/vibe/vibe_session_records.h"

namespace oskel::engine {

struct VibeJournalLine {
  struct Projection {
    std::optional<VibeEnvelope> envelope;  // absent: nothing the engine follows changed
    bool operator==(const Projection&) const = default;
  };
  struct CallbackRegistered {
    std::string id;
    std::string kind;
    std::optional<std::string> turnID;
    bool operator==(const CallbackRegistered&) const = default;
  };
  struct CallbackResolved {
    std::string id;
    bool operator==(const CallbackResolved&) const = default;
  };
  struct ProjectionUnreadable {
    bool operator==(const ProjectionUnreadable&) const = default;
  };
  struct CallbackUnreadable {
    bool operator==(const CallbackUnreadable&) const = default;
  };
  struct Other {
    bool operator==(const Other&) const = default;
  };
  using Kind = std::variant<Projection, CallbackRegistered, CallbackResolved, ProjectionUnreadable,
                            CallbackUnreadable, Other>;

  std::int64_t sequence = 0;
  Kind kind;
  bool operator==(const VibeJournalLine&) const = default;

  static constexpr std::size_t kHeadBytes = 512;
  static constexpr std::size_t kTailBytes = 1024 * 1024;

  // `head`: the line's first min(length, 512) bytes; `tail`: its last
  // min(length, 1 MiB) bytes; `whole`: the line is at most 1 MiB, so the
  // tail is the entire line. Nothing: not a record the engine understands.
  static std::optional<VibeJournalLine> parse(std::string_view head, std::string_view tail,
                                              bool whole);
};

}  // namespace oskel::engine
