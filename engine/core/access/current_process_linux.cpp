#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "engine/core/access/current_process.h"

namespace oskel::engine {
namespace {

// Detection asks for every process of every scan, and getpid() is a system
// call: the id is kept, and renewed in a forked child.
std::atomic<std::int32_t> cachedPID{0};

void refreshPID() {
  cachedPID.store(static_cast<std::int32_t>(::getpid()), std::memory_order_relaxed);
}

}  // namespace

std::int32_t currentProcessID() {
  static const bool registered = [] {
    refreshPID();
    ::pthread_atfork(nullptr, nullptr, &refreshPID);
    return true;
  }();
  (void)registered;
  return cachedPID.load(std::memory_order_relaxed);
}

}  // namespace oskel::engine
