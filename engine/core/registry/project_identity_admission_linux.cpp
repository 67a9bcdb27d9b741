// The capture's file calls on Linux, over the engine's POSIX-style file layer.
// Folders are rooted at "/". Drive forms such as "C:/x" name nothing here and
// would read as paths relative to the engine's working folder: only absolute
// paths are passed on.

#include "base/utf8.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/registry/project_identity_admission.h"

namespace oskel::engine {
namespace {

bool absolute(const std::string& native) {
  return !native.empty() && native[0] == '/';
}

}  // namespace

ProjectPathFileCalls ProjectPathFileCalls::platform() {
  ProjectPathFileCalls calls;
  calls.finalPath = [](const std::string& native) -> std::optional<std::string> {
    if (!absolute(native)) return std::nullopt;
    // A project's path is text that is stored and shown: bytes that are not
    // UTF-8 are cleaned, as they are in every path read from a process.
    auto final = WinPosix::finalPath(native);
    if (!final) return std::nullopt;
    return base::sanitizeUtf8(*final);
  };
  calls.statMode = [](const std::string& native) -> std::optional<std::uint32_t> {
    WinStat st;
    if (!absolute(native) || WinPosix::stat(native, true, st) != 0) return std::nullopt;
    return st.st_mode;
  };
  calls.open = [](const std::string& native, int flags) {
    if (!absolute(native)) return WinPosix::fail(WinPosix::kENoEnt);
    return WinPosix::open(native, flags);
  };
  calls.fill = [](int descriptor) -> std::optional<FileStatus> {
    auto handle = WinPosix::handle(descriptor);
    if (!handle) {
      WinPosix::fail(WinPosix::kEBadf);
      return std::nullopt;
    }
    WinStat st;
    if (WinPosix::fill(*handle, st) != 0 || st.st_size < 0) return std::nullopt;
    return FileStatus{st.st_mode, static_cast<std::uint64_t>(st.st_size)};
  };
  calls.read = [](int descriptor, char* buffer, std::size_t count) {
    return WinPosix::read(descriptor, buffer, static_cast<std::int64_t>(count));
  };
  calls.close = [](int descriptor) { WinPosix::close(descriptor); };
  return calls;
}

const ProjectIdentityAdmission::DriveType& ProjectIdentityAdmission::driveTypeLookup() {
  // One local root and no drive letters: "/" is a fixed disk, every drive
  // answers 1, "no such root".
  static const DriveType lookup = [](const std::string& root) -> std::uint32_t {
    return root == "/" ? kDriveFixed : 1;
  };
  return lookup;
}

}  // namespace oskel::engine
