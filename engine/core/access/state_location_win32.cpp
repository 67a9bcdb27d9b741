// Well-known folders from the shell's known-folder table; answers use "/".
#include <windows.h>
// The system headers below use the types windows.h declares.
#include <shlobj.h>

#include <string>

#include "base/wide_text.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

std::optional<std::string> knownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) &&
      path != nullptr && path[0] != L'\0') {
    out = forwardSlashes(base::narrowText(path));
  }
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::string> KnownFolders::localAppData() {
  return knownFolder(FOLDERID_LocalAppData);
}

std::optional<std::string> KnownFolders::profile() {
  return knownFolder(FOLDERID_Profile);
}

std::optional<std::string> KnownFolders::windows() {
  return knownFolder(FOLDERID_Windows);
}

// Windows keeps per-user caches in the local application-data folder.
std::optional<std::string> KnownFolders::userCache() {
  return localAppData();
}

std::string KnownFolders::userHomeFallback() {
  return "C:/";
}

std::string KnownFolders::userTemporary() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return "C:/Windows/Temp";
  std::string path = forwardSlashes(base::narrowText(std::wstring_view(buffer, n)));
  // Folders carry no trailing "/" except a root.
  while (path.size() > 3 && path.back() == '/') path.pop_back();
  return path;
}

std::string KnownFolders::currentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) break;
    if (n < buffer.size()) {
      buffer.resize(n);
      return forwardSlashes(base::narrowText(buffer));
    }
    buffer.resize(n);
  }
  return "C:/";
}

}  // namespace oskel::engine
