#include "engine/core/sources_api/task_detail_context.h"

#include <string_view>

std::size_t std::hash<oskel::engine::TaskDetailTarget>::operator()(
    const oskel::engine::TaskDetailTarget& v) const noexcept {
  std::size_t h = std::hash<oskel::engine::AgentTaskBinding>{}(v.binding);
  // The kind takes part by its text, so the hash does not depend on the
  // enumerator's position.
  h ^= std::hash<std::string_view>{}(oskel::engine::toString(v.kind)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= (v.completed ? 1u : 2u) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
