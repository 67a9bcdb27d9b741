#pragma once
// The one way from any thread onto the settings program's UI thread, and its
// restartable one-shot timer. Posted work never runs inline; a throw inside
// it becomes one log line naming the poster ("file.member:line") and is
// counted in `Faults`, never reaching the queue's loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "common/dispatch/dispatcher_queue.h"

namespace oskel::settings {

struct UiQueue {
  using Action = std::function<void()>;

  // Posted actions that failed since start.
  static std::atomic<std::uint64_t> Faults;

  static bool Post(common::DispatcherQueue& queue, Action action,
                   std::source_location where = std::source_location::current());
  static bool Post(common::DispatcherQueue& queue, common::DispatchPriority priority, Action action,
                   std::source_location where = std::source_location::current());
  // Runs `action`; a failure is counted and logged as "error in queued work
  // (<file>.<member>:<line>): <type>: <message>".
  static void Run(const Action& action, std::string_view member, std::string_view file,
                  std::uint32_t line);

  // "ui_queue_test.Member:12": the file's name without folder and
  // extension, the member's bare name and the line.
  static std::string Where(std::string_view member, std::string_view file, std::uint32_t line);
  // The bare member name of a compiler's function signature
  // ("void oskel::A::B(int)" -> "B").
  static std::string MemberOf(std::string_view signature);
};

// A one-shot timer of a queue: `Restart` makes the tick come one interval
// after the last restart. Used on the queue's thread only.
class DispatcherQueueTimerHolder {
 public:
  DispatcherQueueTimerHolder(common::DispatcherQueue& queue, double intervalSeconds,
                             std::function<void()> tick);
  ~DispatcherQueueTimerHolder();
  DispatcherQueueTimerHolder(const DispatcherQueueTimerHolder&) = delete;
  DispatcherQueueTimerHolder& operator=(const DispatcherQueueTimerHolder&) = delete;

  void Restart();
  void Stop();
  bool Running() const;

 private:
  std::shared_ptr<common::DispatcherQueueTimer> timer_;
};

}  // namespace oskel::settings
