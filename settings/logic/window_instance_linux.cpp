/*
 * Reports the foreground permission as granted without asking the system.
 */
#include "settings/logic/window_instance.h"

namespace oskel::settings {

bool Foreground::AllowSetForegroundWindow(int) {
  return true;
}

}  // namespace oskel::settings
