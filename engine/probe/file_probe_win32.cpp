// File entries over the system's own calls: holders from the list of
// processes using a file, and polite reads through a handle that shares
// everything and asks for a read-and-handle opportunistic lock, which gives
// way as soon as the owner opens the file in a conflicting way.
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/probe/file_probe.h"

struct cpw_polite {
  HANDLE file;
  HANDLE readEvent;
  OVERLAPPED oplock;
  REQUEST_OPLOCK_INPUT_BUFFER request;
  REQUEST_OPLOCK_OUTPUT_BUFFER response;
  unsigned char oplocked;
};

namespace {

constexpr FILE_INFORMATION_CLASS kFileProcessIdsUsingFileInformation =
    static_cast<FILE_INFORMATION_CLASS>(47);
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using WidePath = std::unique_ptr<char16_t, FreeDeleter>;

std::int64_t ticksOf(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

void setError(std::uint32_t* error, std::uint32_t value) {
  if (error) *error = value;
}

}  // namespace

extern "C" {

std::int32_t cpw_file_holders(const char* path, std::int32_t* pids, std::int32_t capacity,
                              std::int32_t* count, std::int64_t* creationTime,
                              std::int64_t* lastWriteTime, std::uint32_t* error) {
  if (count) *count = 0;
  if (error) *error = 0;
  WidePath wide(cpw_wide_path(path));
  if (!wide) {
    setError(error, ERROR_INVALID_NAME);
    return -1;
  }
  HANDLE file =
      ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.get()), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    setError(error, ::GetLastError());
    return -1;
  }
  std::int32_t answer = -2;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    setError(error, ::GetLastError());
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
             0) {
    answer = -3;
  } else {
    if (creationTime) *creationTime = ticksOf(info.ftCreationTime);
    if (lastWriteTime) *lastWriteTime = ticksOf(info.ftLastWriteTime);
    ULONG size = 4096;
    for (int tries = 0; tries < 4; ++tries, size *= 4) {
      std::vector<ULONG_PTR> buffer(size / sizeof(ULONG_PTR));
      IO_STATUS_BLOCK io{};
      NTSTATUS status = ::NtQueryInformationFile(file, &io, buffer.data(), size,
                                                 kFileProcessIdsUsingFileInformation);
      if (status == kStatusBufferOverflow || status == kStatusBufferTooSmall ||
          status == kStatusInfoLengthMismatch)
        continue;
      if (!NT_SUCCESS(status)) {
        setError(error, static_cast<std::uint32_t>(status));
        break;
      }
      // The answer: a count, then that many process ids.
      const std::size_t fits = buffer.size() - 1;
      const std::size_t holders = std::min<std::size_t>(buffer[0] & 0xFFFFFFFFu, fits);
      const std::size_t copied =
          pids != nullptr && capacity > 0 ? std::min<std::size_t>(holders, capacity) : 0;
      for (std::size_t i = 0; i < copied; ++i)
        pids[i] = static_cast<std::int32_t>(buffer[1 + i] & 0xFFFFFFFFu);
      if (count) *count = static_cast<std::int32_t>(holders);
      answer = 0;
      break;
    }
  }
  ::CloseHandle(file);
  return answer;
}

