/*
 * Holds the island's current state and works out what a new frame changes in it. Apply is the main
 * path: on a run change it sets the working teams aside, blends them with the frame through Merge
 * while the grace lasts, has Diff compare the result with the stored teams, and then replaces the
 * state. Diff and Merge leave the tracker untouched; after construction only Apply and Clear
 * change its fields. Lookups by id use string views into the compared lists, so those lists must
 * stay alive and unmoved until the comparison ends.
 */
#include "common/link/island_tracker.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace oskel::common {
namespace {

// Clamps before the narrowing cast, so 3000000000 becomes 2147483647 instead of wrapping to a
// negative number.
std::int32_t saturate32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Signed overflow is undefined in C++, so the builtin detects it. A sum can overflow only when
// both operands have the same sign, which is why the sign of `b` alone picks the limit.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Values looked up by id: a sorted vector, so that a diff of a large frame
// allocates once per index rather than once per id.
template <typename T>
class IdIndex {
 public:
  explicit IdIndex(std::size_t expected) { items_.reserve(expected); }
  // Keeps a view, not a copy: the id string must outlive the index.
  void add(std::string_view id, T value) { items_.emplace_back(id, value); }
  // Must run after the last add and before the first find, whose binary search needs sorted items.
  // The stable sort leaves equal ids in the order they were added, which lets find pick the last
  // one.
  void seal() {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const Item& a, const Item& b) { return a.first < b.first; });
  }
  // The value added last under `id`.
  const T* find(std::string_view id) const {
    // Lands just past the last item with this id, so a match can only be the item before. With ids
    // a, b, b, d a search for b lands on d and steps back to the second b; a search for c also
    // lands on d, finds b before it and gives null.
    auto it =
        std::upper_bound(items_.begin(), items_.end(), id,
                         [](std::string_view key, const Item& item) { return key < item.first; });
    if (it == items_.begin() || std::prev(it)->first != id) return nullptr;
    return &std::prev(it)->second;
  }
  bool contains(std::string_view id) const { return find(id) != nullptr; }

 private:
  using Item = std::pair<std::string_view, T>;
  std::vector<Item> items_;
};

struct EventText {
  std::string operator()(const TeamArrived& e) const {
    return "TeamArrived { Team = " + toString(e.Team) + ", Index = " + std::to_string(e.Index) +
           " }";
  }
  std::string operator()(const TeamFinished& e) const {
    return "TeamFinished { Team = " + toString(e.Team) + ", Title = " + e.Title.value_or("") + " }";
  }
  std::string operator()(const TeamLeft& e) const {
    return "TeamLeft { Team = " + toString(e.Team) + ", Cause = " + std::string(toString(e.Cause)) +
           " }";
  }
  std::string operator()(const MemberJoined& e) const {
    return "MemberJoined { TeamId = " + e.TeamId + ", Member = " + toString(e.Member) +
           ", Agents = " + std::to_string(e.Agents) + " }";
  }
  std::string operator()(const MemberEnded& e) const {
    return "MemberEnded { TeamId = " + e.TeamId + ", Member = " + toString(e.Member) +
           ", How = " + std::string(toString(e.How)) + ", Agents = " + std::to_string(e.Agents) +
           " }";
  }
  std::string operator()(const BadgeChanged& e) const {
    return "BadgeChanged { TeamId = " + e.TeamId + ", Agents = " + std::to_string(e.Agents) + " }";
  }
  std::string operator()(const OrderChanged& e) const {
    return "OrderChanged { TeamIds = [" + std::to_string(e.TeamIds.size()) + "] }";
  }
  std::string operator()(const CountsChanged& e) const {
    return "CountsChanged { Counts = " + toString(e.Counts) + " }";
  }
};

}  // namespace

// The pointer leads into the list this state holds and must not be used once that list is gone.
// Null when no team has the id.
const Team* IslandState::Find(std::string_view id) const {
  for (const Team& team : TeamItems()) {
    if (team.Id == id) return &team;
  }
  return nullptr;
}

const IslandState& IslandState::Empty() {
  static const IslandState empty{};
  return empty;
}

