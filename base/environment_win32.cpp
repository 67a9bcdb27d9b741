// The C run time's copy of the environment (which getenv reads) and the
// process's own block (which child processes inherit) are kept in step.
#include <stdlib.h>
#include <windows.h>

#include "base/environment.h"
#include "base/wide_text.h"

namespace oskel::base {
namespace {

bool validName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos;
}

}  // namespace

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  if (!validName(name)) return false;
  auto wideName = wideText(name);
  auto wideValue = wideText(value);
  if (!wideName || !wideValue) return false;
  // An empty value removes the variable from the run time's copy: keep the
  // system's answer as the one that counts.
  ::_putenv_s(name.c_str(), value.c_str());
  return ::SetEnvironmentVariableW(wideName->c_str(), wideValue->c_str()) != 0;
}

bool unsetEnvironmentVariable(const std::string& name) {
  if (!validName(name)) return false;
  auto wideName = wideText(name);
  if (!wideName) return false;
  ::_putenv_s(name.c_str(), "");
  return ::SetEnvironmentVariableW(wideName->c_str(), nullptr) != 0 ||
         ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace oskel::base
