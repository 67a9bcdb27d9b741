// The POSIX-style file layer over the wide Win32 file calls: every open
// shares read, write and delete with the file's owner, descriptors are the C
// run time's over native handles, and errors map through one table.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "base/wide_text.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

// The run time's errno values are the layer's own.
int WinPosix::layerErrno(int e) {
  switch (e) {
    case EPERM:
    case ENOENT:
    case ESRCH:
    case EBADF:
    case ENOMEM:
    case EACCES:
    case EEXIST:
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
    case EMFILE:
    case ENOSPC:
      return e;
    case ENFILE:
      return kEMfile;
    case ENAMETOOLONG:
      return kENoEnt;
    case EROFS:
      return kEAcces;
    default:
      return kEIo;
  }
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNameSurrogate = 0x20000000;

int failWin32(DWORD error = ::GetLastError()) {
  return WinPosix::fail(WinPosix::errnoValue(error));
}

std::wstring toWide(const std::string& path) {
  std::u16string units = base::utf8ToUtf16(WinPosix::win32Path(path));
  return std::wstring(units.begin(), units.end());
}

std::int64_t ticksOf(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

bool reparseTag(HANDLE h, DWORD& tag) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  tag = info.ReparseTag;
  return true;
}

HANDLE openNative(const std::wstring& path, DWORD access, DWORD disposition, bool noFollow) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  if (noFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

// A positioned transfer: the offset travels in the overlapped block.
OVERLAPPED atOffset(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

HANDLE handleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  intptr_t h = ::_get_osfhandle(fd);
  if (h == -1 || h == -2 || h == 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

int WinPosix::fill(NativeHandle native, WinStat& out) {
  HANDLE h = reinterpret_cast<HANDLE>(native);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return failWin32();
  FILE_BASIC_INFO basic{};
  const bool haveBasic =
      ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  out = WinStat{};
  DWORD tag = 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparseTag(h, tag) &&
      (tag & kNameSurrogate) != 0) {
    out.st_mode = modeFor(FileKind::symbolicLink, false);
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.st_mode = modeFor(FileKind::directory, false);
  } else {
    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    const DWORD type = ::GetFileType(h);
    const FileKind kind = type == FILE_TYPE_PIPE   ? FileKind::pipe
                          : type == FILE_TYPE_DISK ? FileKind::regular
                                                   : FileKind::other;
    out.st_mode = modeFor(kind, readOnly);
  }
  out.st_dev = static_cast<std::int32_t>(info.dwVolumeSerialNumber);
  out.st_ino = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.st_nlink =
      info.nNumberOfLinks > 65535 ? 65535 : static_cast<std::uint16_t>(info.nNumberOfLinks);
  out.st_size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                          info.nFileSizeLow);
  out.st_flags = (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0 ? kUfHidden : 0;
  out.st_atimespec = timespec(ticksOf(info.ftLastAccessTime));
  out.st_mtimespec = timespec(ticksOf(info.ftLastWriteTime));
  out.st_birthtimespec = timespec(ticksOf(info.ftCreationTime));
  const std::int64_t change = haveBasic ? basic.ChangeTime.QuadPart : 0;
  out.st_ctimespec = change > 0 ? timespec(change) : out.st_mtimespec;
  return 0;
}

int WinPosix::stat(const std::string& path, bool follow, WinStat& out) {
  if (path.empty()) return fail(kENoEnt);
  HANDLE h = openNative(toWide(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING, !follow);
  if (h == INVALID_HANDLE_VALUE) return failWin32();
  DWORD tag = 0;
  BY_HANDLE_FILE_INFORMATION info{};
  // A reparse point that is no link (a cloud placeholder) stands for its file.
  if (!follow && ::GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && reparseTag(h, tag) &&
      (tag & kNameSurrogate) == 0) {
    ::CloseHandle(h);
    h = openNative(toWide(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING, false);
    if (h == INVALID_HANDLE_VALUE) return failWin32();
  }
  int rc = fill(reinterpret_cast<NativeHandle>(h), out);
  const int saved = errno;
  ::CloseHandle(h);
  errno = saved;
  return rc;
}

int WinPosix::open(const std::string& path, std::int32_t flags) {
  if (path.empty()) return fail(kENoEnt);
  const int accessMode = flags & 3;
  DWORD access = 0;
  if ((flags & kOEvtonly) != 0)
    access = FILE_READ_ATTRIBUTES;
  else if (accessMode == kOWronly)
    access = GENERIC_WRITE;
  else if (accessMode == kORdwr)
    access = GENERIC_READ | GENERIC_WRITE;
  else
    access = GENERIC_READ;
  if ((flags & kOAppend) != 0 && accessMode != kORdonly) access |= FILE_APPEND_DATA;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & kOCreat) != 0) {
    disposition = (flags & kOExcl) != 0    ? CREATE_NEW
                  : (flags & kOTrunc) != 0 ? CREATE_ALWAYS
                                           : OPEN_ALWAYS;
  } else if ((flags & kOTrunc) != 0 && accessMode != kORdonly) {
    disposition = TRUNCATE_EXISTING;
  }
  const bool noFollow = (flags & kONofollow) != 0;
  const std::wstring wide = toWide(path);
  HANDLE h = openNative(wide, access, disposition, noFollow);
  if (h == INVALID_HANDLE_VALUE) return failWin32();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    DWORD error = ::GetLastError();
    ::CloseHandle(h);
    return failWin32(error);
  }
  if (noFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    DWORD tag = 0;
    const bool haveTag = reparseTag(h, tag);
    ::CloseHandle(h);
    if (haveTag && (tag & kNameSurrogate) != 0) return fail(kELoop);
    h = openNative(wide, access, disposition, false);
    if (h == INVALID_HANDLE_VALUE) return failWin32();
    if (!::GetFileInformationByHandle(h, &info)) {
      DWORD error = ::GetLastError();
      ::CloseHandle(h);
      return failWin32(error);
    }
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((flags & kODirectory) != 0 && !folder) {
    ::CloseHandle(h);
    return fail(kENotDir);
  }
  if (folder && accessMode != kORdonly) {
    ::CloseHandle(h);
    return fail(kEIsDir);
  }
  int crtFlags = _O_BINARY | _O_NOINHERIT;
  if (accessMode == kOWronly) crtFlags |= _O_WRONLY;
  if ((flags & kOAppend) != 0) crtFlags |= _O_APPEND;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
  if (fd < 0) {
    ::CloseHandle(h);
    return fail(kEMfile);
  }
  return fd;
}

int WinPosix::close(int fd) {
  return ::_close(fd) == 0 ? 0 : fail(layerErrno(errno));
}

int WinPosix::fstat(int fd, WinStat& out) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return fail(kEBadf);
  return fill(reinterpret_cast<NativeHandle>(h), out);
}

std::int64_t WinPosix::read(int fd, void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  int n = ::_read(fd, buffer, static_cast<unsigned>(count));
  return n < 0 ? fail(layerErrno(errno)) : n;
}

std::int64_t WinPosix::write(int fd, const void* bytes, std::int64_t count) {
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  int n = ::_write(fd, bytes, static_cast<unsigned>(count));
  return n < 0 ? fail(layerErrno(errno)) : n;
}

std::int64_t WinPosix::pread(int fd, void* buffer, std::int64_t count, std::int64_t offset) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return fail(kEBadf);
  if (offset < 0) return fail(kEInval);
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  OVERLAPPED at = atOffset(offset);
  DWORD n = 0;
  if (!::ReadFile(h, buffer, static_cast<DWORD>(count), &n, &at)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    return failWin32(error);
  }
  return n;
}

std::int64_t WinPosix::pwrite(int fd, const void* bytes, std::int64_t count, std::int64_t offset) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return fail(kEBadf);
  if (offset < 0) return fail(kEInval);
  if (count <= 0) return 0;
  if (count > INT32_MAX) count = INT32_MAX;
  OVERLAPPED at = atOffset(offset);
  DWORD n = 0;
  if (!::WriteFile(h, bytes, static_cast<DWORD>(count), &n, &at)) return failWin32();
  return n;
}

