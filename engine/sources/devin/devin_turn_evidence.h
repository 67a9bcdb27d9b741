#pragma once
// What a Devin session's latest turn is doing, from its message chain in the
// session database: still being answered (in flight, with the user message
// that opened it), ended (with its finish reason), or nothing provable.

#include <optional>
#include <string>
#include <variant>

#include "base/expected.h"
#include "base/time.h"
#include "engine/core/access/session_database_reading.h"

namespace oskel::engine {

struct DevinTurnEvidence {
  struct RequestAnchor {
    std::string nodeID;
    base::Instant startedAt;
    bool operator==(const RequestAnchor&) const = default;
  };
  struct InFlight {
    RequestAnchor anchor;
    bool operator==(const InFlight&) const = default;
  };
  struct Terminal {
    std::optional<base::Instant> endedAt;
    std::optional<RequestAnchor> anchor;
    std::string finishReason;
    bool operator==(const Terminal&) const = default;
  };
  using LeafState = std::variant<InFlight, Terminal>;

  static constexpr double kInFlightPast = 1800;
  static constexpr double kInFlightFuture = 5;
  static constexpr int kWalkLimit = 65;

  // Absent when the schema, the chain or the times prove nothing; an error
  // when a query fails (inside an ended turn's walk it only loses the anchor).
  static base::Expected<std::optional<LeafState>> evaluate(SessionDatabaseReading& store,
                                                           const std::string& slug,
                                                           base::Instant now);
};

}  // namespace oskel::engine
