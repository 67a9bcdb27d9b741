// Private folders on Windows: a folder is private when it is no reparse
// point, its owner is the current user and its DACL grants the current user
// alone (and the system account). New folders get a protected DACL that
// grants the user alone. Folder descriptors hold a handle that refuses to share
// deletion, so a checked folder cannot be renamed or replaced while it is
// open; its children are reached through the folder's final path, and
// reparse points inside are removed, never followed.
#include <windows.h>
// The system headers below use the types windows.h declares.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <memory>

#include "base/wide_text.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

constexpr int kMaxRemoveDepth = 64;

int failed(DWORD error = ::GetLastError()) {
  return -WinPosix::errnoValue(error);
}

struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The current user's SID as text ("S-1-5-21-..."), taken once.
const std::wstring& userSidText() {
  static const std::wstring text = [] {
    std::wstring out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size > 0 ? size : 1]);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
      LPWSTR sid = nullptr;
      if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
        out = sid;
        ::LocalFree(sid);
      }
    }
    ::CloseHandle(token);
    return out;
  }();
  return text;
}

// Owner: the user; DACL: protected, full control for the user alone.
std::unique_ptr<void, LocalFreeDeleter> privateDescriptor() {
  const std::wstring& sid = userSidText();
  if (sid.empty()) return nullptr;
  const std::wstring sddl = L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return nullptr;
  return std::unique_ptr<void, LocalFreeDeleter>(descriptor);
}

bool isPrivate(HANDLE folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, LocalFreeDeleter> hold(descriptor);
  PSID user = nullptr;
  if (!::ConvertStringSidToSidW(userSidText().c_str(), &user)) return false;
  std::unique_ptr<void, LocalFreeDeleter> holdUser(user);
  if (owner == nullptr || !::EqualSid(owner, user) || dacl == nullptr) return false;
  // What counts is whom the entries grant, inherited or not: the user, and
  // the system account, which may read every file anyway.
  BYTE systemBuffer[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemBuffer;
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBuffer, &systemSize)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // a denial takes nothing from privacy
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID grantee = reinterpret_cast<PSID>(&allowed->SidStart);
    if (!::EqualSid(grantee, user) && !::EqualSid(grantee, systemBuffer)) return false;
  }
  return true;
}

// Opens a folder without following a reparse point and without sharing
// deletion; the answer is a run-time descriptor or a negated errno.
int openFolder(const std::wstring& path, bool mustBePrivate) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed();
  BY_HANDLE_FILE_INFORMATION info{};
  int refusal = 0;
  if (!::GetFileInformationByHandle(h, &info))
    refusal = failed();
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    refusal = -WinPosix::kELoop;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    refusal = -WinPosix::kENotDir;
  else if (mustBePrivate && !isPrivate(h))
    refusal = -WinPosix::kEAcces;
  if (refusal != 0) {
    ::CloseHandle(h);
    return refusal;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(h);
    return -WinPosix::kEMfile;
  }
  return fd;
}

