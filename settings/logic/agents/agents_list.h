#pragma once
// The rows, lead line and footer of the list of agent products the island
// has met ("Agents on this PC"). Pure; texts in the current language.

#include <optional>
#include <string>
#include <vector>

#include "common/agents/agents_ledger.h"

namespace oskel::settings {

struct AgentsList {
  struct Row {
    std::string Client;
    std::string Name;
    std::string Status;  // "Found", "Running" or "3 running"
    bool Working = false;
    bool operator==(const Row&) const = default;
  };
  struct LeadLine {
    std::string Title;
    std::optional<std::string> Detail;
    bool operator==(const LeadLine&) const = default;
  };

  // Working products first, then by the brands' order (unknown ones last),
  // then by client word in ordinal order.
  static std::vector<Row> Rows(const common::AgentsSnapshot& snapshot);
  // "This copy can't look" when the engine is unavailable, "None found yet"
  // for an empty list, else nothing.
  static std::optional<LeadLine> Lead(const common::AgentsSnapshot& snapshot);
  // The known products not in the list: "Oskel also knows ...".
  static std::optional<std::string> Footer(const common::AgentsSnapshot& snapshot);
};

}  // namespace oskel::settings
