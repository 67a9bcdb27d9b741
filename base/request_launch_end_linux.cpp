/*
 * Touches no stream and ends nothing: the caller must still return.
 */
#include "base/request_launch_end.h"

namespace oskel::base {

int endRequestLaunch(int code) {
  return code;
}

}  // namespace oskel::base
