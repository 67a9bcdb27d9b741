#include <unistd.h>

#include "base/test_platform.h"

namespace oskel::base::testing {

bool createSymbolicLink(const std::string& target, const std::string& link, bool /*toFolder*/) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool runningUnderWine() { return false; }

int currentTestProcessId() { return static_cast<int>(::getpid()); }

std::string programFileName(const std::string& name) { return name; }

}  // namespace oskel::base::testing
