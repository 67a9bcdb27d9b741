#include "common/install/console_out.h"

namespace oskel::common::ConsoleOut {

// A Linux program's standard streams are whatever its starter gave it.
bool Attach() {
  return false;
}

}  // namespace oskel::common::ConsoleOut
