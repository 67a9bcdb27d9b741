#pragma once
// The island's UI thread: one loop that runs posted work and timer ticks in
// order, watches file descriptors the window layer hands it, and turns the
// end of the session (SIGTERM, SIGINT) into one call. Nothing wakes the
// loop unless work was posted, a timer is due or a watched source is ready.
// Platforms implement this header (ui_loop_linux.cpp: epoll over an eventfd,
// one timerfd per running timer and a signalfd; ui_loop_win32.cpp: a hidden
// window's messages and the loop's own timer list) on the core they share
// (ui_loop_core.h, ui_loop.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "common/dispatch/dispatcher_queue.h"

namespace oskel::island {

struct UiLoopCore;

class UiLoop final : public common::DispatcherQueue {
 public:
  struct Counts {
    std::uint64_t Wakeups = 0;
    std::uint64_t Posted = 0;
    std::uint64_t TimerTicks = 0;
    std::uint64_t Watched = 0;
  };

  // Seconds the system has spent asleep since it booted.
  using SleptClock = std::function<double()>;

  // Blocks the session signals for this thread and every thread it starts
  // afterwards, so that they reach the loop and nothing else. `slept`
  // replaces the system's measure (tests).
  explicit UiLoop(SleptClock slept = nullptr);
  ~UiLoop() override;
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  bool TryEnqueue(std::function<void()> work) override;
  std::shared_ptr<common::DispatcherQueueTimer> CreateTimer() override;
  double Now() const override;
  // Holds the time on the calling thread alone (the loop's): other threads
  // see the time go on.
  bool RunAsAt(double t, const std::function<void()>& work) override;

  // Calls `ready` on the loop's thread whenever `fd` can be read. The caller
  // keeps the descriptor open until `Unwatch`.
  std::uint64_t Watch(int fd, std::function<void()> ready);
  void Unwatch(std::uint64_t token);
  void OnSessionEnding(std::function<void()> ending);
  // Runs after every turn of the loop, before it waits again.
  void SetAfterWork(std::function<void()> after);
  // Called on the loop's thread when the loop wakes after the system slept:
  // the wall clock was set (which a resume does) and the time asleep grew.
  void OnResumed(std::function<void()> resumed);

  // Runs until `Quit`; gives its exit code.
  int Run();
  // Runs the loop's work for `seconds`, or until `Quit`; callable from work
  // the loop runs (a nested loop) or before `Run`.
  void RunFor(double seconds);
  // Ends `Run` after the work being run now; callable from the loop's thread.
  void Quit(int exitCode = 0);
  // From now on `TryEnqueue` refuses work; what is queued still runs.
  void Shutdown();
  // Set, for good, once the program is to end: by `AskEnd` from any thread,
  // and by the end of the session even while the loop's thread is busy with
  // long work (on Linux a thread of the loop's own notices the signal
  // without taking it). Long work on the loop's thread (drawing a frame)
  // looks at it to stop early; it outlives the loop.
  std::shared_ptr<const std::atomic<bool>> EndAsked() const;
  void AskEnd();
  Counts Counted() const;

  struct Core;

 private:
  void Turn(int timeoutMs);
  UiLoopCore& Shared() const;
  std::shared_ptr<Core> core_;
  std::map<std::uint64_t, int> watchedFds_;
};

}  // namespace oskel::island
