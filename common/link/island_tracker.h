#pragma once
// Turns successive frames into island updates: the island's new state and
// the events since the last one (teams arriving, finishing, leaving; members
// joining, ending; badge, order and totals changing). Across an engine
// restart the previous run's working teams stay for a grace period measured
// in the engine's frame time, until the new run reports them again.
//
// Not synchronised: the owner serialises calls. States, updates and events
// are values that may go to other threads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/link/island_frame.h"

namespace oskel::common {

struct IslandState {
  std::int64_t Version = 0;  // updates returned so far
  std::int32_t Run = 0;
  std::int64_t Seq = 0;
  std::int64_t At = 0;
  TeamList Teams = Frame::NoTeams();
  ::oskel::common::Counts Counts;

  bool operator==(const IslandState&) const = default;

  const std::vector<Team>& TeamItems() const { return Teams ? *Teams : *Frame::NoTeams(); }
  const Team* Find(std::string_view id) const;
  static const IslandState& Empty();
};

enum class UpdateKind { Initial, Change, Resync, Cleared };
enum class LeaveCause { Leaving, Vanished };
enum class MemberEnd { Finished, Left };

std::string_view toString(UpdateKind value);
std::string_view toString(LeaveCause value);
std::string_view toString(MemberEnd value);

struct TeamArrived {
  ::oskel::common::Team Team;
  std::int32_t Index = 0;
  bool operator==(const TeamArrived&) const = default;
};
struct TeamFinished {
  ::oskel::common::Team Team;
  std::optional<std::string> Title;
  bool operator==(const TeamFinished&) const = default;
};
struct TeamLeft {
  ::oskel::common::Team Team;
  LeaveCause Cause = LeaveCause::Leaving;
  bool operator==(const TeamLeft&) const = default;
};
struct MemberJoined {
  std::string TeamId;
  ::oskel::common::Member Member;
  std::int32_t Agents = 0;
  bool operator==(const MemberJoined&) const = default;
};
struct MemberEnded {
  std::string TeamId;
  ::oskel::common::Member Member;
  MemberEnd How = MemberEnd::Finished;
  std::int32_t Agents = 0;
  bool operator==(const MemberEnded&) const = default;
};
struct BadgeChanged {
  std::string TeamId;
  std::int32_t Agents = 0;
  bool operator==(const BadgeChanged&) const = default;
};
struct OrderChanged {
  std::vector<std::string> TeamIds;
  bool operator==(const OrderChanged&) const = default;
};
struct CountsChanged {
  ::oskel::common::Counts Counts;
  bool operator==(const CountsChanged&) const = default;
};

using IslandEvent = std::variant<TeamArrived, TeamFinished, TeamLeft, MemberJoined, MemberEnded,
                                 BadgeChanged, OrderChanged, CountsChanged>;

std::string toString(const IslandEvent& event);

struct IslandUpdate {
  IslandState State;
  std::vector<IslandEvent> Events;
  UpdateKind Kind = UpdateKind::Change;
  bool operator==(const IslandUpdate&) const = default;
};

class IslandTracker {
 public:
  static constexpr std::chrono::milliseconds kDefaultGrace{8000};

  explicit IslandTracker(std::optional<std::chrono::nanoseconds> grace = std::nullopt);

  // `run` numbers the engine process the frame came from. None when nothing
  // visible changed.
  std::optional<IslandUpdate> Apply(const Frame& frame, std::int32_t run);

  // Empties the island because the engine is gone. None when already empty.
  std::optional<IslandUpdate> Clear();

  const IslandState& State() const { return state_; }

  // The title of the first finished member with a non-empty title.
  static std::optional<std::string> FinishTitle(const Team& team);
  static bool SameTeams(const std::vector<Team>& a, const std::vector<Team>& b);

 private:
  static std::vector<IslandEvent> Diff(const std::vector<Team>& before,
                                       const std::vector<Team>& after, bool resync);
  std::vector<Team> Merge(const std::vector<Team>& frameTeams) const;

  std::chrono::milliseconds grace_;
  IslandState state_;
  bool started_ = false;
  std::int32_t graceRun_ = -1;
  std::int64_t graceUntil_ = 0;
  std::optional<std::vector<Team>> kept_;
  std::optional<std::vector<std::string>> keptOrder_;
};

}  // namespace oskel::common
