#pragma once
// One island process held open by the settings program, told apart from any
// later process that gets the same id, with a call when it ends. Platforms
// implement this header (island_process_linux.cpp, island_process_win32.cpp).

#include <cstdint>
#include <functional>
#include <memory>

namespace oskel::settings {

class IslandProcess {
 public:
  // The process `pid` if it is alive and started at `startTicks` (UTC ticks
  // of 100 ns since 0001-01-01, as the island publishes them); none for a
  // process that is gone or is another one that reuses the id.
  static std::unique_ptr<IslandProcess> Open(std::int32_t pid, std::int64_t startTicks);

  virtual ~IslandProcess() = default;
  virtual std::int32_t Pid() const = 0;
  virtual bool Exited() const = 0;
  // Calls `exited` once, on a thread of the watch's own, when the process
  // ends (at once when it has ended already). Destroying the object stops
  // the watch; after that `exited` is not called, unless it runs already.
  virtual void OnExit(std::function<void()> exited) = 0;
};

}  // namespace oskel::settings
