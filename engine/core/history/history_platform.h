#pragma once
// The few operating-system facts the history store needs about its file and
// the calling thread.
//
// Platforms implement this header in history_platform_linux.cpp (and history_platform_win32.cpp).

#include <optional>
#include <string>

namespace oskel::engine::history_platform {

// Whether the caller is the process's main thread.
bool isMainThread();

enum class PathKind { missing, link, folder, file, other };
// What stands at `path`, links not followed; nothing when it cannot be read
// for another reason than absence.
std::optional<PathKind> kindOf(const std::string& path);

// The permission bits of an existing path (links followed); nothing when
// they cannot be read.
std::optional<unsigned> permissions(const std::string& path);

// Creates the folder with its missing parents, each new one with mode 0700.
// False on failure (an existing folder is fine).
bool createFolders(const std::string& path);

// Sets the permission bits; false on failure.
bool setPermissions(const std::string& path, unsigned mode);

// Creates an empty file with mode 0600, exclusively and never through a link.
// True when it was created or already exists as a regular file.
bool createPrivateFile(const std::string& path);

}  // namespace oskel::engine::history_platform
