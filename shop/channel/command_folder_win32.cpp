// The folder is made under the user's own profile (the state root), whose
// inherited access already keeps other users out; what is refused here is a
// link or a file in the folder's place. A command file is opened without
// following a reparse point and judged from the open handle, so a file
// swapped in after the listing is never the one read.
#include <windows.h>

#include <algorithm>

#include "base/file_io.h"
#include "base/wide_text.h"
#include "shop/channel/command_folder.h"

namespace oskel::shop {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Error failure(const std::string& what, const std::string& path) {
  return base::Error{what + " " + path + ": system error " + std::to_string(::GetLastError())};
}

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

TakenFile::Outcome openChecked(const std::wstring& path, std::size_t limit, std::string& bytes) {
  // Deletion is shared so that the file can be removed while it is held.
  Handle file(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.ok()) {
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
    if (!::ReadFile(file.h, buffer.data() + got, static_cast<DWORD>(buffer.size() - got), &n,
                    nullptr))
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
  if (!path) return base::Error{"not a usable path: " + folder};
  if (!::CreateDirectoryW(path->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return failure("cannot create", folder);
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure("cannot inspect", folder);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return base::Error{folder + " is a link, not a folder"};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return base::Error{folder + " is not a folder"};
  return base::okStatus();
}

std::vector<TakenFile> CommandFolder::TakeAll(const std::string& folder, std::size_t limit) {
  std::vector<TakenFile> taken;
  auto path = base::widePath(folder);
  if (!path) return taken;
  // Commands come only from a real folder, not one reached through a link.
  DWORD attributes = ::GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return taken;
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW((*path + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return taken;
  do {
    std::string name = base::narrowText(data.cFileName);
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0)
      names.push_back(std::move(name));
  } while (::FindNextFileW(find, &data));
  bool listed = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!listed) return taken;
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    TakenFile file;
    file.Name = std::move(name);
    std::wstring entry = *path + L"\\" + base::wideText(file.Name).value_or(L"");
    file.Result = openChecked(entry, limit, file.Bytes);
    if (file.Result != TakenFile::Outcome::Gone) {
      // Deleting a link removes the link alone. A file that stays would be
      // met again by the next take: whatever was read is not carried out.
      bool deleted = ::DeleteFileW(entry.c_str()) ||
                     (file.Result == TakenFile::Outcome::Link && ::RemoveDirectoryW(entry.c_str()));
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
