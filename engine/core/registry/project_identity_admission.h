#pragma once
// Gathers, for a batch of working folders, the disk facts that identity
// resolution needs: final paths, which paths are folders, each folder's ".git"
// marker text and a linked worktree's "commondir" text. All file-system calls
// of project identity happen here, a fixed few per path, each announced to an
// optional hook. Only paths on local drive letters are opened: network shares
// and drives reported as remote never are.
//
// Platforms implement the system calls of this header in project_identity_admission_linux.cpp (and
// project_identity_admission_win32.cpp); the rest lives in project_identity_admission.cpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/win_posix.h"
#include "engine/core/registry/project_identity.h"

namespace oskel::engine {

// The file calls the capture makes, in the shape of the engine's POSIX-style
// file layer. Tests replace them; `platform()` is the real one.
struct ProjectPathFileCalls {
  struct FileStatus {
    std::uint32_t mode = 0;  // file-type bits under 0xF000
    std::uint64_t size = 0;
  };
  // The final path of a native path (links resolved, case as on disk).
  std::function<std::optional<std::string>(const std::string& native)> finalPath;
  // The mode of what the path names, following links; absent on failure.
  std::function<std::optional<std::uint32_t>(const std::string& native)> statMode;
  // A descriptor (0 or more) or -1.
  std::function<int(const std::string& native, int flags)> open;
  std::function<std::optional<FileStatus>(int descriptor)> fill;
  // Bytes read, or -1.
  std::function<std::int64_t(int descriptor, char* buffer, std::size_t count)> read;
  std::function<void(int descriptor)> close;

  static ProjectPathFileCalls platform();
};

class ProjectIdentityAdmission {
 public:
  using DriveType = std::function<std::uint32_t(const std::string& root)>;
  using Hook = std::function<void()>;

  static constexpr int kORdOnly = WinPosix::kORdonly;
  static constexpr int kONoFollow = WinPosix::kONofollow;
  static constexpr std::uint32_t kSIfMt = WinPosix::kSIfmt;
  static constexpr std::uint32_t kSIfDir = WinPosix::kSIfdir;
  static constexpr std::uint32_t kSIfReg = WinPosix::kSIfreg;
  static constexpr std::uint32_t kDriveFixed = 3;
  static constexpr std::uint32_t kDriveRemote = 4;
  static constexpr std::size_t kMaxMarkerBytes = 4096;

  // Never fails: a call that fails only leaves out the fact it would have given.
  static ProjectPathFacts capture(const std::vector<std::string>& paths,
                                  const ProjectIdentityEnvironment& environment,
                                  const Hook& onFilesystemCall = {});
  static ProjectPathFacts capture(const std::vector<std::string>& paths,
                                  const ProjectIdentityEnvironment& environment,
                                  const Hook& onFilesystemCall, const ProjectPathFileCalls& calls,
                                  const DriveType& driveType);

  // Only a local drive path ("/C:/...") whose drive is not remote may be opened.
  static bool mayOpen(std::string_view lexical, const DriveType& driveType);
  // Asks the system for the type of a drive root such as "C:\".
  static const DriveType& driveTypeLookup();
};

}  // namespace oskel::engine