std::string_view toString(UpdateKind value) {
  // Indexed by the enum's value, so the names must stay in the order UpdateKind declares them.
  static const char* const names[] = {"Initial", "Change", "Resync", "Cleared"};
  return names[static_cast<int>(value)];
}
std::string_view toString(LeaveCause value) {
  return value == LeaveCause::Leaving ? "Leaving" : "Vanished";
}
std::string_view toString(MemberEnd value) {
  return value == MemberEnd::Finished ? "Finished" : "Left";
}

std::string toString(const IslandEvent& event) {
  return std::visit(EventText{}, event);
}

// The cast cuts off fractions: 1999999 nanoseconds give 1 millisecond.
IslandTracker::IslandTracker(std::optional<std::chrono::nanoseconds> grace)
    : grace_(grace ? std::chrono::duration_cast<std::chrono::milliseconds>(*grace)
                   : kDefaultGrace) {}

std::optional<std::string> IslandTracker::FinishTitle(const Team& team) {
  for (const Member& member : team.MemberItems()) {
    if (member.State == MemberState::Finished && member.Title && !member.Title->empty())
      return member.Title;
  }
  return std::nullopt;
}

// Compares by position, so the same teams in another order count as different. Apply uses it to
// notice changes that raise no event.
bool IslandTracker::SameTeams(const std::vector<Team>& a, const std::vector<Team>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Frame::SameTeam(a[i], b[i])) return false;
  }
  return true;
}

// Ids in keptOrder_ hold their old places, the frame's version of a team winning over the kept
// one; the frame's other teams follow in frame order. With old order a, b, f, c, kept teams a and
// b, and a frame of c, n, the result is a, b, c, n: f is in neither list and is passed over. Call
// only while kept_ and keptOrder_ are set, since both are dereferenced.
std::vector<Team> IslandTracker::Merge(const std::vector<Team>& frameTeams) const {
  std::unordered_map<std::string_view, const Team*> fromFrame;
  for (const Team& team : frameTeams) fromFrame.emplace(team.Id, &team);
  std::unordered_map<std::string_view, const Team*> fromKept;
  for (const Team& team : *kept_) fromKept.emplace(team.Id, &team);
  std::vector<Team> merged;
  std::unordered_set<std::string_view> placed;
  for (const std::string& id : *keptOrder_) {
    const Team* team = nullptr;
    if (auto it = fromFrame.find(id); it != fromFrame.end()) {
      team = it->second;
    } else if (auto kept = fromKept.find(id); kept != fromKept.end()) {
      team = kept->second;
    }
    if (team == nullptr || !placed.insert(team->Id).second) continue;
    merged.push_back(*team);
  }
  for (const Team& team : frameTeams) {
    if (!placed.contains(team.Id)) merged.push_back(team);
  }
  return merged;
}

