#pragma once
// The settings application's own decisions, apart from any toolkit: how many
// failures on the UI thread it lives through, the demonstration seam, and
// which implementation each seam gets for a run (normal, "--demo",
// "--owned", capture, bench).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "settings/logic/demonstration.h"
#include "settings/logic/options.h"

namespace oskel::settings {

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
