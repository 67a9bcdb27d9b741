#pragma once
// Watches the desktop for what makes the island step aside: the foreground
// window changing, windows mapped, moved, minimised or restored, and the
// stacking changing. Each check walks the stacking order from the top and
// hands a decision to the callback. The timers, the folding of bursts and
// the check itself are shared (step_aside_watch.cpp); platforms implement
// the rest: the X11 one reads _NET_CLIENT_LIST_STACKING, else the root's
// children, and the EWMH window states and types, and hooks the root's
// property and structure events; the Windows one hooks foreground and
// minimise events and the foreground window's moves (SetWinEventHook), asks
// the shell's notification state and walks GetTopWindow / GetWindow.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "island/logic/step_aside.h"
#include "island/platform/display_connection.h"

namespace oskel::island {

class StepAsideWatch {
 public:
  struct Monitor {
    std::uint64_t Handle = 0;
    RectI Bounds;
  };
  using MonitorSource = std::function<std::optional<Monitor>()>;
  using DecisionSink = std::function<void(const StepAsideDecision&)>;

  StepAsideWatch(DisplayConnection& connection, common::DispatcherQueue& queue,
                 MonitorSource monitor, DecisionSink decided);
  ~StepAsideWatch();

  void Start();
  void Check(const std::string& why);
  // The visible windows above `handle`, nearest first, read one at a time.
  WindowWalk WalkAbove(std::uint64_t handle);
  // Every visible top-level window from the top down, read one at a time.
  WindowWalk WalkZOrder();
  // The same walks read to their end.
  std::vector<WindowFacts> Above(std::uint64_t handle);
  std::vector<WindowFacts> ZOrder();
  WindowFacts Facts(std::uint64_t handle);
  std::uint64_t Foreground();
  std::string Describe();
  // Starts the short check unless it is running: a burst of changes gives
  // one check a quarter second after its first event.
  void Soon();
  void Dispose();
  int Checks() const { return checks_; }
  const StepAsideDecision& Last() const { return last_; }

 private:
  // The platform's event sources, made by `Hook` and ended by `Unhook`.
  struct Events;
  void Hook();
  void Unhook();
  // Takes `window` as the foreground window, and follows its moves where the
  // platform tells them apart from other windows' moves.
  void Follow(std::uint64_t window);
  // A new foreground window: a check at once and follow-ups 1, 3 and 8 s on.
  void ForegroundChanged(std::uint64_t window);
  NotificationState Notifications();
  // Whether the foreground window shows on the island's monitor; none when
  // that cannot be told.
  std::optional<bool> ForegroundHere(std::uint64_t window, const Monitor& monitor);

  DisplayConnection& connection_;
  common::DispatcherQueue& queue_;
  MonitorSource monitor_;
  DecisionSink decided_;
  StepAsideDecision last_{false, "not checked yet", 0, false};
  std::uint64_t foreground_ = 0;
  std::shared_ptr<common::DispatcherQueueTimer> quarter_, one_, three_, eight_;
  int checks_ = 0;
  std::shared_ptr<Events> events_;
  bool started_ = false;
};

}  // namespace oskel::island