// The final path of an open folder descriptor, in the long-path form.
std::optional<std::wstring> folderPath(int folderFd) {
  auto native = WinPosix::handle(folderFd);
  if (!native) return std::nullopt;
  std::wstring buffer(1024, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    DWORD n = ::GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(*native), buffer.data(),
                                          static_cast<DWORD>(buffer.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');
  }
  return std::nullopt;
}

bool validName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

std::optional<std::wstring> childPath(int folderFd, const std::string& name) {
  auto folder = folderPath(folderFd);
  auto wideName = base::wideText(name);
  if (!folder || !wideName) return std::nullopt;
  return *folder + L"\\" + *wideName;
}

int makeFolder(const std::wstring& path) {
  auto descriptor = privateDescriptor();
  if (descriptor == nullptr) return -WinPosix::kEAcces;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  if (!::CreateDirectoryW(path.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return failed();
  return openFolder(path, true);
}

DWORD attributesOf(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str());
}

void removeBelow(const std::wstring& path, int depth) {
  const DWORD attributes = attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!folder || reparse) {
    // A file or a link: inside the tree the entry itself goes (a folder link
    // is removed as a folder, which never touches its target); the tree's own
    // top is left alone, whatever it turned out to be.
    if (depth == 0) return;
    if (folder)
      ::RemoveDirectoryW(path.c_str());
    else
      ::DeleteFileW(path.c_str());
    return;
  }
  if (depth >= kMaxRemoveDepth) return;
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    std::vector<std::wstring> names;
    do {
      std::wstring n = entry.cFileName;
      if (n != L"." && n != L"..") names.push_back(std::move(n));
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    for (const auto& n : names) removeBelow(path + L"\\" + n, depth + 1);
  }
  ::RemoveDirectoryW(path.c_str());
}

std::pair<std::string, std::string> splitLast(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool isDriveRoot(const std::string& path) {
  return (path.size() == 2 && path[1] == ':') || (path.size() == 3 && path[1] == ':');
}

}  // namespace

int PrivateFolder::openOrCreate(const std::string& path) {
  if (path.empty()) return -WinPosix::kENoEnt;
  auto [parent, name] = splitLast(path);
  if (name.empty()) return -WinPosix::kENoEnt;
  // Missing parents are made private too; an existing parent (the shared
  // temporary folder) is used as it is.
  auto wideParent = base::widePath(parent);
  if (!wideParent) return -WinPosix::kENoEnt;
  if (attributesOf(*wideParent) == INVALID_FILE_ATTRIBUTES && !isDriveRoot(parent)) {
    int made = openOrCreate(parent);
    if (made < 0) return made;
    WinPosix::close(made);
  }
  int parentFd = openFolder(*wideParent, false);
  if (parentFd < 0) return parentFd;
  int fd = openOrCreateChild(parentFd, name);
  WinPosix::close(parentFd);
  return fd;
}

int PrivateFolder::openExisting(const std::string& path) {
  auto wide = base::widePath(path);
  if (!wide) return -WinPosix::kENoEnt;
  return openFolder(*wide, true);
}

int PrivateFolder::openOrCreateChild(int folderFd, const std::string& name) {
  if (!validName(name)) return -WinPosix::kEInval;
  auto path = childPath(folderFd, name);
  if (!path) return -WinPosix::kEBadf;
  return makeFolder(*path);
}

int PrivateFolder::createFile(int folderFd, const std::string& name) {
  if (!validName(name)) return -WinPosix::kEInval;
  auto path = childPath(folderFd, name);
  if (!path) return -WinPosix::kEBadf;
  if (!::DeleteFileW(path->c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return failed();
  // CREATE_NEW fails on anything that stands under the name, a link included.
  HANDLE h =
      ::CreateFileW(path->c_str(), GENERIC_WRITE | GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed();
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(h);
    return -WinPosix::kEMfile;
  }
  return fd;
}

bool PrivateFolder::exists(int folderFd, const std::string& name) {
  auto path = validName(name) ? childPath(folderFd, name) : std::nullopt;
  return path && attributesOf(*path) != INVALID_FILE_ATTRIBUTES;
}

bool PrivateFolder::isRegularFile(int folderFd, const std::string& name) {
  auto path = validName(name) ? childPath(folderFd, name) : std::nullopt;
  if (!path) return false;
  const DWORD attributes = attributesOf(*path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

void PrivateFolder::removeTree(int folderFd, const std::string& name) {
  if (!validName(name)) return;
  if (auto path = childPath(folderFd, name)) removeBelow(*path, 0);
}

void PrivateFolder::removeTreeAt(const std::string& path) {
  auto [parent, name] = splitLast(path);
  auto wideParent = base::widePath(parent);
  if (!wideParent) return;
  int parentFd = openFolder(*wideParent, false);
  if (parentFd < 0) return;
  removeTree(parentFd, name);
  WinPosix::close(parentFd);
}

std::optional<std::vector<std::string>> PrivateFolder::list(const std::string& folder) {
  auto wide = base::widePath(folder);
  if (!wide) return std::nullopt;
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW((*wide + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    std::string n = base::narrowText(entry.cFileName);
    if (n != "." && n != "..") names.push_back(std::move(n));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

bool PrivateFolder::isRealFolder(const std::string& folder, const std::string& name) {
  auto wide = base::widePath(folder + "/" + name);
  if (!wide) return false;
  const DWORD attributes = attributesOf(*wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::int32_t PrivateFolder::currentProcessId() {
  return static_cast<std::int32_t>(::GetCurrentProcessId());
}

std::string PrivateFolder::currentProcessName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      std::string path = base::narrowText(buffer);
      auto slash = path.find_last_of("\\/");
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

}  // namespace oskel::engine
