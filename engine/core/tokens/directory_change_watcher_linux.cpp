// Network shares on Linux are told by the file system type of their mount.

#include <sys/statfs.h>

#include "engine/core/tokens/directory_change_watcher.h"

namespace oskel::engine {

bool isOnLocalDrive(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return true;  // a missing root is judged by its stamp
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
    case 0x5346414FUL:  // AFS
      return false;
    default:
      return true;
  }
}

}  // namespace oskel::engine
