#pragma once
// The settings application's own decisions, apart from any toolkit: how many
// failures on the UI thread it lives through, the demonstration seam, and
// which implementation each seam gets for a run (normal, "--demo",
// "--owned", capture, bench).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "settings/logic/options.h"

namespace oskel::settings {

class IslandLink;

// At most five failures within a sliding minute; the sixth ends the program.
class UnhandledPolicy {
 public:
  static constexpr std::size_t kLimit = 5;
  static constexpr double kWindowSeconds = 60;

  // Records one failure at `now` (monotonic seconds); whether to carry on.
  bool CarryOn(double now);
  std::int32_t Count() const { return count_; }

 private:
  std::deque<double> recent_;
  std::int32_t count_ = 0;
};

class IDemonstration {
 public:
  virtual ~IDemonstration() = default;
  virtual bool Playing() const = 0;
  // Whether the request went out.
  virtual bool Play() = 0;
  virtual void End() = 0;
  // True for the island's demonstration (closing ends it through the link).
  virtual bool IsIsland() const { return false; }
};

class IslandDemonstration final : public IDemonstration {
 public:
  explicit IslandDemonstration(const IslandLink& link) : link_(link) {}
  bool Playing() const override;
  bool Play() override;
  void End() override;
  bool IsIsland() const override { return true; }

 private:
  const IslandLink& link_;
};

class FixedDemonstration final : public IDemonstration {
 public:
  explicit FixedDemonstration(bool playing) : playing_(playing) {}
  bool Playing() const override { return playing_; }
  bool Play() override { return true; }
  void End() override {}

 private:
  bool playing_;
};

// The implementation each seam gets, by name, for one run.
struct SeamPlan {
  std::string Packs;
  std::string Agents;
  std::string Updater;
  std::string Preview;
  std::string Demonstration;
  std::string Live;
  bool LiveWatching = true;
  std::string Shelf = "PackShelf.Beside";
  bool operator==(const SeamPlan&) const = default;

  // `stills`: the preview mode asks for pictures drawn by the island
  // program; `storePackage`: this copy updates through its store.
  static SeamPlan For(const Options& options, bool stills, bool storePackage = false);
};

// A run that only photographs or times the window: it remembers no place,
// ends no try-on and settles nothing when it closes.
inline bool IsReviewRun(const Options& options) {
  return options.Capture.has_value() || options.Bench.has_value();
}

}  // namespace oskel::settings
