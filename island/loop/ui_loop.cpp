/*
 * Holds the parts of the UI loop that need no system calls of their own: its time, callbacks,
 * ending and the repeated calls to the platform's `Turn`. Callbacks and end flags go into the
 * shared core, where each turn finds them. Time can be held per thread, and a timer started
 * meanwhile adds the difference to its interval.
 */
#include "island/loop/ui_loop.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "island/loop/ui_loop_core.h"

namespace oskel::island {
namespace {

using Clock = std::chrono::steady_clock;

double Clocked() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The loop whose time this thread holds, and at what time.
thread_local const UiLoopCore* heldBy = nullptr;
thread_local double heldAt = 0;

}  // namespace

double UiLoop::Now() const {
  return heldBy == &Shared() ? heldAt : Clocked();
}

double UiLoopHeldAhead(const UiLoopCore& loop) {
  return heldBy == &loop ? heldAt - Clocked() : 0;
}

bool UiLoop::RunAsAt(double t, const std::function<void()>& work) {
  struct Back {
    const UiLoopCore* by;
    double at;
    // Gives back the previous hold even if `work` throws, which lets holds nest.
    ~Back() { heldBy = by, heldAt = at; }
  } back{heldBy, heldAt};
  heldBy = &Shared();
  heldAt = t;
  work();
  return true;
}

void UiLoop::OnSessionEnding(std::function<void()> ending) {
  Shared().ending = std::move(ending);
}
void UiLoop::SetAfterWork(std::function<void()> after) {
  Shared().afterWork = std::move(after);
}
void UiLoop::OnResumed(std::function<void()> resumed) {
  Shared().resumed = std::move(resumed);
}

void UiLoop::Quit(int exitCode) {
  Shared().quit = true;
  Shared().exitCode = exitCode;
}

void UiLoop::Shutdown() {
  std::lock_guard<std::mutex> g(Shared().lock);
  Shared().refusing = true;
}

std::shared_ptr<const std::atomic<bool>> UiLoop::EndAsked() const {
  // Owns the core but points at the flag, so the flag stays valid after the loop is gone.
  return {core_, &Shared().endAsked};
}

void UiLoop::AskEnd() {
  Shared().endAsked = true;
}

UiLoop::Counts UiLoop::Counted() const {
  std::lock_guard<std::mutex> g(Shared().lock);
  return Shared().counts;
}

int UiLoop::Run() {
  Shared().quit = false;
  while (!Shared().quit) Turn(-1);
  return Shared().exitCode;
}

void UiLoop::RunFor(double seconds) {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, seconds)));
  // `quit` is not cleared here, so a quit during a nested run also ends the loop around it.
  while (!Shared().quit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() < 0) return;
    // The count was cut to whole milliseconds: with 0.4 ms left it is 0, and adding 1 waits
    // instead of spinning.
    Turn(static_cast<int>(std::min<long long>(left.count(), 1000)) + 1);
  }
}

}  // namespace oskel::island
