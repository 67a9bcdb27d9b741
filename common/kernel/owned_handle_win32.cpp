/*
 * Closes the held handle before taking another; resetting to the same handle closes nothing.
 */
#include <windows.h>

#include "common/kernel/owned_handle.h"

namespace oskel::common {

void OwnedHandle::reset(void* handle) {
  if (handle_ != nullptr && handle_ != handle) ::CloseHandle(handle_);
  handle_ = empty(handle) ? nullptr : handle;
}

}  // namespace oskel::common
