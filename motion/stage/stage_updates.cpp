// Engine updates on the stage: who stands on the island and in which order,
// who celebrates a finish and who leaves quietly, which finish moments are
// queued and how the counters roll.

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

// The causes are OR-ed into one int per team, so a team that gains and loses a member in the same
// update carries both bits.
constexpr int kJoinedBit = static_cast<int>(BadgeCause::Joined);
constexpr int kEndedBit = static_cast<int>(BadgeCause::Ended);

}  // namespace

// Rebuilds the cast from the update and then redraws. The old places are captured first, the new
// cast is assembled from the working teams plus those still celebrating, and moments and counters
// are fed before Render shows the result.
void Stage::Apply(const common::IslandUpdate& update, double now) {
  Advance(now);
  const double t = now_;
  const auto& state = update.State;
  lastState_ = state;
  stateAt_ = state.At;
  stateTime_ = t;

  // Taken before the cast changes and Render runs, while places_ still describes the previous
  // layout: a finish moment starts from where its character stood.
  OrdinalKeyed<Vec> origins;
  for (const auto& [key, box] : places_) origins[key] = box.Centre();
  if (AgentForm()) AddAgentOrigins(origins);

  std::map<std::string, int> changes;
  std::vector<std::string> finishedOrder;
  std::unordered_map<std::string, common::Team> finished;
  // Events of the other update kinds are not read here, which is why a restart or a cleared link
  // cannot start a celebration.
  if (update.Kind == common::UpdateKind::Change) {
    for (const auto& event : update.Events) {
      if (const auto* joined = std::get_if<common::MemberJoined>(&event)) {
        changes[joined->TeamId] |= kJoinedBit;
      } else if (const auto* ended = std::get_if<common::MemberEnded>(&event)) {
        changes[ended->TeamId] |= kEndedBit;
      } else if (const auto* done = std::get_if<common::TeamFinished>(&event)) {
        // A repeated finish of one team keeps its first position in the order, but the team data
        // of the last event.
        if (!finished.count(done->Team.Id)) finishedOrder.push_back(done->Team.Id);
        finished[done->Team.Id] = done->Team;
      }
    }
  }
  Say(t, "island",
      "update " + std::string(common::toString(update.Kind)) + " v" +
          std::to_string(state.Version) + ": " + Describe(update));
  if (settings_.PerAgent) {
    agents_->Receive(state);
    NoteAgents(t);
  }

  // These pointers lead into cast_ and hold until cast_ is replaced below. Members are copied out,
  // not moved, because the second loop reads cast_ again.
  std::unordered_map<std::string, CastMember*> old;
  for (auto& member : cast_) old[member.Team.Id] = &member;
  std::vector<const common::Team*> working;
  TeamIdSet workingIds;
  for (const auto& team : state.TeamItems()) {
    if (team.State != common::TeamState::Working) continue;
    working.push_back(&team);
    workingIds.insert(team.Id);
  }

  std::vector<CastMember> next;
  std::vector<FinishMoment> finishes;
  for (const auto* team : working) {
    auto it = old.find(team->Id);
    if (it != old.end()) {
      CastMember member = *it->second;
      // A team that works again during its celebration loses its deadline and gets a new serial,
      // so it queues behind those already standing instead of taking its old place back.
      if (member.LeavesAt) {
        member.LeavesAt.reset();
        member.Serial = ++castSerial_;
        Say(t, Name(*team), "works again before leaving: its exit is called off");
      }
      member.Team = *team;
      member.Agents = team->Agents;
      next.push_back(std::move(member));
    } else {
      // Serials are handed out in the order of the state's team list, so teams that arrive
      // together stand in that order.
      next.push_back(CastMember{*team, ++castSerial_, team->Agents, std::nullopt});
    }
  }
  for (const auto& member : cast_) {
    if (workingIds.count(member.Team.Id)) continue;
    auto done = finished.find(member.Team.Id);
    // A member that already has a deadline is not celebrated a second time, and its deadline is
    // not extended.
    if (!member.LeavesAt && done != finished.end()) {
      CastMember celebrating = member;
      // The event's copy of the team replaces the cast's older one, so Ended reads the member list
      // as it was at the finish.
      celebrating.Team = done->second;
      celebrating.LeavesAt = t + 1.6;
      Say(t, Name(celebrating.Team),
          "finishes: celebrates in place (Done: grin and hop); leaves by " + Fmt(t + 1.6) +
              " at the latest");
      const auto& team = celebrating.Team;
      for (const auto& ended : Ended(team)) {
        FinishMoment finish;
        finish.TeamId = team.Id;
        finish.RunId = ended.Id;
        finish.Name = team.Name;
        finish.Alias = team.Alias;
        finish.Ordinal = team.Ordinal;
        // An approximate or unknown start leaves the duration unset. Otherwise it is engine time
        // in seconds: a start 90000 ms before state.At gives 90, and a start after it is clamped
        // to 0.
        if (ended.Since && !ended.Approximate) {
          finish.DurationSeconds = std::max(
              0.0, (static_cast<double>(state.At) - static_cast<double>(*ended.Since)) / 1000.0);
        }
        // A place stored under the agent's own id comes first, then the team's. With neither,
        // Origin keeps its default.
        if (auto o = origins.find(ended.Id); o != origins.end()) {
          finish.Origin = o->second;
        } else if (auto o2 = origins.find(team.Id); o2 != origins.end()) {
          finish.Origin = o2->second;
        }
        finishes.push_back(std::move(finish));
      }
      next.push_back(std::move(celebrating));
    } else if (!member.LeavesAt) {
      // Nothing is pushed to next on this path, so the team is out of the cast at once.
      std::string reason;
      switch (update.Kind) {
        case common::UpdateKind::Change:
          reason = "leaves quietly (no celebration, no speech)";
          break;
        case common::UpdateKind::Cleared:
          reason = "leaves quietly: the engine link gave up";
          break;
        default:
          reason = "leaves quietly (after an engine restart: never a finish)";
          break;
      }
      Say(t, Name(member.Team), reason);
    } else if (*member.LeavesAt > t) {
      // A celebration that is still running survives an update of whatever kind; one whose
      // deadline is t or earlier is dropped here.
      next.push_back(member);
    }
  }
  for (const auto& id : finishedOrder) {
    if (!old.count(id)) {
      Say(t, Name(finished[id]),
          "finished without ever being on the island: no place, no moment (as the Vuz)");
    }
  }
  // Finishers were appended after the working teams, so without this sort they would jump to the
  // end. If the second of serials 1, 2, 3 finishes, next holds 1, 3, 2 and is put back to 1, 2, 3.
  std::stable_sort(next.begin(), next.end(),
                   [](const CastMember& a, const CastMember& b) { return a.Serial < b.Serial; });
  cast_ = std::move(next);

  // Has to come before Render, since the choice of a team's pose depends on how recent each
  // member's activity is.
  NoteActivities(working, t);

  if (settings_.Quiet) moments_.HoldActive();
  if (update.Kind == common::UpdateKind::Cleared) {
    moments_.Drop();
  } else {
    // Receive is called even without finishes, because it also takes the ids of the teams now
    // working.
    static const std::vector<FinishMoment> none;
    moments_.Receive(update.Kind == common::UpdateKind::Change ? finishes : none, workingIds, t,
                     MomentsAllowed(), settings_.Quiet);
  }

  // Unchanged counts leave the counters alone, so a roll in progress is not started again by an
  // unrelated update. With reduced motion, a hidden island or totals that are not drawn, the new
  // values are applied as a jump.
  if (!(state.Counts == lastCounts_) || update.Kind == common::UpdateKind::Initial) {
    lastCounts_ = state.Counts;
    bool jump = settings_.ReduceMotion || !settings_.Visible || !settings_.DrawsTotals;
    counters_[0].Apply(state.Counts.Working, t, jump);
    counters_[1].Apply(state.Counts.Teams, t, jump);
    counters_[2].Apply(state.Counts.FinishedToday, t, jump);
  }

  if (update.Kind == common::UpdateKind::Change && !finishes.empty() && !MomentsAllowed()) {
    std::string reason = !settings_.Moments  ? "Moments is off"
                         : settings_.Visible ? "the pointer is on the island"
                                             : "the island is hidden";
    Say(t, "moment", "none: " + reason);
  }

  // The third argument is true for everything but a Change, the last one for the Initial update
  // alone.
  Render(t, &changes, update.Kind != common::UpdateKind::Change,
         update.Kind == common::UpdateKind::Initial);
  PanelAfterUpdate(update, t);
}

