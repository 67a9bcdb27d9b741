#include "rig/traced/scene_memory.h"

namespace oskel::rig::traced {

SceneMemory& SceneMemory::Process() {
  static SceneMemory* const account = new SceneMemory(kProcessBudget);
  return *account;
}

bool SceneMemory::Hold::GrowTo(std::size_t bytes) {
  if (bytes <= bytes_) return true;
  if (!account_.Take(bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

std::size_t SceneMemory::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool SceneMemory::Take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > budget_ - held_) return false;
  held_ += bytes;
  return true;
}

void SceneMemory::Give(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= bytes;
}

}  // namespace oskel::rig::traced
