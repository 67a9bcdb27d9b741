#pragma once
// The agent stand's timer: which agents are shown. An agent is shown 3 s
// after it is taken to have arrived; one that finished stays 1.6 s longer,
// marked as leaving; one that vanished goes at once. No clock of its own:
// every step is given the time (seconds since 1970).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "motion/cast/face_book.h"

namespace oskel::motion {

struct AgentPresent {
  std::string Key;
  std::string Team;
  std::optional<std::uint64_t> Ordinal;
  std::optional<std::string> Parent;  // a helper's member
  std::optional<double> First;        // when it may be taken to have arrived
  bool operator==(const AgentPresent& o) const;
};

struct AgentMember {
  std::string Key;
  std::string Team;
  std::optional<std::uint64_t> Ordinal;
  std::optional<std::string> Parent;
  double ArrivedAt = 0;
  std::optional<double> LeavesAt;

  bool IsSubagent() const { return Parent.has_value(); }
  bool Leaving() const { return LeavesAt.has_value(); }
  bool operator==(const AgentMember& o) const;
};

class CastRoll {
 public:
  static constexpr double kWait = 3;
  static constexpr double kLeave = 1.6;

  void Advance(const std::vector<AgentPresent>& present,
               const std::set<std::string, common::OrdinalLess>& finished, double now);
  const std::vector<AgentMember>& OnStage() const { return onStage_; }
  // The earliest time the roll changes by itself.
  std::optional<double> Next() const { return next_; }

 private:
  OrdinalMap<double> firstSeen_;
  std::set<std::string, common::OrdinalLess> gone_;
  std::vector<AgentMember> onStage_;
  std::optional<double> next_;
};

}  // namespace oskel::motion
