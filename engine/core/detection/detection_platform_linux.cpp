#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "engine/core/detection/detection_platform.h"

namespace oskel::engine::DetectionPlatform {
namespace {

// Detection asks for every process of every scan, and getpid() is a system
// call; the id is kept, and renewed in a forked child.
std::atomic<std::int32_t> cachedPID{0};

void refreshPID() { cachedPID.store(static_cast<std::int32_t>(::getpid()), std::memory_order_relaxed); }

}  // namespace

std::int32_t ownProcessID() {
  static const bool registered = [] {
    refreshPID();
    ::pthread_atfork(nullptr, nullptr, &refreshPID);
    return true;
  }();
  (void)registered;
  return cachedPID.load(std::memory_order_relaxed);
}

std::optional<std::string> resolvedPath(std::string_view path) {
  if (path.empty() || path.size() >= PATH_MAX) return std::nullopt;
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace oskel::engine::DetectionPlatform
