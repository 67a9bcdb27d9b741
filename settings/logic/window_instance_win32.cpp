/*
 * Hands the process id to Windows, with kAny becoming ASFW_ANY, and returns its answer.
 */
#include <windows.h>

#include "settings/logic/window_instance.h"

namespace oskel::settings {

bool Foreground::AllowSetForegroundWindow(int processId) {
  return ::AllowSetForegroundWindow(processId == kAny ? ASFW_ANY : static_cast<DWORD>(processId)) !=
         0;
}

}  // namespace oskel::settings
