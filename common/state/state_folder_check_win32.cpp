#include <windows.h>

#include <string>

#include "base/wide_text.h"
#include "common/state/state_folder_check.h"

namespace oskel::common {

std::optional<std::string> StateFolderProblem(const std::string& folder) {
  auto path = base::widePath(folder);
  if (!path) return std::string("it cannot be read: the path is not valid");
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return "it cannot be read (error " + std::to_string(::GetLastError()) + ")";
  // The one sure answer is a file made there: the attributes alone do not
  // show a read-only share or a denying access list.
  std::wstring probe = *path + L"\\.write-check-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS) return std::nullopt;  // a check of an earlier process
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
      return "it is read-only (error " + std::to_string(error) + ")";
    return "no file can be made there (error " + std::to_string(error) + ")";
  }
  ::CloseHandle(file);
  return std::nullopt;
}

}  // namespace oskel::common
