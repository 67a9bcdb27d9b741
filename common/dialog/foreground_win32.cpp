/*
 * Passes the request to Windows, with kAny translated to ASFW_ANY.
 */
#include <windows.h>

#include "common/dialog/foreground.h"

namespace oskel::common {

bool Foreground::AllowSetForegroundWindow(int processId) {
  // The leading :: selects the system's function; without it the member would call itself.
  return ::AllowSetForegroundWindow(processId == kAny ? ASFW_ANY : static_cast<DWORD>(processId)) !=
         0;
}

}  // namespace oskel::common
