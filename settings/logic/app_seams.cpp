/*
 * Decides whether a run survives another failure, and names the implementation each seam gets from
 * the run's options.
 */
#include "settings/logic/app_seams.h"

namespace oskel::settings {

// Entries leave only when older than the window. With failures at 0, 10, 20, 30, 40 and 60 the
// first is exactly 60 old and stays, so six remain and the answer is false.
bool UnhandledPolicy::CarryOn(double now) {
  ++count_;
  while (!recent_.empty() && now - recent_.front() > kWindowSeconds) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() <= kLimit;
}

SeamPlan SeamPlan::For(const Options& options, bool stills, bool storePackage) {
  SeamPlan plan;
  plan.Packs = options.Owned.empty() ? "ChannelPackActions" : "LocalPackActions";
  plan.Agents = options.Demo ? "FixedAgentsSource" : "FileAgentsSource";
  plan.Updater = options.Demo && !storePackage ? "FixedUpdater" : "Updaters.For";
  plan.Preview = stills ? "PictureCharacterPreview" : "RigCharacterPreview";
  const bool bench = options.Bench.has_value();
  plan.Demonstration = bench ? "FixedDemonstration" : "IslandDemonstration";
  plan.Live = bench ? "TodayFixtures.Bench" : "LiveStateReader";
  plan.LiveWatching = !bench && !options.Capture.has_value();
  return plan;
}

}  // namespace oskel::settings