std::vector<IslandEvent> IslandTracker::Diff(const std::vector<Team>& before,
                                             const std::vector<Team>& after, bool resync) {
  std::vector<IslandEvent> events;
  // Ids are unique within a list, so when both lists hold the same ids in
  // the same order (most frames) teams pair up by position: nothing arrives
  // by id, nothing vanishes, and the order stands.
  const bool aligned = before.size() == after.size() &&
                       std::equal(before.begin(), before.end(), after.begin(),
                                  [](const Team& a, const Team& b) { return a.Id == b.Id; });
  IdIndex<const Team*> old(aligned ? 0 : before.size());
  IdIndex<bool> newIds(aligned ? 0 : after.size());
  if (!aligned) {
    for (const Team& team : before) old.add(team.Id, &team);
    old.seal();
    for (const Team& team : after) newIds.add(team.Id, true);
    newIds.seal();
  }

  for (std::size_t i = 0; i < after.size(); ++i) {
    const Team& t = after[i];
    const Team* o = aligned ? &before[i] : nullptr;
    if (!aligned) {
      const Team* const* found = old.find(t.Id);
      o = found == nullptr ? nullptr : *found;
    }
    bool oWorking = o != nullptr && o->State == TeamState::Working;
    if (oWorking && t.State == TeamState::Finished) {
      events.emplace_back(TeamFinished{t, FinishTitle(t)});
    } else if (oWorking && t.State == TeamState::Leaving) {
      events.emplace_back(TeamLeft{t, LeaveCause::Leaving});
    } else if (oWorking && t.State == TeamState::Working) {
      bool memberEvents = false;
      // In a resync memberEvents stays false, so member changes are not told one by one, but a
      // different agent count still comes out as BadgeChanged below.
      if (!resync) {
        const std::vector<Member>& oldMembers = o->MemberItems();
        const std::vector<Member>& newMembers = t.MemberItems();
        // Teams have a handful of members: scan them; index only large teams.
        const bool small = oldMembers.size() <= 8 && newMembers.size() <= 8;
        IdIndex<bool> oldWorking(small ? 0 : oldMembers.size());
        IdIndex<bool> nowIds(small ? 0 : newMembers.size());
        if (!small) {
          for (const Member& m : oldMembers) {
            // Members that were not working are left out, so one that works again counts as
            // joined.
            if (m.State == MemberState::Working) oldWorking.add(m.Id, true);
          }
          oldWorking.seal();
          for (const Member& m : newMembers) nowIds.add(m.Id, true);
          nowIds.seal();
        }
        auto wasWorking = [&](std::string_view id) {
          if (!small) return oldWorking.contains(id);
          return std::any_of(oldMembers.begin(), oldMembers.end(), [&](const Member& m) {
            return m.State == MemberState::Working && m.Id == id;
          });
        };
        auto isReported = [&](std::string_view id) {
          if (!small) return nowIds.contains(id);
          return std::any_of(newMembers.begin(), newMembers.end(),
                             [&](const Member& m) { return m.Id == id; });
        };
        for (const Member& m : newMembers) {
          bool was = wasWorking(m.Id);
          if (m.State == MemberState::Working && !was) {
            events.emplace_back(MemberJoined{t.Id, m, t.Agents});
            memberEvents = true;
          } else if (m.State != MemberState::Working && was) {
            MemberEnd how =
                m.State == MemberState::Finished ? MemberEnd::Finished : MemberEnd::Left;
            events.emplace_back(MemberEnded{t.Id, m, how, t.Agents});
            memberEvents = true;
          }
        }
        for (const Member& m : oldMembers) {
          if (m.State != MemberState::Working || isReported(m.Id)) continue;
          // The old entry still says Working, so the copy is corrected before it goes into the
          // event.
          Member gone = m;
          gone.State = MemberState::Leaving;
          events.emplace_back(MemberEnded{t.Id, std::move(gone), MemberEnd::Left, t.Agents});
          memberEvents = true;
        }
      }
      // Member events already carry the new agent count; a badge event beside them would repeat
      // it.
      if (!memberEvents && t.Agents != o->Agents) events.emplace_back(BadgeChanged{t.Id, t.Agents});
    } else if (t.State == TeamState::Working) {
      events.emplace_back(TeamArrived{t, static_cast<std::int32_t>(i)});
    } else if (o == nullptr && t.State == TeamState::Finished) {
      events.emplace_back(TeamArrived{t, static_cast<std::int32_t>(i)});
      events.emplace_back(TeamFinished{t, FinishTitle(t)});
    }
  }

  // The indexes were never filled in the aligned case; going on would make working teams look
  // vanished.
  if (aligned) return events;

  for (const Team& o : before) {
    if (o.State == TeamState::Working && !newIds.contains(o.Id))
      events.emplace_back(TeamLeft{o, LeaveCause::Vanished});
  }

  // Only the relative order of teams that stay working-or-present matters:
  // arrivals and vanishings alone never reorder.
  std::vector<std::string_view> oldOrder;
  IdIndex<bool> stayed(before.size());
  for (const Team& o : before) {
    if (o.State == TeamState::Working && newIds.contains(o.Id)) {
      oldOrder.push_back(o.Id);
      stayed.add(o.Id, true);
    }
  }
  stayed.seal();
  std::vector<std::string_view> newOrder;
  for (const Team& t : after) {
    if (stayed.contains(t.Id)) newOrder.push_back(t.Id);
  }
  // Both lists hold the same ids, so only their order can differ. Going from a, b to a, n, b
  // leaves a, b on both sides; going to b, n, a compares a, b with b, a and raises the event,
  // which lists arrivals such as n too.
  if (oldOrder != newOrder) {
    OrderChanged order;
    for (const Team& t : after) order.TeamIds.push_back(t.Id);
    events.emplace_back(std::move(order));
  }
  return events;
}

