/*
 * Turns island states into the figures to draw, one for each agent on stage. CastFeed reads a
 * state in two ways: as a delivery that settles seats and faces in the agent cast, and as lists of
 * present and finished agents that drive the roll. The roll decides who is on stage and until
 * when, the register holds the last working facts of each agent, and Publish joins the two into
 * the figures. Receive brings in new facts, whereas Advance only moves time on, with the lists of
 * the last state. Face and Seed then answer for a single figure.
 */
#include "motion/cast/agent_stand.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/team_faces.h"

namespace oskel::motion {

using common::IslandState;
using common::MemberState;
using common::TeamState;

std::optional<std::uint64_t> CastFeed::Ordinal(const common::Team& team) {
  // A negative ordinal counts as none; cast to unsigned, -1 would become the largest 64-bit value.
  // Face gives no answer for a team without an ordinal.
  if (!team.Ordinal || *team.Ordinal < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*team.Ordinal);
}

CastDelivery CastFeed::Delivery(const IslandState& state, std::optional<double> now) {
  CastDelivery d;
  // Island times are milliseconds and cast times seconds, so 1500 becomes 1.5. A time passed by
  // the caller wins over the state's own.
  d.At = now.value_or(static_cast<double>(state.At) / 1000);
  for (const common::Team& team : state.TeamItems()) {
    d.Teams[team.Id] = CastTeam{Ordinal(team), team.Seed.value_or(0)};
    for (const common::Member& m : team.MemberItems()) {
      // Members and finished ones are collected before the test for a working team, so an agent in
      // an idle team still counts as listed and one that finished there is still reported.
      d.Members.insert(m.Id);
      // The stamp is this delivery's time, so it moves on with each delivery for as long as the
      // member stays listed as finished.
      if (m.State == MemberState::Finished) d.Finished[m.Id] = d.At;
    }
    if (team.State != TeamState::Working) continue;
    for (const common::Member& m : team.MemberItems()) {
      if (m.State != MemberState::Working) continue;
      std::optional<double> start;
      if (m.Since) start = static_cast<double>(*m.Since) / 1000;
      d.Runs[team.Id].push_back({m.Id, start});
      d.Seen[m.Id] = d.At;
      for (const common::Helper& h : m.Helpers) {
        if (h.State != MemberState::Working) continue;
        // A helper without a start gets the delivery's time, because its start is not optional; a
        // member's start above may stay empty.
        d.Helpers.push_back(
            {h.Id, m.Id, team.Id, h.Since ? static_cast<double>(*h.Since) / 1000 : d.At});
      }
    }
  }
  return d;
}

std::vector<AgentPresent> CastFeed::Present(const IslandState& state, const KeySet* known) {
  std::vector<AgentPresent> out;
  for (const common::Team& team : state.TeamItems()) {
    if (team.State != TeamState::Working) continue;
    std::optional<double> teamFirst;
    // Without `known`, every team counts as new. Members of a new team that arrived at 5000 ms get
    // 5.0 as their first time; one who joins after the team is known gets none. Helpers use their
    // own start either way.
    if (!known || !known->contains(team.Id)) teamFirst = static_cast<double>(team.ArrivedAt) / 1000;
    for (const common::Member& m : team.MemberItems()) {
      if (m.State != MemberState::Working) continue;
      out.push_back({m.Id, team.Id, Ordinal(team), std::nullopt, teamFirst});
      for (const common::Helper& h : m.Helpers) {
        if (h.State != MemberState::Working) continue;
        std::optional<double> first;
        if (h.Since) first = static_cast<double>(*h.Since) / 1000;
        out.push_back({h.Id, team.Id, Ordinal(team), m.Id, first});
      }
    }
  }
  return out;
}

// Covers teams in any state and, unlike the finished list of a delivery, helpers as well as
// members.
KeySet CastFeed::Finished(const IslandState& state) {
  KeySet out;
  for (const common::Team& team : state.TeamItems()) {
    for (const common::Member& m : team.MemberItems()) {
      if (m.State == MemberState::Finished) out.insert(m.Id);
      for (const common::Helper& h : m.Helpers) {
        if (h.State == MemberState::Finished) out.insert(h.Id);
      }
    }
  }
  return out;
}

// Receive keeps this as the known teams for the next state. A team that stops working drops out
// and counts as new when it returns.
KeySet CastFeed::Standing(const IslandState& state) {
  KeySet out;
  for (const common::Team& team : state.TeamItems()) {
    if (team.State == TeamState::Working) out.insert(team.Id);
  }
  return out;
}

std::optional<common::MemberActivity> AgentFigure::Activity() const {
  // A leaving figure reports no activity although its last member record is still there. Helper
  // figures carry no member record and so have none either.
  if (Leaving() || !Member) return std::nullopt;
  return Member->Activity;
}

// Passes on the island's own value in milliseconds, unlike ArrivedAt and LeavesAt, which are in
// seconds.
std::optional<std::int64_t> AgentFigure::Since() const {
  if (IsHelper()) return Helper ? Helper->Since : std::nullopt;
  return Member ? Member->Since : std::nullopt;
}

bool AgentFigure::operator==(const AgentFigure& o) const {
  return Key == o.Key && Team == o.Team && Member == o.Member && Helper == o.Helper &&
         Caller == o.Caller && Seat == o.Seat && sameNumber(ArrivedAt, o.ArrivedAt) &&
         LeavesAt.has_value() == o.LeavesAt.has_value() &&
         (!LeavesAt || sameNumber(*LeavesAt, *o.LeavesAt));
}

void AgentStand::Receive(const IslandState& state) {
  // The clock never runs backwards: at 100, a state stamped 90000 ms leaves it at 100. It starts
  // at minus infinity, so the first state sets it.
  now_ = std::max(now_, static_cast<double>(state.At) / 1000);
  // Must come before the register is filled below, since Slot can only tell a newcomer's seat once
  // the delivery has given it one.
  cast_.Deliver(CastFeed::Delivery(state, now_));
  // Reads the teams of the previous state, so it has to run before standingTeams_ is replaced two
  // lines down; otherwise no team would ever look new.
  present_ = CastFeed::Present(state, &standingTeams_);
  finishedKeys_ = CastFeed::Finished(state);
  standingTeams_ = CastFeed::Standing(state);
  for (const common::Team& team : state.TeamItems()) {
    if (team.State != TeamState::Working) continue;
    for (const common::Member& m : team.MemberItems()) {
      if (m.State != MemberState::Working) continue;
      // Assigned field by field: a known agent's strings keep their buffers.
      Known& known = register_[m.Id];
      known.Team = team;
      known.Member = m;
      // An id that was a helper before and is a member now must not keep its helper record; the
      // helper branch below clears the member record and the seat for the same reason.
      known.Helper.reset();
      known.Seat = cast_.Slot(team.Id, m.Id);
      for (const common::Helper& h : m.Helpers) {
        if (h.State != MemberState::Working) continue;
        Known& helper = register_[h.Id];
        helper.Team = team;
        helper.Member.reset();
        helper.Helper = h;
        helper.Seat.reset();
      }
    }
  }
  // Runs after the register is filled, because Publish leaves out anyone on stage without an entry
  // there. Agents that no longer work were not refreshed above, so they leave with the facts of
  // their last working state.
  roll_.Advance(present_, finishedKeys_, now_);
  Publish(true);
}

// Lets arrivals and departures fall due between states. The version rises only if the stage itself
// changed.
void AgentStand::Advance(double time) {
  now_ = std::max(now_, time);
  roll_.Advance(present_, finishedKeys_, now_);
  Publish(false);
}

void AgentStand::Publish(bool forced) {
  // The pointers lead into the roll's list and the register, so neither may change until the
  // figures are filled. That is why the register is pruned only afterwards.
  std::vector<std::pair<const AgentMember*, const Known*>> shown;
  shown.reserve(roll_.OnStage().size());
  for (const AgentMember& m : roll_.OnStage()) {
    auto k = register_.find(m.Key);
    if (k != register_.end()) shown.emplace_back(&m, &k->second);
  }
  // Has to be worked out before the figures are overwritten. It looks only at keys, order and
  // leaving times; changes in team, member or seat arrive through Receive, which forces a new
  // version anyway. The size test comes first because std::equal reads as many figures as there
  // are shown agents.
  bool same = shown.size() == figures_.size() &&
              std::equal(shown.begin(), shown.end(), figures_.begin(),
                         [](const auto& a, const AgentFigure& b) {
                           const AgentMember& m = *a.first;
                           return m.Key == b.Key && m.Leaving() == b.Leaving() &&
                                  (!m.LeavesAt || sameNumber(*m.LeavesAt, *b.LeavesAt));
                         });
  // Written over the last figures in place: most are the same agents again,
  // so their strings and lists reuse what they hold.
  figures_.resize(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const AgentMember& m = *shown[i].first;
    const Known& k = *shown[i].second;
    AgentFigure& f = figures_[i];
    f.Key = m.Key;
    f.Team = k.Team;
    f.Member = k.Member;
    f.Helper = k.Helper;
    f.Caller = m.Parent;
    f.Seat = k.Seat;
    f.ArrivedAt = m.ArrivedAt;
    f.LeavesAt = m.LeavesAt;
  }
  common::OrdinalKeyView keep;
  keep.reserve(present_.size() + roll_.OnStage().size());
  // Present agents stay registered even while the roll does not show them yet: a later Advance may
  // bring them on stage without a new state to supply their facts.
  for (const AgentPresent& p : present_) keep.add(p.Key);
  for (const AgentMember& m : roll_.OnStage()) keep.add(m.Key);
  keep.seal();
  std::erase_if(register_, [&](const auto& entry) { return !keep.contains(entry.first); });
  if (forced || !same) ++version_;
}

// Empties the stage but keeps the agent cast and the clock, so seats and faces are the same
// afterwards. With the standing teams cleared, each working team counts as new in the next state.
// The version rises only if something was on show.
void AgentStand::Pause() {
  roll_ = CastRoll{};
  present_.clear();
  finishedKeys_.clear();
  standingTeams_.clear();
  register_.clear();
  if (!figures_.empty()) {
    figures_.clear();
    ++version_;
  }
}

std::optional<int> AgentStand::Face(const AgentFigure& figure, const PackInfo& pack) {
  std::optional<std::uint64_t> ordinal = CastFeed::Ordinal(figure.Team);
  if (!ordinal) return std::nullopt;
  // A face already worn is returned as it is; only an agent without one goes through Resolve,
  // which may still find none.
  if (std::optional<int> face = cast_.Faces().Face(figure.Key, pack)) return face;
  // A helper asks without a seat, which marks it apart from a member; a member whose seat is
  // unknown asks as if it sat in slot 0.
  AgentFaceRequest request{
      figure.Key,
      figure.Team.Id,
      ordinal,
      figure.Team.Seed.value_or(0),
      figure.IsHelper() ? std::nullopt : std::optional<int>(figure.Seat.value_or(0)),
      figure.Caller,
      figure.ArrivedAt};
  OrdinalMap<int> faces = cast_.Faces().Resolve({request}, pack);
  auto it = faces.find(figure.Key);
  if (it == faces.end()) return std::nullopt;
  return it->second;
}

// Members of a team get neighbouring seeds: team seed 40 and seat 2 give 42, and a missing or
// negative seat counts as 0. The sum is unsigned and wraps on overflow. A helper's seed is a hash
// of its key alone, yet it too gets none while the team has no seed.
std::optional<std::uint64_t> AgentStand::Seed(const AgentFigure& figure) {
  if (!figure.Team.Seed) return std::nullopt;
  if (figure.IsHelper()) return TeamFaces::Fnv(figure.Key);
  return *figure.Team.Seed + static_cast<std::uint64_t>(std::max(figure.Seat.value_or(0), 0));
}

std::optional<CastSaved> AgentStand::Snapshot() {
  // Before the first state or Advance there is no finite time to stamp the cast with, and a saved
  // cast without one cannot be read back.
  if (now_ == -std::numeric_limits<double>::infinity()) return std::nullopt;
  return cast_.Snapshot(now_);
}

}  // namespace oskel::motion
