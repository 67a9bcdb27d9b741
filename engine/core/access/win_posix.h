#pragma once
// POSIX-style file calls for the engine's readers: stat and lstat, open,
// fstat, read, pread, realpath, rename, unlink... with POSIX-style error
// numbers. Every open shares the file with its owner (the engine never stands
// in the way of the agents whose files it reads). Failures answer -1 with
// errno set to one of the values below; nothing throws or logs.
//
// Descriptors are held by `base::OwnedFd`. Platforms implement this
// header in win_posix_linux.cpp (and win_posix_win32.cpp); the parts that need
// no system call live in win_posix.cpp.
//
// The constants keep this layer's own values (those of the Windows C run
// time), so engine code compares errno with `WinPosix::kENoEnt` & co, never
// with the system's macros.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/owned_fd.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct WinTimespec {
  std::int64_t tv_sec = 0;   // whole seconds since 1970 (negative before)
  std::int64_t tv_nsec = 0;  // 0..999,999,999
  bool operator==(const WinTimespec&) const = default;
};

struct WinStat {
  std::int32_t st_dev = 0;
  std::uint64_t st_ino = 0;
  std::uint16_t st_mode = 0;
  std::uint16_t st_nlink = 0;  // capped at 65,535
  std::uint32_t st_uid = 0;    // always 0
  std::uint32_t st_gid = 0;    // always 0
  std::int64_t st_size = 0;
  std::uint32_t st_flags = 0;  // kUfHidden or 0
  WinTimespec st_atimespec;
  WinTimespec st_mtimespec;
  WinTimespec st_ctimespec;
  WinTimespec st_birthtimespec;
  bool operator==(const WinStat&) const = default;
};

class WinPosix {
 public:
  using NativeHandle = std::intptr_t;

  // Mode and flag bits.
  static constexpr std::uint16_t kSIfmt = 0xF000;
  static constexpr std::uint16_t kSIfdir = 0x4000;
  static constexpr std::uint16_t kSIfreg = 0x8000;
  static constexpr std::uint16_t kSIflnk = 0xA000;
  static constexpr std::uint16_t kSIfifo = 0x1000;
  static constexpr std::uint16_t kSIfchr = 0x2000;
  static constexpr std::uint32_t kUfHidden = 0x8000;

  // Open flags; the access mode is flags & 3.
  static constexpr std::int32_t kORdonly = 0;
  static constexpr std::int32_t kOWronly = 1;
  static constexpr std::int32_t kORdwr = 2;
  static constexpr std::int32_t kOAppend = 0x8;
  static constexpr std::int32_t kOCreat = 0x100;
  static constexpr std::int32_t kOTrunc = 0x200;
  static constexpr std::int32_t kOExcl = 0x400;
  static constexpr std::int32_t kONofollow = 0x10000;
  static constexpr std::int32_t kOCloexec = 0x20000;   // accepted; descriptors are never inherited
  static constexpr std::int32_t kONonblock = 0x40000;  // accepted, no effect
  static constexpr std::int32_t kODirectory = 0x80000;
  static constexpr std::int32_t kOEvtonly = 0x100000;  // attributes only
  static constexpr std::int32_t kONoctty = 0x200000;   // accepted, no effect

  // errno values this layer sets.
  static constexpr int kEPerm = 1;
  static constexpr int kENoEnt = 2;
  static constexpr int kESrch = 3;
  static constexpr int kEIo = 5;
  static constexpr int kEBadf = 9;
  static constexpr int kENoMem = 12;
  static constexpr int kEAcces = 13;
  static constexpr int kEExist = 17;
  static constexpr int kENotDir = 20;
  static constexpr int kEIsDir = 21;
  static constexpr int kEInval = 22;
  static constexpr int kEMfile = 24;
  static constexpr int kENoSpc = 28;
  static constexpr int kELoop = 114;

  // With follow false this is lstat: a final symbolic link is described.
  static int stat(const std::string& path, bool follow, WinStat& out);
  static int open(const std::string& path, std::int32_t flags);
  static int close(int fd);
  static int fstat(int fd, WinStat& out);
  // Counts of 0 or less answer 0; larger ones are cut to 2,147,483,647.
  static std::int64_t read(int fd, void* buffer, std::int64_t count);
  static std::int64_t write(int fd, const void* bytes, std::int64_t count);
  // Positioned transfers, whatever the descriptor's position; 0 at end of file.
  static std::int64_t pread(int fd, void* buffer, std::int64_t count, std::int64_t offset);
  static std::int64_t pwrite(int fd, const void* bytes, std::int64_t count, std::int64_t offset);
  static int fsync(int fd);
  // A newly allocated final path (release with free), or null with ENOENT.
  static char* realpath(const char* path);
  // The final path as the system spells it (its bytes kept, UTF-8 or not).
  static std::optional<std::string> finalPath(const std::string& path);
  // Replaces an existing target and writes through.
  static int rename(const std::string& from, const std::string& to);
  static int unlink(const std::string& path);
  // Sleeps ceil(us / 1000) ms, at least 1 ms.
  static int usleep(std::uint32_t microseconds);
  // Only tests whether a process is alive (signal 0).
  static int kill(std::int32_t pid, std::int32_t signal);
  static std::optional<NativeHandle> handle(int fd);
  // Calls `body` with the NUL-terminated UTF-16 form of the path after the
  // long-path rule.
  static auto wide(const std::string& path, const std::function<int(const char16_t*)>& body) -> int;
  // The long-path rule alone (a short "/C:/x" loses its first slash).
  static std::string win32Path(const std::string& path);
  static int errnoValue(std::uint32_t win32Error);
  static WinTimespec timespec(std::int64_t ticks);
  static int fill(NativeHandle handle, WinStat& out);
  // The layer's errno number for the operating system's own; the one map
  // every file call of the engine answers through.
  static int layerErrno(int nativeErrno);
  // Sets errno and answers -1.
  static int fail(int errnoValue);
  // The volume root under which `path` lies, as UTF-16 into `buffer`
  // (capacity in units, NUL included); false when the system cannot tell.
  static bool statfsVolumeRoot(const std::string& path, char16_t* buffer, std::size_t capacity);

  // The mode the layer reports, from the kind of file and whether its owner
  // may write it.
  enum class FileKind { directory, symbolicLink, regular, pipe, other };
  static std::uint16_t modeFor(FileKind kind, bool readOnly);
};

// Tells a JSON boolean from a number: 21 for a boolean, 22 for any other
// number, 1 for an absent value or anything else.
std::uint64_t CFGetTypeID(const Json* value);

}  // namespace oskel::engine