// Keeps, per working member, the time its present activity began. The mark is rewritten when the
// activity differs, so a member that reports Reading at 3 s and again at 5 s keeps the mark of 3
// s.
void Stage::NoteActivities(const std::vector<const common::Team*>& working, double t) {
  common::OrdinalKeyView seen;
  for (const auto* team : working) {
    for (const auto& member : team->MemberItems()) {
      if (member.State != common::MemberState::Working) continue;
      seen.add(member.Id);
      auto it = activities_.find(member.Id);
      if (it == activities_.end()) {
        activities_.emplace(member.Id, ActivityMark{member.Activity, t});
      } else if (it->second.Activity != member.Activity) {
        it->second = ActivityMark{member.Activity, t};
      }
    }
  }
  // All ids are added before the seal and looked up after it. Marks of members no longer working
  // are erased, so a member that comes back starts with a fresh time.
  seen.seal();
  std::erase_if(activities_, [&](const auto& entry) { return !seen.contains(entry.first); });
}

// Picks the member whose activity began last: with marks at 3.0 and 7.5 the second speaks for the
// team. Equal times go to the lower id, which keeps the choice independent of list order. A member
// without a mark counts as infinitely old. Null means no working member reports an activity.
const common::Member* Stage::RepresentativeOf(const common::Team& team) const {
  const common::Member* best = nullptr;
  double bestSince = 0;
  for (const auto& member : team.MemberItems()) {
    if (member.State != common::MemberState::Working || !member.Activity) continue;
    auto it = activities_.find(member.Id);
    double since =
        it == activities_.end() ? -std::numeric_limits<double>::infinity() : it->second.Since;
    if (!best || since > bestSince ||
        (since == bestSince && common::compareOrdinal(member.Id, best->Id) < 0)) {
      best = &member;
      bestSince = since;
    }
  }
  return best;
}

