/*
 * Gives systems without an update library a loader that fails with a reason.
 */
#include "island/updates/update_library.h"

namespace oskel::island {

base::Expected<std::unique_ptr<UpdateLibrary>> UpdateLibrary::Load() {
  return base::Error{"no update library on this system (WinSparkle.dll is Windows only)"};
}

}  // namespace oskel::island
