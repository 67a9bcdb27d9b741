/*
 * Turns paths, error numbers, timestamps and file kinds into the forms that users of the file
 * layer expect. A path given to wide first passes through win32Path, which leaves short ones
 * nearly as they are and has canonical resolve long drive and network paths before the long-path
 * prefix goes on. Failures in realpath are reported through fail, and its result comes from
 * finalPath, which each platform supplies. Apart from errno nothing is kept between calls, so they
 * may come in any order.
 */
#include "engine/core/access/win_posix.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/drive_path.h"
#include "base/time.h"
#include "base/utf8.h"

namespace oskel::engine {
namespace {

bool isWinSlash(char c) {
  return c == '/' || c == '\\';
}
bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDriveAbsolute(std::string_view p) {
  return p.size() >= 3 && isDriveLetter(p[0]) && p[1] == ':' && isWinSlash(p[2]);
}

// Paths that begin with "\\?\" or "\\.\" are refused, so win32Path does not prefix them a second
// time.
bool isNetworkPath(std::string_view p) {
  return p.size() >= 3 && isWinSlash(p[0]) && isWinSlash(p[1]) && !isWinSlash(p[2]) &&
         p[2] != '.' && p[2] != '?';
}

// Resolves "." and ".." segments and repeated separators of a backslashed
// path after its fixed head ("C:\" or "\\server\share\"), the way the
// system's full-path call does; ".." never climbs above the head.
std::string canonical(const std::string& path, std::size_t headLength) {
  std::string head = path.substr(0, headLength);
  std::vector<std::string> parts;
  std::size_t i = headLength;
  // The bound includes path.size(), where substr still gives an empty segment, which is dropped.
  // For "C:\a\..\..\b", "a" is pushed and popped, the second ".." finds nothing to remove, and the
  // result is "C:\b".
  while (i <= path.size()) {
    std::size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    i = j + 1;
  }
  std::string out = head;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  // A trailing separator is kept only after a remaining segment; otherwise the head would get a
  // second one.
  if (!path.empty() && path.back() == '\\' && !parts.empty()) out += '\\';
  return out;
}

std::size_t networkHeadLength(const std::string& p) {
  // "\\server\share\"
  std::size_t server = p.find('\\', 2);
  if (server == std::string::npos) return p.size();
  std::size_t share = p.find('\\', server + 1);
  // For "\\srv\share\x" the separators are found at 5 and 11, so the head is 12 long. Without a
  // separator after the share, the whole path is the head.
  return share == std::string::npos ? p.size() : share + 1;
}

}  // namespace

int WinPosix::errnoValue(std::uint32_t e) {
  switch (e) {
    case 2:
    case 3:
    case 15:
    case 21:
    case 53:
    case 123:
    case 161:
      return kENoEnt;
    case 5:
    case 32:
    case 33:
    case 1314:
      return kEAcces;
    case 6:
      return kEBadf;
    case 8:
    case 14:
      return kENoMem;
    case 39:
    case 112:
      return kENoSpc;
    case 80:
    case 183:
      return kEExist;
    case 267:
      return kENotDir;
    case 1920:
    case 1921:
      return kELoop;
    default:
      return kEIo;
  }
}

WinTimespec WinPosix::timespec(std::int64_t ticks) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kEpochSeconds = base::kFileTimeUnixEpoch / kTicksPerSecond;  // 1601 → 1970
  std::int64_t q = ticks / kTicksPerSecond;
  std::int64_t r = ticks % kTicksPerSecond;
  // Division rounds toward zero, so a negative remainder borrows a second to keep tv_nsec in
  // range: -1 tick gives q = -1 and r = 9,999,999, that is 999,999,900 ns.
  if (r < 0) {
    r += kTicksPerSecond;
    q -= 1;
  }
  return WinTimespec{q - kEpochSeconds, r * 100};
}

std::string WinPosix::win32Path(const std::string& input) {
  // The engine's own form of a drive path, "/C:/work", names "C:/work":
  // the system would read it as a folder "C:" on the current drive.
  std::string p = base::withoutSlashBeforeDrive(input);
  if (base::utf16Length(input) < 260) return p;
  bool drive = isDriveAbsolute(p);
  bool network = !drive && isNetworkPath(p);
  if (!drive && !network) return input;
  // Windows does not normalise a path behind the "\\?\" prefix, so slashes, "." and ".." have to
  // be settled before it is added.
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  std::string canon = canonical(p, drive ? 3 : networkHeadLength(p));
  bool keepsShape = drive ? (canon.size() >= 3 && canon[1] == ':' && canon[2] == '\\')
                          : (canon.size() >= 3 && canon[0] == '\\' && canon[1] == '\\' &&
                             canon[2] != '?' && canon[2] != '.');
  if (keepsShape) p = canon;
  if (drive) return "\\\\?\\" + p;
  return "\\\\?\\UNC\\" + p.substr(2);
}

int WinPosix::wide(const std::string& path, const std::function<int(const char16_t*)>& body) {
  // The converted string is local, so the pointer is valid only while body runs.
  std::u16string w = base::utf8ToUtf16(win32Path(path));
  return body(w.c_str());
}

char* WinPosix::realpath(const char* path) {
  if (path == nullptr) {
    fail(kENoEnt);
    return nullptr;
  }
  auto final = finalPath(path);
  if (!final) {
    fail(kENoEnt);
    return nullptr;
  }
  char* copy = static_cast<char*>(std::malloc(final->size() + 1));
  if (copy == nullptr) {
    fail(kENoMem);
    return nullptr;
  }
  std::memcpy(copy, final->c_str(), final->size() + 1);
  return copy;
}

int WinPosix::fail(int value) {
  errno = value;
  return -1;
}

int WinPosix::usleep(std::uint32_t microseconds) {
  // Widened to 64 bits first, because adding 999 to a count near the 32-bit limit would wrap to a
  // tiny sleep.
  std::uint64_t ms = (static_cast<std::uint64_t>(microseconds) + 999) / 1000;
  if (ms < 1) ms = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

// Links and folders ignore readOnly and always report 0700 beside their type bits, for example
// 0x41C0 = kSIfdir | 0700.
std::uint16_t WinPosix::modeFor(FileKind kind, bool readOnly) {
  switch (kind) {
    case FileKind::symbolicLink:
      return 0xA1C0;
    case FileKind::directory:
      return 0x41C0;
    case FileKind::regular:
      return static_cast<std::uint16_t>(kSIfreg | (readOnly ? 0400 : 0600));
    case FileKind::pipe:
      return static_cast<std::uint16_t>(kSIfifo | (readOnly ? 0400 : 0600));
    case FileKind::other:
      return static_cast<std::uint16_t>(kSIfchr | (readOnly ? 0400 : 0600));
  }
  return 0;
}

std::uint64_t CFGetTypeID(const Json* value) {
  if (value == nullptr) return 1;
  if (value->is_boolean()) return 21;
  if (value->is_number()) return 22;
  return 1;
}

}  // namespace oskel::engine
