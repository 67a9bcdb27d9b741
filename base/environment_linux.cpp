/*
 * Hands both calls to the C library; the 1 makes setenv overwrite a value already set.
 */
#include <stdlib.h>

#include "base/environment.h"

namespace oskel::base {

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unsetEnvironmentVariable(const std::string& name) {
  return ::unsetenv(name.c_str()) == 0;
}

}  // namespace oskel::base