cpw_polite* cpw_polite_open(const char* path, std::uint32_t* error) {
  if (error) *error = 0;
  WidePath wide(cpw_wide_path(path));
  if (!wide) {
    setError(error, ERROR_INVALID_NAME);
    return nullptr;
  }
  HANDLE file = ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.get()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A folder cannot be opened for reading data at all: say so, rather
    // than pass on the access refusal that the system gives.
    const DWORD e = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.get()));
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    setError(error, e == ERROR_ACCESS_DENIED && folder ? ERROR_CANT_ACCESS_FILE : e);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    setError(error, ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  auto* handle = static_cast<cpw_polite*>(std::calloc(1, sizeof(cpw_polite)));
  HANDLE readEvent = handle ? ::CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  HANDLE oplockEvent = readEvent ? ::CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (oplockEvent == nullptr) {
    if (readEvent) ::CloseHandle(readEvent);
    std::free(handle);
    ::CloseHandle(file);
    setError(error, ERROR_OUTOFMEMORY);
    return nullptr;
  }
  handle->file = file;
  handle->readEvent = readEvent;
  handle->oplock.hEvent = oplockEvent;
  handle->request.StructureVersion = REQUEST_OPLOCK_CURRENT_VERSION;
  handle->request.StructureLength = sizeof handle->request;
  handle->request.RequestedOplockLevel = OPLOCK_LEVEL_CACHE_READ | OPLOCK_LEVEL_CACHE_HANDLE;
  handle->request.Flags = REQUEST_OPLOCK_INPUT_FLAG_REQUEST;
  handle->response.StructureVersion = REQUEST_OPLOCK_CURRENT_VERSION;
  handle->response.StructureLength = sizeof handle->response;
  // Granted only while the request stays pending: it completes when the
  // oplock breaks.
  if (!::DeviceIoControl(file, FSCTL_REQUEST_OPLOCK, &handle->request, sizeof handle->request,
                         &handle->response, sizeof handle->response, nullptr, &handle->oplock) &&
      ::GetLastError() == ERROR_IO_PENDING) {
    handle->oplocked = 1;
  }
  return handle;
}

std::int32_t cpw_polite_oplocked(cpw_polite* handle) {
  return handle != nullptr && handle->oplocked ? 1 : 0;
}

std::int32_t cpw_polite_broken(cpw_polite* handle) {
  if (handle == nullptr || !handle->oplocked) return 0;
  return ::WaitForSingleObject(handle->oplock.hEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

std::int64_t cpw_polite_size(cpw_polite* handle) {
  LARGE_INTEGER size{};
  if (handle == nullptr || !::GetFileSizeEx(handle->file, &size)) return -1;
  return size.QuadPart;
}

std::int32_t cpw_polite_info(cpw_polite* handle, std::uint64_t* volumeSerial,
                             std::uint64_t* fileIndex, std::int64_t* lastWriteTime,
                             std::int64_t* creationTime) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == nullptr || !::GetFileInformationByHandle(handle->file, &info)) return -1;
  if (volumeSerial) *volumeSerial = info.dwVolumeSerialNumber;
  if (fileIndex)
    *fileIndex = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (lastWriteTime) *lastWriteTime = ticksOf(info.ftLastWriteTime);
  if (creationTime) *creationTime = ticksOf(info.ftCreationTime);
  return 0;
}

std::int32_t cpw_polite_read(cpw_polite* handle, std::uint64_t offset, void* buffer,
                             std::int32_t count) {
  if (handle == nullptr || buffer == nullptr || count < 0) return -1;
  if (count == 0) return 0;
  ::ResetEvent(handle->readEvent);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  at.hEvent = handle->readEvent;
  DWORD n = 0;
  if (!::ReadFile(handle->file, buffer, static_cast<DWORD>(count), nullptr, &at)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF) return 0;
    if (e != ERROR_IO_PENDING) return -1;
  }
  if (!::GetOverlappedResult(handle->file, &at, &n, TRUE)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::int32_t>(n);
}

void cpw_polite_close(cpw_polite* handle) {
  if (handle == nullptr) return;
  // Closing the file ends a pending oplock request.
  ::CloseHandle(handle->file);
  if (handle->oplocked) {
    const DWORD wait = ::WaitForSingleObject(handle->oplock.hEvent, 2000);
    ::CloseHandle(handle->readEvent);
    // The system may still complete the request into the record: keep it.
    if (wait != WAIT_OBJECT_0) return;
    ::CloseHandle(handle->oplock.hEvent);
    std::free(handle);
    return;
  }
  ::CloseHandle(handle->readEvent);
  ::CloseHandle(handle->oplock.hEvent);
  std::free(handle);
}

}  // extern "C"
