#pragma once
// The fleet model at one moment: projects and groups, agents, presence,
// agent processes, totals, usage limits and the health of the data sources.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/day_totals.h"
#include "engine/core/model/fleet_agent.h"
#include "engine/core/model/fleet_project.h"
#include "engine/core/model/fleet_vocabulary.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/legacy_panel_input.h"
#include "engine/core/model/reporting_frame.h"
#include "engine/core/model/usage_limits.h"

namespace oskel::engine {

// Health report of one data source.
struct SourceHealth {
  std::optional<ClientKind> client;
  std::string sourceID;  // as `Evidence.sourceID`
  std::optional<Instant> lastVerifiedAt;
  std::optional<Instant> retryAt;
  std::optional<std::string> reason;
  bool operator==(const SourceHealth&) const = default;
};
Json toJson(const SourceHealth& v);
void fromJson(const Json& j, SourceHealth& out);

// The parts of a snapshot a subscriber wants to hear about: a set of up to
// eight flags, five of them named. Any 8-bit value is a valid set.
class FleetInterest {
 public:
  static const FleetInterest membership;  // projects, groups, which agents run where
  static const FleetInterest details;     // everything about the agents, and the panel input
  static const FleetInterest today;       // totals of now and of the day, presence per project
  static const FleetInterest limits;      // usage-limit accounts and the tightest limit
  static const FleetInterest health;      // the sources' health

  constexpr FleetInterest() = default;
  constexpr explicit FleetInterest(std::uint8_t raw) : rawValue_(raw) {}
  constexpr FleetInterest(std::initializer_list<FleetInterest> members) {
    for (auto m : members) rawValue_ |= m.rawValue_;
  }

  constexpr std::uint8_t rawValue() const { return rawValue_; }
  constexpr bool isEmpty() const { return rawValue_ == 0; }
  constexpr bool contains(FleetInterest other) const {
    return (rawValue_ & other.rawValue_) == other.rawValue_;
  }
  constexpr bool intersects(FleetInterest other) const {
    return (rawValue_ & other.rawValue_) != 0;
  }

  constexpr FleetInterest unionWith(FleetInterest o) const {
    return FleetInterest(rawValue_ | o.rawValue_);
  }
  constexpr FleetInterest intersection(FleetInterest o) const {
    return FleetInterest(rawValue_ & o.rawValue_);
  }
  constexpr FleetInterest subtracting(FleetInterest o) const {
    return FleetInterest(static_cast<std::uint8_t>(rawValue_ & ~o.rawValue_));
  }
  constexpr FleetInterest symmetricDifference(FleetInterest o) const {
    return FleetInterest(rawValue_ ^ o.rawValue_);
  }
  constexpr void insert(FleetInterest o) { rawValue_ |= o.rawValue_; }
  constexpr void remove(FleetInterest o) {
    rawValue_ = static_cast<std::uint8_t>(rawValue_ & ~o.rawValue_);
  }

  constexpr FleetInterest operator|(FleetInterest o) const { return unionWith(o); }
  constexpr FleetInterest operator&(FleetInterest o) const { return intersection(o); }
  constexpr bool operator==(const FleetInterest&) const = default;

 private:
  std::uint8_t rawValue_ = 0;
};

inline constexpr FleetInterest FleetInterest::membership{std::uint8_t{1}};
inline constexpr FleetInterest FleetInterest::details{std::uint8_t{2}};
inline constexpr FleetInterest FleetInterest::today{std::uint8_t{4}};
inline constexpr FleetInterest FleetInterest::limits{std::uint8_t{8}};
inline constexpr FleetInterest FleetInterest::health{std::uint8_t{16}};

struct FleetSnapshot {
  std::int64_t schemaVersion = 1;
  std::optional<std::uint64_t> revision;
  std::optional<Instant> changedAt;
  std::vector<Project> projects;
  std::vector<ProjectGroup> groups;
  std::vector<Agent> agents;
  std::vector<ProjectPresence> presence;
  std::vector<ClientPresence> clientPresence;
  FleetTotals totals;
  std::vector<LimitAccount> limits;
  std::optional<WindowID> tightestLimitID;
  std::vector<SourceHealth> health;
  std::optional<std::uint64_t> historyRevision;
  // Not coded: a snapshot read from JSON has no panel input.
  std::optional<LegacyPanelInput> legacyPanel;
  // Not coded: a snapshot read from JSON has no reporting frame. It may be
  // set after construction.
  std::optional<ReportingFrame> reportingFrame;

  bool operator==(const FleetSnapshot&) const = default;
};

// The current form of the snapshot.
inline constexpr std::int64_t kFleetSnapshotSchemaVersion = 1;

// "schemaVersion" is read unchanged, never checked against the current form.
// A missing or null "clientPresence" reads as an empty list; every other list
// is required.
Json toJson(const FleetSnapshot& v);
void fromJson(const Json& j, FleetSnapshot& out);

}  // namespace oskel::engine
