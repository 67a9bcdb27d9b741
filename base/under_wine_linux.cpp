/*
 * Gives a constant answer, so callers need no platform check.
 */
#include "base/under_wine.h"

namespace oskel::base {

bool runningUnderWine() {
  return false;
}

}  // namespace oskel::base
