#pragma once
// The row of per-agent heads one wing (or the screen-edge strip) shows:
// which agents get a head when not all fit, their order, where each head
// starts, and the "+n" chip for the rest. Teams share the room fairly: every
// team's newest session is offered a head before any team gets a second.
// One-dimensional: offsets and lengths along the line, in DIPs.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace oskel::motion {

struct CastEntry {
  std::string Key;  // unique within a line
  std::string Team;
  std::optional<std::string> Parent;  // the session a subagent belongs to
  double Arrived = 0;                 // seconds
  int Rank = 0;                       // position in the caller's list; breaks ties

  bool operator==(const CastEntry&) const = default;
};

struct CastHead {
  std::string Key;
  std::string Team;
  bool Subagent = false;
  double Offset = 0;
  double Body = 0;

  double Far() const { return Offset + Body; }
  bool operator==(const CastHead&) const = default;
  std::string toString() const;
};

struct CastFit {
  std::vector<CastHead> Heads;
  int Overflow = 0;                      // agents without a head
  std::optional<double> OverflowOffset;  // where the chip starts
  double OverflowWidth = 0;
  double Length = 0;  // the chip's end, else the last head's end, else 0
  double Shrink = 1;  // the scale the heads were laid out at

  static CastFit Empty() { return {}; }
  bool operator==(const CastFit&) const = default;
  std::string toString() const;
};

struct CastMetrics {
  double Body = 14;    // a session's head
  double SubBody = 8;  // a subagent's head
  double InTeam = 3;   // between two sessions of one team
  double Tuck = 1;     // before each subagent
  double BetweenTeams = 10;
  double OverflowGap = 5;
  double OverflowSize = 13;

  static CastMetrics Default() { return {}; }
  static double ClosedBody(double body, double scale, double height);
  static CastMetrics Closed(double scale, double height);
  CastMetrics Scaled(double factor) const;

  bool operator==(const CastMetrics&) const = default;
};

struct CastShrink {
  // Scales 1.00, 0.95, ... 0.60, largest first.
  static const std::vector<double>& Scales();
};

class CastLine {
 public:
  using ChipWidthFn = std::function<double(int)>;
  using KeySet = std::set<std::string>;

  CastLine(std::vector<CastEntry> entries, CastMetrics metrics, ChipWidthFn chipWidth,
           std::optional<int> total = std::nullopt, bool shrinks = false,
           std::optional<double> shownShrink = std::nullopt);

  const std::vector<CastEntry>& Entries() const { return entries_; }
  const CastMetrics& Metrics() const { return metrics_; }
  int Total() const { return total_; }

  // Newest first: later arrival (NaN last), then larger rank, then the
  // ordinally larger key.
  static bool NewestFirst(const CastEntry& a, const CastEntry& b);
  std::vector<const CastEntry*> Sessions() const;
  std::vector<const CastEntry*> Subagents(const std::string& key) const;
  std::vector<const CastEntry*> OfferOrder() const;
  // The keys chosen in offer order while `test` accepts the set.
  KeySet Choose(const std::function<bool(const KeySet&)>& test) const;
  std::vector<CastHead> Arrange(const KeySet& chosen) const;
  CastFit Line(const KeySet& chosen) const;
  CastFit Natural() const;
  CastLine Resized(double factor) const;
  CastFit Fit(double width) const;
  std::vector<CastHead> FitCount(int count) const;
  // Fitted into both wings together, then cut: the first heads (the newest
  // team's) go right, the rest and the chip left; each side starts at 0.
  std::pair<CastFit, CastFit> Split(double leftWidth, double rightWidth) const;

 private:
  std::optional<double> Largest(double width) const;
  // Every session's subagents, newest first.
  std::map<std::string, std::vector<const CastEntry*>> Children() const;

  std::vector<CastEntry> entries_;
  CastMetrics metrics_;
  ChipWidthFn chipWidth_;
  int total_;
  bool shrinks_;
  std::optional<double> shownShrink_;
};

}  // namespace oskel::motion
