// Network drives on Windows are told by the drive type of the folder's
// volume root; a root the system cannot name is not trusted to report its
// changes either.

#include <windows.h>

#include "engine/core/access/win_posix.h"
#include "engine/core/tokens/directory_change_watcher.h"

namespace oskel::engine {

bool isOnLocalDrive(const std::string& path) {
  char16_t root[1024] = {};
  if (!WinPosix::statfsVolumeRoot(path, root, sizeof root / sizeof root[0])) return false;
  const UINT type = ::GetDriveTypeW(reinterpret_cast<const wchar_t*>(root));
  return type != DRIVE_REMOTE && type != DRIVE_NO_ROOT_DIR;
}

}  // namespace oskel::engine
