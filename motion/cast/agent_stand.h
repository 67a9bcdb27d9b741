#pragma once
// Per-agent mode: one figure for every working agent of every working team
// and for each of their working helpers. Turns successive island states into
// a standing cast that changes calmly (the cast roll is its timer), feeds the
// agent cast so agents keep their seats and faces, and answers which drawing
// and seed each figure wears. One thread; no input or output, no timers.

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/link/island_frame.h"
#include "common/link/island_tracker.h"
#include "motion/cast/agent_cast.h"
#include "motion/cast/cast_roll.h"

namespace oskel::motion {

using KeySet = std::set<std::string, common::OrdinalLess>;

// How an island state reads for the cast and the roll.
struct CastFeed {
  static std::optional<std::uint64_t> Ordinal(const common::Team& team);
  static CastDelivery Delivery(const common::IslandState& state,
                               std::optional<double> now = std::nullopt);
  // Members of teams in `known` get no first time: they wait from now.
  static std::vector<AgentPresent> Present(const common::IslandState& state,
                                           const KeySet* known = nullptr);
  static KeySet Finished(const common::IslandState& state);
  static KeySet Standing(const common::IslandState& state);
};

struct AgentFigure {
  std::string Key;
  common::Team Team;
  std::optional<common::Member> Member;
  std::optional<common::Helper> Helper;
  std::optional<std::string> Caller;  // a helper's member
  std::optional<int> Seat;
  double ArrivedAt = 0;
  std::optional<double> LeavesAt;

  const std::string& TeamId() const { return Team.Id; }
  bool IsHelper() const { return Caller.has_value(); }
  bool Leaving() const { return LeavesAt.has_value(); }
  std::optional<common::MemberActivity> Activity() const;
  std::optional<std::int64_t> Since() const;
  bool operator==(const AgentFigure& o) const;
};

class AgentStand {
 public:
  struct Known {
    common::Team Team;
    std::optional<common::Member> Member;
    std::optional<common::Helper> Helper;
    std::optional<int> Seat;
    bool operator==(const Known&) const = default;
  };

  explicit AgentStand(FaceDrawing drawing = nullptr) : cast_(std::move(drawing)) {}

  void Receive(const common::IslandState& state);
  void Advance(double time);
  void Pause();
  std::optional<int> Face(const AgentFigure& figure, const PackInfo& pack);
  static std::optional<std::uint64_t> Seed(const AgentFigure& figure);
  std::optional<CastSaved> Snapshot();

  const std::vector<AgentFigure>& Figures() const { return figures_; }
  int Version() const { return version_; }
  double Now() const { return now_; }
  const CastRoll& Roll() const { return roll_; }
  AgentCast& Cast() { return cast_; }

 private:
  void Publish(bool forced);

  OrdinalMap<Known> register_;
  CastRoll roll_;
  std::vector<AgentPresent> present_;
  KeySet finishedKeys_;
  KeySet standingTeams_;
  AgentCast cast_;
  std::vector<AgentFigure> figures_;
  double now_ = -std::numeric_limits<double>::infinity();
  int version_ = 0;
};

}  // namespace oskel::motion
