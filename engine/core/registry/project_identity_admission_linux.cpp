// The capture's file calls on Linux. Native paths here are drive forms
// ("C:/x"), which name nothing on this system: only absolute paths are ever
// opened, so a drive form can never be read relative to the working folder.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/registry/project_identity_admission.h"

namespace oskel::engine {

ProjectPathFileCalls ProjectPathFileCalls::platform() {
  ProjectPathFileCalls calls;
  calls.finalPath = [](const std::string& native) -> std::optional<std::string> {
    if (native.empty() || native[0] != '/') return std::nullopt;
    char buffer[PATH_MAX];
    if (!::realpath(native.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
  };
  calls.statMode = [](const std::string& native) -> std::optional<std::uint32_t> {
    if (native.empty() || native[0] != '/') return std::nullopt;
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) return std::nullopt;
    return S_ISDIR(st.st_mode) ? ProjectIdentityAdmission::kSIfDir
                               : (S_ISREG(st.st_mode) ? ProjectIdentityAdmission::kSIfReg : 0u);
  };
  calls.open = [](const std::string& native, int flags) {
    if (native.empty() || native[0] != '/') return -1;
    int posix = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (flags & ProjectIdentityAdmission::kONoFollow) posix |= O_NOFOLLOW;
    return ::open(native.c_str(), posix);
  };
  calls.fill = [](int descriptor) -> std::optional<FileStatus> {
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) return std::nullopt;
    FileStatus status;
    status.mode = S_ISDIR(st.st_mode) ? ProjectIdentityAdmission::kSIfDir
                                      : (S_ISREG(st.st_mode) ? ProjectIdentityAdmission::kSIfReg : 0u);
    status.size = static_cast<std::uint64_t>(st.st_size);
    return status;
  };
  calls.read = [](int descriptor, char* buffer, std::size_t count) -> std::int64_t {
    return ::read(descriptor, buffer, count);
  };
  calls.close = [](int descriptor) { ::close(descriptor); };
  return calls;
}

const ProjectIdentityAdmission::DriveType& ProjectIdentityAdmission::driveTypeLookup() {
  // No drive letters on this system: 1, "no such root".
  static const DriveType lookup = [](const std::string&) -> std::uint32_t { return 1; };
  return lookup;
}

}  // namespace oskel::engine
