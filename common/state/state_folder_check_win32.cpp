// The folder's owner is not compared on Windows: the state folder lies in
// the user's own profile, whose access list keeps other users out. A file
// made there is the one sure answer (a read-only share or a denying access
// list show only then).
#include <windows.h>

#include <string>

#include "base/wide_text.h"
#include "common/state/state_folder_check.h"

namespace oskel::common {

std::optional<std::string> StateFolderProblem(const std::string& folder) {
  auto path = base::widePath(folder);
  if (!path) return std::string("it cannot be read: not a usable path");
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return "it cannot be read (system error " + std::to_string(::GetLastError()) + ")";
  auto probe = base::widePath(folder + "/.write-check-" + std::to_string(::GetCurrentProcessId()));
  if (!probe) return std::string("no file can be made there: not a usable path");
  HANDLE file = ::CreateFileW(probe->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // A check of an earlier process with this id.
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
      return "it is read-only (system error " + std::to_string(error) + ")";
    return "no file can be made there (system error " + std::to_string(error) + ")";
  }
  ::CloseHandle(file);
  return std::nullopt;
}

}  // namespace oskel::common
