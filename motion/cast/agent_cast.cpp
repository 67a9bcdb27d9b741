/*
 * Gives each working agent a lasting slot number within its team and keeps the face book in step
 * with who is seated. Deliver takes in one report, frees and fills seats in holds_, then
 * publishes: seatTable_ is the copy that Slot reads, and faces_ gets a sorted list of requests.
 * Snapshot hands out the tables to be stored and Saved reports how that went, so unchanged tables
 * are not offered twice. Restore puts stored seats back without displacing agents already seated.
 */
#include "motion/cast/agent_cast.h"

#include <algorithm>
#include <cmath>

#include "motion/vocabulary/geometry.h"

namespace oskel::motion {

// The has_value comparison comes first, so both starts exist by the time they are dereferenced.
bool CastRun::operator==(const CastRun& o) const {
  return Id == o.Id && Start.has_value() == o.Start.has_value() &&
         (!Start || sameNumber(*Start, *o.Start));
}

bool CastHelper::operator==(const CastHelper& o) const {
  return Id == o.Id && Parent == o.Parent && Team == o.Team && sameNumber(Start, o.Start);
}

std::optional<int> AgentCast::Slot(const std::string& team, const std::string& agent) const {
  auto t = seatTable_.find(team);
  if (t == seatTable_.end()) return std::nullopt;
  auto a = t->second.find(agent);
  if (a == t->second.end()) return std::nullopt;
  return a->second;
}

// Collects the seated agents of all teams; one seated in two teams is added twice. The set is
// sealed before it is searched.
AgentCast::Holders AgentCast::SeatHolders() const {
  Holders held;
  for (const auto& [team, holds] : holds_) {
    for (const auto& [agent, hold] : holds) held.add(agent);
  }
  held.seal();
  return held;
}

// An end counts only if the agent has not been seen after it. Ended at 100 and seen at 90 is
// fresh, as is a tie; seen at 110 means that it came back, and the old end must not cost it its
// seat.
bool AgentCast::EndedFresh(const std::string& agent) const {
  auto ended = endedAt_.find(agent);
  if (ended == endedAt_.end()) return false;
  auto seen = lastSeen_.find(agent);
  return seen == lastSeen_.end() || ended->second >= seen->second;
}

// The order of steps matters: sightings are recorded before seats are retired, seats are freed
// before newcomers take them, and pruning waits until the holders are final.
void AgentCast::Deliver(const CastDelivery& d) {
  clock_ = d.At;
  // Teams missing from this delivery keep what was last told about them.
  for (const auto& [id, team] : d.Teams) teams_[id] = team;
  for (const auto& [team, runs] : d.Runs) {
    for (const CastRun& run : runs) {
      if (!run.Start) continue;
      auto [it, added] = starts_.emplace(run.Id, *run.Start);
      // The earliest start wins: 120, then 100, then 130 leaves 100. A run without a start leaves
      // the known one alone.
      if (!added) it->second = std::min(it->second, *run.Start);
    }
  }
  // Helpers are replaced as a whole, so one missing from the delivery is gone. For a repeated id
  // the last entry counts.
  OrdinalMap<CastHelper> helpers;
  for (const CastHelper& h : d.Helpers) helpers[h.Id] = h;
  if (helpers != helpers_) helpers_ = std::move(helpers);
  common::OrdinalKeyView present;  // the working agents
  for (const auto& [team, runs] : d.Runs) {
    for (const CastRun& run : runs) present.add(run.Id);
  }
  present.seal();
  for (const auto& [agent, time] : d.Seen) {
    auto [it, added] = lastSeen_.emplace(agent, time);
    // Times only move forward, so a late report cannot make an agent look older.
    if (!added) it->second = std::max(it->second, time);
  }
  for (auto& [team, holds] : holds_) {
    for (auto& [agent, hold] : holds) {
      if (d.Members.contains(agent) || present.contains(agent))
        hold.LastSeen = std::max(hold.LastSeen, d.At);
    }
  }
  // Absorb: only seat holders' ends are recorded.
  Holders held = SeatHolders();
  // Newcomers of this delivery are not seated yet, so an end reported along with their first run
  // is not recorded.
  for (const auto& [agent, time] : d.Finished) {
    if (!held.contains(agent)) continue;
    auto [it, added] = endedAt_.emplace(agent, time);
    if (!added) it->second = std::max(it->second, time);
  }
  // Retire. `held` views the seat table's keys: any seat given or freed
  // below means it is taken again.
  bool reseated = false;
  for (auto team = holds_.begin(); team != holds_.end();) {
    auto& holds = team->second;
    for (auto it = holds.begin(); it != holds.end();) {
      const std::string& agent = it->first;
      // A working agent keeps its seat whatever its recorded end. An absent one loses it at once
      // after a fresh end, otherwise only when more than kLingerSeconds have passed since its hold
      // was last refreshed; exactly that long still keeps it.
      bool free = !present.contains(agent) &&
                  (EndedFresh(agent) || d.At - it->second.LastSeen > kLingerSeconds);
      reseated = reseated || free;
      it = free ? holds.erase(it) : std::next(it);
    }
    // Teams without seats are removed, so holds_ has no empty team.
    team = holds.empty() ? holds_.erase(team) : std::next(team);
  }
  // Seat newcomers, lowest free slot first.
  for (const auto& [team, runs] : d.Runs) {
    auto existing = holds_.find(team);
    std::vector<const CastRun*> newcomers;
    for (const CastRun& run : runs) {
      if (existing == holds_.end() || !existing->second.contains(run.Id)) newcomers.push_back(&run);
    }
    if (newcomers.empty()) continue;
    reseated = true;
    if (existing == holds_.end()) existing = holds_.emplace(team, OrdinalMap<Hold>{}).first;
    OrdinalMap<Hold>& holds = existing->second;
    // Known starts come first, earlier before later, then by id, so that slots do not depend on
    // the order of the runs in the delivery.
    std::stable_sort(newcomers.begin(), newcomers.end(), [](const CastRun* a, const CastRun* b) {
      if (a->Start.has_value() != b->Start.has_value()) return a->Start.has_value();
      if (a->Start && *a->Start != *b->Start) return *a->Start < *b->Start;
      return common::compareOrdinal(a->Id, b->Id) < 0;
    });
    for (const CastRun* run : newcomers) {
      // A run listed twice is in newcomers twice; the second would otherwise be moved to another
      // slot.
      if (holds.contains(run->Id)) continue;
      // Rebuilt for each newcomer because the previous one has just taken a slot. With 0 and 2
      // taken, the next two get 1 and 3.
      std::set<int> taken;
      for (const auto& [agent, hold] : holds) taken.insert(hold.Slot);
      int slot = 0;
      while (taken.contains(slot)) ++slot;
      holds[run->Id] = Hold{slot, d.At};
    }
  }
  // Prune.
  if (reseated) held = SeatHolders();
  for (auto it = endedAt_.begin(); it != endedAt_.end();)
    it = held.contains(it->first) ? std::next(it) : endedAt_.erase(it);
  // Sightings outlast the seat by a while: they go only when the agent is neither seated nor
  // working and was last seen more than kMemorySeconds ago.
  for (auto it = lastSeen_.begin(); it != lastSeen_.end();) {
    bool drop = !held.contains(it->first) && !present.contains(it->first) &&
                d.At - it->second > kMemorySeconds;
    it = drop ? lastSeen_.erase(it) : std::next(it);
  }
  Publish(held);
}

// Walks both ordered maps in step, which avoids building a table just to compare it. The size
// checks keep the iterators in range.
bool AgentCast::SeatsAreHolds() const {
  if (seatTable_.size() != holds_.size()) return false;
  auto table = seatTable_.begin();
  for (const auto& [team, holds] : holds_) {
    const auto& [tableTeam, seats] = *table++;
    if (tableTeam != team || seats.size() != holds.size()) return false;
    auto seat = seats.begin();
    for (const auto& [agent, hold] : holds) {
      if (seat->first != agent || seat->second != hold.Slot) return false;
      ++seat;
    }
  }
  return true;
}

SeatTable AgentCast::Seats() const {
  SeatTable table;
  for (const auto& [team, holds] : holds_) {
    auto& seats = table[team];
    for (const auto& [agent, hold] : holds) seats[agent] = hold.Slot;
  }
  return table;
}

// The seat table is replaced only when a seat changed, but the faces are refreshed each time,
// since teams, starts or helpers may have changed on their own.
void AgentCast::Publish(const Holders& held) {
  if (!SeatsAreHolds()) seatTable_ = Seats();
  RefreshFaces(held);
}

void AgentCast::RefreshFaces(const Holders& held) {
  // Starts can be dropped only now: newcomers had theirs recorded before they were seated.
  for (auto it = starts_.begin(); it != starts_.end();)
    it = held.contains(it->first) ? std::next(it) : starts_.erase(it);
  auto info = [this](const std::string& team) {
    auto it = teams_.find(team);
    return it == teams_.end() ? CastTeam{} : it->second;
  };
  // NaN arrivals sort first and are handled apart, because NaN compares false both ways and would
  // leave the sort without a consistent order.
  auto order = [](const AgentFaceRequest& a, const AgentFaceRequest& b) {
    bool aNan = std::isnan(a.Arrived);
    bool bNan = std::isnan(b.Arrived);
    if (aNan != bNan) return aNan;
    if (!aNan && a.Arrived != b.Arrived) return a.Arrived < b.Arrived;
    return common::compareOrdinal(a.Id, b.Id) < 0;
  };
  std::vector<AgentFaceRequest> requests;
  for (const auto& [team, holds] : holds_) {
    CastTeam facts = info(team);
    for (const auto& [agent, hold] : holds) {
      auto start = starts_.find(agent);
      requests.push_back({agent, team, facts.Ordinal, facts.Seed, hold.Slot, std::nullopt,
                          start == starts_.end() ? kNoArrival : start->second});
    }
  }
  std::stable_sort(requests.begin(), requests.end(), order);
  // Helpers are sorted on their own and appended, so every seated agent is requested before any
  // helper. They carry a parent instead of a slot.
  std::vector<AgentFaceRequest> helperRequests;
  for (const auto& [id, helper] : helpers_) {
    CastTeam facts = info(helper.Team);
    helperRequests.push_back(
        {id, helper.Team, facts.Ordinal, facts.Seed, std::nullopt, helper.Parent, helper.Start});
  }
  std::stable_sort(helperRequests.begin(), helperRequests.end(), order);
  requests.insert(requests.end(), helperRequests.begin(), helperRequests.end());
  faces_.Update(requests, clock_);
}

// Compares contents, not pointers. The remembered ends and the counts are left out, so a change in
// those alone does not call for a new save.
bool AgentCast::Same(const Tables& a, const SeatTable& seats, const AgentFaceBook::Books& books) {
  return *a.seats == seats && *a.books == books;
}

std::optional<CastSaved> AgentCast::Snapshot(double savedAt) {
  SeatTable seats = Seats();
  auto [books, ended, counts] = faces_.Snapshot();
  if (lastSaved_ && Same(*lastSaved_, seats, books)) return std::nullopt;
  if (inFlight_ && Same(*inFlight_, seats, books)) return std::nullopt;
  CastSaved saved{savedAt, std::make_shared<const SeatTable>(std::move(seats)),
                  std::make_shared<const AgentFaceBook::Books>(std::move(books)),
                  std::make_shared<const AgentFaceBook::Remembered>(std::move(ended)),
                  std::make_shared<const AgentFaceBook::Counts>(std::move(counts))};
  // Shares the tables with the result, so Saved can recognise this snapshot by its pointers.
  inFlight_ = Tables{saved.Seats, saved.Books};
  return saved;
}

// A late answer for an older snapshot does not clear a newer one in flight. After a failure the
// current one is cleared without becoming lastSaved_, so the next Snapshot offers the tables
// again.
void AgentCast::Saved(const CastSaved& saved, bool ok) {
  bool current = inFlight_ && inFlight_->seats == saved.Seats && inFlight_->books == saved.Books;
  if (ok) lastSaved_ = Tables{saved.Seats, saved.Books};
  if (current) inFlight_.reset();
}

void AgentCast::Restore(const CastSaved& saved, double now) {
  clock_ = now;
  // A save time ahead of the clock is cut to now: saved at 500 and restored at 400 gives 400.
  // Lingering thus counts from the save, and a long-absent agent loses its seat at the next
  // Deliver.
  double stamp = std::min(saved.SavedAt, now);
  if (saved.Seats) {
    for (const auto& [team, seats] : *saved.Seats) {
      OrdinalMap<Hold> holds;
      if (auto existing = holds_.find(team); existing != holds_.end()) holds = existing->second;
      for (const auto& [agent, slot] : seats) {
        // Negative slots are ignored, and an agent already seated keeps its present slot.
        if (slot >= 0 && !holds.contains(agent)) holds[agent] = Hold{slot, stamp};
      }
      if (!holds.empty()) holds_[team] = std::move(holds);
    }
  }
  faces_.Restore(saved.Books ? *saved.Books : AgentFaceBook::Books{},
                 saved.Ended ? *saved.Ended : AgentFaceBook::Remembered{},
                 saved.Counts ? std::optional<AgentFaceBook::Counts>(*saved.Counts) : std::nullopt,
                 now);
  // Makes the restored seats readable through Slot before any delivery arrives.
  SeatTable table = Seats();
  if (table != seatTable_) seatTable_ = std::move(table);
}

}  // namespace oskel::motion
