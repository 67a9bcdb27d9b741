/*
 * Hands out face numbers and keeps them steady from one update to the next. Assign chooses the
 * faces, working on a map of those already worn; the book holds one such map per pack, moves
 * agents no longer requested into a remembered list and runs Assign again with the new requests.
 * The public calls take the mutex, while Book and PruneEnded expect it to be held already, as it
 * cannot be locked twice by one thread.
 */
#include "motion/cast/face_book.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/team_faces.h"

namespace oskel::motion {

bool AgentFaceRequest::operator==(const AgentFaceRequest& o) const {
  return Id == o.Id && Team == o.Team && Ordinal == o.Ordinal && Seed == o.Seed && Seat == o.Seat &&
         Parent == o.Parent && sameNumber(Arrived, o.Arrived);
}

bool AgentFaceRule::Worn::operator==(const Worn& o) const {
  return Face == o.Face && Team == o.Team && sameNumber(Arrived, o.Arrived);
}

// Returns the same object each time. Assign compares addresses with it to pick the path that draws
// for a whole team at once, so a copy of this function would take the slower path. The pack id
// plays no part in the default draw.
const FaceDrawing& AgentFaceRule::DefaultDrawing() {
  static const FaceDrawing drawing = [](std::uint64_t ordinal, std::uint64_t seed, int draw,
                                        const std::string&, int count) {
    return TeamFaces::Drawing(ordinal, seed, draw, count);
  };
  return drawing;
}

std::vector<AgentFaceRule::Worn>& AgentFaceRule::WearersOf(Wearers& wearers, int face) {
  return wearers[face];
}

namespace {

// The team's raw draws a seat order looks at: draws 0 .. seat + 2 x count + 1.
std::vector<int> seatDraws(int seat, int count, const std::function<int(int)>& raw) {
  // The sum is made in long long and capped because raw takes an int. Seat 1 with 3 faces gives a
  // last draw of 8, so nine draws.
  long long last =
      std::min<long long>(static_cast<long long>(std::max(seat, 0)) + 2LL * count + 1, INT_MAX);
  std::vector<int> draws;
  draws.reserve(static_cast<std::size_t>(last + 1));
  for (long long i = 0; i <= last; ++i) draws.push_back(raw(static_cast<int>(i)));
  return draws;
}

// Walks the seat order over precomputed draws, stopping as soon as `visit`
// returns true.
template <typename Visit>
bool walkSeatOrder(const std::vector<int>& draws, int seat, int count, std::optional<int> reserved,
                   Visit&& visit) {
  long long valid = 0;
  for (int a : draws) {
    if ((reserved && a == *reserved) || a < 0 || a >= count) continue;
    // Only usable draws count towards the seat; reserved or out-of-range ones do not use up a
    // place. With 0 reserved, draws 0, 1, 2 and seat 1, the walk skips 1 and starts at 2.
    if (valid++ < seat) continue;
    if (visit(a)) return true;
  }
  // The draws may miss some faces, so this pass offers them all. A visitor that never returns true
  // has therefore seen every face at least once.
  for (int f = 0; f < count; ++f) {
    if ((!reserved || f != *reserved) && visit(f)) return true;
  }
  return reserved && visit(*reserved);
}

}  // namespace

std::vector<int> AgentFaceRule::SeatOrder(int seat, int count, std::optional<int> reserved,
                                          const std::function<int(int)>& raw) {
  std::vector<int> out;
  walkSeatOrder(seatDraws(seat, count, raw), seat, count, reserved, [&](int face) {
    // Nothing stops this walk, so the list can hold the same face several times.
    out.push_back(face);
    return false;
  });
  return out;
}

int AgentFaceRule::Share(const std::vector<int>& candidates, const std::string& team,
                         const Wearers& wearers) {
  std::optional<int> kept;
  double keptLatest = 0;
  for (int face : candidates) {
    auto it = wearers.find(face);
    double latest = kNoArrival;
    bool ownTeam = false;
    if (it != wearers.end()) {
      bool any = false;
      for (const Worn& w : it->second) {
        if (w.Team == team) ownTeam = true;
        // The first wearer's time replaces the starting value instead of being compared with it,
        // so even an arrival before kNoArrival is kept as it is.
        latest = any ? std::max(latest, w.Arrived) : w.Arrived;
        any = true;
      }
    }
    if (ownTeam) continue;
    // The strict comparison keeps the earlier candidate on a tie, so the order of the candidates
    // matters.
    if (!kept || latest < keptLatest) {
      kept = face;
      keptLatest = latest;
    }
  }
  // If the team wears every candidate, the first one is shared; an empty list gives 0.
  return kept ? *kept : (candidates.empty() ? 0 : candidates.front());
}

// The order of the requests decides the result, because each face given counts as taken for the
// requests after it. That needs both worn and wearers to be updated before the next request is
// handled.
OrdinalMap<int> AgentFaceRule::Assign(const std::vector<AgentFaceRequest>& requests, WornMap& worn,
                                      const std::string& packId, int count,
                                      const FaceDrawing* drawing) {
  OrdinalMap<int> result;
  // Leaving here also keeps the remainder by count below from dividing by zero.
  if (count <= 0) return result;
  const FaceDrawing& draw = drawing && *drawing ? *drawing : DefaultDrawing();
  Wearers wearers;
  for (const auto& [id, w] : worn) WearersOf(wearers, w.Face).push_back(w);
  std::optional<int> reserved = HomeFace::Reserved(count);
  auto free = [&](int face) {
    auto it = wearers.find(face);
    return it == wearers.end() || it->second.empty();
  };
  for (const AgentFaceRequest& r : requests) {
    // An agent already in the map keeps its face even if its seat, seed or ordinal has changed.
    if (worn.contains(r.Id) || !r.Ordinal) continue;
    int face = 0;
    if (!r.Parent) {
      int seat = std::min(r.Seat.value_or(0), kMaxSeat);
      // The default drawing shuffles once for all of a team's draws.
      std::vector<int> draws =
          &draw == &DefaultDrawing()
              ? TeamFaces::Drawings(
                    *r.Ordinal, r.Seed,
                    static_cast<int>(std::min<long long>(
                        static_cast<long long>(std::max(seat, 0)) + 2LL * count + 2, INT_MAX)),
                    count)
              : seatDraws(seat, count,
                          [&](int i) { return draw(*r.Ordinal, r.Seed, i, packId, count); });
      // The walk stops at the first free face. If there is none, the value left in face is just
      // the last one visited and is replaced by the shared one.
      bool found = walkSeatOrder(draws, seat, count, reserved, [&](int f) {
        face = f;
        return free(f);
      });
      if (!found) {
        // Repeats are dropped but the order of first visits is kept, since Share uses it to settle
        // ties.
        std::vector<int> unique;
        walkSeatOrder(draws, seat, count, reserved, [&](int f) {
          if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
          return false;
        });
        face = Share(unique, r.Team, wearers);
      }
    } else {
      // The id's hash picks where the search starts, and the loop wraps round from there: start 5
      // of 7 faces gives 5, 6, 0, 1, 2, 3, 4.
      auto start = static_cast<int>(TeamFaces::Fnv(r.Id) % static_cast<std::uint64_t>(count));
      std::optional<int> parentFace;
      // The parent's face is known only if it is already worn, so a new parent has to come before
      // its helper in the requests.
      if (auto p = worn.find(*r.Parent); p != worn.end()) parentFace = p->second.Face;
      std::vector<int> candidates;
      for (int i = 0; i < count; ++i) {
        int f = static_cast<int>((static_cast<long long>(start) + i) % count);
        if (parentFace && f == *parentFace) continue;
        candidates.push_back(f);
      }
      // The reserved face moves to the end, so a helper takes it only when the others are worn.
      if (reserved) {
        auto it = std::find(candidates.begin(), candidates.end(), *reserved);
        if (it != candidates.end()) {
          candidates.erase(it);
          candidates.push_back(*reserved);
        }
      }
      // This happens with a single face that the parent wears; the helper then wears it too.
      if (candidates.empty()) candidates.push_back(start);
      auto it = std::find_if(candidates.begin(), candidates.end(), free);
      face = it != candidates.end() ? *it : Share(candidates, r.Team, wearers);
    }
    Worn w{face, r.Team, r.Arrived};
    worn[r.Id] = w;
    WearersOf(wearers, face).push_back(w);
    result[r.Id] = face;
  }
  return result;
}

AgentFaceBook::AgentFaceBook(FaceDrawing drawing) : drawing_(std::move(drawing)) {}

// Stores the pack's count first, because Update can assign faces only for packs whose count is
// known. A new or pending book is filled from the latest requests; any other is returned
// unchanged.
AgentFaceRule::WornMap& AgentFaceBook::Book(const PackInfo& pack) {
  counts_[pack.Id] = pack.Count;
  auto it = books_.find(pack.Id);
  if (it != books_.end()) {
    // Erasing both tests and clears the mark, so a waiting book is filled once.
    if (pending_.erase(pack.Id) > 0)
      AgentFaceRule::Assign(lastRequests_, it->second, pack.Id, pack.Count, Drawing());
    return it->second;
  }
  auto& book = books_[pack.Id];
  AgentFaceRule::Assign(lastRequests_, book, pack.Id, pack.Count, Drawing());
  return book;
}

std::optional<int> AgentFaceBook::Face(const std::string& agentId, const PackInfo& pack) {
  std::lock_guard lock(mutex_);
  // Even this lookup can create and fill a book, which is why the call is not const.
  const auto& book = Book(pack);
  if (auto it = book.find(agentId); it != book.end()) return it->second.Face;
  if (auto r = remembered_.find(pack.Id); r != remembered_.end()) {
    if (auto e = r->second.find(agentId); e != r->second.end()) return e->second.Face;
  }
  return std::nullopt;
}

OrdinalMap<int> AgentFaceBook::Resolve(const std::vector<AgentFaceRequest>& requests,
                                       const PackInfo& pack, const FaceDrawing* drawing) {
  std::lock_guard lock(mutex_);
  const AgentFaceRule::WornMap& book = Book(pack);
  const OrdinalMap<Ended>* remembered = nullptr;
  if (auto r = remembered_.find(pack.Id); r != remembered_.end()) remembered = &r->second;
  auto ended = [remembered](const std::string& id) -> const Ended* {
    if (!remembered) return nullptr;
    auto e = remembered->find(id);
    return e == remembered->end() ? nullptr : &e->second;
  };
  OrdinalMap<int> result;
  std::vector<AgentFaceRequest> misses;
  for (const AgentFaceRequest& r : requests) {
    if (auto it = book.find(r.Id); it != book.end()) {
      result[r.Id] = it->second.Face;
    } else if (const Ended* e = ended(r.Id)) {
      result[r.Id] = e->Face;
    } else {
      misses.push_back(r);
    }
  }
  if (misses.empty()) return result;
  // Faces for the misses are handed out on a copy: asking does not seat anyone.
  AgentFaceRule::WornMap copy = book;
  // The caller's drawing affects only the misses; worn and remembered faces were settled above.
  const FaceDrawing* use = drawing && *drawing ? drawing : Drawing();
  for (const auto& [id, face] : AgentFaceRule::Assign(misses, copy, pack.Id, pack.Count, use))
    result[id] = face;
  return result;
}

void AgentFaceBook::Update(const std::vector<AgentFaceRequest>& requests, double now) {
  std::lock_guard lock(mutex_);
  // Identical requests also skip the pruning, so remembered faces age out only when an update
  // brings a change.
  if (requests == lastRequests_) return;
  std::set<std::string, common::OrdinalLess> requested;
  for (const AgentFaceRequest& r : requests) requested.insert(r.Id);
  for (auto& [packId, book] : books_) {
    // Departed agents are taken out before Assign runs, which frees their faces for the new
    // requests of this same call.
    for (auto it = book.begin(); it != book.end();) {
      if (requested.contains(it->first)) {
        ++it;
        continue;
      }
      remembered_[packId][it->first] = Ended{it->second.Face, now};
      it = book.erase(it);
    }
    if (auto c = counts_.find(packId); c != counts_.end()) {
      AgentFaceRule::Assign(requests, book, packId, c->second, Drawing());
    } else {
      // Without a count no face can be drawn, so the pack waits until Face or Resolve supplies one
      // through Book.
      pending_.insert(packId);
    }
  }
  lastRequests_ = requests;
  // Must be set before pruning, which drops remembered entries whose ids are requested again.
  requested_ = std::move(requested);
  PruneEnded(now);
}

void AgentFaceBook::PruneEnded(double now) {
  for (auto it = remembered_.begin(); it != remembered_.end();) {
    std::vector<std::pair<std::string, Ended>> kept;
    for (const auto& [id, ended] : it->second) {
      if (now - ended.At <= kMemorySeconds && !requested_.contains(id))
        kept.emplace_back(id, ended);
    }
    if (kept.size() > kMaxRemembered) {
      // Newest first, ties by id; the map's order already is by id.
      std::stable_sort(kept.begin(), kept.end(),
                       [](const auto& a, const auto& b) { return a.second.At > b.second.At; });
      kept.resize(kMaxRemembered);
    }
    if (kept.empty()) {
      it = remembered_.erase(it);
      continue;
    }
    OrdinalMap<Ended> fresh;
    for (auto& [id, ended] : kept) fresh.emplace(std::move(id), ended);
    it->second = std::move(fresh);
    ++it;
  }
}

std::tuple<AgentFaceBook::Books, AgentFaceBook::Remembered, AgentFaceBook::Counts>
AgentFaceBook::Snapshot() const {
  std::lock_guard lock(mutex_);
  // The three maps are copied before the lock is released, so they show the same moment.
  return {books_, remembered_, counts_};
}

// Replaces the stored state as a whole. Counts outside 1 to kMaxCount are left out, so the next
// Update that has changed requests marks those packs as pending instead of drawing from them.
void AgentFaceBook::Restore(const Books& books, const Remembered& remembered,
                            const std::optional<Counts>& counts, double now) {
  std::lock_guard lock(mutex_);
  books_ = books;
  remembered_ = remembered;
  counts_.clear();
  if (counts) {
    for (const auto& [id, count] : *counts) {
      if (count >= 1 && count <= kMaxCount) counts_[id] = count;
    }
  }
  pending_.clear();
  PruneEnded(now);
}

}  // namespace oskel::motion
