#include "common/install/startup_guard.h"

namespace oskel::common {

bool StartupGuard::IsFullPath(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  return text.front() == '/';
}

}  // namespace oskel::common
