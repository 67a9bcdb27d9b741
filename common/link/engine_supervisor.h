#pragma once
// Keeps one engine program running as a child of the island: reads its
// standard output line by line, hands every display frame to its listeners,
// restarts a failed engine after growing delays, gives up after a number of
// failed runs in a row and tries again much later, stops an engine of a
// newer protocol, and stops the engine on request. Its condition is an
// `EngineStatus` that changes by replacement; every change is logged and
// raised. Every event of a run is one log line through `LogLine`.
//
// Threads: the owner's (Start, Stop, Retry, Dispose, Status); per run one
// standard-output and one standard-error thread; the timer worker for the
// hang, restart and retry timers. One lock guards the supervisor's state;
// events are raised outside it, so statuses may reach a listener out of
// order: `Version` orders them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/link/island_frame.h"
#include "common/link/one_shot_timer.h"
#include "common/supervision/engine_options.h"

namespace oskel::common {

class EngineJob;

class EngineSupervisor {
 public:
  static constexpr std::int64_t kProtocol = 1;
  static constexpr std::uint32_t kHungExitCode = 0xDEAD;
  static constexpr Millis kExitAfterOutputEnds{5000};

  using FrameListener = std::function<void(std::int32_t run, const Frame& frame)>;
  using StatusListener = std::function<void(const EngineStatus& status)>;

  // Nothing starts until `Start`. The options are read at every use and are
  // not changed afterwards.
  explicit EngineSupervisor(EngineOptions options, TimerService& timers = TimerService::System());
  // Disposes, then waits for its threads and for timer callbacks in flight.
  ~EngineSupervisor();
  EngineSupervisor(const EngineSupervisor&) = delete;
  EngineSupervisor& operator=(const EngineSupervisor&) = delete;

  const EngineOptions& Options() const { return options_; }

  // Raised on the run's output thread, with no lock held, in line order.
  std::uint64_t AddFrameReceived(FrameListener listener);
  void RemoveFrameReceived(std::uint64_t token);
  // Raised on the thread that made the change. An error a listener throws
  // is logged where it is raised and goes no further.
  void AddStatusChanged(StatusListener listener);

  EngineStatus Status() const;

  // Throws std::logic_error once disposed. Does nothing while a run lives or
  // a restart is pending.
  void Start();
  // Tries an unavailable or too-new engine again now; false in any other
  // state, after `Stop` or `Dispose`, or while a run lives.
  bool Retry(const std::string& reason);
  // Asks the engine to stop, waits up to `wait` (`StopWait` when none),
  // then ends it. No timer starts it again until `Start`.
  StopResult Stop(std::optional<Millis> wait = std::nullopt);
  void Dispose();

  // Words for an exit code: " (access violation)" and the like, or nothing.
  static std::string ExitMeaning(std::optional<std::uint32_t> code);

 private:
  struct Run;
  class CallbackGate;
  using MaybeStatus = std::optional<EngineStatus>;

  MaybeStatus LaunchLocked();
  MaybeStatus FailedRunLocked(std::optional<std::uint32_t> exitCode, const std::string& reason,
                              bool onePass);
  MaybeStatus UnavailableLocked(const std::string& detail, std::optional<std::uint32_t> exitCode);
  void ScheduleRetryLocked(const std::string& name);
  EngineStatus ChangeLocked(EngineState state, std::optional<std::string> detail,
                            std::optional<std::string> path, std::optional<std::uint32_t> exitCode,
                            bool runEnded, std::optional<std::int64_t> protocol);
  std::unique_ptr<OneShotTimer> GuardedTimer(std::string name, std::function<void()> work);
  void Relaunch();
  void Hang(const std::shared_ptr<Run>& run);
  void ReadOutput(const std::shared_ptr<Run>& run);
  void ReadErrors(const std::shared_ptr<Run>& run);
  void HandleLine(Run& run, std::string_view line);
  void EndRun(const std::shared_ptr<Run>& run);
  void JoinFinishedRunsLocked();
  void Raise(const MaybeStatus& status);
  void Log(const std::string& line) const;
  // Logs the error being handled as prefix + its type + ": " + its message.
  void LogFailure(const std::string& prefix) const;
  std::string SilenceText(const Run& run) const;

  const EngineOptions options_;
  TimerService& timers_;
  std::shared_ptr<CallbackGate> gate_;

  mutable std::mutex lock_;
  std::shared_ptr<Run> current_;
  std::vector<std::shared_ptr<Run>> runs_;  // every run whose threads are not joined yet
  std::unique_ptr<OneShotTimer> pendingTimer_;
  EngineStatus status_;
  std::int64_t statusVersion_ = 0;
  std::int32_t failures_ = 0;
  std::int32_t runCount_ = 0;
  std::int32_t restarts_ = 0;
  bool stopAsked_ = false;
  bool disposed_ = false;
  std::unique_ptr<EngineJob> job_;

  std::atomic<std::int64_t> frames_{0};
  std::atomic<std::int64_t> invalidLines_{0};
  std::atomic<std::int64_t> ignoredLines_{0};

  mutable std::mutex listenersLock_;
  std::vector<std::pair<std::uint64_t, FrameListener>> frameListeners_;
  std::uint64_t nextToken_ = 1;
  std::vector<StatusListener> statusListeners_;
};

}  // namespace oskel::common
