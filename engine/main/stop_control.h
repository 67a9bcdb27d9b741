#pragma once
// The stop request shared by a run mode and its standard-input listener: the
// first request wins and wakes whoever waits on the signal.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/semaphore.h"
#include "engine/main/console.h"

namespace oskel::engine {

// A counting semaphore whose timed wait runs on the monotonic clock.
class StopSignal {
 public:
  void signal() { semaphore_.release(); }
  // True when a count was taken before `seconds` passed (0 or less, or NaN:
  // only a count already there is taken).
  bool wait(double seconds) { return semaphore_.tryAcquireFor(seconds); }

 private:
  base::Semaphore semaphore_;
};

class StopControl : public std::enable_shared_from_this<StopControl> {
 public:
  StopControl() = default;

  // The first call records its reason and signals once; later calls change
  // nothing.
  void stop(std::string_view reason);
  bool stopped() const;
  std::string reason() const;
  StopSignal& signal() { return signal_; }

  // Starts the listener thread "oskel.stdin" over `input`; returns at once.
  // The thread keeps the control and the input alive.
  void listen(std::shared_ptr<LineInput> input);
  // The listener's body, on the calling thread: reads lines until a stop
  // line or the end of input.
  void runListener(LineInput& input);

  // True for a line that asks to stop: "stop" in any letter case, with
  // Unicode blanks, line breaks and byte-order marks around it.
  static bool isStopLine(std::string_view line);

 private:
  StopSignal signal_;
  mutable std::mutex lock_;
  bool stopped_ = false;
  std::string reason_;
};

}  // namespace oskel::engine
