/*
 * Asks the shell for the local application-data folder; the path is empty when the call fails.
 */
#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include "base/wide_text.h"
#include "common/state/state_root.h"

namespace oskel::common {

std::string StateRoot::LocalAppDataFolder() {
  // Allocated by the shell and freed here whether or not the call succeeds; CoTaskMemFree accepts
  // null.
  PWSTR folder = nullptr;
  std::string path;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)))
    path = base::enginePath(folder);
  ::CoTaskMemFree(folder);
  return path;
}

}  // namespace oskel::common
