#include "rig/gfx/work_limit.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "base/current_thread.h"
#include "base/per_thread.h"

namespace oskel::rig::gfx {

namespace {

// What `StopDrawingWhen` gave this thread: an object with a destructor, so
// kept the way per-thread objects are (a plain thread-local one is read after
// it was freed when a Windows thread ends).
struct WorkStopTag;
using WorkStop = std::function<bool()>;

// The frame in progress on this thread, if any, and the last one ended.
struct FrameState {
  std::optional<WorkBudget> Budget;
  bool Overran = false;
  FrameCost Last;
  // The thread's processor clock is a system call, dearer than drawing a
  // small shape, and a frame looks before each one. A thread uses no more
  // processor time than passes, so while less time has passed since the
  // clock was last read than the budget had left then, the budget holds
  // without a read: the steady clock is read in user space.
  std::chrono::steady_clock::time_point ReadAt;
  std::chrono::nanoseconds LeftThen{0};
};
thread_local FrameState timedFrame;
// How many frames' worth the frames drawn on this thread now draw at once.
thread_local double framesAtOnce = 1;
// What `ChargeNextBudgets` asked: the time charged, and to how many budgets.
thread_local double chargeSeconds = 0;
thread_local int chargedBudgets = 0;

std::uint64_t BudgetNanoseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (!(seconds < 1e9)) return UINT64_MAX / 2;
  return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

}  // namespace

void StopDrawingWhen(std::function<bool()> stopped) {
  base::PerThread<WorkStopTag, WorkStop>() = std::move(stopped);
}

bool EndAsked() {
  const WorkStop* stopped = base::PerThreadIfMade<WorkStopTag, WorkStop>();
  return stopped && *stopped && (*stopped)();
}

void ChargeNextBudgets(double seconds, int budgets) {
  chargeSeconds = seconds;
  chargedBudgets = budgets;
}

WorkBudget::WorkBudget(double seconds)
    : seconds_(seconds),
      start_(base::currentThreadCpuNanoseconds()),
      limit_(start_ + BudgetNanoseconds(seconds)) {
  if (chargedBudgets <= 0) return;
  --chargedBudgets;
  const std::uint64_t charge = BudgetNanoseconds(chargeSeconds);
  start_ = start_ > charge ? start_ - charge : 0;
  limit_ = limit_ > charge ? limit_ - charge : 0;
}

bool WorkBudget::Spent() const {
  return base::currentThreadCpuNanoseconds() > limit_;
}

std::chrono::nanoseconds WorkBudget::Left() const {
  const std::uint64_t now = base::currentThreadCpuNanoseconds();
  return std::chrono::nanoseconds(now < limit_ ? static_cast<std::int64_t>(limit_ - now) : 0);
}

double WorkBudget::Used() const {
  std::uint64_t now = base::currentThreadCpuNanoseconds();
  return now > start_ ? static_cast<double>(now - start_) / 1e9 : 0.0;
}

FrameCost LastFrameCost() {
  return timedFrame.Last;
}

FramesAtOnce::FramesAtOnce(double frames) : was_(framesAtOnce) {
  framesAtOnce = frames >= 1 ? frames : 1;
}

FramesAtOnce::~FramesAtOnce() {
  framesAtOnce = was_;
}

TimedFrame::TimedFrame() : outermost_(!timedFrame.Budget) {
  if (!outermost_) return;
  timedFrame.Budget.emplace(kFrameSeconds * framesAtOnce);
  timedFrame.Overran = false;
  timedFrame.ReadAt = std::chrono::steady_clock::now();
  timedFrame.LeftThen = timedFrame.Budget->Left();
}

TimedFrame::~TimedFrame() {
  if (!outermost_) return;
  // A frame whose last shape alone ran past the budget overran too, though
  // nothing looked at the clock after it.
  double used = timedFrame.Budget->Used();
  timedFrame.Last = {used, timedFrame.Overran || used > timedFrame.Budget->Seconds()};
  timedFrame.Budget.reset();
}

bool FrameStopped() {
  if (EndAsked()) return true;
  if (!timedFrame.Budget) return false;
  if (timedFrame.Overran) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - timedFrame.ReadAt < timedFrame.LeftThen) return false;
  timedFrame.LeftThen = timedFrame.Budget->Left();
  timedFrame.ReadAt = now;
  timedFrame.Overran = timedFrame.LeftThen.count() == 0;
  return timedFrame.Overran;
}

}  // namespace oskel::rig::gfx
