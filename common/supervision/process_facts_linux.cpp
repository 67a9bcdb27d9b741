#include <sys/utsname.h>
#include <unistd.h>

#include "common/supervision/process_facts.h"

namespace oskel::common {

std::int32_t CurrentProcessId() {
  return static_cast<std::int32_t>(::getpid());
}

std::string SystemDescription() {
  utsname name{};
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

}  // namespace oskel::common
