/*
 * Reports success for any process, without asking the system.
 */
#include "common/dialog/foreground.h"

namespace oskel::common {

bool Foreground::AllowSetForegroundWindow(int) {
  return true;
}

}  // namespace oskel::common
