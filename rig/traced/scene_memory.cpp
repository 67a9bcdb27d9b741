/*
 * Keeps a mutex-guarded tally of the bytes reserved against one budget. A `Hold` enters itself as
 * a build in progress, grows through `Take`, which grants, waits or refuses, and leaves through
 * `Give` and `EndBuild`, which wake the waiting. Its own `need_` is used outside the lock, so two
 * threads must not share a hold.
 */
#include "rig/traced/scene_memory.h"

#include <algorithm>

namespace oskel::rig::traced {

SceneMemory& SceneMemory::Process() {
  static SceneMemory* const account = new SceneMemory(kProcessBudget);
  return *account;
}

SceneMemory::Hold::Hold(SceneMemory& account) : account_(account) {
  std::lock_guard lock(account_.mutex_);
  arrival_ = account_.arrivals_++;
  account_.building_.insert(arrival_);
  // The zero stands for this hold until it grows, so `Take` finds a largest frame to read and an
  // old entry to replace.
  account_.frames_.insert(0);
}

SceneMemory::Hold::~Hold() {
  account_.Give(need_, building_);
  if (building_) account_.EndBuild(arrival_, 0);
}

void SceneMemory::Hold::Built() {
  if (!building_) return;
  building_ = false;
  account_.EndBuild(arrival_, need_.Scratch);
  need_.Scratch = 0;
}

bool SceneMemory::Hold::GrowTo(Need need) {
  need.Kept = std::max(need.Kept, need_.Kept);
  need.Frame = std::max(need.Frame, need_.Frame);
  need.Scratch = building_ ? std::max(need.Scratch, need_.Scratch) : 0;
  if (need == need_) return true;
  if (!account_.Take(need_, need, building_ ? &arrival_ : nullptr)) return false;
  need_ = need;
  return true;
}

std::size_t SceneMemory::HeldLocked() const {
  return kept_ + scratch_ + (frames_.empty() ? 0 : *frames_.rbegin());
}

std::size_t SceneMemory::Held() const {
  std::lock_guard lock(mutex_);
  return HeldLocked();
}

std::size_t SceneMemory::Building() const {
  std::lock_guard lock(mutex_);
  return building_.size();
}

std::size_t SceneMemory::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool SceneMemory::Take(const Need& from, const Need& to, const std::uint64_t* arrival) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A hold's needs only grow: the largest frame's need once this scene's
    // has grown.
    std::size_t frames = std::max(*frames_.rbegin(), to.Frame);
    // Sizes past any budget are refused before they are added up.
    bool fits = to.Kept <= budget_ && to.Scratch <= budget_ && to.Frame <= budget_;
    if (fits) {
      // The totals already include `from`, so only the growth counts. With a budget of 100, a lone
      // hold going from {50, 20, 0} to {50, 20, 40} makes `after` 90, and its frame of 20 passes
      // the 10 left.
      std::size_t after = kept_ - from.Kept + to.Kept + scratch_ - from.Scratch + to.Scratch;
      fits = after <= budget_ && frames <= budget_ - after;
    }
    if (fits) {
      kept_ += to.Kept - from.Kept;
      scratch_ += to.Scratch - from.Scratch;
      // Erased by iterator to drop one entry; erasing by value would also drop the equal needs of
      // other holds.
      frames_.erase(frames_.find(from.Frame));
      frames_.insert(to.Frame);
      return true;
    }
    // Refused once no build that began earlier is still in progress: what
    // they hold now stays held, or they will give it back when refused.
    if (!arrival || to.Bytes() > budget_ || *building_.begin() >= *arrival) return false;
    ++waiting_;
    changed_.wait(lock);
    --waiting_;
  }
}

void SceneMemory::Give(const Need& need, bool building) {
  {
    std::lock_guard lock(mutex_);
    kept_ -= need.Kept;
    if (building) scratch_ -= need.Scratch;
    frames_.erase(frames_.find(need.Frame));
  }
  changed_.notify_all();
}

void SceneMemory::EndBuild(std::uint64_t arrival, std::size_t scratch) {
  {
    std::lock_guard lock(mutex_);
    building_.erase(arrival);
    scratch_ -= scratch;
  }
  // Wakes the waiting even when no bytes came back: one of them may now be the oldest build, which
  // is refused instead of waiting on.
  changed_.notify_all();
}

}  // namespace oskel::rig::traced
