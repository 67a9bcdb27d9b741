#pragma once
// Sets and removes the engine's own environment variables (tests use it to
// point a component at a scratch folder or zone). Platforms implement this
// header in environment_linux.cpp (and environment_win32.cpp).

#include <string>

namespace oskel::base {

// False when the system refuses (an empty name or one holding "=").
bool setEnvironmentVariable(const std::string& name, const std::string& value);
bool unsetEnvironmentVariable(const std::string& name);

}  // namespace oskel::base
