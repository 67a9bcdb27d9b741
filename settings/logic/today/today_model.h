#pragma once
// The Today page's model, with no toolkit: the island's live snapshot, its
// liveness and the clock become one immutable view (headline, teams in
// order with their poses and member rows, the next moment it would change),
// plus the few layout decisions the page takes (columns, rows, bold runs).
// Times are milliseconds since 1970, UTC.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/live/live_snapshot.h"

namespace oskel::settings {

enum class TodayKind { NotRunning, EngineUnavailable, Empty, Teams };
enum class TodayPose { Idle, Think, Read, Edit, Run, Done, Asleep };

struct TodayMember {
  std::string Id;
  std::string Client;
  std::string Brand;  // the product's display name
  std::optional<std::string> Title;
  std::optional<std::string> Activity;  // sentence case ("Editing")
  std::optional<std::string> Word;      // for running text ("editing")
  std::optional<std::string> Elapsed;   // "< 1m", "12m", "1h 5m"
  bool Approximate = false;
  std::optional<std::int64_t> Since;
  bool operator==(const TodayMember&) const = default;
};

struct TodayTeam {
  std::string Id;
  std::string Name;
  std::optional<std::int32_t> Ordinal;
  std::string State;  // "3 agents · editing", or "Finished"
  std::int32_t Agents = 0;
  bool Finished = false;
  TodayPose Pose = TodayPose::Idle;
  std::vector<TodayMember> Members;
  // The drawing the island gives the team's first agent; without one the
  // team is drawn by its ordinal.
  std::optional<std::int32_t> Face;
  bool operator==(const TodayTeam&) const = default;

  // The drawing the team's figure wears: its face, else its ordinal.
  std::optional<std::int32_t> Figure() const { return Face ? Face : Ordinal; }
};

struct TodayView {
  TodayKind Kind = TodayKind::NotRunning;
  bool Demo = false;
  std::optional<std::string> Headline;  // with ** around bold runs
  std::vector<TodayTeam> Teams;         // working teams, then just finished ones
  // The earliest time after now at which the same snapshot gives another
  // view: an elapsed time ticks over or a finished team drops out.
  std::optional<std::int64_t> NextChange;
  bool operator==(const TodayView&) const = default;

  // Agents at work over the working teams (never overflows).
  std::int64_t AtWork() const;
};

// When each working member's activity last changed, as the page saw it.
class ActivityMemory {
 public:
  // Keeps the time of an unchanged activity, notes `now` for a new one, and
  // forgets every member that is not working with an activity.
  void Note(const common::LiveSnapshot* snapshot, std::int64_t now);
  // The time the member's current activity was first seen, if remembered.
  std::optional<std::int64_t> ChangedAt(const std::string& id) const;
  std::size_t Size() const { return entries_.size(); }

 private:
  std::map<std::string, std::pair<std::int64_t, common::LiveActivity>, std::less<>> entries_;
};

struct TodayRun {
  std::string Text;
  bool Bold = false;
  bool operator==(const TodayRun&) const = default;
};

struct TodayModel {
  // A finished team stays this long after its finish.
  static constexpr std::int64_t kFinishedShownMs = 6000;
  // A finish dated further ahead than this is not believed.
  static constexpr std::int64_t kFutureFinishMs = 60000;

  static TodayView Build(const common::LiveSnapshot* snapshot, bool islandRunning, std::int64_t now,
                         const ActivityMemory* memory);

  // Team columns for `count` teams in `width` (the team area less 32): 1 to 5.
  static std::int32_t Columns(std::int32_t count, double width);
  // Consecutive rows of `perRow` (at least 1) elements.
  template <class T>
  static std::vector<std::vector<T>> Bands(const std::vector<T>& items, std::int32_t perRow) {
    const std::size_t n = perRow < 1 ? 1 : static_cast<std::size_t>(perRow);
    std::vector<std::vector<T>> rows;
    for (std::size_t at = 0; at < items.size(); at += n)
      rows.emplace_back(
          items.begin() + static_cast<std::ptrdiff_t>(at),
          items.begin() + static_cast<std::ptrdiff_t>(std::min(at + n, items.size())));
    return rows;
  }
  // The text cut at every "**": odd pieces bold, empty pieces dropped.
  static std::vector<TodayRun> Parts(std::string_view text);
  static std::string Plain(std::string_view text);

  // The working member with an activity whose activity changed last (by the
  // memory), the smaller id on a tie; none when no member qualifies.
  static const common::LiveMember* Representative(const common::LiveTeam& team,
                                                  const ActivityMemory* memory);
  // The face of the team's first member the island gave one (the island
  // stands a team's agents in member order), none when no member has one.
  static std::optional<std::int32_t> Face(const common::LiveTeam& team);
  static TodayPose Pose(std::optional<common::LiveActivity> activity);
  static std::optional<std::string> Activity(std::optional<common::LiveActivity> activity);
  static std::optional<std::string> Word(std::optional<common::LiveActivity> activity);
  // Whole minutes at work as text: "< 1m", "59m", "1h 0m"; hours capped at
  // the largest 32-bit value.
  static std::string Elapsed(std::int64_t minutes);
};

}  // namespace oskel::settings
