#pragma once
// Which face (drawing of the worn pack) every agent and helper wears: an
// agent keeps its face while it works, team-mates look different, a team's
// first agents get the same faces whenever it comes back, and a helper looks
// different from the agent that started it. Times are seconds since 1970.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/text/ordinal_order.h"
#include "motion/vocabulary/pack_info.h"

namespace oskel::motion {

// Arrival put in place of a missing start time.
inline constexpr double kNoArrival = -62135769600.0;

struct AgentFaceRequest {
  std::string Id;
  std::string Team;
  std::optional<std::uint64_t> Ordinal;  // without it, no face
  std::uint64_t Seed = 0;
  std::optional<int> Seat;            // absent for helpers
  std::optional<std::string> Parent;  // the agent that started a helper
  double Arrived = kNoArrival;

  bool operator==(const AgentFaceRequest& o) const;
};

template <typename T>
using OrdinalMap = std::map<std::string, T, common::OrdinalLess>;

// (ordinal, seed, draw, pack id, count) -> face.
using FaceDrawing = std::function<int(std::uint64_t, std::uint64_t, int, const std::string&, int)>;

struct AgentFaceRule {
  // Seats beyond this (only a damaged cast file holds them) draw as this
  // seat: the draws a seat skips cost time and memory in proportion.
  static constexpr int kMaxSeat = 1024;

  struct Worn {
    int Face = 0;
    std::string Team;
    double Arrived = 0;
    bool operator==(const Worn& o) const;
  };
  using WornMap = OrdinalMap<Worn>;
  using Wearers = std::map<int, std::vector<Worn>>;

  static const FaceDrawing& DefaultDrawing();

  // Hands out faces to the requests `worn` does not hold yet, in their order,
  // adding each to `worn`; returns the faces given in this call.
  static OrdinalMap<int> Assign(const std::vector<AgentFaceRequest>& requests, WornMap& worn,
                                const std::string& packId, int count,
                                const FaceDrawing* drawing = nullptr);
  static std::vector<Worn>& WearersOf(Wearers& wearers, int face);
  // Candidate faces for an ordinary agent at `seat`: its team's draws from the
  // seat's on, then every face, the reserved one last.
  static std::vector<int> SeatOrder(int seat, int count, std::optional<int> reserved,
                                    const std::function<int(int)>& raw);
  // The face to share when no candidate is free: not one worn by the team,
  // the one whose newest wearer arrived longest ago.
  static int Share(const std::vector<int>& candidates, const std::string& team,
                   const Wearers& wearers);
};

class AgentFaceBook {
 public:
  struct Ended {
    int Face = 0;
    double At = 0;
    bool operator==(const Ended&) const = default;
  };
  using Books = OrdinalMap<AgentFaceRule::WornMap>;
  using Remembered = OrdinalMap<OrdinalMap<Ended>>;
  using Counts = OrdinalMap<int>;

  static constexpr double kMemorySeconds = 86400;
  // Restored counts above this come from a damaged file: no pack holds so
  // many drawings, and drawing from one would cost memory in proportion.
  static constexpr int kMaxCount = 65536;
  static constexpr std::size_t kMaxRemembered = 2000;

  explicit AgentFaceBook(FaceDrawing drawing = nullptr);

  std::optional<int> Face(const std::string& agentId, const PackInfo& pack);
  OrdinalMap<int> Resolve(const std::vector<AgentFaceRequest>& requests, const PackInfo& pack,
                          const FaceDrawing* drawing = nullptr);
  void Update(const std::vector<AgentFaceRequest>& requests, double now);
  std::tuple<Books, Remembered, Counts> Snapshot() const;
  void Restore(const Books& books, const Remembered& remembered,
               const std::optional<Counts>& counts, double now);

 private:
  AgentFaceRule::WornMap& Book(const PackInfo& pack);
  void PruneEnded(double now);

  // The book's drawing function; null for the default one, which has a
  // faster path through a whole team's draws.
  const FaceDrawing* Drawing() const { return drawing_ ? &drawing_ : nullptr; }

  FaceDrawing drawing_;
  mutable std::mutex mutex_;
  Books books_;
  Remembered remembered_;
  Counts counts_;
  std::set<std::string, common::OrdinalLess> pending_;
  std::vector<AgentFaceRequest> lastRequests_;
  std::set<std::string, common::OrdinalLess> requested_;
};

}  // namespace oskel::motion