std::optional<IslandUpdate> IslandTracker::Apply(const Frame& frame, std::int32_t run) {
  bool newRun = started_ && run != state_.Run;
  if (newRun && run != graceRun_) {
    graceRun_ = run;
    // The new run's first frame fixes the window: a frame at 50000 with a grace of 8000 ends it at
    // 58000. Adding a millisecond count means frame times are taken as milliseconds.
    graceUntil_ = saturatingAdd(frame.At, grace_.count());
    kept_.emplace();
    keptOrder_.emplace();
    for (const Team& team : state_.TeamItems()) {
      // Only working teams are kept, but finished and leaving ones still enter the order, so they
      // return to their old place if the new run reports them.
      if (team.State == TeamState::Working) kept_->push_back(team);
      keptOrder_->push_back(team.Id);
    }
  }
  bool withinGrace = run == graceRun_ && frame.At < graceUntil_;

  TeamList teams = frame.Teams ? frame.Teams : Frame::NoTeams();
  Counts counts = frame.Counts;
  if (kept_) {
    std::unordered_set<std::string_view> reported;
    for (const Team& team : frame.TeamItems()) reported.insert(team.Id);
    // Once the new run has reported a team, its frames alone decide: if a later one omits the
    // team, it vanishes even within the grace.
    std::erase_if(*kept_, [&](const Team& team) { return reported.contains(team.Id); });
    if (withinGrace && !kept_->empty()) {
      std::vector<Team> merged = Merge(frame.TeamItems());
      // Agents counts are 32-bit each; their sum over many kept and reported
      // teams may not be, so it stops at the largest count.
      std::int64_t working = 0;
      std::int32_t workingTeams = 0;
      for (const Team& team : merged) {
        if (team.State != TeamState::Working) continue;
        working += team.Agents;
        ++workingTeams;
      }
      // The frame's totals leave out the kept teams, so both working totals are recounted from the
      // merged list. The larger FinishedToday is taken so that it does not drop during the grace:
      // 1 in the frame against 5 in the state gives 5.
      counts = Counts{saturate32(working), workingTeams,
                      std::max(frame.Counts.FinishedToday, state_.Counts.FinishedToday)};
      teams = makeTeamList(std::move(merged));
    } else {
      kept_.reset();
      keptOrder_.reset();
    }
  }

  // newRun is needed as well, because a grace of zero ends at the very frame that opened it.
  bool resync = newRun || withinGrace;
  std::vector<IslandEvent> events = Diff(state_.TeamItems(), *teams, resync);
  if (counts != state_.Counts) events.emplace_back(CountsChanged{counts});

  // Only the position moves on here; Version stays, as no update is returned. Testing started_
  // makes even an empty first frame produce the Initial update.
  if (started_ && events.empty() && SameTeams(state_.TeamItems(), *teams)) {
    state_.Run = run;
    state_.Seq = frame.Seq;
    state_.At = frame.At;
    return std::nullopt;
  }

  UpdateKind kind = !started_ ? UpdateKind::Initial
                    : resync  ? UpdateKind::Resync
                              : UpdateKind::Change;
  started_ = true;
  state_ = IslandState{state_.Version + 1, run, frame.Seq, frame.At, std::move(teams), counts};
  return IslandUpdate{state_, std::move(events), kind};
}

std::optional<IslandUpdate> IslandTracker::Clear() {
  Counts cleared{0, 0, state_.Counts.FinishedToday};
  if (state_.TeamItems().empty() && state_.Counts == cleared) return std::nullopt;
  std::vector<IslandEvent> events;
  for (const Team& team : state_.TeamItems()) {
    if (team.State == TeamState::Working) events.emplace_back(TeamLeft{team, LeaveCause::Vanished});
  }
  if (cleared != state_.Counts) events.emplace_back(CountsChanged{cleared});
  started_ = true;
  // Otherwise teams held for the grace could come back with the next frame.
  kept_.reset();
  keptOrder_.reset();
  // Run is carried over, so a frame from another engine process is still recognised as a new run.
  state_ =
      IslandState{state_.Version + 1, state_.Run, state_.Seq, state_.At, Frame::NoTeams(), cleared};
  return IslandUpdate{state_, std::move(events), UpdateKind::Cleared};
}

}  // namespace oskel::common
