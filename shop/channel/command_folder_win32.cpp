// The command folder on Windows: the folder is made private with an access
// list for this user alone (so no other user can put a file in it), and
// each command file is opened without following a reparse point and judged
// on the open handle before it is read.
#include <windows.h>

#include <algorithm>

#include "base/file_io.h"
#include "base/wide_text.h"
#include "common/kernel/private_folder.h"
#include "shop/channel/command_folder.h"

namespace oskel::shop {
namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

TakenFile::Outcome openChecked(const std::wstring& path, std::size_t limit, std::string& bytes) {
  Handle file{::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return TakenFile::Outcome::Gone;
    return TakenFile::Outcome::Unreadable;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.h, &info)) return TakenFile::Outcome::Unreadable;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return TakenFile::Outcome::Link;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(file.h) != FILE_TYPE_DISK)
    return TakenFile::Outcome::NotRegular;
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return TakenFile::Outcome::TooLarge;
  // One byte past the limit tells a file that grew since the check.
  std::string buffer(limit + 1, '\0');
  std::size_t got = 0;
  while (got < buffer.size()) {
    DWORD n = 0;
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - got, 1u << 30));
    if (!::ReadFile(file.h, buffer.data() + got, piece, &n, nullptr))
      return TakenFile::Outcome::Unreadable;
    if (n == 0) break;
    got += n;
  }
  if (got > limit) return TakenFile::Outcome::TooLarge;
  buffer.resize(got);
  bytes = std::move(buffer);
  return TakenFile::Outcome::Read;
}

}  // namespace

base::Status CommandFolder::MakePrivate(const std::string& folder) {
  base::Status parent = base::createDirectories(parentOf(folder));
  if (!parent.ok()) return parent;
  auto path = base::widePath(folder);
  if (!path) return base::Error{"cannot create " + folder + ": the path is not valid"};
  if (!::CreateDirectoryW(path->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return base::Error{"cannot create " + folder + " (" + std::to_string(::GetLastError()) + ")"};
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return base::Error{"cannot inspect " + folder + " (" + std::to_string(::GetLastError()) + ")"};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return base::Error{folder + " is a link, not a folder"};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return base::Error{folder + " is not a folder"};
  std::string error;
  if (!common::MakeFolderPrivate(folder, error))
    return base::Error{"cannot make private " + folder + ": " + error};
  return base::okStatus();
}

std::vector<TakenFile> CommandFolder::TakeAll(const std::string& folder, std::size_t limit) {
  std::vector<TakenFile> taken;
  auto path = base::widePath(folder);
  if (!path) return taken;
  // Commands come only from a real folder, never through a link.
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return taken;
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW((*path + L"\\*.json").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return taken;
  do {
    std::string name = base::narrowText(found.cFileName);
    // The pattern also matches short names; the long name must end so.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0)
      names.push_back(std::move(name));
  } while (::FindNextFileW(find, &found));
  bool listed = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!listed) return taken;
  std::sort(names.begin(), names.end());

  for (auto& name : names) {
    TakenFile file;
    file.Name = std::move(name);
    auto wideName = base::wideText(file.Name);
    std::wstring full = *path + L"\\" + wideName.value_or(L"");
    file.Result = openChecked(full, limit, file.Bytes);
    if (file.Result != TakenFile::Outcome::Gone) {
      // Deleting a link removes the link alone. A file that stays would be
      // met again by the next take: whatever was read is not carried out.
      bool deleted = ::DeleteFileW(full.c_str()) != 0;
      if (!deleted && file.Result == TakenFile::Outcome::Read) {
        DWORD error = ::GetLastError();
        file.Result = error == ERROR_FILE_NOT_FOUND ? TakenFile::Outcome::Gone
                                                    : TakenFile::Outcome::NotDeleted;
        file.Bytes.clear();
      }
    }
    taken.push_back(std::move(file));
  }
  return taken;
}

}  // namespace oskel::shop
