// The capture's file calls on Windows, over the engine's POSIX-style file
// layer, and the system's drive types.
#include <windows.h>

#include "base/utf8.h"
#include "base/wide_text.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/registry/project_identity_admission.h"

namespace oskel::engine {

// Each lambda hides one call of the file layer from the capture. The path lookups and fill turn a
// failure into nullopt, while open and read pass on what the layer returned.
ProjectPathFileCalls ProjectPathFileCalls::platform() {
  ProjectPathFileCalls calls;
  calls.finalPath = [](const std::string& native) -> std::optional<std::string> {
    auto final = WinPosix::finalPath(native);
    if (!final) return std::nullopt;
    return base::sanitizeUtf8(*final);
  };
  calls.statMode = [](const std::string& native) -> std::optional<std::uint32_t> {
    WinStat st;
    if (WinPosix::stat(native, true, st) != 0) return std::nullopt;
    return st.st_mode;
  };
  calls.open = [](const std::string& native, int flags) { return WinPosix::open(native, flags); };
  calls.fill = [](int descriptor) -> std::optional<FileStatus> {
    auto handle = WinPosix::handle(descriptor);
    // A descriptor without a handle is recorded as a bad-descriptor error in the file layer before
    // nullopt goes back.
    if (!handle) {
      WinPosix::fail(WinPosix::kEBadf);
      return std::nullopt;
    }
    WinStat st;
    // A negative size has to stop here: the cast below would turn -1 into 18446744073709551615.
    if (WinPosix::fill(*handle, st) != 0 || st.st_size < 0) return std::nullopt;
    return FileStatus{st.st_mode, static_cast<std::uint64_t>(st.st_size)};
  };
  calls.read = [](int descriptor, char* buffer, std::size_t count) {
    return WinPosix::read(descriptor, buffer, static_cast<std::int64_t>(count));
  };
  calls.close = [](int descriptor) { WinPosix::close(descriptor); };
  return calls;
}

// The lookup is built on the first call and lives until the program ends, so callers may keep the
// reference.
const ProjectIdentityAdmission::DriveType& ProjectIdentityAdmission::driveTypeLookup() {
  // "/" stands for the root of a network path here: never a fixed disk.
  static const DriveType lookup = [](const std::string& root) -> std::uint32_t {
    if (root == "/") return kDriveRemote;
    auto wide = base::wideText(root);
    // A root that has no wide form gets 1, the value GetDriveTypeW itself returns for an invalid
    // root path.
    if (!wide) return 1;
    return ::GetDriveTypeW(wide->c_str());
  };
  return lookup;
}

}  // namespace oskel::engine