int WinPosix::fsync(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return fail(kEBadf);
  return ::FlushFileBuffers(h) ? 0 : failWin32();
}

std::optional<std::string> WinPosix::finalPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  HANDLE h = openNative(toWide(path), FILE_READ_ATTRIBUTES, OPEN_EXISTING, false);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buffer(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    buffer.assign(static_cast<std::size_t>(n) + 1, L'\0');
    n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  return base::enginePath(buffer);
}

int WinPosix::rename(const std::string& from, const std::string& to) {
  const std::wstring source = toWide(from);
  const std::wstring target = toWide(to);
  return ::MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : failWin32();
}

int WinPosix::unlink(const std::string& path) {
  const std::wstring wide = toWide(path);
  return ::DeleteFileW(wide.c_str()) ? 0 : failWin32();
}

int WinPosix::kill(std::int32_t pid, std::int32_t signal) {
  if (signal != 0) return fail(kEPerm);
  if (pid <= 0) return fail(kESrch);
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid));
  if (process == nullptr) return fail(::GetLastError() == ERROR_ACCESS_DENIED ? kEPerm : kESrch);
  const DWORD wait = ::WaitForSingleObject(process, 0);
  ::CloseHandle(process);
  return wait == WAIT_TIMEOUT ? 0 : fail(kESrch);
}

std::optional<WinPosix::NativeHandle> WinPosix::handle(int fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return reinterpret_cast<NativeHandle>(h);
}

bool WinPosix::statfsVolumeRoot(const std::string& path, char16_t* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0 || capacity > UINT32_MAX) return false;
  const std::wstring wide = toWide(path);
  return ::GetVolumePathNameW(wide.c_str(), reinterpret_cast<wchar_t*>(buffer),
                              static_cast<DWORD>(capacity)) != 0;
}

}  // namespace oskel::engine