RigState Stage::WorkingStateOf(const common::Team& team) const {
  if (const auto* member = RepresentativeOf(team)) return RigStateOf(member->Activity);
  return settings_.WorkingState;
}

RigState Stage::RigStateOf(std::optional<common::MemberActivity> activity) {
  if (!activity) return RigState::Idle;
  switch (*activity) {
    case common::MemberActivity::Thinking:
      return RigState::Think;
    case common::MemberActivity::Reading:
      return RigState::Read;
    case common::MemberActivity::Editing:
      return RigState::Edit;
    case common::MemberActivity::Command:
      return RigState::Run;
    default:
      return RigState::Idle;
  }
}

// One item of the team in the active moment is enough, even if several of its agents finished. A
// member without a deadline is never handed over.
bool Stage::Handed(const CastMember& member) const {
  if (!member.LeavesAt || !moments_.Active) return false;
  const auto& items = moments_.Active->Items;
  return std::any_of(items.begin(), items.end(),
                     [&](const FinishMoment& f) { return f.TeamId == member.Team.Id; });
}

std::vector<common::Member> Stage::Ended(const common::Team& team) {
  std::vector<common::Member> out;
  for (const auto& member : team.MemberItems()) {
    if (member.State != common::MemberState::Working) out.push_back(member);
  }
  if (out.empty()) {
    // Every finished team speaks at least once, for itself.
    common::Member substitute;
    // Using the team's id makes Apply find the team's own place as origin. Since is not filled in
    // here.
    substitute.Id = team.Id;
    substitute.State = common::MemberState::Finished;
    out.push_back(std::move(substitute));
  }
  return out;
}

std::string Stage::Describe(const common::IslandUpdate& update) {
  if (update.Events.empty()) return "no events";
  std::string out;
  for (const auto& event : update.Events) {
    if (!out.empty()) out += "; ";
    out += std::visit(
        [&](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, common::TeamArrived>) {
            return Name(e.Team) + " arrives";
          } else if constexpr (std::is_same_v<E, common::TeamFinished>) {
            return Name(e.Team) + " finishes";
          } else if constexpr (std::is_same_v<E, common::TeamLeft>) {
            return Name(e.Team) + " leaves (" + std::string(common::toString(e.Cause)) + ")";
          } else if constexpr (std::is_same_v<E, common::MemberJoined>) {
            return "+1 in " + Short(update, e.TeamId) + " -> " + std::to_string(e.Agents);
          } else if constexpr (std::is_same_v<E, common::MemberEnded>) {
            return "-1 in " + Short(update, e.TeamId) + " (" +
                   std::string(common::toString(e.How)) + ") -> " + std::to_string(e.Agents);
          } else if constexpr (std::is_same_v<E, common::BadgeChanged>) {
            return "badge " + Short(update, e.TeamId) + " -> " + std::to_string(e.Agents);
          } else if constexpr (std::is_same_v<E, common::CountsChanged>) {
            return "counts " + std::to_string(e.Counts.Working) + "/" +
                   std::to_string(e.Counts.Teams) + "/" + std::to_string(e.Counts.FinishedToday);
          } else {
            // This branch takes every event type not named above, so a newly added one would be
            // journalled as "order changed" until it gets its own branch.
            return "order changed";
          }
        },
        event);
  }
  return out;
}

}  // namespace oskel::motion
