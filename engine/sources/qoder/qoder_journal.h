#pragma once
// Follows Qoder session logs incrementally: per log, how far it was read,
// the last accepted sequence number, whether it holds anything not
// understood, and the latest turn with its end, model and the tool calls
// waiting for approval. Each refresh reads at most one 256 KiB chunk.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/time.h"

namespace oskel::engine {

class QoderJournal {
 public:
  struct Turn {
    std::string id;
    base::Instant start;
    std::optional<base::Instant> end;
    std::optional<std::string> reason;
    std::optional<std::string> model;
    std::set<std::string> pending;
    bool operator==(const Turn&) const = default;
  };
  struct State {
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t offset = 0;
    std::int64_t seq = 0;
    bool unsupported = false;
    std::optional<Turn> turn;
    bool operator==(const State&) const = default;
  };
  struct Refresh {
    std::optional<State> state;
    bool caughtUp = false;
    bool unreadable = false;
  };

  Refresh refresh(const std::string& path, std::int64_t& budget);

  std::map<std::string, State> states;
  std::int64_t chunk = 262'144;
};

}  // namespace oskel::engine
