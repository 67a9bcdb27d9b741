#pragma once
// A counting semaphore on a mutex and a condition variable, its timed wait on
// the monotonic clock. std::counting_semaphore is not used: where the system
// has no futex (the mingw-w64 build), the standard library's wait can miss
// the release and block for good.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace oskel::base {

class Semaphore {
 public:
  explicit Semaphore(std::int64_t count = 0) : count_(count) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void release();
  // Waits for a count and takes it.
  void acquire();
  // True when a count was taken before `seconds` passed (0 or less, or NaN:
  // only a count already there is taken).
  [[nodiscard]] bool tryAcquireFor(double seconds);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::int64_t count_;
};

}  // namespace oskel::base
