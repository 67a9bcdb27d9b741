/*
 * Guards one count with a mutex: a release raises it and wakes the waiters, and a take lowers it
 * under the same lock that saw it.
 */
#include "base/semaphore.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace oskel::base {

void Semaphore::release() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
  }
  // Woken waiters check the count again: after one release with three waiting, one goes on and two
  // sleep again.
  cv_.notify_all();
}

void Semaphore::acquire() {
  std::unique_lock<std::mutex> guard(mutex_);
  cv_.wait(guard, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::tryAcquireFor(double seconds) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (std::isfinite(seconds) && seconds > 0) {
    // Capped so that the duration arithmetic cannot overflow.
    const auto span = std::chrono::duration<double>(std::min(seconds, 1.0e7));
    // A fixed deadline, so wake-ups that find no count do not lengthen the wait.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
    cv_.wait_until(guard, until, [this] { return count_ > 0; });
  }
  if (count_ == 0) return false;
  --count_;
  return true;
}

}  // namespace oskel::base
