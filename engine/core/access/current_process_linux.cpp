#include <pthread.h>
#include <unistd.h>

#include "engine/core/access/current_process.h"

namespace oskel::engine {

std::int32_t currentProcessID() { return static_cast<std::int32_t>(::getpid()); }

void setCurrentThreadName(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace oskel::engine
