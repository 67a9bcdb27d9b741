#pragma once
// Per team, which agents hold a seat (a small slot number) and from that
// which face every agent and helper wears. Fed after every engine frame;
// seats linger for agents that vanish, free up for agents that finished and
// go lowest-first to newcomers. No timers, no threads: times are arguments,
// seconds since 1970.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "motion/cast/face_book.h"

namespace oskel::motion {

struct CastRun {
  std::string Id;
  std::optional<double> Start;
  bool operator==(const CastRun& o) const;
};

struct CastHelper {
  std::string Id;
  std::string Parent;
  std::string Team;
  double Start = 0;
  bool operator==(const CastHelper& o) const;
};

struct CastTeam {
  std::optional<std::uint64_t> Ordinal;
  std::uint64_t Seed = 0;
  bool operator==(const CastTeam&) const = default;
};

struct CastDelivery {
  double At = 0;
  OrdinalMap<CastTeam> Teams;
  OrdinalMap<std::vector<CastRun>> Runs;               // working members of working teams
  std::set<std::string, common::OrdinalLess> Members;  // every member, whatever its state
  OrdinalMap<double> Seen;
  OrdinalMap<double> Finished;
  std::vector<CastHelper> Helpers;
};

using SeatTable = OrdinalMap<OrdinalMap<int>>;

// What is saved. The maps are shared with nobody that changes them, so a
// saved cast may travel to another thread.
struct CastSaved {
  double SavedAt = 0;
  std::shared_ptr<const SeatTable> Seats;
  std::shared_ptr<const AgentFaceBook::Books> Books;
  std::shared_ptr<const AgentFaceBook::Remembered> Ended;
  std::shared_ptr<const AgentFaceBook::Counts> Counts;
};

class AgentCast {
 public:
  struct Hold {
    int Slot = 0;
    double LastSeen = 0;
    bool operator==(const Hold&) const = default;
  };

  static constexpr double kLingerSeconds = 600;
  static constexpr double kMemorySeconds = 86400;

  explicit AgentCast(FaceDrawing drawing = nullptr) : faces_(std::move(drawing)) {}

  AgentFaceBook& Faces() { return faces_; }
  std::optional<int> Slot(const std::string& team, const std::string& agent) const;
  void Deliver(const CastDelivery& delivery);
  // None while the seats and the worn faces are what the last successful
  // save (or the save in flight) holds.
  std::optional<CastSaved> Snapshot(double savedAt);
  // The owner reports how writing a snapshot went. Only a written snapshot
  // counts as saved; after a failure the next `Snapshot` offers the cast again.
  void Saved(const CastSaved& saved, bool ok);
  void Restore(const CastSaved& saved, double now);

 private:
  struct Tables {
    std::shared_ptr<const SeatTable> seats;
    std::shared_ptr<const AgentFaceBook::Books> books;
  };

  // Every agent holding a seat in any team: the seat table is walked once
  // per delivery, not once per agent asked about.
  using Holders = common::OrdinalKeyView;
  Holders SeatHolders() const;
  bool EndedFresh(const std::string& agent) const;
  SeatTable Seats() const;
  // Whether the published seat table already is what the holds give.
  bool SeatsAreHolds() const;
  void Publish(const Holders& held);
  void RefreshFaces(const Holders& held);
  static bool Same(const Tables& a, const SeatTable& seats, const AgentFaceBook::Books& books);

  OrdinalMap<OrdinalMap<int>> seatTable_;
  OrdinalMap<OrdinalMap<Hold>> holds_;
  OrdinalMap<double> lastSeen_;
  OrdinalMap<double> endedAt_;
  OrdinalMap<CastTeam> teams_;
  OrdinalMap<double> starts_;
  OrdinalMap<CastHelper> helpers_;
  AgentFaceBook faces_;
  double clock_ = 0;
  std::optional<Tables> lastSaved_;
  std::optional<Tables> inFlight_;
};

}  // namespace oskel::motion
